#include "foundation/HostFile.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <strings.h>
#endif

namespace {

#ifdef _WIN32

std::wstring Widen(const char* text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

#else

bool PathExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The one entry of the directory whose name equals the component without regard to case.
bool FindEntryIgnoringCase(const std::string& directory, const std::string& component,
                           std::string& found) {
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) {
        return false;
    }
    int matches = 0;
    while (const dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, component.c_str()) == 0) {
            found = entry->d_name;
            ++matches;
        }
    }
    closedir(dir);
    return matches == 1;
}

#endif

} // namespace

std::string FindHostPath(const char* path) {
    if (path == nullptr) {
        return std::string();
    }
    std::string exact(path);
#ifdef _WIN32
    return exact;
#else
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
    while (start <= exact.size()) {
        size_t slash = exact.find('/', start);
        size_t end = slash == std::string::npos ? exact.size() : slash;
        std::string component = exact.substr(start, end - start);
        if (!component.empty()) {
            std::string candidate = result + component;
            std::string found;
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
    return _wfopen(Widen(path).c_str(), Widen(mode).c_str());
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
    if (_wstat64(Widen(path).c_str(), &info) != 0) {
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
