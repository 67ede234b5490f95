/*
 * Opens, reads, writes, closes and deletes host files through Win32 or POSIX calls, with
 * MapOsError turning host errors into one FileError set. An open file is a single heap block with
 * the handle and the name: OsFileOpen makes it and OsFileClose frees it. Reads and writes share
 * TransferAt, which takes the offset on each call, so callers keep no file position. When an open
 * fails on a missing directory and the flags allow it, the directories are created and the open is
 * tried once more.
 */
#include "storage/OsFile.h"

#include <cstdlib>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

struct OsFile {
#ifdef _WIN32
    HANDLE handle;
#else
    int fd;
#endif
    char* name; // points just past the structure, in the same block
};

namespace {

// Both characters separate directories on both platforms, so a backslash also splits a path in the
// POSIX build.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Index of the last '/' or '\\', or -1.
long LastSeparator(const char* path) {
    long last = -1;
    for (long i = 0; path[i] != 0; ++i) {
        if (IsSeparator(path[i])) {
            last = i;
        }
    }
    return last;
}

// The block comes from malloc with placement new, so it must go back through FreeOsFile and not
// through delete. The handle stays zero-initialised until OsFileOpen succeeds, which is why the
// failure paths there free the block without closing anything through it.
OsFile* AllocateOsFile(const char* path) {
    const size_t length = std::strlen(path);
    void* block = std::malloc(sizeof(OsFile) + length + 1);
    if (block == nullptr) {
        return nullptr;
    }
    OsFile* file = new (block) OsFile{};
    file->name = static_cast<char*>(block) + sizeof(OsFile);
    std::memcpy(file->name, path, length + 1);
    return file;
}

void FreeOsFile(OsFile* file) {
    file->~OsFile();
    std::free(file);
}

#ifdef _WIN32

// UTF-8 to UTF-16; null when the text is not valid UTF-8 or memory runs out. Free with delete[].
wchar_t* Utf8ToWide(const char* text) {
    // Length -1 makes the count include the terminating NUL, so even an empty text gives 1 and
    // zero can only mean failure.
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (count <= 0) {
        return nullptr;
    }
    wchar_t* wide = new (std::nothrow) wchar_t[static_cast<size_t>(count)];
    if (wide != nullptr &&
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, count) != count) {
        delete[] wide;
        wide = nullptr;
    }
    return wide;
}

// A raw physical drive is opened, never created: "\\.\physicaldrive<n>".
bool IsPhysicalDrive(const char* path) {
    static const char kPrefix[] = "\\\\.\\physicaldrive";
    for (size_t i = 0; i + 1 < sizeof(kPrefix); ++i) {
        // Setting bit 0x20 folds upper and lower case letters together. Both sides get it because
        // it also changes the backslash (0x5C becomes 0x7C). The test for NUL ends the scan on a
        // path shorter than the prefix; what follows the prefix is not checked.
        if (path[i] == 0 || (path[i] | 0x20) != (kPrefix[i] | 0x20)) {
            return false;
        }
    }
    return true;
}

// Works from the outermost directory inwards by cutting the path at its last separator and
// recursing on the front part. For "a/b/c" the calls nest down to "a", then create "a", "a/b" and
// "a/b/c" as they return. The buffer must be writable.
FileError CreateDirectoriesWide(wchar_t* path) {
    long last = -1;
    for (long i = 0; path[i] != 0; ++i) {
        if (path[i] == L'/' || path[i] == L'\\') {
            last = i;
        }
    }
    // The recursion ends at a root: in "C:\a" the separator follows a colon, so "C:" is not
    // treated as a directory to create. A relative name without a separator ends it too.
    if (last > 0 && path[last - 1] != L':' && path[last - 1] != L'/' && path[last - 1] != L'\\') {
        const wchar_t saved = path[last];
        path[last] = 0;
        const FileError error = CreateDirectoriesWide(path);
        // Restored before the error test, so the caller gets its path back whole even on failure.
        path[last] = saved;
        if (error != FileError::None) {
            return error;
        }
    }
    // A path that already exists counts as success, which lets the outer levels of a partly
    // existing path pass.
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES || CreateDirectoryW(path, nullptr)) {
        return FileError::None;
    }
    return MapOsError(GetLastError());
}

#else

// Same scheme as the wide version, on bytes: parents first, with the separator replaced by a NUL
// during the recursion and put back afterwards. A trailing separator is harmless: "a/b/" first
// creates "a/b", then finds that "a/b/" exists.
FileError CreateDirectoriesNarrow(char* path) {
    const long last = LastSeparator(path);
    if (last > 0 && path[last - 1] != ':' && !IsSeparator(path[last - 1])) {
        const char saved = path[last];
        path[last] = 0;
        const FileError error = CreateDirectoriesNarrow(path);
        path[last] = saved;
        if (error != FileError::None) {
            return error;
        }
    }
    struct stat info;
    // EEXIST covers a directory that another process creates between the stat and the mkdir.
    if (stat(path, &info) == 0 || mkdir(path, 0777) == 0 || errno == EEXIST) {
        return FileError::None;
    }
    return MapOsError(static_cast<uint32_t>(errno));
}

#endif

// A read (kRead) or write of count bytes at an absolute offset, reporting the bytes moved. A read
// stops at the end of the file without error; a write that moves nothing fails.
template <bool kRead, typename Buffer>
FileError TransferAt(OsFile* file, Buffer* buffer, uint64_t offset, uint32_t count,
                     uint32_t* transferred) {
    // Cleared first so that a failure before the transfer reports zero bytes.
    if (transferred != nullptr) {
        *transferred = 0;
    }
    // A larger offset would turn negative in the signed 64-bit position of the host call.
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return FileError::Failure;
    }
#ifdef _WIN32
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    // Seek and transfer are two calls that share the position of the handle, so two transfers on
    // one file must not overlap in time. The POSIX branch passes the offset within the call.
    if (!SetFilePointerEx(file->handle, position, nullptr, FILE_BEGIN)) {
        return MapOsError(GetLastError());
    }
    DWORD done = 0;
    BOOL moved = FALSE;
    if constexpr (kRead) {
        moved = ReadFile(file->handle, buffer, count, &done, nullptr);
    } else {
        moved = WriteFile(file->handle, buffer, count, &done, nullptr);
    }
    // A read at the end of the file succeeds with done at 0, so it returns None as the POSIX
    // branch does.
    if (!moved) {
        return MapOsError(GetLastError());
    }
    if (transferred != nullptr) {
        *transferred = done;
    }
    return FileError::None;
#else
    uint32_t done = 0;
    FileError error = FileError::None;
    // One call may move fewer bytes than asked, so the loop goes on from where it stopped: for 100
    // bytes, a first result of 60 leads to a call for 40 at offset + 60. A count of 0 makes no
    // call and succeeds.
    while (done < count) {
        ssize_t n = 0;
        if constexpr (kRead) {
            n = pread(file->fd, static_cast<char*>(buffer) + done, count - done,
                      static_cast<off_t>(offset + done));
        } else {
            n = pwrite(file->fd, static_cast<const char*>(buffer) + done, count - done,
                       static_cast<off_t>(offset + done));
        }
        // A signal interrupted the call before it moved data; the same range is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = MapOsError(static_cast<uint32_t>(errno));
            break;
        }
        // Zero means the end of the file for a read. For a write it must end the loop, which would
        // otherwise repeat without progress.
        if (n == 0) {
            error = kRead ? FileError::None : FileError::Failure;
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    // Set on the error path as well, so bytes moved before the failure are reported.
    if (transferred != nullptr) {
        *transferred = done;
    }
    return error;
#endif
}

} // namespace

// Zero maps to None, so callers can pass the saved error without testing for success first.
FileError MapOsError(uint32_t osError) {
#ifdef _WIN32
    switch (osError) {
    case 0:
        return FileError::None;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return FileError::NotFound;
    case ERROR_ACCESS_DENIED:
        return FileError::AccessDenied;
    case ERROR_OUTOFMEMORY:
        return FileError::OutOfMemory;
    case ERROR_SHARING_VIOLATION:
        return FileError::AlreadyOpen;
    default:
        return FileError::Failure;
    }
#else
    switch (osError) {
    case 0:
        return FileError::None;
    case ENOENT:
    // ENOTDIR arises when a file stands where the path needs a directory, so the target cannot
    // exist.
    case ENOTDIR:
        return FileError::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    // Opening a directory for writing gives EISDIR; OsFileOpen returns the same AccessDenied when
    // a directory opens for reading.
    case EISDIR:
        return FileError::AccessDenied;
    case ENOMEM:
        return FileError::OutOfMemory;
    case ETXTBSY:
    case EBUSY:
        return FileError::AlreadyOpen;
    default:
        return FileError::Failure;
    }
#endif
}

FileError CreateDirectories(const char* path) {
#ifdef _WIN32
    // Null also stands for a path that is not valid UTF-8, so that case is reported as OutOfMemory
    // too.
    wchar_t* wide = Utf8ToWide(path);
    if (wide == nullptr) {
        return FileError::OutOfMemory;
    }
    const FileError error = CreateDirectoriesWide(wide);
    delete[] wide;
    return error;
#else
    // The helper writes NULs into the path while it recurses, so it gets a private copy.
    const size_t length = std::strlen(path);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr) {
        return FileError::OutOfMemory;
    }
    std::memcpy(copy, path, length + 1);
    const FileError error = CreateDirectoriesNarrow(copy);
    delete[] copy;
    return error;
#endif
}

FileError OsFileOpen(const char* path, uint32_t flags, OsFile** file, uint64_t* size) {
    *file = nullptr;
    if (size != nullptr) {
        *size = 0;
    }
    // The create flags alone are refused: at least one of read and write must be set.
    if ((flags & (kOpenRead | kOpenWrite)) == 0) {
        return FileError::InvalidAccess;
    }
    // Allocated before the host file is opened, so running out of memory here leaves no handle to
    // close and no file created or truncated.
    OsFile* result = AllocateOsFile(path);
    if (result == nullptr) {
        return FileError::OutOfMemory;
    }
    const bool createPath = (flags & kOpenCreate) != 0 && (flags & kOpenCreatePath) != 0;
#ifdef _WIN32
    wchar_t* wide = Utf8ToWide(path);
    if (wide == nullptr) {
        FreeOsFile(result);
        return FileError::OutOfMemory;
    }
    // A reader lets others read at the same time, while a writer takes the file exclusively (share
    // 0).
    DWORD access = GENERIC_READ;
    DWORD share = FILE_SHARE_READ;
    DWORD disposition = OPEN_EXISTING;
    if ((flags & kOpenWrite) != 0) {
        access = GENERIC_WRITE | ((flags & kOpenRead) != 0 ? GENERIC_READ : 0);
        share = 0;
        // CREATE_ALWAYS empties an existing file. It applies only together with kOpenWrite, so a
        // read-only open never creates or replaces the file.
        if ((flags & kOpenCreate) != 0 && !IsPhysicalDrive(path)) {
            disposition = CREATE_ALWAYS;
        }
    }
    HANDLE handle = CreateFileW(wide, access, share, nullptr, disposition, 0, nullptr);
    // Read at once, because later calls may overwrite the thread's last error.
    DWORD osError = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (handle == INVALID_HANDLE_VALUE && osError == ERROR_PATH_NOT_FOUND && createPath) {
        const long last = LastSeparator(path);
        if (last > 0) {
            // The separator is searched again because byte and UTF-16 indexes differ: in a path
            // that starts with "é/", it is at index 2 in UTF-8 but at 1 in UTF-16.
            long wideLast = -1;
            for (long i = 0; wide[i] != 0; ++i) {
                if (wide[i] == L'/' || wide[i] == L'\\') {
                    wideLast = i;
                }
            }
            const wchar_t saved = wide[wideLast];
            // Cutting here creates the directories but leaves the file name to the second open.
            wide[wideLast] = 0;
            const FileError error = CreateDirectoriesWide(wide);
            wide[wideLast] = saved;
            // If creating the directories fails, osError keeps the error of the first open and
            // that is what the caller gets.
            if (error == FileError::None) {
                handle = CreateFileW(wide, access, share, nullptr, disposition, 0, nullptr);
                osError = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
            }
        }
    }
    delete[] wide;
    if (handle == INVALID_HANDLE_VALUE) {
        FreeOsFile(result);
        return MapOsError(osError);
    }
    LARGE_INTEGER fileSize;
    if (size != nullptr && GetFileSizeEx(handle, &fileSize)) {
        *size = static_cast<uint64_t>(fileSize.QuadPart);
    }
    result->handle = handle;
#else
    int mode = O_RDONLY;
    if ((flags & kOpenWrite) != 0) {
        mode = (flags & kOpenRead) != 0 ? O_RDWR : O_WRONLY;
        // As under Windows, kOpenCreate has an effect only with kOpenWrite, and O_TRUNC then
        // empties an existing file.
        if ((flags & kOpenCreate) != 0) {
            mode |= O_CREAT | O_TRUNC;
        }
    }
    // Keeps the descriptor from passing to programs started with exec.
    mode |= O_CLOEXEC;
    int fd = open(path, mode, 0666);
    int osError = fd < 0 ? errno : 0;
    // With O_CREAT, ENOENT means a directory of the path is missing.
    if (fd < 0 && osError == ENOENT && createPath) {
        const long last = LastSeparator(path);
        if (last > 0) {
            // The name copy serves as the writable buffer; the separator is restored from path, so
            // OsFileName still returns the full name.
            result->name[last] = 0;
            const FileError error = CreateDirectoriesNarrow(result->name);
            result->name[last] = path[last];
            if (error == FileError::None) {
                fd = open(path, mode, 0666);
                osError = fd < 0 ? errno : 0;
            }
        }
    }
    if (fd < 0) {
        FreeOsFile(result);
        return MapOsError(static_cast<uint32_t>(osError));
    }
    struct stat info;
    // A read-only open of a directory succeeds under POSIX, so the type is tested here. The same
    // call supplies the size.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        // A directory is not a file, as on Windows.
        close(fd);
        FreeOsFile(result);
        return FileError::AccessDenied;
    }
    if (size != nullptr) {
        *size = static_cast<uint64_t>(info.st_size);
    }
    result->fd = fd;
#endif
    *file = result;
    return FileError::None;
}

FileError OsFileRead(OsFile* file, void* buffer, uint64_t offset, uint32_t count,
                     uint32_t* bytesRead) {
    return TransferAt<true>(file, buffer, offset, count, bytesRead);
}

FileError OsFileWrite(OsFile* file, const void* buffer, uint64_t offset, uint32_t count,
                      uint32_t* bytesWritten) {
    return TransferAt<false>(file, buffer, offset, count, bytesWritten);
}

FileError OsFileClose(OsFile* file) {
    if (file != nullptr) {
#ifdef _WIN32
        CloseHandle(file->handle);
#else
        close(file->fd);
#endif
        FreeOsFile(file);
    }
    return FileError::None;
}

FileError OsFileDelete(const char* path) {
#ifdef _WIN32
    wchar_t* wide = Utf8ToWide(path);
    if (wide == nullptr) {
        return FileError::OutOfMemory;
    }
    const BOOL done = DeleteFileW(wide);
    // Taken before delete[], which could change the last error.
    const DWORD osError = done ? 0 : GetLastError();
    delete[] wide;
    return MapOsError(osError);
#else
    return unlink(path) == 0 ? FileError::None : MapOsError(static_cast<uint32_t>(errno));
#endif
}

// The pointer lies inside the file's block, so it is invalid after OsFileClose.
const char* OsFileName(const OsFile* file) { return file->name; }
