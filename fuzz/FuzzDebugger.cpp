// Debugger command lines: each line of the input is executed by the debugger of a small
// machine (with a module and its symbols attached), and also evaluated as an expression. Lines
// that would write host files or leave the debugger ("ef", "q") are skipped; long listings and
// runs end as the console reports a key waiting.
#include "FuzzDebuggerSupport.h"
#include "FuzzSupport.h"

#include "foundation/Filer.h"

#include <cctype>
#include <string>

namespace {

// The symbols of module "fz", in the form the symbol file writer gives them.
std::string SymbolFile() {
    std::string file(48, '\0');
    auto put32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            file.push_back(static_cast<char>(v >> shift));
    };
    file += std::string("fz\0\0", 4);
    put32(0x00ABCDEF);
    const struct {
        const char* name;
        uint16_t kind;
        uint32_t value;
    } symbols[] = {
        {"start", 4, 0x0   },
        {"loop",  4, 0x8   },
        {"count", 0, 0x10  },
        {"limit", 6, 0x4000},
    };
    const uint32_t records = static_cast<uint32_t>(file.size()) + 8;
    put32(records);
    put32(4);
    uint32_t names = records + 10 * 4;
    for (const auto& s : symbols) {
        put32(s.value);
        file.push_back(static_cast<char>(s.kind >> 8));
        file.push_back(static_cast<char>(s.kind));
        put32(names);
        names += static_cast<uint32_t>(std::string(s.name).size()) + 1;
    }
    for (const auto& s : symbols) {
        file += s.name;
        file.push_back('\0');
    }
    return file;
}

bool Skipped(const std::string& line) {
    size_t at = 0;
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
        ++at;
    return line.compare(at, 2, "ef") == 0 || line.compare(at, 1, "q") == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    const std::string symbols = SymbolFile();
    fuzz::Scratch().Write("fz.stb", reinterpret_cast<const uint8_t*>(symbols.data()),
                          symbols.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::DebuggerMachine s_machine;
    static CDirFiler s_filer;
    static bool s_filerReady = false;
    if (!s_filerReady) {
        s_filer.AddSearchPath("*", fuzz::Scratch().Path().string().c_str());
        s_filer.MakeCurrent();
        s_filerReady = true;
    }
    CM68kEmulator& emu = s_machine.Fresh();
    fuzz::Console console;
    CM68kDebugger debugger(&console);
    debugger.SetEmulator(&emu);
    debugger.ExecuteCommandLine("a fz");

    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (int lines = 0; start <= text.size() && lines < 64; ++lines) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start < 512 ? end - start : 512);
        start = end + 1;
        if (Skipped(line))
            continue;
        console.StartCommand();
        uint32_t value = 0;
        try {
            debugger.ParseExpression(line.c_str(), value);
        } catch (const CM68kDebuggerException&) {
            // A faulting memory read or too deep a nesting: the message of the command's line.
        }
        console.StartCommand();
        debugger.ExecuteCommandLine(line.c_str());
    }
    return 0;
}
