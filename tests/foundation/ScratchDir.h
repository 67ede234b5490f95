// A fresh directory per test under the system's temporary folder, removed afterwards, with
// helpers to write and read small files in it.
#pragma once

#include "TestTempFile.h"
#include "foundation/Trace.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

class ScratchDir {
  public:
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("orvane-") + (info ? info->name() : "test") + "-" +
                           std::to_string(std::random_device{}());
        for (char& c : name)
            if (c == '/')
                c = '_';
        m_path = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The path of a name inside the directory, in the host's spelling.
    std::string Path(const std::string& name = "") const {
        return name.empty() ? m_path.string() : (m_path / name).string();
    }
    void Write(const std::string& name, const std::string& content) const {
        std::filesystem::path file = m_path / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out << content;
    }
    void MakeDir(const std::string& name) const {
        std::filesystem::create_directories(m_path / name);
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(m_path / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(m_path / name); }

  private:
    std::filesystem::path m_path;
};

// The text with the line ends that the ini layer gives a file it creates on this host.
inline std::string HostLineEnds(const std::string& text) {
#ifdef _WIN32
    std::string converted;
    for (char c : text) {
        if (c == '\n')
            converted += '\r';
        converted += c;
    }
    return converted;
#else
    return text;
#endif
}

// Collects the messages of the trace facility in a temporary file while it lives.
class CapturedMessages {
  public:
    explicit CapturedMessages(int threshold)
        : m_file(OpenTestTempFile()), m_previousFile(GetLogFile()),
          m_previousLevel(GetTraceLevel()) {
        SetLogFile(m_file);
        SetTraceLevel(threshold);
    }
    ~CapturedMessages() {
        SetLogFile(m_previousFile);
        SetTraceLevel(m_previousLevel);
        if (m_file)
            std::fclose(m_file);
    }
    CapturedMessages(const CapturedMessages&) = delete;
    CapturedMessages& operator=(const CapturedMessages&) = delete;

    std::string Text() const {
        std::string text;
        if (!m_file)
            return text;
        std::fflush(m_file);
        long end = std::ftell(m_file);
        std::rewind(m_file);
        text.resize(size_t(end > 0 ? end : 0));
        size_t got = std::fread(text.data(), 1, text.size(), m_file);
        text.resize(got);
        std::fseek(m_file, 0, SEEK_END);
        return text;
    }

  private:
    FILE* m_file;
    FILE* m_previousFile;
    int m_previousLevel;
};
