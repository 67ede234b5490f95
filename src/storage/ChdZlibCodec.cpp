/*
 * Inflates hunks from the CHD's compressed buffer into the caller's hunk. One inflate stream lives
 * as long as the open CHD and is reset for each hunk; its memory comes from a small pool that
 * keeps freed blocks for later requests. Init must come first, and free also cleans up after an
 * init that failed.
 */
#include "storage/ChdZlibCodec.h"

#include <cstdlib>
#include <new>
#include <zlib.h>

namespace {

constexpr int kPoolBlocks = 64;
constexpr uint64_t kPoolGranule = 1024;

// zlib asks for the same few sizes on every hunk; blocks are kept and handed out again.
struct ZlibBlockPool {
    void* blocks[kPoolBlocks] = {};
    uint64_t sizes[kPoolBlocks] = {};
    bool used[kPoolBlocks] = {};
};

struct ZlibCodecState {
    z_stream inflater{};
    bool inflaterReady = false;
    ZlibBlockPool pool;
};

voidpf PoolAlloc(voidpf opaque, uInt items, uInt size) {
    ZlibBlockPool* pool = static_cast<ZlibBlockPool*>(opaque);
    // Rounded up to whole KiB, so 1025 bytes take 2048 and near sizes can share a block. The
    // product is formed in 64 bits because it may exceed 32.
    const uint64_t bytes =
        (static_cast<uint64_t>(items) * size + kPoolGranule - 1) / kPoolGranule * kPoolGranule;
    for (int i = 0; i < kPoolBlocks; ++i) {
        if (pool->blocks[i] != nullptr && !pool->used[i] && pool->sizes[i] == bytes) {
            pool->used[i] = true;
            return pool->blocks[i];
        }
    }
    void* block = std::malloc(bytes);
    if (block == nullptr) {
        return Z_NULL;
    }
    for (int i = 0; i < kPoolBlocks; ++i) {
        if (pool->blocks[i] == nullptr) {
            pool->blocks[i] = block;
            pool->sizes[i] = bytes;
            pool->used[i] = true;
            break;
        }
    }
    return block; // with every slot taken the block is simply not kept
}

void PoolFree(voidpf opaque, voidpf address) {
    ZlibBlockPool* pool = static_cast<ZlibBlockPool*>(opaque);
    for (int i = 0; i < kPoolBlocks; ++i) {
        // A kept block is just marked unused; one that found no slot goes back to the heap below.
        if (pool->blocks[i] == address) {
            pool->used[i] = false;
            return;
        }
    }
    std::free(address);
}

} // namespace

ChdError ZlibCodecInit(ChdFile* chd) {
    ZlibCodecState* state = new (std::nothrow) ZlibCodecState{};
    if (state == nullptr) {
        return ChdError::OutOfMemory;
    }
    state->inflater.zalloc = PoolAlloc;
    state->inflater.zfree = PoolFree;
    state->inflater.opaque = &state->pool;
    // Stored before inflateInit2, so that ZlibCodecFree finds the state when that call fails.
    chd->codecData = state;
    // Negative window bits select raw deflate data, without zlib header or checksum.
    const int result = inflateInit2(&state->inflater, -MAX_WBITS);
    if (result != Z_OK) {
        return result == Z_MEM_ERROR ? ChdError::OutOfMemory : ChdError::CodecError;
    }
    state->inflaterReady = true;
    return ChdError::None;
}

void ZlibCodecFree(ChdFile* chd) {
    ZlibCodecState* state = static_cast<ZlibCodecState*>(chd->codecData);
    if (state == nullptr) {
        return;
    }
    if (state->inflaterReady) {
        // Must run before the blocks are freed: inflateEnd works on pool memory and returns it
        // through PoolFree.
        inflateEnd(&state->inflater);
    }
    for (void* block : state->pool.blocks) {
        std::free(block);
    }
    delete state;
    chd->codecData = nullptr;
}

ChdError ZlibCodecDecompress(ChdFile* chd, uint32_t compressedLength, uint8_t* hunk) {
    ZlibCodecState* state = static_cast<ZlibCodecState*>(chd->codecData);
    if (state == nullptr || !state->inflaterReady || inflateReset(&state->inflater) != Z_OK) {
        return ChdError::DecompressionError;
    }
    z_stream& z = state->inflater;
    z.next_in = chd->compressed.get();
    z.avail_in = compressedLength;
    z.next_out = hunk;
    z.avail_out = chd->header.hunkBytes;
    const int result = inflate(&z, Z_FINISH);
    // What counts is a full hunk: Z_BUF_ERROR also comes when the output fills before the end of
    // the stream is seen. A stream that ends early fails on total_out.
    if ((result != Z_STREAM_END && result != Z_BUF_ERROR && result != Z_OK) ||
        z.total_out != chd->header.hunkBytes) {
        return ChdError::DecompressionError;
    }
    return ChdError::None;
}
