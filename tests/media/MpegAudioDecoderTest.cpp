// The MPEG-1 audio decoder on hand-made frames: layer I against a double-precision synthesis
// written from the standard, and the frames that must be refused, silenced or found.
#include "AudioFrameWriter.h"

#include "media/mpeg/MpegAudioDecoder.h"
#include "media/mpeg/MpegAudioTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The standard's synthesis in doubles, with the exact matrixing cosines.
class ReferenceSynthesis {
  public:
    // Each call takes one sample of all 32 subbands and returns the next 32 output samples. The
    // result depends on the fifteen calls before it through m_v, so one object must serve one
    // channel and be called in time order.
    void Filter(const double (&subbands)[32], double (&out)[32]) {
        // Moves the history up by one vector of 64. Counting down reads each value before it is
        // overwritten; counting up would copy the first 64 values through the whole array.
        for (int i = 1023; i >= 64; --i)
            m_v[i] = m_v[i - 64];
        for (int i = 0; i < 64; ++i) {
            double sum = 0.0;
            for (int k = 0; k < 32; ++k)
                sum += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * subbands[k];
            m_v[i] = sum;
        }
        double u[512];
        // Picks the first and last 32 values out of each 128 in m_v. For i = 1, u[64..95] comes
        // from m_v[128..159] and u[96..127] from m_v[224..255].
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 32; ++j) {
                u[i * 64 + j] = m_v[i * 128 + j];
                u[i * 64 + 32 + j] = m_v[i * 128 + 96 + j];
            }
        // Output j is the sum of 16 windowed products taken 32 apart, so output 0 uses u[0], u[32]
        // and so on up to u[480].
        for (int j = 0; j < 32; ++j) {
            double sum = 0.0;
            for (int i = 0; i < 16; ++i)
                sum += u[j + 32 * i] * kAudioSynthesisWindow[j + 32 * i];
            out[j] = sum;
        }
    }

  private:
    // Sixteen vectors of 64 values, the newest first. It starts as zeros, so the first frame is
    // filtered as if silence came before it.
    double m_v[1024] = {};
};

// Scales 1.0 to 32768 and clamps afterwards, so 1.0 gives 32767 while -1.0 gives exactly -32768.
int ToSample(double value) {
    const double r = std::round(value * 32768.0);
    return static_cast<int>(std::clamp(r, -32768.0, 32767.0));
}

// The reference decode of a layer I frame into interleaved stereo samples.
std::vector<int> ReferenceLayer1(const Layer1Frame& frame, ReferenceSynthesis (&synthesis)[2]) {
    // 12 blocks of 32 samples for two channels make 768 values, for a mono frame as well.
    std::vector<int> out(768);
    for (int block = 0; block < 12; ++block) {
        // Cleared for each block, because a subband without allocation is skipped below and has to
        // enter the synthesis as zero.
        double values[2][32] = {};
        for (int ch = 0; ch < frame.Channels(); ++ch) {
            for (int sb = 0; sb < 32; ++sb) {
                // From the bound upwards both channels take the codes stored under channel 0. The
                // scale factor is still looked up by ch, so the two channels can differ in level.
                const int read = sb < frame.Bound() ? ch : 0;
                // An allocation of n means codes of n + 1 bits, except that 0 means no codes at
                // all: 1 gives 2 bits and 14 gives 15.
                const int nb = frame.AllocationOf(ch, sb) == 0 ? 0 : frame.AllocationOf(ch, sb) + 1;
                if (nb == 0)
                    continue;
                // With 2-bit codes half is 2 and full is 4. Code 0 becomes 4/3 * (-1 + 0.5) =
                // -2/3, code 1 becomes 0 and code 2 becomes 2/3, so the levels lie evenly around
                // zero before scaling.
                const double half = std::ldexp(1.0, nb - 1);
                const double fraction =
                    (static_cast<double>(frame.samples[block][read][sb]) - half) / half;
                const double full = std::ldexp(1.0, nb);
                values[ch][sb] = full / (full - 1.0) * (fraction + 1.0 / half) *
                                 kAudioScaleFactors[frame.scale[ch][sb]];
            }
        }
        for (int ch = 0; ch < 2; ++ch) {
            double pcm[32];
            const int source = frame.Channels() == 1 ? 0 : ch;
            // Channel 0 has already been written for this block, so mono copies its samples to the
            // right side and runs no second filter.
            if (ch == 1 && frame.Channels() == 1) {
                for (int j = 0; j < 32; ++j)
                    out[block * 64 + 2 * j + 1] = out[block * 64 + 2 * j];
                continue;
            }
            synthesis[source].Filter(values[source], pcm);
            for (int j = 0; j < 32; ++j)
                out[block * 64 + 2 * j + ch] = ToSample(pcm[j]);
        }
    }
    return out;
}

// Fills the buffer with a marker before decoding, so samples the decoder leaves unwritten don't
// pass for silence. The size constant is in bytes, hence the halving, and the return value is the
// decoder's byte count.
int Decode(CMpegAudioDecoder& decoder, const std::vector<uint8_t>& frame,
           std::vector<int16_t>* pcm) {
    pcm->assign(CMpegAudioDecoder::kMaxOutputBytes / 2, 0x5555);
    return decoder.DecodeFrame(frame.data(), frame.size(), pcm->data());
}

TEST(MpegAudioDecoderTest, LayerOneMatchesTheReferenceSynthesis) {
    // One case for each of the four channel modes. Two of them also carry a CRC, which moves the
    // allocation data 16 bits further into the frame.
    const struct {
        const char* name;
        int mode;
        int modeExtension;
        bool crc;
    } cases[] = {
        {"stereo",                0, 0, false},
        {"joint stereo, bound 8", 1, 1, true },
        {"dual channel",          2, 0, true },
        {"single channel",        3, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(11172);
        // Decoder and reference both carry filter history, so each case starts with fresh ones to
        // keep the two in step.
        auto decoder = std::make_unique<CMpegAudioDecoder>();
        ReferenceSynthesis reference[2];
        // Six frames go through the same decoder and the same reference, so history carried over a
        // frame boundary is compared too.
        for (int n = 0; n < 6; ++n) {
            Layer1Frame frame;
            frame.mode = c.mode;
            frame.modeExtension = c.modeExtension;
            frame.crc = c.crc;
            frame.Randomize(random);
            std::vector<int16_t> pcm;
            // 768 samples of two bytes each; a mono frame gives the same count because it is
            // written to both channels.
            ASSERT_EQ(Decode(*decoder, frame.Write(), &pcm), 1536);
            EXPECT_FALSE(decoder->GetCrcFailed());
            const std::vector<int> expected = ReferenceLayer1(frame, reference);
            int worst = 0;
            // One step of difference is allowed for rounding, since the reference works in doubles
            // and rounds only at the end.
            for (int i = 0; i < 768; ++i)
                worst = std::max(worst, std::abs(pcm[i] - expected[i]));
            EXPECT_LE(worst, 1) << "frame " << n;
            if (c.mode == 3) {
                for (int i = 0; i < 768; i += 2)
                    ASSERT_EQ(pcm[i], pcm[i + 1]) << "mono goes to both channels";
            }
        }
    }
}

TEST(MpegAudioDecoderTest, AFullScaleSubbandClipsInsteadOfWrapping) {
    auto decoder = std::make_unique<CMpegAudioDecoder>();
    Layer1Frame frame;
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < 4; ++sb) {
            frame.allocation[ch][sb] = 14; // 15-bit codes
            frame.scale[ch][sb] = 0;       // 2.0
        }
    // Codes swing between the lowest and the highest 15-bit value from block to block, with the
    // channels in opposite phase. 0x7FFF decodes to just over 1.0 and 0 to just under -1.0; the
    // scale factor doubles both, and four such subbands add up well past full scale.
    for (int block = 0; block < 12; ++block)
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < 4; ++sb)
                frame.samples[block][ch][sb] = (block + ch) % 2 ? 0x7FFF : 0;
    std::vector<int16_t> pcm;
    bool high = false;
    bool low = false;
    // Three frames in a row fill the filter history with the loud signal. Both exact limits have
    // to turn up somewhere in the output.
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(Decode(*decoder, frame.Write(), &pcm), 1536);
        for (int i = 0; i < 768; ++i) {
            high = high || pcm[i] == 32767;
            low = low || pcm[i] == -32768;
        }
    }
    EXPECT_TRUE(high);
    EXPECT_TRUE(low);
}

// One decoder gets a and b, the other gets a, b with a wrong CRC, and b again. If the bad frame
// touched the filter history, the last b would differ from the first decoder's b.
TEST(MpegAudioDecoderTest, AWrongCrcGivesSilenceAndLeavesTheHistory) {
    std::mt19937 random(3);
    Layer1Frame a, b;
    a.crc = b.crc = true;
    a.Randomize(random);
    b.Randomize(random);
    auto straight = std::make_unique<CMpegAudioDecoder>();
    auto withBad = std::make_unique<CMpegAudioDecoder>();
    std::vector<int16_t> pcm, expected;
    Decode(*straight, a.Write(), &pcm);
    Decode(*straight, b.Write(), &expected);
    Decode(*withBad, a.Write(), &pcm);
    // The refused frame still returns a full frame's byte count, so the sound keeps its length,
    // and the marker values must have been overwritten with zeros.
    ASSERT_EQ(Decode(*withBad, b.Write(true), &pcm), 1536);
    EXPECT_TRUE(withBad->GetCrcFailed());
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.begin() + 768, [](int16_t s) { return s == 0; }));
    Decode(*withBad, b.Write(), &pcm);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 768, expected.begin()))
        << "the silenced frame fed nothing into the synthesis";
}

// The garbage holds two near misses. 0xFF 0x0F lacks the last four sync bits, and the run of ones
// from the low half of 0x0F is long enough but not byte aligned; read from its own byte boundary,
// 0xFF 0xE0 has only eleven ones.
TEST(MpegAudioDecoderTest, FindsFramesOnByteBoundariesOnly) {
    Layer1Frame layer1;
    const std::vector<uint8_t> frame = layer1.Write();
    size_t start = 0;
    size_t length = 0;
    // Garbage (with a lone 0xFF and a sync word that starts in the middle of a byte) first.
    std::vector<uint8_t> data = {0x12, 0xFF, 0x0F, 0xFF, 0xE0, 0x00};
    const size_t garbage = data.size();
    data.insert(data.end(), frame.begin(), frame.end());
    EXPECT_EQ(CMpegAudioDecoder::FindFrame(data.data(), data.size(), false, &start, &length),
              CMpegAudioDecoder::Search::Whole);
    EXPECT_EQ(start, garbage);
    EXPECT_EQ(length, frame.size());
    // The same frame cut short: found but not whole, so nothing is decoded from it yet.
    EXPECT_EQ(CMpegAudioDecoder::FindFrame(data.data(), data.size() - 1, false, &start, &length),
              CMpegAudioDecoder::Search::Partial);
    EXPECT_EQ(start, garbage);
    // No sync word at all; a last 0xFF waits for what follows.
    const uint8_t none[] = {0x00, 0x11, 0xFF};
    // The start is left at 2 because the final 0xFF could be the first byte of a sync word. With
    // the end-of-stream argument set nothing can follow, so all three bytes are passed over and
    // the start becomes 3.
    EXPECT_EQ(CMpegAudioDecoder::FindFrame(none, sizeof none, false, &start, &length),
              CMpegAudioDecoder::Search::None);
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(CMpegAudioDecoder::FindFrame(none, sizeof none, true, &start, &length),
              CMpegAudioDecoder::Search::None);
    EXPECT_EQ(start, 3u);
}

TEST(MpegAudioDecoderTest, FreeFormatFramesEndAtTheNextSyncWord) {
    Layer1Frame frame;
    frame.bitrateIndex = 0;
    std::mt19937 random(5);
    frame.Randomize(random);
    // An allocation of at most 3 means codes of at most 4 bits. Two channels then need no more
    // than 32 + 256 + 384 + 3072 = 3744 bits, or 468 bytes, without a CRC.
    for (auto& channel : frame.allocation)
        for (int& a : channel)
            a = std::min(a, 3);
    // The frame is written with a real bitrate index, and only then is the index cleared in the
    // header. The header no longer tells the length, so the search has to find it.
    frame.bitrateIndex = 14;
    std::vector<uint8_t> bytes = frame.Write();
    bytes[2] &= 0x0F; // bitrate index 0: free format, same bits
    std::vector<uint8_t> stream = bytes;
    // The copy behind the first frame supplies the sync word that ends it.
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    size_t start = 0;
    size_t length = 0;
    ASSERT_EQ(CMpegAudioDecoder::FindFrame(stream.data(), stream.size(), false, &start, &length),
              CMpegAudioDecoder::Search::Whole);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(length, bytes.size());
    // The last one reaches to the end only once the stream has ended.
    const uint8_t* second = stream.data() + bytes.size();
    // With no sync word behind it the frame could still go on, so the same bytes are Partial until
    // the caller says the stream has ended.
    EXPECT_EQ(CMpegAudioDecoder::FindFrame(second, bytes.size(), false, &start, &length),
              CMpegAudioDecoder::Search::Partial);
    EXPECT_EQ(CMpegAudioDecoder::FindFrame(second, bytes.size(), true, &start, &length),
              CMpegAudioDecoder::Search::Whole);
    EXPECT_EQ(length, bytes.size());
    auto decoder = std::make_unique<CMpegAudioDecoder>();
    std::vector<int16_t> pcm;
    EXPECT_EQ(Decode(*decoder, bytes, &pcm), 1536);
}

TEST(MpegAudioDecoderTest, LayerThreeAndTheReservedLayerGiveNoSound) {
    // In the second header byte 0xFB and 0xFA are layer III without and with CRC, and 0xF9 is the
    // reserved layer. The expected span covers only the header, 4 bytes, or 6 with the CRC word,
    // not a whole frame.
    const struct {
        const char* name;
        uint8_t header[4];
        size_t span;
    } cases[] = {
        {"layer III",                    {0xFF, 0xFB, 0x90, 0x00}, 4},
        {"layer III with CRC",           {0xFF, 0xFA, 0x90, 0x00}, 6},
        {"reserved layer, joint stereo", {0xFF, 0xF9, 0x90, 0x50}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data(c.header, c.header + 4);
        // The filler contains no 0xFF, so no second sync word can affect the result.
        data.resize(64, 0x55);
        size_t start = 0;
        size_t length = 0;
        ASSERT_EQ(CMpegAudioDecoder::FindFrame(data.data(), data.size(), false, &start, &length),
                  CMpegAudioDecoder::Search::Whole);
        EXPECT_EQ(length, c.span);
        auto decoder = std::make_unique<CMpegAudioDecoder>();
        std::vector<int16_t> pcm;
        EXPECT_EQ(Decode(*decoder, data, &pcm), 0);
    }
}

// A layer II frame of table B.2c (48 kHz, 48 kbit/s a channel: 8 subbands) with one step
// count everywhere; joint stereo with a bound past the table's limit reads like stereo.
std::vector<uint8_t> LayerTwoFrame(int mode, int modeExtension, std::mt19937& random) {
    BitWriter bits;
    // The second half of the header: bitrate index 6, sampling code 1, no padding, then mode and
    // extension. Mode 1 with extension 3 gives 0x6470.
    const uint32_t low16 =
        6u << 12 | 1u << 10 | static_cast<uint32_t>(mode << 6 | modeExtension << 4);
    bits.Put(0xFFF, 12);
    bits.Put(1, 1);
    bits.Put(2, 2); // layer II
    bits.Put(1, 1); // no CRC
    bits.Put(low16, 16);
    for (int sb = 0; sb < 8; ++sb)
        for (int ch = 0; ch < 2; ++ch)
            bits.Put(3, kAudioAllocationB2c[sb].nbal); // 9 steps, grouped
    for (int sb = 0; sb < 8; ++sb)
        for (int ch = 0; ch < 2; ++ch)
            bits.Put(2, 2); // one scale factor
    for (int sb = 0; sb < 8; ++sb)
        for (int ch = 0; ch < 2; ++ch)
            bits.Put(static_cast<uint32_t>(10 + sb), 6);
    // Three samples of 9 steps share one code, so valid codes run from 0 to 728 and fit in 10
    // bits.
    std::uniform_int_distribution<uint32_t> code(0, 9 * 9 * 9 - 1);
    // 12 granules of 3 samples are 36 per subband, which gives 36 * 32 = 1152 samples a channel
    // and 4608 bytes of stereo output.
    for (int granule = 0; granule < 12; ++granule)
        for (int sb = 0; sb < 8; ++sb)
            for (int ch = 0; ch < 2; ++ch)
                bits.Put(code(random), 10);
    std::vector<uint8_t> frame = bits.Bytes();
    frame.resize(288, 0); // 144000 x 96 / 48000
    return frame;
}

TEST(MpegAudioDecoderTest, TheJointStereoBoundStopsAtTheTablesSubbandLimit) {
    // Equal seeds give equal bodies, so the two frames differ only in the mode bits of the header.
    // The output can match only if the bound of 16 is cut to 8, which leaves no shared subbands.
    std::mt19937 first(7), second(7);
    const std::vector<uint8_t> stereo = LayerTwoFrame(0, 0, first);
    const std::vector<uint8_t> joint = LayerTwoFrame(1, 3, second); // bound 16, limit 8
    auto a = std::make_unique<CMpegAudioDecoder>();
    auto b = std::make_unique<CMpegAudioDecoder>();
    std::vector<int16_t> fromStereo, fromJoint;
    ASSERT_EQ(Decode(*a, stereo, &fromStereo), 4608);
    ASSERT_EQ(Decode(*b, joint, &fromJoint), 4608);
    EXPECT_EQ(b->GetSubbandLimit(), 8);
    EXPECT_EQ(b->GetBound(), 8);
    EXPECT_EQ(fromStereo, fromJoint);
}

TEST(MpegAudioDecoderTest, BitsPastTheFrameReadAsZero) {
    // A layer II frame cut after its allocation: what is missing decodes as zero codes and
    // nothing outside the given bytes is read.
    std::mt19937 random(9);
    std::vector<uint8_t> frame = LayerTwoFrame(0, 0, random);
    // The copy lives in its own small heap block, so a read past its 8 bytes leaves the allocation
    // instead of landing in the rest of the frame.
    auto cut = std::make_unique<std::vector<uint8_t>>(frame.begin(), frame.begin() + 8);
    auto decoder = std::make_unique<CMpegAudioDecoder>();
    std::vector<int16_t> pcm(CMpegAudioDecoder::kMaxOutputBytes / 2);
    EXPECT_EQ(decoder->DecodeFrame(cut->data(), cut->size(), pcm.data()), 4608);
    EXPECT_EQ(decoder->DecodeFrame(cut->data(), cut->size(), nullptr), 0) << "no output buffer";
}

TEST(MpegAudioDecoderTest, DamagedFramesDecodeWithinTheirBytes) {
    // Valid headers of every layer, mode and table choice over random bodies of random length:
    // every frame found decodes inside its bytes (AddressSanitizer checks) to a whole frame of
    // samples or to nothing.
    std::mt19937 random(3);
    // One decoder takes all the frames, so whatever state a damaged frame leaves behind is carried
    // into the next.
    auto decoder = std::make_unique<CMpegAudioDecoder>();
    std::vector<int16_t> pcm(CMpegAudioDecoder::kMaxOutputBytes / 2);
    for (int n = 0; n < 3000; ++n) {
        std::vector<uint8_t> data(4 + random() % 1500);
        for (uint8_t& b : data)
            b = static_cast<uint8_t>(random());
        data[0] = 0xFF;
        // The high half completes the sync word; the low half picks version, layer and CRC at
        // random, so some headers give no whole frame and are skipped below.
        data[1] = static_cast<uint8_t>(0xF0 | (random() & 0x0F));
        data.shrink_to_fit();
        size_t start = 0;
        size_t length = 0;
        // Odd and even rounds switch the end-of-stream argument, so both ways of ending a free
        // format frame get tried.
        const auto found =
            CMpegAudioDecoder::FindFrame(data.data(), data.size(), n % 2 == 0, &start, &length);
        if (found != CMpegAudioDecoder::Search::Whole)
            continue;
        ASSERT_LE(start + length, data.size());
        const int bytes = decoder->DecodeFrame(data.data() + start, length, pcm.data());
        // 384 or 1152 samples for two channels of two bytes each, or nothing.
        EXPECT_TRUE(bytes == 0 || bytes == 1536 || bytes == 4608) << bytes;
    }
}

} // namespace
