/*
 * Makes demo disc images in memory and checks them from three sides: opened as a file through
 * CFileDisc, sector by sector against the EDC each one stores, and by decoding the audio sectors
 * and measuring them against the tune. Each test builds its own image, so none depends on another.
 */
#include "DemoDisc.h"

#include "cdi/cd/CdiAudio.h"
#include "storage/FileDisc.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

constexpr int kAudioSectors = 12;

TEST(DemoDisc, OpensWithItsLabelAndTitle) {
    ScratchDir dir;
    const std::vector<uint8_t> image = demo_disc::MakeDemoDisc(kAudioSectors);
    dir.Write("demo.cdi", std::string(image.begin(), image.end()));
    CFileDisc disc;
    ASSERT_TRUE(disc.OpenImage(dir.Path("demo.cdi").c_str(), 0));
    EXPECT_STREQ(disc.GetTitle().GetText(), demo_disc::kVolumeId);
    EXPECT_EQ(disc.GetFirstSector(), 150);
    // The size counts from sector 0, so it includes the 150 sectors that lie before the first one
    // in the image.
    EXPECT_EQ(size_t(disc.GetSize()), 150 + image.size() / demo_disc::kRawSectorBytes);
}

TEST(DemoDisc, SectorsCarryTheirEdc) {
    const std::vector<uint8_t> image = demo_disc::MakeDemoDisc(2);
    for (size_t at = 0; at < image.size(); at += demo_disc::kRawSectorBytes) {
        const uint8_t* s = image.data() + at;
        const bool form2 = (s[18] & 0x20) != 0;
        // The EDC covers the 8 subheader bytes and the data. It follows at 16 + 2056 = 2072 in
        // form 1 and at 16 + 2332 = 2348, the last four bytes, in form 2.
        const size_t covered = 8 + (form2 ? 2324 : 2048);
        uint32_t stored = 0;
        // Stored low byte first: C4 ED C2 6E reads as 0x6EC2EDC4.
        for (int i = 3; i >= 0; i--)
            stored = stored << 8 | s[16 + covered + size_t(i)];
        EXPECT_EQ(demo_disc::ComputeEdc(s + 16, covered), stored) << at / 2352;
    }
    // The EDC of the standard check text: the CD-ROM polynomial, reflected.
    const char* text = "123456789";
    EXPECT_EQ(demo_disc::ComputeEdc(reinterpret_cast<const uint8_t*>(text), 9), 0x6EC2EDC4u);
}

// The tune, decoded sound unit by sound unit by the player's own ADPCM decoder, is the tune
// that was encoded, within the noise that four-bit coding leaves.
TEST(DemoDisc, TuneDecodesToWhatWasEncoded) {
    const std::vector<uint8_t> image = demo_disc::MakeDemoDisc(kAudioSectors);
    const int samples = kAudioSectors * demo_disc::kSamplesPerSector;
    const std::vector<int16_t> source[2] = {demo_disc::MakeTune(0, samples),
                                            demo_disc::MakeTune(1, samples)};
    CCdiAudio::Channel channels[2];
    std::vector<int16_t> decoded[2];
    int audio = 0;
    for (size_t at = 0; at < image.size(); at += demo_disc::kRawSectorBytes) {
        const uint8_t* s = image.data() + at;
        // Both bits must be set: 0x20 for form 2 and 0x04 for audio.
        if (s[17] != demo_disc::kAudioChannel || (s[18] & 0x24) != 0x24)
            continue;
        EXPECT_EQ(s[16], demo_disc::kAudioFile);
        EXPECT_EQ(s[19], demo_disc::kAudioCoding);
        audio++;
        // Only the count restarts; the channels live outside the loop because ADPCM predicts from
        // the samples before.
        for (CCdiAudio::Channel& c : channels)
            c.count = 0;
        for (int g = 0; g < 18; g++) {
            const uint8_t* group = s + 24 + 128 * g;
            // Even units are channel 0, odd ones channel 1. Parameters of units 0-3 are bytes 0-3,
            // those of 4-7 bytes 8-11.
            for (int unit = 0; unit < 8; unit++)
                CCdiAudio::DecodeUnit(channels[unit % 2], group[unit < 4 ? unit : unit + 4],
                                      group + 16, unit, false);
        }
        for (int c = 0; c < 2; c++)
            decoded[c].insert(decoded[c].end(), channels[c].samples,
                              channels[c].samples + channels[c].count);
    }
    EXPECT_EQ(audio, kAudioSectors);
    for (int c = 0; c < 2; c++) {
        ASSERT_EQ(decoded[c].size(), size_t(samples)) << c;
        double signal = 0, noise = 0;
        for (int i = 0; i < samples; i++) {
            signal += double(source[c][size_t(i)]) * source[c][size_t(i)];
            const double d = double(source[c][size_t(i)]) - decoded[c][size_t(i)];
            noise += d * d;
        }
        ASSERT_GT(signal, 0.0);
        // 20 dB means a signal energy over 100 times the noise; the floor of 1.0 keeps an exact
        // decode from dividing by zero.
        EXPECT_GT(10.0 * std::log10(signal / std::max(noise, 1.0)), 20.0) << c;
    }
}

} // namespace
