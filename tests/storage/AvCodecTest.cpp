/*
 * Tests the A/V hunk codec at two levels: single frames handed straight to the decoder, and CHD
 * files read through ReadChdHunk. Frame makes a picture and its sound, EncodeAvFrame compresses
 * them, and the decoded bytes are compared with the "chav" layout that ChavFrame gives for the
 * same frame. The refusal tests start from a good frame and damage it in one place, so that the
 * expected error has one cause. The CHD tests write a file of one hunk and look for metadata
 * errors at the first hunk read, because the open is expected to succeed even with bad A/V
 * metadata.
 */
#include "storage/AvCodec.h"

#include "AvFrameEncoder.h"
#include "ChdWriter.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// Lets a unique_ptr own a decoder, so a failed ASSERT that leaves the test early still frees it.
struct DecoderDeleter {
    void operator()(AvDecoder* d) const { FreeAvDecoder(d); }
};
using Decoder = std::unique_ptr<AvDecoder, DecoderDeleter>;

// Makes the same frame for the same arguments, so a test can call it again for the expected size
// instead of keeping a copy. Style 1 gives silence and flat rows; other values give content that
// varies from sample to sample and byte to byte.
AvFrame Frame(uint32_t channels, uint32_t samples, uint32_t width, uint32_t height,
              std::string metadata = "", int style = 0) {
    AvFrame frame;
    frame.metadata.assign(metadata.begin(), metadata.end());
    for (uint32_t c = 0; c < channels; ++c) {
        std::vector<uint16_t> channel;
        // The cast keeps the low 16 bits, so large sample numbers wrap. Channel 0 begins with 0
        // and then 1000 ^ 512 = 488; the c * 77 term keeps the channels different, so swapped
        // channels would show.
        for (uint32_t s = 0; s < samples; ++s) {
            channel.push_back(style == 1 ? 0
                                         : static_cast<uint16_t>((s * 1000 + c * 77) ^ (s << 9)));
        }
        frame.audio.push_back(channel);
    }
    frame.width = width;
    frame.height = height;
    // A pixel takes two bytes, so a row has 2 * width of them. Style 1 repeats 16, 56, 96, 136,
    // which makes each byte equal to the one four places before it.
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < 2 * width; ++x) {
            // Style 1: flat rows, which code as runs; else a gradient with noise.
            frame.video.push_back(style == 1 ? static_cast<uint8_t>(16 + (x % 4) * 40)
                                             : static_cast<uint8_t>(x * 3 + y * 5 + (x * y) % 7));
        }
    }
    return frame;
}

// Decodes into a fresh buffer and hands it back even when the decoder fails. The check is an
// EXPECT because an ASSERT cannot be used in a function that returns a value.
ChdBytes Decode(AvDecoder* decoder, const ChdBytes& compressed, AvError expected,
                uint32_t destinationBytes = 65536) {
    // The 0xEE fill makes bytes the decoder did not write differ from decoded zeros, for example
    // in the silent frame.
    ChdBytes out(destinationBytes, 0xEE);
    EXPECT_EQ(DecodeAvFrame(decoder, compressed.data(), static_cast<uint32_t>(compressed.size()),
                            out.data(), destinationBytes),
              expected);
    return out;
}

TEST(AvCodecTest, FramesRoundTrip) {
    const struct {
        const char* name;
        AvFrame frame;
        // False makes the encoder store the audio deltas as they are, without Huffman tables.
        bool huffmanAudio;
    } cases[] = {
        {"AudioOnly",                 Frame(2, 100, 0,                0),                                     true                                                                            },
        {"RawAudioDeltas",            Frame(3, 50,  0,                0),                                     false                                                                           },
        {"SilenceHasOneSymbolTables", Frame(1, 64,  0,                0,                                      "",                                                                               1), true},
        {"VideoOnly",                       Frame(0,                              0,                       16,          6),                  true                                                                         },
        {"FlatVideoCodesRuns",                       Frame(0,                              0,              64, 3,"",1), true},
        {"AudioVideoAndMetadata",                         Frame(4,                              30,                             8,                                             4,                                                                      "metadata!"),                                                                                                                                        true},
        {"EmptyFrame",                          Frame(0,                                0,0,0),true},
    };
    // The limits are 64 pixels, 8 rows and 4 channels. The flat picture uses the full width and
    // the metadata case the full channel count, so both also test that a value equal to the limit
    // is accepted. One decoder serves all cases, so tables left over from one frame would spoil
    // the next.
    Decoder decoder(CreateAvDecoder(64, 8, 4));
    ASSERT_NE(decoder, nullptr);
    for (const auto& c : cases) {
        const ChdBytes compressed = EncodeAvFrame(c.frame, c.huffmanAudio);
        const ChdBytes expected = ChavFrame(c.frame);
        const ChdBytes out = Decode(decoder.get(), compressed, AvError::None);
        // Only the frame's own length is compared, since the rest of the 65536 bytes still holds
        // the fill. The metadata case, for example, takes 12 + 9 + 2 * (4 * 30 + 8 * 4) = 325
        // bytes.
        EXPECT_EQ(ChdBytes(out.begin(), out.begin() + static_cast<long>(expected.size())), expected)
            << c.name;
        // The size has to come from the decoded header alone, because the length passed in is that
        // of the whole buffer.
        EXPECT_EQ(GetAvFrameSize(out.data(), static_cast<uint32_t>(out.size())), expected.size())
            << c.name;
    }
}

TEST(AvCodecTest, RawAudioDeltasAccumulate) {
    // One channel, two samples, deltas 0x0001 and 0xFFFF: samples 1 and 0.
    const ChdBytes compressed = {0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 4, 0x00, 0x01, 0xFF, 0xFF, 0x80};
    // The input declares no metadata, one channel, two samples, no picture, a table size of 0 and
    // four bytes of channel data. The table size of 0 selects raw deltas. Limits of 0 by 0 are
    // enough, as the frame has no picture.
    Decoder decoder(CreateAvDecoder(0, 0, 1));
    const ChdBytes out = Decode(decoder.get(), compressed, AvError::None);
    // The samples follow the 12-byte header directly because there is no metadata, high byte
    // first. The second one is 0x0001 + 0xFFFF = 0x10000, which wraps to 0 in 16 bits.
    EXPECT_EQ(ChdBytes(out.begin() + 12, out.begin() + 16), (ChdBytes{0x00, 0x01, 0x00, 0x00}));
}

TEST(AvCodecTest, RefusesBadFrames) {
    // The patches below rely on this layout: metadata length at 0, channels at 1, samples at 2,
    // width at 4, height at 6, table size at 8 and one size per channel from 10. With two channels
    // the header is 14 bytes and the two metadata bytes follow. Cutting after the declared tables
    // and channel data therefore leaves an input that ends just where the picture should begin.
    const ChdBytes good = EncodeAvFrame(Frame(2, 20, 8, 2, "md"));
    // Works on a copy, so the cases do not affect each other. The offset is not checked, so a
    // patch must lie within the good frame.
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        ChdBytes f = good;
        for (uint8_t b : bytes)
            f[at++] = b;
        return f;
    };
    // 12 + 2 + 2 * (2 * 20 + 8 * 2) = 126 bytes. A destination of 125 must be refused and one of
    // 126 accepted, which fixes the limit to the byte.
    const uint32_t frameBytes = static_cast<uint32_t>(ChavFrame(Frame(2, 20, 8, 2, "md")).size());
    const struct {
        const char* name;
        ChdBytes compressed;
        AvError expected;
        uint32_t destination;
    } cases[] = {
        {"NineBytes",                                      ChdBytes(good.begin(), good.begin() + 9), AvError::InvalidData,                                                  65536},
        {"HeaderCut",                                                ChdBytes(good.begin(),                                                           good.begin() + 12),        AvError::InvalidData, 65536},
        {"DeclaredSizesReachTheLength",
         ChdBytes(good.begin(),
         good.end() -
                      static_cast<long>(good.size() - 14 - 2 - (good[8] << 8 | good[9]) -
                                        (good[10] << 8 | good[11]) - (good[12] << 8 | good[13]))),
         AvError::InvalidData,                                                                                                                                             65536},
        {"WiderThanTheMaximum",                             patched(4,                                             {0, 66}),                                                              AvError::VideoTooLarge,65536},
        {"TallerThanTheMaximum",                                        patched(6,{0x80, 2}),AvError::VideoTooLarge,                                             65536},
        {"MoreChannelsThanTheMaximum",patched(1,                 {3}),                                                                   AvError::AudioTooLarge,                                                                                       65536},
        {"FrameLargerThanTheHunk",                     good,                                  AvError::InvalidData,                               frameBytes - 1           },
        {"FrameExactlyTheHunk",                                                good,                                              AvError::None,                                       frameBytes                                                      },
        {"MoreSamplesThanCoded",                                                patched(2,                                                 {0, 21}),               AvError::InvalidData,               65536},
        {"TableSizeOff",                                                patched(8,                                                {good[8], static_cast<uint8_t>(good[9] + 1)}),
         AvError::InvalidData,65536},
        {"ChannelSizeOff",                                           patched(10,                                                                {good[10], static_cast<uint8_t>(good[11] + 1)}),
         AvError::InvalidData,                                                                   65536},
        {"VideoCut",                             ChdBytes(good.begin(),                                             good.end() - 1),                                                              AvError::InvalidData,                                                                                                                                                     65536},
        {"VideoLonger",
         [&] {
             // One byte after a complete picture is an error too: the compressed data has to be
             // used up exactly, neither short nor long.
             ChdBytes f = good;
             f.push_back(0);
             return f;
         }(),
         AvError::InvalidData,                                                                65536                                                                  },
    };
    // The size cases go just past these limits: 66 pixels against 64 and 3 channels against 2. The
    // height patch gives 0x8002, which is refused here although GetAvFrameSize leaves bit 15 out
    // of the row count.
    Decoder decoder(CreateAvDecoder(64, 8, 2));
    for (const auto& c : cases) {
        // The buffer is exactly as long as the size passed on, so memory checkers can see a write
        // past the declared destination.
        ChdBytes out(c.destination, 0xEE);
        EXPECT_EQ(DecodeAvFrame(decoder.get(), c.compressed.data(),
                                static_cast<uint32_t>(c.compressed.size()), out.data(),
                                c.destination),
                  c.expected)
            << c.name;
    }
}

TEST(AvCodecTest, VideoNeedsItsMarkerBit) {
    // Without channels there are no channel sizes, and without metadata nothing else lies between
    // the 10-byte header and the picture. That puts the first picture byte at offset 10.
    AvFrame frame = Frame(0, 0, 4, 2);
    ChdBytes compressed = EncodeAvFrame(frame);
    // 0x7F clears the top bit and sets the others, so a check for a nonzero byte would not be
    // enough to refuse it.
    compressed[10] = 0x7F; // the byte before the Y table
    Decoder decoder(CreateAvDecoder(8, 8, 0));
    Decode(decoder.get(), compressed, AvError::InvalidData);
}

TEST(AvCodecTest, DecoderLimitsAndFrameSizes) {
    // Four channels are the most a decoder can be made for; a fifth gives null instead of a
    // decoder.
    EXPECT_EQ(CreateAvDecoder(8, 8, 5), nullptr);
    AvDecoder* four = CreateAvDecoder(8, 8, 4);
    EXPECT_NE(four, nullptr);
    FreeAvDecoder(four);
    // Freeing null has to be harmless, as callers may pass on the result of a failed create.
    FreeAvDecoder(nullptr);
    // Metadata length 3, 2 channels, 10 samples, width 4, and a height whose low bits are 2. The
    // size is then 12 + 3 + 2 * (20 + 8) = 71; counting bit 15 as rows would make it far larger.
    const uint8_t chav[12] = {'c', 'h', 'a', 'v', 3, 2, 0, 10, 0, 4, 0x80, 2};
    EXPECT_EQ(GetAvFrameSize(chav, 12), 12u + 3 + 2 * (2 * 10 + 4 * 2))
        << "bit 15 of the height is no row";
    // The header needs its full 12 bytes. A short header and a wrong tag both give 0, so 0 means
    // no frame and is never a valid size.
    EXPECT_EQ(GetAvFrameSize(chav, 11), 0u);
    const uint8_t other[12] = {'c', 'h', 'a', 'x'};
    EXPECT_EQ(GetAvFrameSize(other, 12), 0u);
}

// A/V CHDs: the codec configures from the "AVAV" entry and decodes each hunk, zeroing the rest.
class AvChdTest : public testing::Test {
  protected:
    // Builds a version 4 CHD with one compressed hunk, reads that hunk and returns the read's
    // error. Empty metadata leaves the entry out altogether, which differs from an entry with bad
    // text.
    ChdError OpenAndRead(const std::string& metadata, uint32_t hunkBytes, const ChdBytes& hunk,
                         ChdBytes* out = nullptr) {
        CChdWriter writer(4, hunkBytes, 3);
        writer.AddStored(1, hunk);
        if (!metadata.empty())
            writer.AddTextMetadata(kAvMetadataTag, metadata);
        // The counter gives a new file name for each call, so a test can loop over cases in one
        // directory.
        const std::string path = m_dir.File("av" + std::to_string(m_count++) + ".chd");
        EXPECT_TRUE(writer.Write(path));
        ChdFile* chd = nullptr;
        EXPECT_EQ(OpenChdFile(path.c_str(), kChdOpenRead, nullptr, &chd), ChdError::None)
            << "an A/V file opens whatever its metadata";
        // The EXPECT above does not end the function, so this keeps a null file from being read.
        if (chd == nullptr)
            return ChdError::InvalidFile;
        // Filled with 0xEE so that the zeros after a short frame must have been written by the
        // read.
        ChdBytes data(hunkBytes, 0xEE);
        const ChdError error = ReadChdHunk(chd, 0, data.data());
        CloseChdFile(chd);
        if (out != nullptr)
            *out = data;
        return error;
    }
    CTempDir m_dir;
    int m_count = 0;
};

TEST_F(AvChdTest, HunksDecodeIntoZeroPaddedChavFrames) {
    // 300 Hz at 30 frames per second is 10 samples per frame, just what this frame has.
    const AvFrame frame = Frame(2, 10, 8, 4, "x");
    const ChdBytes chav = ChavFrame(frame);
    ChdBytes out;
    ASSERT_EQ(OpenAndRead("FPS:30.000000 WIDTH:8 HEIGHT:4 INTERLACED:0 CHANNELS:2 SAMPLERATE:300",
                          1024, EncodeAvFrame(frame), &out),
              ChdError::None);
    EXPECT_EQ(ChdBytes(out.begin(), out.begin() + static_cast<long>(chav.size())), chav);
    // The frame takes 12 + 1 + 2 * (2 * 10 + 8 * 4) = 117 bytes, so the remaining 907 bytes of the
    // hunk must be zero.
    EXPECT_EQ(ChdBytes(out.begin() + static_cast<long>(chav.size()), out.end()),
              ChdBytes(1024 - chav.size(), 0));
}

TEST_F(AvChdTest, MetadataDecidesTheDecoder) {
    // The same hunk serves all cases, so the outcome depends only on the metadata and the hunk
    // size. It decodes to 116 bytes and fits in the smallest hunk used.
    const ChdBytes hunk = EncodeAvFrame(Frame(2, 10, 8, 4));
    // 44100 Hz at 29.97003 frames: 1472 samples at most; 2 x (2 x 1472 + 8 x 4) + 12 = 5964.
    const std::string ntsc =
        "FPS:29.970030 WIDTH:8 HEIGHT:4 INTERLACED:1 CHANNELS:2 SAMPLERATE:44100";
    // InvalidMetadata means that no decoder could be set up. With a width of 6 the setup succeeds
    // and the 8-pixel frame then fails to decode, hence DecompressionError. Five channels at 300
    // Hz would need only 176 bytes, so that case fails on the channel limit and not on the hunk
    // size.
    const struct {
        const char* name;
        std::string metadata;
        uint32_t hunkBytes;
        ChdError expected;
    } cases[] = {
        {"NoMetadata",                 "",                                                                       1024, ChdError::MetadataNotFound},
        {"FrameFitsTheHunkExactly",    ntsc,                                                                     5964, ChdError::None            },
        {"FrameOneByteOverTheHunk",    ntsc,                                                                     5963, ChdError::InvalidMetadata },
        {"SixValues",                  "FPS:30.000000 WIDTH:8 HEIGHT:4 INTERLACED:0 CHANNELS:2",                 1024,
         ChdError::InvalidMetadata                                                                                                               },
        {"FiveChannels",               "FPS:30.000000 WIDTH:8 HEIGHT:4 INTERLACED:0 CHANNELS:5 SAMPLERATE:300",
         4096,                                                                                                         ChdError::InvalidMetadata },
        {"ZeroFrameRate",              "FPS:0.000000 WIDTH:8 HEIGHT:4 INTERLACED:0 CHANNELS:2 SAMPLERATE:300",
         4096,                                                                                                         ChdError::InvalidMetadata },
        {"NegativeWidth",              "FPS:30.000000 WIDTH:-8 HEIGHT:4 INTERLACED:0 CHANNELS:2 SAMPLERATE:300",
         4096,                                                                                                         ChdError::InvalidMetadata },
        {"PictureWiderThanConfigured",
         "FPS:30.000000 WIDTH:6 HEIGHT:4 INTERLACED:0 CHANNELS:2 SAMPLERATE:300",                                4096,
         ChdError::DecompressionError                                                                                                            },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenAndRead(c.metadata, c.hunkBytes, hunk), c.expected) << c.name;
    }
}

} // namespace
