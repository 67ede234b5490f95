// Disassembler of raw 68000-family images: each instruction on a line with its address, its
// words and its text as the machine's formatter writes it (OS-9 traps by call name).
//
//   m68k-disasm [--model M] [--org ADDR] FILE
#include "foundation/HostProcess.h"
#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "foundation/Version.h"
#include "machine/bus/M68kMemory.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Exclusive limit for addresses: $FFFFFF is the last byte, and an image may end exactly at
// $1000000.
constexpr uint64_t kBusSize = 0x1000000; // the 24-bit bus
// Five words take 5 * 4 digits and 4 spaces, 24 characters of the 26 in the column.
constexpr int kWordsShown = 5;           // words that fit before the text column

void PrintUsage(FILE* out) {
    std::fprintf(out, "Usage: m68k-disasm [--model 68000|68008|68010|68020|68040|68070|68341]\n"
                      "                   [--org ADDR] FILE\n"
                      "Disassembles a raw big-endian image loaded at ADDR (default 0).\n");
}

struct ModelName {
    const char* name;
    uint32_t flags;
};
const ModelName kModels[] = {
    {"68000", M68kModel::k68000   },
    {"68008", M68kModel::k68008   },
    {"68010", M68kModel::k68010   },
    {"68020", M68kModel::k68020   },
    {"68040", M68kModel::k68040   },
    {"68070", M68kModel::kScc68070},
    {"68341", M68kModel::k68341   },
};

bool ParseAddress(const std::string& text, uint32_t* value) {
    // An empty text would leave strtoull with 0 and nothing unread, which looks like a valid
    // number. It also accepts signs, and a minus would wrap to a large unsigned value.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes 0x1000 as hexadecimal, 4096 as decimal and a leading 0 as octal. Anything left
    // after the number fails the test of *end below.
    const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || number >= kBusSize)
        return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

} // namespace

// Exit codes: 2 for a bad command line, 1 when the image cannot be read, placed or installed, 0
// otherwise.
int main(int hostArgc, char** hostArgv) {
    CHostArguments arguments(hostArgc, hostArgv);
    const int argc = arguments.GetCount();
    char** const argv = arguments.GetArgv();
    // The listing is the same bytes on every host, so it compares with a reference as it is.
    SetBinaryStream(stdout);
    uint32_t model = M68kModel::k68000;
    uint32_t origin = 0;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "--version") {
            std::printf("%s\n", GetProgramVersion());
            PrintUsage(stdout);
            return 0;
        }
        if (option == "--model" || option == "--org") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "m68k-disasm: %s needs a value\n", option.c_str());
                return 2;
            }
            // Taking the value here moves i past it, so it is not looked at again as an option or
            // a file name.
            const std::string value = argv[++i];
            bool ok = false;
            if (option == "--model") {
                for (const ModelName& m : kModels) {
                    if (value == m.name) {
                        model = m.flags;
                        ok = true;
                    }
                }
            } else {
                // 68000 instructions start on even addresses, so an odd origin would put every
                // word of the image out of step.
                ok = ParseAddress(value, &origin) && (origin & 1) == 0;
            }
            if (!ok) {
                std::fprintf(stderr, "m68k-disasm: bad value for %s: %s\n", option.c_str(),
                             value.c_str());
                return 2;
            }
            continue;
        }
        // A lone "-" passes as a file name.
        if (!option.empty() && option[0] == '-' && option != "-") {
            std::fprintf(stderr, "m68k-disasm: unknown option %s\n", option.c_str());
            PrintUsage(stderr);
            return 2;
        }
        if (!file.empty()) {
            PrintUsage(stderr);
            return 2;
        }
        file = option;
    }
    if (file.empty()) {
        PrintUsage(stderr);
        return 2;
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // A failed open sets failbit without eofbit. This has to come before the empty test, or a
    // missing file would count as an empty image and end with success.
    if (!in && !in.eof()) {
        std::fprintf(stderr, "m68k-disasm: cannot read %s\n", file.c_str());
        return 1;
    }
    if (image.empty())
        return 0;
    // The sum is made in 64 bits so it cannot wrap. With --org 0xFFFFFE two bytes still fit, since
    // the sum is $1000000; three do not.
    if (origin + uint64_t{image.size()} > kBusSize) {
        std::fprintf(stderr, "m68k-disasm: %s does not fit into the bus at $%X\n", file.c_str(),
                     origin);
        return 1;
    }
    SetTraceLevel(1); // no notices for the words that are no instructions

    CM68kEmulator emu;
    emu.m_modelFlags = model;
    CM68kMemory memory;
    memory.SetName("image");
    // Rounded up to whole words: 5 bytes get 6, and 6 stay 6. Origin and bus size are both even,
    // so the rounding cannot push the block past the end of the bus.
    if (!memory.Allocate(static_cast<int64_t>((image.size() + 1) & ~size_t{1})))
        return 1;
    for (size_t i = 0; i < image.size(); ++i)
        memory.PokeByte(static_cast<uint32_t>(i), image[i]);
    memory.SetBase(origin);
    memory.SetRights(AccessFlags::kRead);
    if (!emu.InstallMemory(&memory))
        return 1;
    emu.BuildOpcodeMap();
    // Supervisor state with interrupt mask 7. Nothing is executed here; instructions are only
    // formatted.
    emu.m_regs[kRegSr] = 0x2700;

    const uint64_t end = origin + uint64_t{image.size()};
    for (uint64_t address = origin; address < end;) {
        CStringFormatter text;
        int length = emu.FormatInstruction(text, 0, static_cast<uint32_t>(address));
        // Keeps the loop moving: a length of 0 would format the same address forever. A word that
        // gives no usable length takes one line, and decoding goes on at the next word.
        if (length < 2)
            length = 2;
        CStringFormatter words;
        for (int i = 0; i < length && address + static_cast<uint64_t>(i) < end; i += 2) {
            // Reached with i at 10, when a sixth word exists. A ten-byte instruction leaves the
            // loop before this and gets no dots.
            if (i / 2 == kWordsShown) {
                words.Printf("...");
                break;
            }
            const uint32_t offset =
                static_cast<uint32_t>(address - origin) + static_cast<uint32_t>(i);
            const uint32_t high = image[offset];
            // An odd image has no low byte for its last word, so 0 stands in: a final byte 4E is
            // shown as 4E00.
            const uint32_t low = offset + 1 < image.size() ? image[offset + 1] : 0;
            words.Printf(i == 0 ? "%04X" : " %04X", (high << 8) | low);
        }
        std::printf("%08X  %-26s%s\n", static_cast<uint32_t>(address), words.GetText().GetText(),
                    text.GetText().GetText());
        address += static_cast<uint64_t>(length);
    }
    memory.SetBase(0xFFFFFFFF);
    // The memory is declared after the emulator and is therefore destroyed first, so it comes off
    // the bus while both exist.
    emu.RemoveMemory(&memory);
    return 0;
}
