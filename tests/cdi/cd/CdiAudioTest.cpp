// The ADPCM audio decoder: samples and frames per level and channel count, the round trip with
// our encoder's reconstruction through the conversion to 44100 Hz, the predictor's arithmetic,
// attenuation and mixing, CD-DA, codings and rates it refuses, sectors larger than its
// buffers, and the external input that another source plays through.
#include "CdTestSupport.h"

#include "cdi/cd/CdiExtAudioPort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cdtest;

namespace {

// A 2352-byte CD-DA sector of one left and one right value in every frame.
std::vector<uint8_t> CddaSector(int16_t left, int16_t right) {
    std::vector<uint8_t> sector(2352);
    for (size_t at = 0; at < sector.size(); at += 4) {
        sector[at] = static_cast<uint8_t>(left);
        sector[at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(left) >> 8);
        sector[at + 2] = static_cast<uint8_t>(right);
        sector[at + 3] = static_cast<uint8_t>(static_cast<uint16_t>(right) >> 8);
    }
    return sector;
}

// A decoder on a sink at the rate.
struct Decoder {
    explicit Decoder(int rate = 44100) : sink(rate) { audio.SetAudio(&sink); }
    CRateAudio sink;
    CCdiAudio audio;
};

const uint8_t kCodings[] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11};

TEST(CdiAudioTest, SamplesAndFramesOfOneSectorPerLevelAndChannelCount) {
    const struct {
        uint8_t coding;
        const char* name;
        size_t samples; // per channel, at the coding's rate
        size_t frames;  // at 44100 Hz
    } rows[] = {
        {0x00, "level B mono",   4032, 4704},
        {0x01, "level B stereo", 2016, 2352},
        {0x04, "level C mono",   4032, 9408},
        {0x05, "level C stereo", 2016, 4704},
        {0x10, "level A mono",   2016, 2352},
        {0x11, "level A stereo", 1008, 1176},
    };
    for (const auto& row : rows) {
        const AdpcmSound sound =
            EncodeAdpcm(row.coding, MakeChirp(row.samples, 37800, 100, 3000, 8000));
        ASSERT_EQ(sound.sectors.size(), 1u) << row.name;
        // At the coding's own rate the frames are the samples themselves.
        Decoder own(AdpcmSampleRate(row.coding));
        own.audio.PlayAudioSector(row.coding, sound.sectors[0].data(), 2304);
        ASSERT_EQ(own.sink.GetBuffers().size(), 1u) << row.name;
        EXPECT_EQ(own.sink.GetByteCount(), row.samples * 4) << row.name;
        Decoder host;
        host.audio.PlayAudioSector(row.coding, sound.sectors[0].data(), 2304);
        EXPECT_EQ(host.sink.GetByteCount(), row.frames * 4) << row.name;
        EXPECT_EQ(host.audio.GetLeft().count, 0) << row.name << ": all written out";
    }
}

TEST(CdiAudioTest, EveryLevelRoundTripsToTheEncodersReconstructionAt44100Hz) {
    for (uint8_t coding : kCodings) {
        SCOPED_TRACE(::testing::Message() << "coding $" << std::hex << int(coding));
        const size_t samples = AdpcmSectorSamples(coding) * 3;
        const int rate = AdpcmSampleRate(coding);
        const AdpcmSound sound = EncodeAdpcm(coding, MakeChirp(samples, rate, 80, 7000, 14000),
                                             MakeChirp(samples, rate, 5000, 200, 9000, 1.0));
        Decoder decoder;
        for (const AdpcmSector& sector : sound.sectors)
            decoder.audio.PlayAudioSector(coding, sector.data(), 2304);
        const std::vector<int16_t> expected = PlayerPcm(sound);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(decoder.sink.GetSamples(), expected);
        // The reconstruction is close to the chirp, so the encoder is not trivially silent.
        int64_t energy = 0;
        for (int16_t s : sound.left)
            energy += int64_t{s} * s;
        EXPECT_GT(energy / static_cast<int64_t>(sound.left.size()), 1000000) << "a real signal";
    }
}

TEST(CdiAudioTest, MonoCodingsFeedBothSidesFromTheLeftBuffer) {
    const AdpcmSound sound = EncodeAdpcm(0x04, MakeChirp(4032, 18900, 300, 900, 10000));
    Decoder decoder;
    decoder.audio.PlayAudioSector(0x04, sound.sectors[0].data(), 2304);
    const std::vector<int16_t> out = decoder.sink.GetSamples();
    ASSERT_EQ(out.size(), 9408u * 2);
    for (size_t i = 0; i < out.size(); i += 2)
        ASSERT_EQ(out[i], out[i + 1]) << "frame " << i / 2;
}

TEST(CdiAudioTest, TheUnitDecoderKeepsThePredictorArithmetic) {
    const struct {
        const char* name;
        uint8_t parameter;
        bool eightBit;
        int16_t s1, s2;
        uint8_t data; // the data byte of every word
        int16_t first, second;
    } rows[] = {
        {"filter 3 from 1000 and 500",                0x3C, false, 1000,   500,  0x00, 1102,   828   },
        {"truncation toward zero below zero",         0x3C, false, -1000,  -500, 0x00, -1101,  -826  },
        {"filter 1 of -1 rounds to 0, not -1",        0x1C, false, -1,     0,    0x00, 0,      0     },
        {"range 0 shifts a nibble by 12",             0x00, false, 0,      0,    0x07, 28672,  28672 },
        {"the nibble is signed",                      0x00, false, 0,      0,    0x08, -32768, -32768},
        {"range 12 takes the nibble as it is",        0x0C, false, 0,      0,    0x0F, -1,     -1    },
        {"ranges above 12 shift by nothing",          0x0F, false, 0,      0,    0x07, 7,      7     },
        {"eight-bit range 0 shifts by 8",             0x00, true,  0,      0,    0x7F, 32512,  32512 },
        {"eight-bit ranges above 8 shift by nothing", 0x0C, true,  0,      0,    0x9C, -100,   -100  },
        {"the sum is clamped at the top",             0x30, false, 30000,  0,    0x07, 32767,  32767 },
        {"and at the bottom",                         0x30, false, -30000, 0,    0x08, -32768, -32768},
    };
    for (const auto& row : rows) {
        CCdiAudio::Channel channel;
        channel.last = row.s1;
        channel.before = row.s2;
        uint8_t words[28 * 4];
        std::fill(std::begin(words), std::end(words), row.data);
        CCdiAudio::DecodeUnit(channel, row.parameter, words, 0, row.eightBit);
        ASSERT_EQ(channel.count, 28) << row.name;
        EXPECT_EQ(channel.samples[0], row.first) << row.name;
        EXPECT_EQ(channel.samples[1], row.second) << row.name;
        EXPECT_EQ(channel.last, channel.samples[27]) << row.name;
        EXPECT_EQ(channel.before, channel.samples[26]) << row.name;
    }
}

TEST(CdiAudioTest, AUnitTakesItsOwnNibbleOrByteOfEachWord) {
    uint8_t words[28 * 4] = {};
    for (int i = 0; i < 28; ++i) {
        words[4 * i] = 0x21;     // units 0 and 1
        words[4 * i + 1] = 0x43; // units 2 and 3
        words[4 * i + 3] = 0x05; // eight-bit unit 3
    }
    const struct {
        int unit;
        bool eightBit;
        int16_t sample;
    } rows[] = {
        {0, false, 1   },
        {1, false, 2   },
        {2, false, 3   },
        {3, false, 4   },
        {3, true,  5   },
        {1, true,  0x43},
    };
    for (const auto& row : rows) {
        CCdiAudio::Channel channel;
        CCdiAudio::DecodeUnit(channel, row.eightBit ? 0x08 : 0x0C, words, row.unit, row.eightBit);
        EXPECT_EQ(channel.samples[0], row.sample) << "unit " << row.unit;
    }
}

TEST(CdiAudioTest, AUnitThatWouldNotFitIsNotDecoded) {
    CCdiAudio::Channel channel;
    channel.count = CCdiAudio::kChannelSamples - 27;
    const uint8_t words[28 * 4] = {};
    CCdiAudio::DecodeUnit(channel, 0x00, words, 0, false);
    EXPECT_EQ(channel.count, CCdiAudio::kChannelSamples - 27);
}

TEST(CdiAudioTest, AttenuationMixesTheTwoChannels) {
    const int16_t kLeft = 1001, kRight = -333;
    const struct {
        uint32_t attenuation;
        const char* name;
        int16_t left, right;
    } rows[] = {
        {0x00800080, "full level passes both unchanged", kLeft,  kRight},
        {0x80808080, "every path silent",                0,      0     },
        {0x00000000, "all four paths at full level",     334,    334   },
        {0x90809080, "0x90 is silent like 0x80",         0,      0     },
        {0x80008000, "the channels change sides",        kRight, kLeft },
        {0x40800080, "half the left, truncated",         500,    kRight},
        {0x00804080, "half the right, toward zero",      kLeft,  -166  },
    };
    for (const auto& row : rows) {
        Decoder decoder;
        decoder.audio.SetAttenuation(row.attenuation);
        const std::vector<uint8_t> sector = CddaSector(kLeft, kRight);
        decoder.audio.PlayAudioSector(CCdiAudio::kCddaCoding, sector.data(), 2352);
        const std::vector<int16_t> out = decoder.sink.GetSamples();
        ASSERT_EQ(out.size(), 588u * 2) << row.name;
        EXPECT_EQ(out[0], row.left) << row.name;
        EXPECT_EQ(out[1], row.right) << row.name;
        EXPECT_EQ(out[1174], row.left) << row.name;
        EXPECT_EQ(out[1175], row.right) << row.name;
    }
}

TEST(CdiAudioTest, TheMixIsTruncatedTowardZeroForEveryDivisor) {
    // Frames over the whole sample range through matrices whose divisors go from 128 to 256.
    std::vector<uint8_t> sector(2352);
    std::vector<std::pair<int16_t, int16_t>> frames;
    for (size_t at = 0; at < sector.size(); at += 4) {
        const auto l = static_cast<int16_t>(at * 56 - 32768);
        const auto r = static_cast<int16_t>(32767 - at * 37);
        frames.emplace_back(l, r);
        sector[at] = static_cast<uint8_t>(l);
        sector[at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(l) >> 8);
        sector[at + 2] = static_cast<uint8_t>(r);
        sector[at + 3] = static_cast<uint8_t>(static_cast<uint16_t>(r) >> 8);
    }
    for (uint32_t attenuation :
         {0x00000000u, 0x10203040u, 0x7F017F01u, 0x01010101u, 0x4000C000u, 0x35003500u}) {
        Decoder decoder;
        decoder.audio.SetAttenuation(attenuation);
        const CCdiAudio& a = decoder.audio;
        decoder.audio.PlayAudioSector(CCdiAudio::kCddaCoding, sector.data(), 2352);
        const std::vector<int16_t> out = decoder.sink.GetSamples();
        ASSERT_EQ(out.size(), frames.size() * 2);
        for (size_t i = 0; i < frames.size(); ++i) {
            const int32_t l = frames[i].first, r = frames[i].second;
            ASSERT_EQ(out[2 * i],
                      (l * a.GetLeftFromLeft() + r * a.GetLeftFromRight()) / a.GetLeftNorm())
                << std::hex << attenuation << " frame " << i;
            ASSERT_EQ(out[2 * i + 1],
                      (r * a.GetRightFromRight() + l * a.GetRightFromLeft()) / a.GetRightNorm())
                << std::hex << attenuation << " frame " << i;
        }
    }
}

TEST(CdiAudioTest, TheGainsAndDivisorsOfAnAttenuationWord) {
    CCdiAudio audio;
    audio.SetAttenuation(0x10203040);
    EXPECT_EQ(audio.GetLeftFromLeft(), 128 - 0x10);
    EXPECT_EQ(audio.GetRightFromLeft(), 128 - 0x20);
    EXPECT_EQ(audio.GetRightFromRight(), 128 - 0x30);
    EXPECT_EQ(audio.GetLeftFromRight(), 128 - 0x40);
    EXPECT_EQ(audio.GetLeftNorm(), 112 + 64);
    EXPECT_EQ(audio.GetRightNorm(), 96 + 80);
    audio.SetAttenuation(0xFF80FF80);
    EXPECT_EQ(audio.GetLeftNorm(), 128) << "the divisor never falls below 128";
}

TEST(CdiAudioTest, CdDaTakesLeftFromTheEvenWordsAndRightFromTheOdd) {
    std::vector<uint8_t> sector(2352);
    for (size_t i = 0; i < sector.size() / 2; ++i) {
        const auto word = static_cast<uint16_t>(i * 37 - 20000);
        sector[2 * i] = static_cast<uint8_t>(word);
        sector[2 * i + 1] = static_cast<uint8_t>(word >> 8);
    }
    Decoder decoder;
    decoder.audio.PlayAudioSector(CCdiAudio::kCddaCoding, sector.data(), 2352);
    const std::vector<int16_t> out = decoder.sink.GetSamples();
    ASSERT_EQ(out.size(), 1176u);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], static_cast<int16_t>(i * 37 - 20000)) << "sample word " << i;
}

TEST(CdiAudioTest, RefusedCodingsAndRatesAreTracedAndWriteNothing) {
    const struct {
        uint8_t coding;
        int sinkRate;
        const char* trace;
        size_t lines;
    } rows[] = {
        {0x02, 44100, "BAD AUDIO CODING $02\n", 18}, // reserved channels: every group
        {0x20, 44100, "BAD AUDIO CODING $20\n", 18}, // sixteen-bit mono is no sound group
        {0x08, 44100, "BAD AUDIO CODING $08\n", 1 }, // the reserved rate, at the flush
        {0x01, 48000, "BAD AUDIO RATE 48000\n", 1 }, // a host rate the conversion cannot reach
    };
    for (const auto& row : rows) {
        QuietTraceLevels levels;
        SetTraceCategoryLevel(kTraceAud, 2);
        MessageCapture capture;
        Decoder decoder(row.sinkRate);
        const uint8_t sector[2304] = {};
        decoder.audio.PlayAudioSector(row.coding, sector, 2304);
        const std::string text = capture.Text();
        size_t found = 0;
        for (size_t at = text.find(row.trace); at != std::string::npos;
             at = text.find(row.trace, at + 1))
            ++found;
        EXPECT_EQ(found, row.lines) << row.trace << text;
        EXPECT_EQ(decoder.sink.GetByteCount(), 0u) << row.trace;
        EXPECT_EQ(decoder.audio.GetLeft().count, 0) << "dropped";
    }
}

TEST(CdiAudioTest, TheSectorTraceNamesLevelChannelsRateAndBits) {
    const struct {
        uint8_t coding;
        int size;
        const char* line;
    } rows[] = {
        {0x05, 2304, "AUDIO $05 [$0900] C STEREO (18.9 4)\n"              },
        {0x10, 2304, "AUDIO $10 [$0900] A MONO (37.8 8)\n"                },
        {0x41, 2304, "AUDIO $41 [$0900] B STEREO EMPH (37.8 4)\n"         },
        {0x2D, 2352, "AUDIO $2D [$0930] CDDA STEREO (44.1 16)\n"          },
        {0xFF, 0,    "AUDIO $FF [$0000] MPEG MPEG EMPH (RSVD 44.1 MPEG)\n"},
        {0x18, 0,    "AUDIO $18 [$0000] UNKNOWN MONO (RSVD 8)\n"          },
    };
    for (const auto& row : rows) {
        QuietTraceLevels levels;
        SetTraceCategoryLevel(kTraceAud, 2);
        MessageCapture capture;
        Decoder decoder;
        std::vector<uint8_t> data(static_cast<size_t>(row.size));
        decoder.audio.PlayAudioSector(row.coding, data.data(), row.size);
        EXPECT_EQ(capture.Text().rfind(row.line, 0), 0u) << capture.Text();
    }
}

TEST(CdiAudioTest, TheSectorIntervalOfEachCoding) {
    const struct {
        uint8_t coding;
        int interval;
    } rows[] = {
        {0x11, 2 },
        {0x10, 4 },
        {0x01, 4 },
        {0x00, 8 },
        {0x05, 8 },
        {0x04, 16},
        {0x2D, 2 },
        {0x09, 0 }, // reserved rate
        {0x02, 0 }, // reserved channels
        {0x31, 0 }, // MPEG bits
        {0x45, 8 }, // emphasis does not count
    };
    for (const auto& row : rows)
        EXPECT_EQ(CCdiAudio::AudioSectorInterval(row.coding), row.interval)
            << std::hex << int(row.coding);
    EXPECT_EQ(GetCodingSampleRate(0x05), 18900);
    EXPECT_EQ(GetCodingSampleRate(0x09), 0);
    EXPECT_EQ(GetCodingSampleRate(0x2D), 44100);
    EXPECT_EQ(GetCodingBitsPerSample(0x11), 8);
    EXPECT_EQ(GetCodingChannels(0x11), 2);
}

TEST(CdiAudioTest, ASectorLargerThanTheBuffersIsPlayedInPartsWithinThem) {
    // Five sectors' worth of level B mono in one call: 90 groups of 224 samples, written out
    // whenever the next group would not fit in 4480 samples.
    const AdpcmSound sound = EncodeAdpcm(0x00, MakeChirp(4032 * 5, 37800, 100, 900, 9000));
    std::vector<uint8_t> data;
    for (const AdpcmSector& sector : sound.sectors)
        data.insert(data.end(), sector.begin(), sector.end());
    Decoder decoder;
    decoder.audio.PlayAudioSector(0x00, data.data(), static_cast<int>(data.size()));
    ASSERT_EQ(decoder.sink.GetBuffers().size(), 4u);
    for (const auto& buffer : decoder.sink.GetBuffers())
        EXPECT_EQ(buffer.size(), 4480u / 6 * 7 * 4);
    EXPECT_EQ(decoder.audio.GetLeft().count, 2240) << "ten groups wait for the next sector";

    // Ten CD-DA sectors in one call come out whole.
    std::vector<uint8_t> cdda;
    for (int s = 0; s < 10; ++s) {
        const std::vector<uint8_t> sector = CddaSector(static_cast<int16_t>(s), -1);
        cdda.insert(cdda.end(), sector.begin(), sector.end());
    }
    Decoder whole;
    whole.audio.PlayAudioSector(CCdiAudio::kCddaCoding, cdda.data(), static_cast<int>(cdda.size()));
    const std::vector<int16_t> out = whole.sink.GetSamples();
    ASSERT_EQ(out.size(), 5880u * 2);
    EXPECT_EQ(out[2 * 588 * 9], 9);
    EXPECT_EQ(out.back(), -1);
}

TEST(CdiAudioTest, OnlyWholeGroupsAndChunksAreDecoded) {
    Decoder decoder(37800);
    const AdpcmSound sound = EncodeAdpcm(0x01, MakeChirp(2016, 37800, 100, 900, 9000),
                                         MakeChirp(2016, 37800, 900, 100, 9000));
    decoder.audio.PlayAudioSector(0x01, sound.sectors[0].data(), 3 * 128 + 100);
    EXPECT_EQ(decoder.sink.GetByteCount(), 3u * 112 * 4) << "three groups";
    Decoder cdda;
    const std::vector<uint8_t> sector = CddaSector(5, 6);
    cdda.audio.PlayAudioSector(CCdiAudio::kCddaCoding, sector.data(), 7 * 112 + 50);
    EXPECT_EQ(cdda.sink.GetByteCount(), 7u * 28 * 4) << "seven chunks";
}

TEST(CdiAudioTest, WithoutAnEnabledSinkNothingPlays) {
    CCdiAudio alone;
    const uint8_t sector[2304] = {};
    alone.PlayAudioSector(0x01, sector, 2304);
    EXPECT_FALSE(alone.IsPlaying());
    Decoder muted;
    muted.sink.SetEnabled(false);
    muted.audio.PlayAudioSector(0x01, sector, 2304);
    EXPECT_FALSE(muted.audio.IsPlaying());
    EXPECT_EQ(muted.sink.GetByteCount(), 0u);
    EXPECT_EQ(muted.audio.GetLeft().count, 0) << "nothing decoded";
}

// A sink that has no buffer to give, or takes another sample format.
class CRefusingAudio : public CRateAudio {
  public:
    using CRateAudio::CRateAudio;
    void* GetBuffer(int) override { return nullptr; }
};

TEST(CdiAudioTest, SamplesAreDroppedWhenTheSinkCannotTakeThem) {
    const uint8_t sector[2304] = {};
    CRefusingAudio refusing;
    CCdiAudio audio;
    audio.SetAudio(&refusing);
    audio.PlayAudioSector(0x01, sector, 2304);
    EXPECT_EQ(audio.GetLeft().count, 0);
    EXPECT_TRUE(refusing.GetBuffers().empty());
    CRateAudio eightBit(44100, 8, 2);
    audio.SetAudio(&eightBit);
    audio.PlayAudioSector(0x01, sector, 2304);
    EXPECT_EQ(audio.GetLeft().count, 0);
    EXPECT_TRUE(eightBit.GetBuffers().empty());
}

TEST(CdiAudioTest, AnUnsetSinkFormatBecomesPcmWhenTheSinkIsAttached) {
    CMemoryAudio unset;
    CRateAudio other(22050);
    CCdiAudio audio;
    audio.SetAudio(&unset);
    EXPECT_EQ(unset.GetFormatCode(), CAudio::kFormatPcm);
    EXPECT_EQ(unset.GetSampleRate(), 44100);
    audio.SetAudio(&other);
    EXPECT_EQ(other.GetSampleRate(), 22050) << "a sink with a format keeps it";
}

TEST(CdiAudioTest, TheExternalInputIsDroppedWhileCdiAudioPlays) {
    Decoder decoder;
    CCdiExtAudioPort* external = decoder.audio.GetExternalPort();
    ASSERT_NE(external, nullptr);
    EXPECT_EQ(external->GetDecoder(), &decoder.audio);
    // Not playing: straight through to the host sink.
    void* buffer = external->GetBuffer(64);
    EXPECT_EQ(buffer, decoder.sink.GetBuffer(64));
    external->PutBuffer(buffer, 64);
    EXPECT_EQ(decoder.sink.GetBuffers().size(), 1u);
    // Playing: a scratch buffer of at least the size, and nothing reaches the host.
    decoder.audio.SetPlaying(true);
    void* scratch = external->GetBuffer(100000);
    ASSERT_NE(scratch, nullptr);
    EXPECT_NE(scratch, decoder.sink.GetBuffer(16));
    static_cast<uint8_t*>(scratch)[99999] = 1; // the whole size is there
    external->PutBuffer(scratch, 100000);
    EXPECT_EQ(decoder.sink.GetBuffers().size(), 1u);
    // Without a host sink there is no buffer.
    decoder.audio.SetPlaying(false);
    decoder.audio.SetAudio(nullptr);
    EXPECT_EQ(external->GetBuffer(64), nullptr);
    external->PutBuffer(nullptr, 0);
}

TEST(CdiAudioTest, TheExternalInputLeavesTheMpegPortItFeedsWhenItGoes) {
    CAudioPort mpegOutput;
    {
        CCdiAudio audio;
        audio.GetExternalPort()->SetAudioPort(&mpegOutput);
        EXPECT_EQ(mpegOutput.GetAudio(), audio.GetExternalPort());
    }
    EXPECT_EQ(mpegOutput.GetAudio(), nullptr);
}

} // namespace
