// Shared pieces of the fuzz targets: quiet message output, and a scratch folder of the process
// for the parsers that read files by name.
#pragma once

#include "foundation/Trace.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace fuzz {

// Messages are still formatted (their code runs on the fuzzed values) but go nowhere; trace
// categories stay off.
inline void QuietMessages() {
    static FILE* const s_sink = std::fopen("/dev/null", "w");
    SetLogFile(s_sink);
    SetTraceLevel(1);
    for (int category = 1; category <= kTraceCategoryCount; ++category)
        SetTraceCategoryLevel(category, 3);
}

// A folder of this process in memory when the host has one (/dev/shm), removed at exit.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        m_path = base / ("orvane-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_path, error);
    }
    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // Replaces the file with the bytes; its path.
    std::string Write(const std::string& name, const uint8_t* data, size_t size) const {
        const std::string path = (m_path / name).string();
        if (FILE* file = std::fopen(path.c_str(), "wb")) {
            if (size > 0)
                std::fwrite(data, 1, size, file);
            std::fclose(file);
        }
        return path;
    }

  private:
    std::filesystem::path m_path;
};

inline ScratchFolder& Scratch() {
    static ScratchFolder s_folder;
    return s_folder;
}

} // namespace fuzz
