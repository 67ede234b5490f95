/*
 * Wraps the host's calls for renaming over an existing file and for deleting one, widening the
 * names on Windows and turning each system's result into true or false.
 */
#include "cdi/board/HostFileReplace.h"

#include "foundation/HostFile.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

bool ReplaceHostFile(const char* from, const char* to) {
    if (from == nullptr || to == nullptr)
        return false;
#ifdef _WIN32
    // rename() on Windows refuses an existing target; this replaces it in one step.
    return MoveFileExW(WidenHostText(from).c_str(), WidenHostText(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from, to) == 0;
#endif
}

bool RemoveHostFile(const char* path) {
    if (path == nullptr)
        return false;
#ifdef _WIN32
    return DeleteFileW(WidenHostText(path).c_str()) != 0;
#else
    // Unlike DeleteFileW, remove() answers 0 for success.
    return std::remove(path) == 0;
#endif
}
