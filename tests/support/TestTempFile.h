// Temporary files of the tests' own. The C library's tmpfile() is not safe between processes
// under every host (Wine's picks a name, frees it and opens it again, so tests running in
// parallel can end up on one name and one of them gets no file); these names hold the process
// id, a counter and a random number, and are created exclusively.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <cstdlib>
#include <unistd.h>
#endif

// A name under the temporary directory that no other test process uses: "<stem>-<process>-
// <count>-<random>". The name is not created.
inline std::filesystem::path UniqueTestTempPath(const std::string& stem) {
    static std::atomic<unsigned> s_count{0};
#ifdef _WIN32
    const long process = _getpid();
#else
    const long process = static_cast<long>(getpid());
#endif
    return std::filesystem::temp_directory_path() /
           (stem + "-" + std::to_string(process) + "-" + std::to_string(s_count++) + "-" +
            std::to_string(std::random_device{}()));
}

// An empty file open for binary reading and writing that disappears when it is closed, like
// tmpfile(); null when none can be made.
inline FILE* OpenTestTempFile() {
    for (int attempt = 0; attempt < 100; ++attempt) {
#ifdef _WIN32
        const std::filesystem::path path = UniqueTestTempPath("orvane-tmp");
        const int fd = _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
                              _S_IREAD | _S_IWRITE);
        if (fd < 0)
            continue;
        FILE* file = _fdopen(fd, "w+b");
        if (file == nullptr)
            _close(fd);
        return file;
#else
        std::string name = UniqueTestTempPath("orvane-tmp").string() + "-XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0)
            continue;
        unlink(name.c_str());
        FILE* file = fdopen(fd, "w+b");
        if (file == nullptr)
            close(fd);
        return file;
#endif
    }
    return nullptr;
}
