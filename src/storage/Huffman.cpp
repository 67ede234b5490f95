/*
 * Turns a packed list of code lengths into prefix codes and decodes byte rows with them. An import
 * fills the lengths, assigns the codes and marks the lookup stale; the next decode rebuilds the
 * table before reading, so each symbol then costs one peek and one table access. Several contexts
 * can share one bit stream, taking turns byte by byte within a row. The context carries the state
 * between these steps, including the last value and the pending run of the delta decoder.
 */
#include "storage/Huffman.h"

#include "storage/BitReader.h"

#include <cstring>
#include <new>

namespace {

// Indexed by a symbol's distance above the byte symbols: the first run symbol means 8 bytes, the
// sixteenth 2048.
constexpr uint32_t kRunLengths[16] = {8,  9,  10, 11,  12,  13,  14,   15,
                                      16, 32, 64, 128, 256, 512, 1024, 2048};

HuffmanError PrepareLookups(HuffmanContext* const* contexts, uint32_t count, uint32_t symbols) {
    for (uint32_t i = 0; i < count; ++i) {
        if (contexts[i]->lookupStale) {
            const HuffmanError error = BuildHuffmanLookup(contexts[i], symbols);
            if (error != HuffmanError::None) {
                return error;
            }
        }
    }
    return HuffmanError::None;
}

// One symbol, or -1 for an index that no code reaches.
int DecodeSymbol(const HuffmanContext* context, BitReader& reader) {
    // Peeks as many bits as the longest code may have, then removes only those of the code found.
    // An entry holds the length in its low 6 bits and the symbol above: 323 is symbol 5 with
    // length 3. Entries no code covers are 0, hence length 0.
    const uint16_t entry = context->lookup[reader.Peek(static_cast<int>(context->maxBits))];
    const int length = entry & 0x3F;
    if (length == 0) {
        return -1;
    }
    reader.Remove(length);
    return entry >> 6;
}

} // namespace

HuffmanError CreateHuffmanContext(uint32_t maxBits, HuffmanContext** context) {
    *context = nullptr;
    if (maxBits > kHuffmanMaxBits) {
        return HuffmanError::TooManyBits;
    }
    if (maxBits == 0) {
        return HuffmanError::InvalidCodeLengths; // no code fits, and a lookup could not index
    }
    HuffmanContext* result = new (std::nothrow) HuffmanContext{};
    if (result == nullptr) {
        return HuffmanError::OutOfMemory;
    }
    result->maxBits = maxBits;
    *context = result;
    return HuffmanError::None;
}

void FreeHuffmanContext(HuffmanContext* context) { delete context; }

HuffmanError ImportHuffmanTree(HuffmanContext* context, const uint8_t* data, uint32_t length,
                               uint32_t symbolCount, uint32_t* consumed) {
    *consumed = 0;
    if (symbolCount > kHuffmanMaxSymbols) {
        return HuffmanError::InvalidData;
    }
    const int fieldBits = context->maxBits >= 16 ? 5 : context->maxBits < 8 ? 3 : 4;
    BitReader reader(data, length);
    uint32_t symbol = 0;
    while (symbol < symbolCount) {
        const uint32_t value = reader.Read(fieldBits);
        // The value 1 is an escape. A second 1 means a single length of 1; any other value is
        // repeated by the next field plus 3, so the fields 1, 0, 5 give eight symbols the length
        // 0.
        if (value != 1) {
            context->lengths[symbol++] = static_cast<uint8_t>(value);
            continue;
        }
        const uint32_t repeated = reader.Read(fieldBits);
        if (repeated == 1) {
            context->lengths[symbol++] = 1;
            continue;
        }
        const uint32_t count = reader.Read(fieldBits) + 3;
        if (count > symbolCount - symbol) {
            return HuffmanError::InvalidData; // the run passes the last symbol
        }
        for (uint32_t i = 0; i < count; ++i) {
            context->lengths[symbol++] = static_cast<uint8_t>(repeated);
        }
    }
    // The loop needs no check of its own, as each pass either adds a symbol or returns. Checking
    // here keeps lengths read past the end from becoming codes.
    if (reader.Overflowed()) {
        return HuffmanError::InputExhausted;
    }
    const HuffmanError error = AssignHuffmanCodes(context, symbolCount);
    if (error != HuffmanError::None) {
        return error;
    }
    *consumed = reader.Consumed();
    return HuffmanError::None;
}

HuffmanError AssignHuffmanCodes(HuffmanContext* context, uint32_t symbolCount) {
    uint32_t counts[33] = {};
    uint32_t used = 0;
    for (uint32_t s = 0; s < symbolCount; ++s) {
        if (context->lengths[s] > context->maxBits) {
            return HuffmanError::InvalidCodeLengths;
        }
        ++counts[context->lengths[s]];
        used += context->lengths[s] != 0 ? 1 : 0;
    }
    uint64_t first[33] = {};
    uint64_t next = 0;
    // Codes are handed out from the longest length to the shortest, each length starting at half
    // the end of the one below it. Lengths 1, 2, 2 give the two long symbols 00 and 01, so length
    // 1 starts at 1 and the first symbol gets code 1.
    for (int length = 32; length >= 1; --length) {
        first[length] = next;
        const uint64_t end = next + counts[length];
        if (end > (uint64_t{1} << length)) {
            return HuffmanError::InvalidCodeLengths; // more codes than the length holds
        }
        // An odd end leaves a code without a sibling, and halving it would lose that half. A lone
        // symbol must therefore have length 1.
        if (length > 1 && (end & 1) != 0) {
            return HuffmanError::InvalidCodeLengths;
        }
        next = end / 2;
        // A single used symbol may leave half the space empty, and a tree with no used symbols
        // passes too; decoding with that one finds no code.
        if (length == 1 && end != 2 && used > 1) {
            return HuffmanError::InvalidCodeLengths; // part of the code space is unused
        }
    }
    for (uint32_t s = 0; s < symbolCount; ++s) {
        const uint8_t length = context->lengths[s];
        context->codes[s] = length != 0 ? static_cast<uint32_t>(first[length]++) : 0;
    }
    // Clears what a larger earlier tree left behind, since the lookup may be built over more
    // symbols than this import set.
    for (uint32_t s = symbolCount; s < kHuffmanMaxSymbols; ++s) {
        context->lengths[s] = 0;
        context->codes[s] = 0;
    }
    context->lookupStale = true;
    return HuffmanError::None;
}

HuffmanError BuildHuffmanLookup(HuffmanContext* context, uint32_t symbolCount) {
    const uint32_t entries = 1u << context->maxBits;
    if (!context->lookup) {
        context->lookup.reset(new (std::nothrow) uint16_t[entries]);
        if (!context->lookup) {
            return HuffmanError::OutOfMemory;
        }
    }
    std::memset(context->lookup.get(), 0, entries * sizeof(uint16_t));
    for (uint32_t s = 0; s < symbolCount && s < kHuffmanMaxSymbols; ++s) {
        const uint32_t length = context->lengths[s];
        if (length == 0) {
            continue;
        }
        // A code shorter than the index fills every entry that begins with it: with 4 index bits,
        // code 01 of length 2 takes entries 4 to 7, whatever the two following bits are.
        const uint32_t shift = context->maxBits - length;
        const uint16_t value = static_cast<uint16_t>(s << 6 | length);
        const uint32_t start = context->codes[s] << shift;
        const uint32_t stop = (context->codes[s] + 1) << shift;
        for (uint32_t i = start; i < stop; ++i) {
            context->lookup[i] = value;
        }
    }
    context->lookupStale = false;
    return HuffmanError::None;
}

HuffmanError DecodeHuffmanInterleaved(HuffmanContext* const* contexts, uint32_t contextCount,
                                      const uint8_t* source, uint32_t sourceLength,
                                      uint8_t* destination, uint32_t rows, uint32_t rowBytes,
                                      uint32_t stride, uint32_t* consumed) {
    *consumed = 0;
    HuffmanError error = PrepareLookups(contexts, contextCount, kHuffmanByteSymbols);
    if (error != HuffmanError::None) {
        return error;
    }
    BitReader reader(source, sourceLength);
    for (uint32_t row = 0; row < rows; ++row) {
        uint8_t* out = destination + static_cast<size_t>(row) * stride;
        for (uint32_t i = 0; i < rowBytes; ++i) {
            // The choice of context restarts with each row, while the bit stream runs on without
            // alignment. The context count must not be 0.
            const int symbol = DecodeSymbol(contexts[i % contextCount], reader);
            if (symbol < 0 || symbol >= static_cast<int>(kHuffmanByteSymbols)) {
                return HuffmanError::InvalidData;
            }
            out[i] = static_cast<uint8_t>(symbol);
        }
    }
    *consumed = reader.Consumed();
    return reader.Overflowed() ? HuffmanError::InputExhausted : HuffmanError::None;
}

HuffmanError DecodeHuffmanDeltaRle(HuffmanContext* const* contexts, uint32_t contextCount,
                                   const uint8_t* source, uint32_t sourceLength,
                                   uint8_t* destination, uint32_t rows, uint32_t rowBytes,
                                   uint32_t stride, uint32_t* consumed) {
    *consumed = 0;
    HuffmanError error = PrepareLookups(contexts, contextCount, kHuffmanRunSymbols);
    if (error != HuffmanError::None) {
        return error;
    }
    // The last value is reset once per call and carries over from row to row, unlike the run
    // below, which is cut off at the end of a row.
    for (uint32_t i = 0; i < contextCount; ++i) {
        contexts[i]->previous = 0;
    }
    BitReader reader(source, sourceLength);
    for (uint32_t row = 0; row < rows; ++row) {
        for (uint32_t i = 0; i < contextCount; ++i) {
            contexts[i]->runCount = 0;
        }
        uint8_t* out = destination + static_cast<size_t>(row) * stride;
        for (uint32_t i = 0; i < rowBytes; ++i) {
            HuffmanContext* context = contexts[i % contextCount];
            if (context->runCount > 0) {
                --context->runCount;
            } else {
                const int symbol = DecodeSymbol(context, reader);
                if (symbol < 0) {
                    return HuffmanError::InvalidData;
                }
                if (symbol < static_cast<int>(kHuffmanByteSymbols)) {
                    // The sum wraps at a byte: 250 plus a delta of 10 gives 4.
                    context->previous = static_cast<uint8_t>(context->previous + symbol);
                } else {
                    // The byte written below is the first of the run, hence the minus 1. A run
                    // counts only this context's bytes, so with two contexts a run of 8 spans
                    // every second byte.
                    context->runCount =
                        kRunLengths[static_cast<uint32_t>(symbol) - kHuffmanByteSymbols] - 1;
                }
            }
            out[i] = context->previous;
        }
    }
    *consumed = reader.Consumed();
    return reader.Overflowed() ? HuffmanError::InputExhausted : HuffmanError::None;
}
