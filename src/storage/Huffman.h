// Canonical Huffman decoding of the A/V codec: code tables imported from their compact
// form, a lookup table of 2^maxBits entries per context, and the two decoders the codec
// uses (bytes from contexts in turn, and bytes as deltas with runs).
#pragma once

#include <cstdint>
#include <memory>

enum class HuffmanError : uint32_t {
    None = 0,
    OutOfMemory = 1,
    TooManyBits = 2, // a maximum code length above 24
    InvalidData = 3, // bad table data, or a code that is in no table
    InputExhausted = 4,
    OutputFull = 5, // encoding only
    InvalidCodeLengths = 6,
};

constexpr uint32_t kHuffmanMaxBits = 24;
constexpr uint32_t kHuffmanMaxSymbols = 272;
constexpr uint32_t kHuffmanByteSymbols = 256;
// Video symbols 256 to 263 are runs of 8 to 15, 264 to 271 runs of 16 to 2048.
constexpr uint32_t kHuffmanRunSymbols = 272;

struct HuffmanContext {
    uint32_t maxBits = 0;
    bool lookupStale = true;
    uint8_t lengths[kHuffmanMaxSymbols] = {};
    uint32_t codes[kHuffmanMaxSymbols] = {};
    uint8_t previous = 0;  // delta decoder: last byte value
    uint32_t runCount = 0; // delta decoder: bytes left in the current run
    // (symbol << 6) | length per entry; length 0 marks an index no code reaches.
    std::unique_ptr<uint16_t[]> lookup;
};

// A context for codes of 1 to maxBits bits (at most 24).
HuffmanError CreateHuffmanContext(uint32_t maxBits, HuffmanContext** context);
void FreeHuffmanContext(HuffmanContext* context);

// Reads the code lengths of symbolCount symbols from the compact form and assigns the codes;
// reports the whole bytes consumed.
HuffmanError ImportHuffmanTree(HuffmanContext* context, const uint8_t* data, uint32_t length,
                               uint32_t symbolCount, uint32_t* consumed);
// Canonical codes from the lengths: longer codes take the lower values. Refuses lengths above
// the maximum and code sets that overfill or leave part of the code space unused (a single
// code of length 1 is allowed, for a stream of one repeated symbol).
HuffmanError AssignHuffmanCodes(HuffmanContext* context, uint32_t symbolCount);
HuffmanError BuildHuffmanLookup(HuffmanContext* context, uint32_t symbolCount);

// Each output byte is the next symbol of the next context in turn; rows advance by stride.
HuffmanError DecodeHuffmanInterleaved(HuffmanContext* const* contexts, uint32_t contextCount,
                                      const uint8_t* source, uint32_t sourceLength,
                                      uint8_t* destination, uint32_t rows, uint32_t rowBytes,
                                      uint32_t stride, uint32_t* consumed);
// As above, but a symbol below 256 is added to the context's previous byte, and a run symbol
// repeats the previous byte for its run length. Runs end at the end of a row.
HuffmanError DecodeHuffmanDeltaRle(HuffmanContext* const* contexts, uint32_t contextCount,
                                   const uint8_t* source, uint32_t sourceLength,
                                   uint8_t* destination, uint32_t rows, uint32_t rowBytes,
                                   uint32_t stride, uint32_t* consumed);
