// A writer of layer I audio frames for the tests: every field of the frame given, the CRC
// computed when the frame is protected.
#pragma once

#include "MpegTestSupport.h"

#include "media/mpeg/MpegAudioTables.h"

#include <random>
#include <vector>

// A layer I frame by its fields; Write puts it together, its CRC included when protected.
struct Layer1Frame {
    int bitrateIndex = 14; // 448 kbit/s: room for every allocation
    int samplingIndex = 0;
    int padding = 0;
    int mode = 0;
    int modeExtension = 0;
    bool crc = false;
    int allocation[2][32] = {};
    int scale[2][32] = {};
    uint32_t samples[12][2][32] = {};

    int Channels() const { return mode == 3 ? 1 : 2; }
    int Bound() const { return mode == 1 ? 4 + 4 * modeExtension : 32; }

    uint32_t HeaderLow16() const {
        return static_cast<uint32_t>(bitrateIndex << 12 | samplingIndex << 10 | padding << 9 |
                                     mode << 6 | modeExtension << 4);
    }

    std::vector<uint8_t> Write(bool breakCrc = false) const {
        BitWriter bits;
        bits.Put(0xFFF, 12);
        bits.Put(1, 1);           // ID
        bits.Put(3, 2);           // layer I
        bits.Put(crc ? 0 : 1, 1); // protection bit
        bits.Put(HeaderLow16(), 16);
        AudioCrc check;
        check.Add(HeaderLow16(), 16);
        BitWriter body;
        for (int sb = 0; sb < 32; ++sb) {
            for (int ch = 0; ch < (sb < Bound() ? Channels() : 1); ++ch) {
                body.Put(static_cast<uint32_t>(allocation[ch][sb]), 4);
                check.Add(static_cast<uint32_t>(allocation[ch][sb]), 4);
            }
        }
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < Channels(); ++ch)
                if (AllocationOf(ch, sb) != 0)
                    body.Put(static_cast<uint32_t>(scale[ch][sb]), 6);
        for (int block = 0; block < 12; ++block)
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < (sb < Bound() ? Channels() : 1); ++ch)
                    if (allocation[ch][sb] != 0)
                        body.Put(samples[block][ch][sb], allocation[ch][sb] + 1);
        if (crc)
            bits.Put(static_cast<uint32_t>(check.Value() ^ (breakCrc ? 1 : 0)), 16);
        body.AlignWithZeros();
        bits.PutBytes(body.Bytes());
        std::vector<uint8_t> frame = bits.Bytes();
        const int rate = kAudioSamplingRates[samplingIndex];
        const size_t length =
            static_cast<size_t>((12000 * kAudioBitrates[0][bitrateIndex] / rate + padding) * 4);
        EXPECT_LE(frame.size(), length) << "the frame's fields do not fit its bitrate";
        frame.resize(length, 0);
        return frame;
    }
    // Above the bound both channels use the one allocation of channel 0.
    int AllocationOf(int ch, int sb) const {
        return sb < Bound() ? allocation[ch][sb] : allocation[0][sb];
    }

    void Randomize(std::mt19937& random) {
        // Fine quantisation in the low subbands, coarse above, so that a frame of the highest
        // bitrate holds it.
        std::uniform_int_distribution<int> alloc(0, 10);
        std::uniform_int_distribution<int> scaleIndex(0, 62);
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < 32; ++sb) {
                allocation[ch][sb] = sb < 8    ? alloc(random)
                                     : sb < 16 ? alloc(random) / 2
                                               : alloc(random) / 5;
                scale[ch][sb] = scaleIndex(random);
            }
        for (auto& block : samples)
            for (auto& channel : block)
                for (uint32_t& s : channel)
                    s = static_cast<uint32_t>(random());
        for (int block = 0; block < 12; ++block)
            for (int ch = 0; ch < 2; ++ch)
                for (int sb = 0; sb < 32; ++sb)
                    samples[block][ch][sb] &= (1u << (allocation[ch][sb] + 1)) - 1;
    }
};
