// m68k-vectors: runs single-step 68000 test vectors (.json.gz files of initial and final
// states) through the interpreter, one instruction each on the 68000 model, and compares
// registers, PC, SR (undefined flags masked) and RAM.
//
//   m68k-vectors [--list-failures] FILE.json.gz...
//
// Prints "FILE: N passed, N failed" per file and a last line "N passed, N failed" in total,
// with the vectors that expect an address error also counted apart; exits 0 only when nothing
// failed.
#include "foundation/HostProcess.h"
#include "foundation/Trace.h"
#include "machine/bus/M68kMemory.h"
#include "machine/cpu/AccessFlags.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

// Reads a whole gzip file; false with a message when it cannot be read.
bool ReadGzipFile(const char* path, std::string& text) {
    // zlib hands a file without a gzip header through unchanged, so plain JSON can be read as
    // well.
    gzFile file = gzopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "m68k-vectors: cannot open %s\n", path);
        return false;
    }
    char buffer[1 << 16];
    int n;
    // gzread gives 0 at the end and a negative count on an error. The loop stops on both, and the
    // last value of n tells them apart afterwards.
    while ((n = gzread(file, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    bool ok = n == 0;
    gzclose(file);
    if (!ok)
        std::fprintf(stderr, "m68k-vectors: %s is not a readable gzip file\n", path);
    return ok;
}

// One side of a vector, before or after the instruction. There is no A7: it is the user or the
// supervisor stack pointer, depending on SR, and the two are given separately. RAM is a sparse
// list of address and byte.
struct CpuState {
    uint32_t d[8];
    uint32_t a[7];
    uint32_t usp, ssp, sr, pc;
    std::vector<std::pair<uint32_t, uint8_t>> ram;
};

bool ReadU32(const Json& object, const char* key, uint32_t& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return false;
    // Going through a signed 64-bit value takes both ways of writing a 32-bit register: 4294967295
    // and -1 each become FFFFFFFF.
    out = static_cast<uint32_t>(it->get<int64_t>());
    return true;
}

// Stops at the first missing or mistyped field and may leave the state half filled, so the caller
// must drop it on false. RAM pairs are appended, so the state has to start empty.
bool ParseState(const Json& object, CpuState& state) {
    if (!object.is_object())
        return false;
    char key[16];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(key, sizeof key, "d%d", i);
        if (!ReadU32(object, key, state.d[i]))
            return false;
    }
    for (int i = 0; i < 7; ++i) {
        std::snprintf(key, sizeof key, "a%d", i);
        if (!ReadU32(object, key, state.a[i]))
            return false;
    }
    if (!ReadU32(object, "usp", state.usp) || !ReadU32(object, "ssp", state.ssp) ||
        !ReadU32(object, "sr", state.sr) || !ReadU32(object, "pc", state.pc))
        return false;
    auto ram = object.find("ram");
    if (ram == object.end() || !ram->is_array())
        return false;
    for (const Json& pair : *ram) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() ||
            !pair[1].is_number_integer())
            return false;
        // The 68000 has 24 address lines, so FF001234 and 001234 are the same byte. The mask also
        // keeps every poke and peek inside the 16 MB block.
        state.ram.emplace_back(static_cast<uint32_t>(pair[0].get<int64_t>()) & 0xFFFFFF,
                               static_cast<uint8_t>(pair[1].get<int64_t>()));
    }
    return true;
}

// Condition codes the processor leaves undefined, by operation.
uint32_t UndefinedFlags(const std::string& file, const CpuState& final) {
    // The operation is known only from the start of the file name, so the name must come without
    // its directory.
    auto starts = [&](const char* prefix) { return file.rfind(prefix, 0) == 0; };
    // Bits follow the status register: C is 1, V is 2, Z is 4, N is 8. This one leaves V out of
    // the comparison.
    if (starts("ABCD") || starts("SBCD") || starts("NBCD"))
        return 0x02;
    // Z, V and C are left out; N is still compared.
    if (starts("CHK"))
        return 0x07;
    // N and Z are left out only when the expected result has V set, meaning the quotient
    // overflowed. A division that fits has both compared.
    if ((starts("DIVU") || starts("DIVS")) && (final.sr & 0x02))
        return 0x0C;
    return 0;
}

// One emulator and one memory serve all vectors, because building them is costly next to a single
// instruction. Setup must have succeeded before the first Run, and Run has to set or clear
// whatever an earlier vector could have left behind.
class CVectorRunner {
  public:
    bool Setup() {
        // Quiet: the vectors use addresses above 24 bits and fault on purpose.
        SetTraceLevel(1);
        for (int category = 1; category <= kTraceCategoryCount; ++category)
            SetTraceCategoryLevel(category, 3);
        m_emulator.m_modelFlags = M68kModel::k68000;
        m_memory.reset(AllocateMemoryDevice(0x1000000));
        if (!m_memory) {
            std::fprintf(stderr, "m68k-vectors: cannot allocate memory\n");
            return false;
        }
        // Addresses a vector does not list are expected to read as 0, and Run relies on this start
        // when it clears only the bytes it was given.
        std::memset(m_memory->GetBuffer(), 0, 0x1000000);
        m_memory->SetBase(0);
        m_memory->SetRights(AccessFlags::kRead | AccessFlags::kWrite);
        if (!m_emulator.InstallMemory(m_memory.get()))
            return false;
        // Step finds its handlers in this map, so it has to exist before the first Run.
        m_emulator.BuildOpcodeMap();
        return true;
    }

    // Runs one vector; fills `why` with the first difference.
    bool Run(const std::string& file, const CpuState& initial, const CpuState& final,
             std::string& why) {
        CM68kEmulator& e = m_emulator;
        for (int i = 0; i < 8; ++i)
            e.m_regs[kRegD0 + i] = initial.d[i];
        for (int i = 0; i < 7; ++i)
            e.m_regs[kRegA0 + i] = initial.a[i];
        const bool supervisor = (initial.sr & kSrSupervisor) != 0;
        // The emulator keeps the active stack pointer in A7 and the other one aside, with
        // m_stackMode telling which is active. For SR 2700 that puts SSP in A7, USP in kRegOtherSp
        // and 1 in the mode; for SR 0000 it is the reverse.
        e.m_regs[kRegA7] = supervisor ? initial.ssp : initial.usp;
        e.m_regs[kRegOtherSp] = supervisor ? initial.usp : initial.ssp;
        e.m_stackMode = supervisor ? 1 : 0;
        e.m_regs[kRegSr] = initial.sr;
        // The vectors count PC two prefetched words ahead of the instruction, while the emulator
        // fetches at its PC. A vector PC of 00000C04 therefore runs the instruction at 00000C00.
        e.m_regs[kRegPc] = initial.pc - 4;
        // The emulator is reused, so flags left by the previous vector must not reach this one.
        e.m_slowFlags = 0;
        for (const auto& [address, value] : initial.ram)
            m_memory->PokeByte(address, value);
        Step();

        bool ok = true;
        // Each mismatch is appended and checking goes on, so one failure line can show several
        // registers at once. The caller passes an empty string.
        auto check = [&](const char* name, uint32_t got, uint32_t want) {
            if (got != want) {
                char text[96];
                std::snprintf(text, sizeof text, "%s %08X, expected %08X; ", name, got, want);
                why += text;
                ok = false;
            }
        };
        static const char* const kD[8] = {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"};
        static const char* const kA[7] = {"A0", "A1", "A2", "A3", "A4", "A5", "A6"};
        for (int i = 0; i < 8; ++i)
            check(kD[i], e.m_regs[kRegD0 + i], final.d[i]);
        for (int i = 0; i < 7; ++i)
            check(kA[i], e.m_regs[kRegA0 + i], final.a[i]);
        const bool finalSupervisor = (e.m_regs[kRegSr] & kSrSupervisor) != 0;
        // Taking an exception can set the supervisor bit after the last exchange in Step. Matching
        // A7 to SR here makes the two stack checks below read the right register; when they
        // already agree, nothing moves.
        if (finalSupervisor != (e.m_stackMode != 0)) {
            std::swap(e.m_regs[kRegA7], e.m_regs[kRegOtherSp]);
            e.m_stackMode ^= 1;
        }
        check("USP", finalSupervisor ? e.m_regs[kRegOtherSp] : e.m_regs[kRegA7], final.usp);
        check("SSP", finalSupervisor ? e.m_regs[kRegA7] : e.m_regs[kRegOtherSp], final.ssp);
        // The mask applies to both sides. For ABCD it is FFFD, so a difference in V alone does not
        // fail the vector.
        const uint32_t mask = ~UndefinedFlags(file, final) & 0xFFFF;
        check("SR", e.m_regs[kRegSr] & mask, final.sr & mask);
        const bool stopped = e.IsStopped();
        // Undoes the offset of 4 used when loading PC. A stopped processor is compared without it.
        check("PC", e.m_regs[kRegPc] + (stopped ? 0 : 4), final.pc);
        for (const auto& [address, value] : final.ram) {
            char name[32];
            std::snprintf(name, sizeof name, "RAM[%06X]", address);
            check(name, m_memory->PeekByte(address), value);
        }
        // Both lists are cleared because an address the instruction wrote may appear only in the
        // final one. This is done whether or not the vector passed, as the next one uses the same
        // memory.
        for (const auto& [address, value] : initial.ram)
            m_memory->PokeByte(address, 0);
        for (const auto& [address, value] : final.ram)
            m_memory->PokeByte(address, 0);
        return ok;
    }

  private:
    // One instruction as the run loop executes it, without the trace exception or interrupts
    // that would follow it.
    void Step() {
        CM68kEmulator& e = m_emulator;
        // A handler that changes the supervisor bit in SR does not by itself guarantee that A7
        // holds the matching stack pointer. The exchange happens only when the two disagree, so
        // calling this again is harmless.
        auto alignStack = [&]() {
            if (((e.m_regs[kRegSr] & kSrSupervisor) != 0) != (e.m_stackMode != 0)) {
                std::swap(e.m_regs[kRegA7], e.m_regs[kRegOtherSp]);
                e.m_stackMode ^= 1;
            }
        };
        try {
            // The address and SR are noted before the fetch and the handler can change them.
            e.m_instrAddress = e.m_regs[kRegPc];
            e.m_srAtStart = static_cast<uint16_t>(e.m_regs[kRegSr]);
            const uint16_t opcode = e.FetchOpcode();
            e.m_opcodeMap[opcode].handler(e, opcode);
            alignStack();
        } catch (const CM68kException& fault) {
            // A handler may have changed SR before it threw, so the stacks are matched before the
            // exception is taken.
            alignStack();
            // A second fault while taking the first ends the step here. Run then compares the
            // registers as they stand.
            try {
                e.TakeException(fault);
            } catch (const CM68kException&) {
            }
        }
    }

    CM68kEmulator m_emulator;
    std::unique_ptr<CM68kMemory> m_memory;
};

// True when a vector expects the 68000's address error (its final PC is the handler fetched
// from vector 3).
bool ExpectsAddressError(const Json& vector) {
    // Looks for a bus transaction whose first element is "re" or "we". A vector without a
    // transaction list counts as an ordinary one. The answer affects only the separate count and
    // the failure text, not whether the vector passes.
    auto transactions = vector.find("transactions");
    if (transactions == vector.end() || !transactions->is_array())
        return false;
    for (const Json& t : *transactions)
        if (t.is_array() && !t.empty() && t[0].is_string()) {
            const std::string kind = t[0].get<std::string>();
            if (kind == "re" || kind == "we")
                return true;
        }
    return false;
}

} // namespace

int main(int hostArgc, char** hostArgv) {
    CHostArguments arguments(hostArgc, hostArgv);
    const int argc = arguments.GetCount();
    char** const argv = arguments.GetArgv();
    bool listFailures = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list-failures") == 0)
            listFailures = true;
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "m68k-vectors: unknown option %s\n", argv[i]);
            std::fprintf(stderr, "usage: m68k-vectors [--list-failures] FILE.json.gz...\n");
            return 2;
        } else
            files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: m68k-vectors [--list-failures] FILE.json.gz...\n");
        return 2;
    }
    CVectorRunner runner;
    if (!runner.Setup())
        return 2;
    uint64_t passed = 0, failed = 0, aePassed = 0, aeFailed = 0;
    bool unreadable = false;
    for (const char* path : files) {
        std::string text;
        if (!ReadGzipFile(path, text)) {
            // The other files still run, but the exit code will be 1 even if all their vectors
            // pass.
            unreadable = true;
            continue;
        }
        // With exceptions turned off, broken JSON gives a discarded value, which is no array and
        // so fails the next test.
        Json vectors = Json::parse(text, nullptr, false);
        if (!vectors.is_array()) {
            std::fprintf(stderr, "m68k-vectors: %s holds no vector list\n", path);
            unreadable = true;
            continue;
        }
        std::string file = path;
        // UndefinedFlags tests how the name begins, so "v1/ABCD.json.gz" must become
        // "ABCD.json.gz". Both kinds of slash are accepted.
        size_t slash = file.find_last_of("/\\");
        if (slash != std::string::npos)
            file = file.substr(slash + 1);
        uint64_t filePassed = 0, fileFailed = 0;
        for (const Json& vector : vectors) {
            // Fresh states for each vector, because ParseState appends to the RAM lists.
            CpuState initial{}, final{};
            std::string name =
                vector.is_object() && vector.contains("name") && vector["name"].is_string()
                    ? vector["name"].get<std::string>()
                    : std::string("?");
            // The order matters: operator[] on a constant object needs a key that exists, so
            // contains comes first. A malformed vector counts as failed rather than being skipped.
            if (!vector.is_object() || !vector.contains("initial") || !vector.contains("final") ||
                !ParseState(vector["initial"], initial) || !ParseState(vector["final"], final)) {
                ++fileFailed;
                if (listFailures)
                    std::printf("%s: %s: malformed vector\n", file.c_str(), name.c_str());
                continue;
            }
            const bool addressError = ExpectsAddressError(vector);
            std::string why;
            if (runner.Run(file, initial, final, why)) {
                ++filePassed;
                // Address-error vectors are counted here in addition to the file's own count, so
                // the separate line is a part of the total and not an extra to it.
                addressError ? ++aePassed : 0;
            } else {
                ++fileFailed;
                addressError ? ++aeFailed : 0;
                if (listFailures)
                    std::printf("%s: %s%s: %s\n", file.c_str(), name.c_str(),
                                addressError ? " [address error]" : "", why.c_str());
            }
        }
        std::printf("%s: %llu passed, %llu failed\n", file.c_str(),
                    static_cast<unsigned long long>(filePassed),
                    static_cast<unsigned long long>(fileFailed));
        passed += filePassed;
        failed += fileFailed;
    }
    std::printf("address-errors: %llu passed, %llu failed\n",
                static_cast<unsigned long long>(aePassed),
                static_cast<unsigned long long>(aeFailed));
    std::printf("%llu passed, %llu failed\n", static_cast<unsigned long long>(passed),
                static_cast<unsigned long long>(failed));
    return failed == 0 && !unreadable ? 0 : 1;
}
