// The demo player's disc, written from the CD-i formats by our own generator: mode-2 sectors with
// sync, BCD header, subheader and EDC, a disc label at sector 166 and its terminator, a path
// table and a root directory, and one real-time file of a short tune in ADPCM sound groups
// (level C: four bits, 18900 Hz, stereo), one audio sector every eight sectors, between filler
// sectors of another channel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace demo_disc {

constexpr int kRawSectorBytes = 2352;
using RawSector = std::array<uint8_t, kRawSectorBytes>;

// Where the tune lies: its first block (from the data area's start, absolute sector 150), its
// sector count, the file and channel of its audio sectors, and their coding.
constexpr uint32_t kAudioFileBlock = 32;
constexpr uint8_t kAudioFile = 1;
constexpr uint8_t kAudioChannel = 0;
constexpr uint8_t kFillerChannel = 1;
constexpr uint8_t kAudioCoding = 0x05; // four bits, 18900 Hz, stereo
constexpr int kSectorsPerAudioSector = 8;
constexpr int kSamplesPerSector = 2016; // per channel, level C stereo
constexpr int kSampleRate = 18900;
constexpr const char* kVolumeId = "ORVANE DEMO DISC";

// The CD-ROM EDC over the bytes (polynomial x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1).
uint32_t ComputeEdc(const uint8_t* bytes, size_t count);

// A mode-2 sector at an absolute sector: form 2 when submode bit 5 is set (2324 data bytes),
// else form 1 (2048 data bytes, ECC left zero).
RawSector MakeSector(int32_t sector, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                     const uint8_t* data, size_t count);

// One channel's ADPCM predictor: the last two samples it produced.
struct AdpcmState {
    int s1 = 0;
    int s2 = 0;
};

// The 2304 bytes of 18 sound groups of four-bit stereo sound from 2016 samples per channel;
// each sound unit gets the filter and range that reproduce it best, and the states follow the
// samples as a decoder will reconstruct them.
std::vector<uint8_t> EncodeStereoSector(const int16_t* left, const int16_t* right,
                                        AdpcmState& leftState, AdpcmState& rightState);

// The tune: notes of a short melody with a fading envelope, left and right an octave apart.
std::vector<int16_t> MakeTune(int channel, int samples);

// The whole image in the raw layout (2352 bytes a sector), from absolute sector 150.
std::vector<uint8_t> MakeDemoDisc(int audioSectors);

// The demo player's NVRAM image as the NVR device keeps it: 8184 bytes, the mark DE AD C0 DE
// first and a boot count of 0 after it.
std::vector<uint8_t> MakeDemoNvram();

} // namespace demo_disc
