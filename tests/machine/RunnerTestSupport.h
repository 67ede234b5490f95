// Runs the headless runner (ORVANE_RUN_PATH) as a command, the same way natively and under
// Wine, and collects what it printed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#else
#include <sys/wait.h>
#endif

// What the headless runner wrote to standard output and error, and its exit status.
struct RunnerResult {
    std::string output;
    int status = -1;
};

// Runs a tool with the arguments and the text as its standard input (from a file, so that the
// input ends).
inline RunnerResult RunTool(const std::string& tool, const std::string& input,
                            const std::string& arguments) {
    const std::filesystem::path inputFile =
        std::filesystem::temp_directory_path() /
        ("orvane-runner-" + std::to_string(std::random_device{}()) + ".txt");
    {
        std::ofstream out(inputFile, std::ios::binary);
        out << input;
    }
    std::string command =
        std::string("\"") + tool + "\" " + arguments + " < \"" + inputFile.string() + "\" 2>&1";
    RunnerResult result;
#ifdef _WIN32
    // cmd.exe drops the first and the last quote of a command that starts with one.
    command = "\"" + command + "\"";
    FILE* pipe = popen(command.c_str(), "rb");
#else
    FILE* pipe = popen(command.c_str(), "r");
#endif
    if (pipe != nullptr) {
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            result.output.append(buffer, n);
        const int status = pclose(pipe);
#ifdef _WIN32
        result.status = status;
        // The program's standard output is in text mode there: undo its "\n" to "\r\n".
        std::string text;
        for (size_t i = 0; i < result.output.size(); ++i) {
            if (!(result.output[i] == '\r' && i + 1 < result.output.size() &&
                  result.output[i + 1] == '\n'))
                text += result.output[i];
        }
        result.output = text;
#else
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    }
    std::error_code ignored;
    std::filesystem::remove(inputFile, ignored);
    return result;
}

// Runs orvane-run with the arguments and the text as its standard input.
inline RunnerResult RunRunner(const std::string& input, const std::string& arguments) {
    return RunTool(ORVANE_RUN_PATH, input, arguments);
}
