/*
 * Exercises the bit reader and the Huffman functions on small streams built by hand or with
 * CBitWriter. The import tests feed packed tables to ImportHuffmanTree and check the lengths or
 * the error it returns. The decoding tests set the code lengths directly, call AssignHuffmanCodes
 * to derive the codes, and only then decode. That order matters: codes follow from the lengths at
 * the time of the call, which also leaves the lookup marked stale until a decode has used the
 * context. VideoContext supplies the 272-symbol alphabet for the delta tests.
 */
#include "storage/Huffman.h"
#include "storage/BitReader.h"

#include "AvFrameEncoder.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Lets unique_ptr release a context through FreeHuffmanContext, so a test that leaves early at a
// failed ASSERT still frees it.
struct ContextDeleter {
    void operator()(HuffmanContext* c) const { FreeHuffmanContext(c); }
};
using Context = std::unique_ptr<HuffmanContext, ContextDeleter>;

Context MakeContext(uint32_t maxBits) {
    HuffmanContext* context = nullptr;
    // ASSERT_EQ returns without a value and so cannot stand in a function that returns one. After
    // a failure here the caller goes on with whatever pointer was stored.
    EXPECT_EQ(CreateHuffmanContext(maxBits, &context), HuffmanError::None);
    return Context(context);
}

// Fields of a table in its compact form.
std::vector<uint8_t> Fields(std::initializer_list<uint32_t> fields, int bits) {
    // Packs all fields back to back at one width, with no alignment between them: six fields of 5
    // bits make 30 bits and take 4 bytes.
    CBitWriter writer;
    for (uint32_t f : fields)
        writer.Write(f, bits);
    return writer.Finish();
}

TEST(BitReaderTest, ReadsMostSignificantFirstAndZerosPastTheEnd) {
    const uint8_t data[2] = {0xA5, 0x3C};
    // The data is 10100101 00111100. Three bits give 101, and the next seven cross the byte
    // boundary: 00101 from the first byte and 00 from the second.
    BitReader reader(data, 2);
    EXPECT_EQ(reader.Read(3), 0b101u);
    EXPECT_EQ(reader.Read(7), 0b0010100u);
    EXPECT_EQ(reader.Consumed(), 2u) << "a started byte counts";
    // Peek must not advance, so the Read of the same six bits below returns the same value.
    // Together they use up the 16 bits exactly, which is not yet an overflow.
    EXPECT_EQ(reader.Peek(6), 0b111100u);
    EXPECT_FALSE(reader.Overflowed());
    EXPECT_EQ(reader.Read(6), 0b111100u);
    // These five bits lie wholly past the end. They read as zeros, set the overflow flag and still
    // move the position: 21 bits count as 3 consumed bytes.
    EXPECT_EQ(reader.Read(5), 0u);
    EXPECT_TRUE(reader.Overflowed());
    EXPECT_EQ(reader.Consumed(), 3u);
}

TEST(HuffmanTest, MaximumLengthsOutside1To24AreRefused) {
    const struct {
        uint32_t maxBits;
        HuffmanError expected;
    } cases[] = {
        {25, HuffmanError::TooManyBits       },
        {24, HuffmanError::None              },
        {1,  HuffmanError::None              },
        {0,  HuffmanError::InvalidCodeLengths},
    };
    for (const auto& c : cases) {
        HuffmanContext* context = nullptr;
        EXPECT_EQ(CreateHuffmanContext(c.maxBits, &context), c.expected) << c.maxBits;
        EXPECT_EQ(context != nullptr, c.expected == HuffmanError::None) << c.maxBits;
        // Runs for the refused lengths too, where context is still null, so FreeHuffmanContext has
        // to accept null.
        FreeHuffmanContext(context);
    }
}

TEST(HuffmanTest, ImportReadsSingleAndRepeatedLengths) {
    // 3; "1 1" = one length 1; "1 4 5" = eight lengths of 4. The set overfills the code space.
    Context context = MakeContext(16);
    // A field of 1 is an escape: "1 1" stands for a single length of 1, and any other value after
    // it is a length followed by a repeat count stored less 3. So "1 4 5" gives 5 + 3 = 8 lengths,
    // and 1 + 1 + 8 fills the ten symbols.
    const std::vector<uint8_t> data = Fields({3, 1, 1, 1, 4, 5}, 5);
    uint32_t consumed = 99;
    EXPECT_EQ(ImportHuffmanTree(context.get(), data.data(), static_cast<uint32_t>(data.size()), 10,
                                &consumed),
              HuffmanError::InvalidCodeLengths);
    // The lengths are stored before the code space is checked, so they can be read back despite
    // the error. The sum is 1/8 + 1/2 + 8/16 = 9/8, more than the whole space.
    const uint8_t expected[10] = {3, 1, 4, 4, 4, 4, 4, 4, 4, 4};
    for (int s = 0; s < 10; ++s)
        EXPECT_EQ(context->lengths[s], expected[s]) << s;
}

TEST(HuffmanTest, ImportFieldWidthFollowsTheMaximumLength) {
    const struct {
        uint32_t maxBits;
        int fieldBits;
    } cases[] = {
        {16, 5},
        {24, 5},
        {15, 4},
        {8,  4},
        {7,  3},
        {2,  3}
    };
    for (const auto& c : cases) {
        Context context = MakeContext(c.maxBits);
        // Four lengths of 2 as a repeat: "1 2 1".
        const std::vector<uint8_t> data = Fields({1, 2, 1}, c.fieldBits);
        uint32_t consumed = 0;
        ASSERT_EQ(ImportHuffmanTree(context.get(), data.data(), static_cast<uint32_t>(data.size()),
                                    4, &consumed),
                  HuffmanError::None)
            << c.maxBits;
        // Three fields take 15, 12 or 9 bits depending on the width, and each of these ends inside
        // the second byte, which counts as consumed.
        EXPECT_EQ(consumed, data.size()) << c.maxBits;
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(context->lengths[s], 2) << c.maxBits;
    }
}

TEST(HuffmanTest, ImportRefusesDamagedTables) {
    // In RunPassesTheArray one length and seven runs of 31 + 3 = 34 reach 239, so the eighth run
    // would end at 273, one past the 272 symbols. The last three rows are judged by the share of
    // code space used: 2/4 and 3/4 leave a gap, and three lengths of 1 make 3/2.
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t symbols;
        HuffmanError expected;
    } cases[] = {
        {"RunPassesTheSymbols",      Fields({1, 2, 5},               5), 4,                                HuffmanError::InvalidData},
        {"RunPassesTheArray",
         Fields({2, 1,  2, 31, 1,  2, 31, 1,  2, 31, 1,  2, 31, 1,
                 2, 31, 1, 2,  31, 1, 2,  31, 1, 2,  31, 1, 2,  31},
         5),
         272,                                                                                              HuffmanError::InvalidData},
        {"TooManySymbols",           Fields({2, 2},                  5), 300,                              HuffmanError::InvalidData},
        {"InputExhausted",           {},                             8,  HuffmanError::InputExhausted    },
        {"LengthAboveMaximum",           Fields({17, 17},                             5),  2, HuffmanError::InvalidCodeLengths                         },
        {"HalfTheCodeSpaceUnused",             Fields({2, 2},                             5),  2, HuffmanError::InvalidCodeLengths},
        {"IncompleteCode",          Fields({2, 2, 2},                             5),  3, HuffmanError::InvalidCodeLengths                         },
        {"OverfullCode", Fields({1, 1, 1, 1, 1, 1},                             5),  3, HuffmanError::InvalidCodeLengths},
    };
    for (const auto& c : cases) {
        Context context = MakeContext(16);
        uint32_t consumed = 0;
        EXPECT_EQ(ImportHuffmanTree(context.get(), c.data.data(),
                                    static_cast<uint32_t>(c.data.size()), c.symbols, &consumed),
                  c.expected)
            << c.name;
    }
}

TEST(HuffmanTest, CanonicalCodesGiveLongerLengthsTheLowerValues) {
    // Codes are handed out from the longest length down, and in symbol order within a length. For
    // A=1, B=2, C=2 the two-bit codes 00 and 01 go to B and C first; A then takes the remaining
    // one-bit prefix 1.
    Context context = MakeContext(16);
    context->lengths[0] = 1;
    context->lengths[1] = 1;
    ASSERT_EQ(AssignHuffmanCodes(context.get(), 2), HuffmanError::None);
    EXPECT_EQ(context->codes[0], 0u);
    EXPECT_EQ(context->codes[1], 1u);

    context->lengths[0] = 1; // A
    context->lengths[1] = 2; // B
    context->lengths[2] = 2; // C
    ASSERT_EQ(AssignHuffmanCodes(context.get(), 3), HuffmanError::None);
    EXPECT_EQ(context->codes[1], 0b00u);
    EXPECT_EQ(context->codes[2], 0b01u);
    EXPECT_EQ(context->codes[0], 0b1u);
    // New codes make any lookup built earlier wrong, so assigning them must set this flag. The
    // interleaved test checks that decoding clears it.
    EXPECT_TRUE(context->lookupStale);

    // One used symbol (a stream of one repeated byte) keeps its one-bit code.
    std::fill(std::begin(context->lengths), std::end(context->lengths), 0);
    // A lone symbol of length 1 fills only half the code space and is accepted as an exception to
    // the completeness rule. With length 3 the same lone symbol is refused.
    context->lengths[7] = 1;
    EXPECT_EQ(AssignHuffmanCodes(context.get(), 256), HuffmanError::None);
    context->lengths[7] = 3;
    EXPECT_EQ(AssignHuffmanCodes(context.get(), 256), HuffmanError::InvalidCodeLengths);
}

TEST(HuffmanTest, InterleavedDecodingUsesTheContextsInTurn) {
    Context first = MakeContext(8);
    Context second = MakeContext(8);
    first->lengths[65] = 1;   // 'A' = 1
    first->lengths[66] = 2;   // 'B' = 00
    first->lengths[67] = 2;   // 'C' = 01
    second->lengths[0] = 1;   // 0 = 0
    second->lengths[255] = 1; // 255 = 1
    ASSERT_EQ(AssignHuffmanCodes(first.get(), 256), HuffmanError::None);
    ASSERT_EQ(AssignHuffmanCodes(second.get(), 256), HuffmanError::None);
    // The contexts alternate from one output byte to the next, so adjacent bits of the stream may
    // belong to different codes.
    HuffmanContext* const contexts[2] = {first.get(), second.get()};
    // Two rows of two bytes with a stride of three: A 255 | C 0 -> 1 1 01 0
    const uint8_t bits[1] = {0b11010000};
    // The 9s mark bytes the decoder must not touch: with two bytes per row and a stride of three,
    // out[2] and out[5] lie between the rows.
    uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    uint32_t consumed = 0;
    ASSERT_EQ(DecodeHuffmanInterleaved(contexts, 2, bits, 1, out, 2, 2, 3, &consumed),
              HuffmanError::None);
    const uint8_t expected[6] = {'A', 255, 9, 'C', 0, 9};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>(expected, expected + 6));
    EXPECT_EQ(consumed, 1u);
    EXPECT_FALSE(first->lookupStale);
}

TEST(HuffmanTest, CodesThatNoTableHoldsAreInvalid) {
    Context context = MakeContext(8);
    context->lengths[5] = 1; // only code 0 exists
    ASSERT_EQ(AssignHuffmanCodes(context.get(), 256), HuffmanError::None);
    HuffmanContext* const contexts[1] = {context.get()};
    // The first bit, 0, decodes to symbol 5. The second, 1, is the half of the code space that the
    // lone code leaves empty, so the decoder must report it instead of inventing a symbol.
    const uint8_t bits[1] = {0b01000000};
    uint8_t out[2];
    uint32_t consumed = 0;
    EXPECT_EQ(DecodeHuffmanInterleaved(contexts, 1, bits, 1, out, 1, 2, 2, &consumed),
              HuffmanError::InvalidData);
}

// A video context whose codes are the byte deltas 0 to 239 in 8 bits and the rest in 9.
Context VideoContext() {
    Context context = MakeContext(16);
    // The lengths fill the code space exactly: 240/256 + 32/512 = 1. The 9-bit codes take the
    // values 0 to 31, so the 8-bit codes start at 16, which is symbol 0.
    for (int s = 0; s < 272; ++s)
        context->lengths[s] = s < 240 ? 8 : 9;
    EXPECT_EQ(AssignHuffmanCodes(context.get(), 272), HuffmanError::None);
    return context;
}

TEST(HuffmanTest, DeltaDecodingWithRuns) {
    Context context = VideoContext();
    const std::vector<uint32_t> codes =
        CanonicalCodes(std::vector<uint8_t>(context->lengths, context->lengths + 272));
    HuffmanContext* const contexts[1] = {context.get()};
    auto encode = [&](std::initializer_list<uint32_t> symbols) {
        CBitWriter writer;
        for (uint32_t s : symbols)
            writer.Write(codes[s], context->lengths[s]);
        return writer.Finish();
    };
    // Symbols below 256 are added to the previous byte modulo 256, starting from 0: 200 + 100 =
    // 300 gives 44. A symbol from 256 up repeats the previous byte symbol - 248 times, so 256 adds
    // 8 copies and 264 adds 16 after the literal. In the last case 271 asks for 23 copies, but the
    // row has room for two; the next row starts from 4 and the delta 1 gives 5.
    const struct {
        const char* name;
        std::vector<uint8_t> stream;
        uint32_t rows;
        uint32_t rowBytes;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"DeltasWrapModulo256",                       encode({200, 100, 0}), 1, 3,  {200, 44, 44}                 },
        {"Run264RepeatsSixteenTimesInAll",
         encode({7, 264, 1}),
         1,                                                                     18,
         {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8}                                                   },
        {"Run256IsEight",                             encode({3, 256, 2}),   1, 10, {3, 3, 3, 3, 3, 3, 3, 3, 3, 5}},
        {"RunsEndWithTheRowThePreviousByteCarriesOn",
         encode({4, 271, 1, 0, 0}),
         2,                                                                     3,
         {4, 4, 4, 5, 5, 5}                                                                                       },
    };
    for (const auto& c : cases) {
        // The 0xEE fill makes a byte that the decoder skipped show up in the comparison.
        std::vector<uint8_t> out(c.rows * c.rowBytes, 0xEE);
        uint32_t consumed = 0;
        ASSERT_EQ(DecodeHuffmanDeltaRle(contexts, 1, c.stream.data(),
                                        static_cast<uint32_t>(c.stream.size()), out.data(), c.rows,
                                        c.rowBytes, c.rowBytes, &consumed),
                  HuffmanError::None)
            << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_EQ(consumed, c.stream.size()) << c.name;
    }
}

TEST(HuffmanTest, DeltaDecodingKeepsOneStatePerContext) {
    // Y, Cb, Y, Cr with Y shared: the two Y positions continue one another's deltas.
    Context y = VideoContext();
    Context cb = VideoContext();
    Context cr = VideoContext();
    const std::vector<uint32_t> codes =
        CanonicalCodes(std::vector<uint8_t>(y->lengths, y->lengths + 272));
    // The same pointer appears twice, and the previous byte belongs to the context, not to the
    // position. The third byte is therefore 10 + 1 = 11, where a state per position would give 1.
    HuffmanContext* const contexts[4] = {y.get(), cb.get(), y.get(), cr.get()};
    CBitWriter writer;
    for (uint32_t s : {10u, 100u, 1u, 200u})
        writer.Write(codes[s], y->lengths[s]);
    const std::vector<uint8_t> stream = writer.Finish();
    uint8_t out[4];
    uint32_t consumed = 0;
    ASSERT_EQ(DecodeHuffmanDeltaRle(contexts, 4, stream.data(),
                                    static_cast<uint32_t>(stream.size()), out, 1, 4, 4, &consumed),
              HuffmanError::None);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{10, 100, 11, 200}));
}

TEST(HuffmanTest, DecodingPastTheInputIsReported) {
    Context context = VideoContext();
    HuffmanContext* const contexts[1] = {context.get()};
    // No 8-bit code is all zeros, so the first symbol needs a ninth bit that the input lacks.
    // Padded with a zero it would match the 9-bit code 0, symbol 240, so only a check for overflow
    // can tell this from valid data.
    const uint8_t stream[1] = {0};
    uint8_t out[4];
    uint32_t consumed = 0;
    EXPECT_EQ(DecodeHuffmanDeltaRle(contexts, 1, stream, 1, out, 1, 4, 4, &consumed),
              HuffmanError::InputExhausted);
}

} // namespace
