// Host file layer of the storage library: one open file with 64-bit offsets and UTF-8 names.
// POSIX calls on Linux, the wide-character Windows file API under _WIN32, so no name is lost.
#pragma once

#include <cstdint>

// Result of every file operation of the storage library.
enum class FileError : uint32_t {
    None = 0,
    Failure = 1, // any other host error
    OutOfMemory = 2,
    NotFound = 3, // file or path
    AccessDenied = 4,
    AlreadyOpen = 5,      // sharing violation
    CompressionError = 7, // compressed streams only
    InvalidAccess = 8,    // an open mode the operation does not allow
};

// Open flags.
constexpr uint32_t kOpenRead = 0x1;
constexpr uint32_t kOpenWrite = 0x2;
constexpr uint32_t kOpenCreate = 0x4;     // create or replace the file
constexpr uint32_t kOpenCreatePath = 0x8; // with kOpenCreate: create missing directories, retry

// The host handle and a copy of the name, allocated as one block; owned by whoever opened it.
struct OsFile;

// Opens or creates the file and reports its size.
FileError OsFileOpen(const char* path, uint32_t flags, OsFile** file, uint64_t* size);
// Reads at an absolute offset; a short read at the end of the file is no error.
FileError OsFileRead(OsFile* file, void* buffer, uint64_t offset, uint32_t count,
                     uint32_t* bytesRead);
// Writes at an absolute offset.
FileError OsFileWrite(OsFile* file, const void* buffer, uint64_t offset, uint32_t count,
                      uint32_t* bytesWritten);
// Closes the handle and frees the file; answers FileError::None (also for null).
FileError OsFileClose(OsFile* file);
FileError OsFileDelete(const char* path);
// The name the file was opened with.
const char* OsFileName(const OsFile* file);

// Creates every missing directory of the path, the path itself included.
FileError CreateDirectories(const char* path);
// Host error (errno, or GetLastError under _WIN32) to FileError.
FileError MapOsError(uint32_t osError);
