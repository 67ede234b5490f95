// Runs orvane-headless (ORVANE_HEADLESS_PATH) in a folder of the test's, with a text as its
// standard input, and collects what it printed and its exit status.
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

struct HeadlessResult {
    std::string output;
    int status = -1;
};

// The run's working directory is the folder, so that its orvane.ini is the one read.
inline HeadlessResult RunHeadless(const std::string& folder, const std::string& arguments,
                                  const std::string& input = "") {
    const std::filesystem::path inputFile =
        std::filesystem::temp_directory_path() /
        ("orvane-headless-" + std::to_string(std::random_device{}()) + ".txt");
    {
        std::ofstream out(inputFile, std::ios::binary);
        out << input;
    }
#ifdef _WIN32
    std::string command = "\"cd /d \"" + folder + "\" && \"" + ORVANE_HEADLESS_PATH + "\" " +
                          arguments + " < \"" + inputFile.string() + "\" 2>&1\"";
    FILE* pipe = popen(command.c_str(), "rb");
#else
    std::string command = "cd \"" + folder + "\" && \"" + ORVANE_HEADLESS_PATH + "\" " + arguments +
                          " < \"" + inputFile.string() + "\" 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
#endif
    HeadlessResult result;
    if (pipe != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            result.output.append(buffer, n);
        const int status = pclose(pipe);
#ifdef _WIN32
        result.status = status;
        std::string text;
        for (size_t i = 0; i < result.output.size(); ++i)
            if (!(result.output[i] == '\r' && i + 1 < result.output.size() &&
                  result.output[i + 1] == '\n'))
                text += result.output[i];
        result.output = text;
#else
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    }
    std::error_code ignored;
    std::filesystem::remove(inputFile, ignored);
    return result;
}
