// Runs one of the headless tools as a command, the same way natively and under Wine, and
// collects what it wrote. The arguments are UTF-8 (passed as UTF-16 on Windows, so that names
// outside the ANSI code page arrive); standard output arrives byte for byte; standard input
// comes from a file, so that it ends.
#pragma once

#include "TestTempFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#ifdef _WIN32
#include "foundation/HostFile.h"
#else
#include <sys/wait.h>
#endif

struct ToolResult {
    std::string out; // standard output, unchanged
    std::string err; // standard error, with LF line ends
    int status = -1; // the exit code, -1 when the tool did not end normally
};

// Runs "PROGRAM ARGUMENTS" with the bytes of `input` on standard input. The arguments are
// taken as a shell (or cmd.exe) command line: quote what holds blanks.
inline ToolResult RunTool(const std::string& program, const std::string& arguments,
                          const std::string& input = "") {
    namespace fs = std::filesystem;
    ToolResult result;
    fs::path dir;
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        dir = UniqueTestTempPath("orvane-tool");
        if (fs::create_directory(dir, error))
            break;
        dir.clear();
    }
    if (dir.empty())
        return result;
    const fs::path inputFile = dir / "stdin.bin";
    const fs::path errorFile = dir / "stderr.txt";
    {
        std::ofstream out(inputFile, std::ios::binary);
        out << input;
    }
    auto utf8 = [](const fs::path& path) {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    };
    std::string command = "\"" + program + "\" " + arguments + " < \"" + utf8(inputFile) +
                          "\" 2> \"" + utf8(errorFile) + "\"";
#ifdef _WIN32
    // cmd.exe drops the first and the last quote of a command that starts with one.
    command = "\"" + command + "\"";
    FILE* pipe = _wpopen(WidenHostText(command.c_str()).c_str(), L"rb");
#else
    FILE* pipe = popen(command.c_str(), "r");
#endif
    if (pipe != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            result.out.append(buffer, n);
#ifdef _WIN32
        result.status = _pclose(pipe);
#else
        const int status = pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    }
    {
        std::ifstream in(errorFile, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        // Messages are text: on Windows standard error writes each LF as CR LF.
        for (size_t i = 0; i < text.size(); ++i) {
#ifdef _WIN32
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                continue;
#endif
            result.err += text[i];
        }
    }
    fs::remove_all(dir, error);
    return result;
}
