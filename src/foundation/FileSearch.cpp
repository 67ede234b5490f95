#include "foundation/FileSearch.h"

#include "foundation/HostFile.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

#ifdef _WIN32

std::wstring Widen(const char* text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
    wide.resize(size_t(n - 1));
    return wide;
}

CStr Narrow(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return CStr();
    std::string narrow(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), n, nullptr, nullptr);
    return CStr(narrow.c_str());
}

#endif

} // namespace

bool GetHostFileAttributes(const char* path, uint32_t* attributes) {
    if (!path || !*path)
        return false;
#ifdef _WIN32
    DWORD bits = GetFileAttributesW(Widen(path).c_str());
    if (bits == INVALID_FILE_ATTRIBUTES)
        return false;
#else
    struct stat info;
    if (stat(FindHostPath(path).c_str(), &info) != 0)
        return false;
    uint32_t bits = kFileAttributeNormal;
    if (S_ISDIR(info.st_mode))
        bits = kFileAttributeDirectory;
    else if (!S_ISREG(info.st_mode))
        bits = kFileAttributeDevice; // character and block devices, pipes, sockets
#endif
    if (attributes)
        *attributes = uint32_t(bits);
    return true;
}

bool HostPathExists(const char* path) { return GetHostFileAttributes(path, nullptr); }

std::vector<CStr> FindFiles(const char* pathPattern) {
    std::vector<CStr> names;
    if (!pathPattern || !*pathPattern)
        return names;
#ifdef _WIN32
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(Widen(pathPattern).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(Narrow(data.cFileName));
    while (FindNextFileW(search, &data));
    FindClose(search);
#else
    std::string text(pathPattern);
    size_t cut = text.find_last_of("/\\");
    std::string directory = ".";
    std::string pattern = text;
    if (cut != std::string::npos) {
        directory = cut == 0 ? "/" : text.substr(0, cut);
        pattern = text.substr(cut + 1);
    }
    DIR* dir = opendir(FindHostPath(directory.c_str()).c_str());
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir))
        if (MatchFileName(pattern.c_str(), entry->d_name))
            names.emplace_back(entry->d_name);
    closedir(dir);
#endif
    return names;
}

bool MatchFileName(const char* pattern, const char* name) {
    if (!pattern || !name)
        return false;
    // Greedy match that backtracks to the last '*' seen, as the host's directory search does.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern && LowerAscii(*pattern) == LowerAscii(*name))) {
            pattern++;
            name++;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        pattern++;
    return *pattern == 0;
}
