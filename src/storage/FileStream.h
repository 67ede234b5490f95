// Buffered file stream of the storage library: a 64-bit position, a tracked length and a
// 512-byte read cache over an OsFile. Small reads go through the cache, large ones straight
// into the caller's buffer; writes empty the cache.
#pragma once

#include "storage/OsFile.h"

#include <cstdint>

constexpr uint32_t kFileStreamCacheBytes = 512;
// Reads of at least this many bytes bypass the cache.
constexpr uint32_t kFileStreamDirectReadBytes = 256;

// Seek origins.
constexpr int kSeekSet = 0;
constexpr int kSeekCurrent = 1;
constexpr int kSeekEnd = 2;

struct FileStream {
    OsFile* file = nullptr;
    uint32_t openFlags = 0;  // as given to OpenFileStream
    int64_t position = 0;    // may be set negative by a seek; nothing is read or written there
    int64_t length = 0;      // size at open, raised by writes past it
    int64_t cacheOffset = 0; // file offset of cache[0]
    uint32_t cacheCount = 0; // valid bytes in the cache
    uint8_t cache[kFileStreamCacheBytes] = {};
};

// Opens the file (flags as for OsFileOpen) and records its size as the length. On error the
// out value is null.
FileError OpenFileStream(const char* path, uint32_t flags, FileStream** stream);
// Closes the file and frees the stream (does nothing for null).
void CloseFileStream(FileStream* stream);
// Answers the bytes read and advances the position by them; errors show only as a short count.
uint32_t ReadFileStream(FileStream* stream, void* buffer, uint32_t count);
// Answers the bytes written and advances the position by them.
uint32_t WriteFileStream(FileStream* stream, const void* buffer, uint32_t count);
// Sets the position from the start, the position or the length (no bounds check); answers 0,
// or 1 for an unknown origin or a position that does not fit in 64 bits (nothing changes).
int SeekFileStream(FileStream* stream, int64_t offset, int whence);
int64_t TellFileStream(const FileStream* stream);
int64_t GetFileStreamSize(const FileStream* stream);
