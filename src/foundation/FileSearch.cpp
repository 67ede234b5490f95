/*
 * Answers whether a path exists and which names in a directory fit a pattern. Windows does both
 * through its wide-character API; elsewhere stat supplies the attributes, and a full directory
 * listing is filtered by MatchFileName, after FindHostPath has settled the spelling of the
 * directory.
 */
#include "foundation/FileSearch.h"

#include "foundation/HostFile.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

bool GetHostFileAttributes(const char* path, uint32_t* attributes) {
    if (!path || !*path)
        return false;
#ifdef _WIN32
    DWORD bits = GetFileAttributesW(WidenHostText(path).c_str());
    if (bits == INVALID_FILE_ATTRIBUTES)
        return false;
#else
    struct stat info;
    // stat follows symbolic links, so a link whose target is gone counts as missing.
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
    HANDLE search = FindFirstFileW(WidenHostText(pathPattern).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileW has already delivered the first entry, so the body runs before the first
    // FindNextFileW.
    do
        names.emplace_back(NarrowHostText(data.cFileName).c_str());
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
    for (const std::string& name : ReadHostDirectory(FindHostPath(directory.c_str())))
        if (MatchFileName(pattern.c_str(), name.c_str()))
            names.emplace_back(name.c_str());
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
        } else if (*pattern == '?' ||
                   (*pattern && LowerNameChar(*pattern) == LowerNameChar(*name))) {
            pattern++;
            name++;
        } else if (star) {
            // Lets the last '*' swallow one more character and retries. With "*ab" against "aab",
            // the 'b' fails on the second 'a', so matching restarts there with "ab" and succeeds.
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up; remaining stars match the empty rest, anything else fails.
    while (*pattern == '*')
        pattern++;
    return *pattern == 0;
}
