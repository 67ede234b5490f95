// The "zlib" and "zlib+" codecs of CHD files: raw deflate data (15-bit window) per hunk.
#pragma once

#include "storage/ChdFile.h"

// Sets up the raw inflate stream, whose allocations come from a pool of up to 64 blocks.
ChdError ZlibCodecInit(ChdFile* chd);
void ZlibCodecFree(ChdFile* chd);
// Inflates the CHD's compressed buffer; answers DecompressionError unless exactly the hunk
// bytes come out.
ChdError ZlibCodecDecompress(ChdFile* chd, uint32_t compressedLength, uint8_t* hunk);
