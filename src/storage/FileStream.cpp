/*
 * Every read and write hands the OS file an explicit offset taken from the stream's own position,
 * so a seek only changes a number and touches no file. Reads take what the cache holds first and
 * fetch the remainder; both reads and writes then advance the position by what was really
 * transferred. The stream must come from a successful open, since closing is the one call that
 * accepts null.
 */
#include "storage/FileStream.h"

#include <algorithm>
#include <cstring>
#include <new>

FileError OpenFileStream(const char* path, uint32_t flags, FileStream** stream) {
    *stream = nullptr;
    FileStream* result = new (std::nothrow) FileStream{};
    if (result == nullptr) {
        return FileError::OutOfMemory;
    }
    uint64_t size = 0;
    const FileError error = OsFileOpen(path, flags, &result->file, &size);
    if (error != FileError::None) {
        delete result;
        return error;
    }
    result->openFlags = flags;
    // The length is signed, so a larger size is capped rather than turning negative.
    result->length = static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX));
    *stream = result;
    return FileError::None;
}

void CloseFileStream(FileStream* stream) {
    if (stream != nullptr) {
        OsFileClose(stream->file);
        delete stream;
    }
}

// With bytes 0 to 511 cached and the position at 500, a read of 100 copies 12 from the cache,
// refills it from offset 512 and takes 88 more. A read of 300 leaves 288 after those 12, so it
// goes direct and the cache stays as it was.
uint32_t ReadFileStream(FileStream* stream, void* buffer, uint32_t count) {
    // Nothing lies before the start of a file.
    if (count == 0 || stream->position < 0) {
        return 0;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t copied = 0;
    if (stream->position >= stream->cacheOffset &&
        stream->position - stream->cacheOffset < stream->cacheCount) {
        const uint32_t start = static_cast<uint32_t>(stream->position - stream->cacheOffset);
        copied = std::min(count, stream->cacheCount - start);
        std::memcpy(out, stream->cache + start, copied);
    }
    const uint32_t rest = count - copied;
    const int64_t restOffset = stream->position + copied;
    if (rest >= kFileStreamDirectReadBytes) {
        uint32_t done = 0;
        OsFileRead(stream->file, out + copied, static_cast<uint64_t>(restOffset), rest, &done);
        copied += done;
    } else if (rest > 0) {
        stream->cacheOffset = restOffset;
        stream->cacheCount = 0;
        uint32_t done = 0;
        OsFileRead(stream->file, stream->cache, static_cast<uint64_t>(restOffset),
                   kFileStreamCacheBytes, &done);
        stream->cacheCount = done;
        const uint32_t take = std::min(rest, done);
        std::memcpy(out + copied, stream->cache, take);
        copied += take;
    }
    stream->position += copied;
    return copied;
}

uint32_t WriteFileStream(FileStream* stream, const void* buffer, uint32_t count) {
    // Cached bytes may overlap the ones written, and a later read would return the old data.
    stream->cacheCount = 0;
    if (count == 0 || stream->position < 0) {
        return 0;
    }
    uint32_t done = 0;
    OsFileWrite(stream->file, buffer, static_cast<uint64_t>(stream->position), count, &done);
    stream->position += done;
    stream->length = std::max(stream->length, stream->position);
    return done;
}

int SeekFileStream(FileStream* stream, int64_t offset, int whence) {
    int64_t base = 0;
    switch (whence) {
    case kSeekSet:
        break;
    case kSeekCurrent:
        base = stream->position;
        break;
    case kSeekEnd:
        base = stream->length;
        break;
    default:
        return 1;
    }
    int64_t position = 0;
    // The sum goes to a local, so an overflow leaves the stream's position untouched.
    if (__builtin_add_overflow(base, offset, &position)) {
        return 1;
    }
    stream->position = position;
    return 0;
}

int64_t TellFileStream(const FileStream* stream) { return stream->position; }

int64_t GetFileStreamSize(const FileStream* stream) { return stream->length; }
