/*
 * Opens, measures, locates and replaces host files by UTF-8 name. Windows gets the names as wide
 * characters; elsewhere FindHostPath first maps a path onto existing entries that may differ in
 * case, reading parent directories as needed. Nothing is cached, so a lookup reflects the file
 * system at the time of the call. Replacement goes through a temporary sibling file, which is
 * renamed over the target only once its contents have been written out and closed.
 */
#include "foundation/HostFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32

bool PathExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The one entry of the directory whose name equals the component without regard to case.
bool FindEntryIgnoringCase(const std::string& directory, const std::string& component,
                           std::string& found) {
    // Counts instead of stopping at the first hit: if "ROM" and "rom" both exist, "Rom" is
    // ambiguous and the lookup fails. In that case found still holds the last match, so callers
    // must go by the return value.
    int matches = 0;
    for (std::string& name : ReadHostDirectory(directory)) {
        if (EqualNamesIgnoringCase(name, component)) {
            found = std::move(name);
            ++matches;
        }
    }
    return matches == 1;
}

#endif

} // namespace

// Works on single bytes without the locale, so multi-byte UTF-8 sequences stay intact.
char LowerNameChar(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualNamesIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerNameChar(a[i]) != LowerNameChar(b[i])) {
            return false;
        }
    }
    return true;
}

#ifdef _WIN32

std::wstring WidenHostText(const char* text) {
    // Length -1 makes the count include the terminating null: "abc" gives 4, and the final resize
    // drops the terminator to leave 3.
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

std::string NarrowHostText(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // 0 is a failed conversion and 1 is the terminator alone; both give an empty text.
    if (n <= 1) {
        return std::string();
    }
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), n, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(n - 1));
    return narrow;
}

#else

std::vector<std::string> ReadHostDirectory(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

#endif

std::string FindHostPath(const char* path) {
    if (path == nullptr) {
        return std::string();
    }
    std::string exact(path);
#ifdef _WIN32
    return exact;
#else
    // An exact match wins, even where other entries differ from it only in case.
    if (exact.empty() || PathExists(exact)) {
        return exact;
    }
    // Walk the components; each one that does not exist as written is looked up in its parent.
    std::string result;
    size_t start = 0;
    if (exact[0] == '/') {
        result = "/";
        start = 1;
    }
    // With "/data/A.BIN" on disk, "/Data/a.bin" grows from "/" to "/data", "/data/" and
    // "/data/A.BIN". The bound includes the size itself, so a path ending in '/' gets one last
    // pass with an empty component; repeated slashes are kept the same way.
    while (start <= exact.size()) {
        size_t slash = exact.find('/', start);
        size_t end = slash == std::string::npos ? exact.size() : slash;
        std::string component = exact.substr(start, end - start);
        if (!component.empty()) {
            std::string candidate = result + component;
            std::string found;
            // For the first component of a relative path, result is still empty, which
            // ReadHostDirectory takes as the working directory. A component without a match stays
            // as written, so the path of a new file still gets its existing parents corrected.
            if (!PathExists(candidate) && component != "." && component != ".." &&
                FindEntryIgnoringCase(result, component, found)) {
                candidate = result + found;
            }
            result = candidate;
        }
        if (slash == std::string::npos) {
            break;
        }
        result += '/';
        start = slash + 1;
    }
    return result;
#endif
}

FILE* OpenHostFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr || path[0] == '\0') {
        return nullptr;
    }
#ifdef _WIN32
    return _wfopen(WidenHostText(path).c_str(), WidenHostText(mode).c_str());
#else
    // Also for writing: an existing file that differs only in case is the one Windows would open.
    return fopen(FindHostPath(path).c_str(), mode);
#endif
}

bool GetHostFileSize(const char* path, int64_t& size) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
#ifdef _WIN32
    struct _stat64 info;
    if (_wstat64(WidenHostText(path).c_str(), &info) != 0) {
        return false;
    }
#else
    struct stat info;
    if (stat(FindHostPath(path).c_str(), &info) != 0) {
        return false;
    }
#endif
    size = static_cast<int64_t>(info.st_size);
    return true;
}

int ReplaceHostFile(const char* path, const std::function<int(FILE*)>& write) {
    if (path == nullptr || path[0] == '\0') {
        return EINVAL;
    }
#ifdef _WIN32
    const std::wstring target = WidenHostText(path);
    const std::wstring temporary = target + L".tmp";
#else
    // An existing file is replaced where it really is: a link keeps pointing at it.
    std::string target = FindHostPath(path);
    // realpath gives null for a target that does not exist yet; the path found above then stands.
    // The returned buffer comes from malloc and is freed here.
    if (char* real = realpath(target.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    const std::string temporary = target + ".tmp";
#endif
    // Cleared so that a failure below does not report a code left by an earlier call.
    errno = 0;
#ifdef _WIN32
    FILE* file = _wfopen(temporary.c_str(), L"wb");
#else
    FILE* file = fopen(temporary.c_str(), "wb");
#endif
    if (file == nullptr) {
        return errno != 0 ? errno : EIO;
    }
    // The first error is the one returned: later steps record theirs only while error is 0.
    // Flushing and closing happen regardless, so the stream is released on failure too.
    int error = write(file);
    if (std::fflush(file) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
#ifdef _WIN32
    if (error == 0 && _commit(_fileno(file)) != 0) {
        error = errno != 0 ? errno : EIO;
    }
#else
    // fflush only hands the data to the system; fsync pushes it to the disk. Renaming before that
    // could leave an incomplete file under the final name after a crash.
    if (error == 0 && fsync(fileno(file)) != 0) {
        error = errno != 0 ? errno : EIO;
    }
#endif
    if (std::fclose(file) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
#ifdef _WIN32
    if (error == 0 && !MoveFileExW(temporary.c_str(), target.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // MoveFileExW reports through GetLastError and not errno, so a fixed code stands for its
        // failures.
        error = EACCES;
    }
    if (error != 0) {
        _wremove(temporary.c_str());
    }
#else
    struct stat old;
    if (error == 0 && stat(target.c_str(), &old) == 0) {
        // The temporary file was created with default permissions. The mask keeps the permission
        // and set-id bits and drops the file type; this precedes the rename so the new file
        // appears with its final mode.
        chmod(temporary.c_str(), old.st_mode & 07777);
    }
    if (error == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (error != 0) {
        std::remove(temporary.c_str());
    }
#endif
    return error;
}
