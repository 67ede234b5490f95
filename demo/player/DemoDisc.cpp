/*
 * Builds a small CD-i disc image in memory, with a synthesised tune stored as interleaved ADPCM
 * audio sectors. MakeDemoDisc prepares the path table, root directory and PCM first, then walks
 * the blocks in ascending order, chooses the contents of each and wraps them with MakeSector.
 * Sound goes from MakeTune through EncodeStereoSector, which searches for the best filter and
 * range for each 28-sample unit. The predictor states carry over from unit to unit and from sector
 * to sector, so audio has to be encoded in playing order.
 */
#include "DemoDisc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace demo_disc {

namespace {

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Filter coefficients in 1/256 units.
constexpr int kK0[4] = {0, 240, 460, 392};
constexpr int kK1[4] = {0, 0, -208, -220};

// Holds for 0 to 99 only: 45 becomes 0x45.
uint8_t Bcd(int value) { return uint8_t((value / 10) << 4 | (value % 10)); }

// Big-endian: 0x00000800 is stored as 00 00 08 00.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

// Pads with spaces and cuts longer text at the width, with no terminator; p needs room for width
// bytes.
void PutText(uint8_t* p, const std::string& text, size_t width) {
    std::memset(p, ' ', width);
    std::memcpy(p, text.data(), std::min(width, text.size()));
}

int Clamp16(int x) { return std::clamp(x, -32768, 32767); }

// Encodes 28 samples with filter f and range r from the state; the squared error.
int64_t EncodeUnit(const int16_t* samples, int f, int r, AdpcmState state, uint8_t* nibbles,
                   AdpcmState* out) {
    int64_t error = 0;
    // r must stay within 0 to 12: 0 gives the coarsest step, 4096, and 12 the finest, 1.
    const int shift = 12 - r;
    for (int i = 0; i < 28; i++) {
        // With f = 2, s1 = 100 and s2 = 50 this is (46000 - 10400 + 128) / 256 = 139.
        const int p = (kK0[f] * state.s1 + kK1[f] * state.s2 + 128) / 256;
        const int diff = samples[i] - p;
        // The nearest step, rounding half away from zero.
        const int step = 1 << shift;
        int d = (diff >= 0 ? diff + step / 2 : diff - step / 2) / step;
        // A four-bit code reaches only -8 to 7. At r = 8 the step is 16, so a difference of 200
        // asks for 13, is held at 7 and misses by 88; such misses make a too fine range lose the
        // search.
        d = std::clamp(d, -8, 7);
        const int x = Clamp16(d * step + p);
        // Widened before multiplying, since the square of a 16-bit difference can overflow 32
        // bits.
        error += int64_t(samples[i] - x) * (samples[i] - x);
        // Two's complement in the low four bits: -3 is stored as 0x0D.
        nibbles[i] = uint8_t(d & 0x0F);
        state.s2 = state.s1;
        // Predicting from the reconstructed sample, not the source, keeps the encoder in step with
        // a decoder, so quantisation errors are not hidden from later predictions.
        state.s1 = x;
    }
    // The state parameter is a copy, so a trial run with a null out leaves the caller's predictor
    // untouched.
    if (out)
        *out = state;
    return error;
}

// The best filter and range for one unit: its parameter byte and nibbles; the state moves on.
uint8_t EncodeBestUnit(const int16_t* samples, AdpcmState& state, uint8_t* nibbles) {
    int64_t best = -1;
    int bestF = 0;
    int bestR = 0;
    uint8_t scratch[28];
    for (int f = 0; f < 4; f++)
        for (int r = 0; r <= 12; r++) {
            const int64_t error = EncodeUnit(samples, f, r, state, scratch, nullptr);
            // The strict comparison keeps the first of equal candidates: silence from a zero state
            // has no error anywhere and so gets filter 0, range 0.
            if (best < 0 || error < best) {
                best = error;
                bestF = f;
                bestR = r;
            }
        }
    // Scratch holds the last trial rather than the best one, so the winner is encoded again, this
    // time advancing the state.
    EncodeUnit(samples, bestF, bestR, state, nibbles, &state);
    // Filter 2 with range 9 gives 0x29.
    return uint8_t(bestF << 4 | bestR);
}

std::array<uint8_t, 2048> Label(uint8_t type, uint32_t discSectors, uint32_t pathTableBytes,
                                uint32_t pathTableBlock) {
    std::array<uint8_t, 2048> l{};
    l[0] = type;
    std::memcpy(&l[1], "CD-I ", 5);
    l[6] = 1;
    // Other types, such as the terminator's 255, carry just the type, the identifier and the
    // version byte; the rest stays zero.
    if (type == 1) {
        PutText(&l[8], "CD-RTOS", 32);
        PutText(&l[40], kVolumeId, 32);
        Put32(&l[84], discSectors);
        l[121] = 1; // one volume in the set
        l[123] = 1; // this is volume 1
        l[124] = 0x08;
        l[125] = 0x00; // 2048-byte blocks
        Put32(&l[136], pathTableBytes);
        Put32(&l[148], pathTableBlock);
        PutText(&l[190], "ORVANE DEMO", 128);
        PutText(&l[318], "ORVANE", 128);
        PutText(&l[446], "ORVANE DEMO DISC GENERATOR", 128);
        PutText(&l[574], "CDI/DEMO", 128);
    }
    return l;
}

void PutDirectoryEntry(std::vector<uint8_t>& out, const std::string& name, uint32_t block,
                       uint32_t size, bool directory) {
    std::vector<uint8_t> e(33, 0);
    // Block and size are each stored twice, little-endian here and big-endian below.
    for (int i = 0; i < 4; ++i) {
        e[2 + i] = uint8_t(block >> (8 * i));
        e[10 + i] = uint8_t(size >> (8 * i));
    }
    Put32(&e[6], block);
    Put32(&e[14], size);
    const uint8_t date[7] = {124, 1, 1, 12, 0, 0, 0};
    std::memcpy(&e[18], date, 7);
    e[25] = directory ? 0x02 : 0x00;
    e[28] = 1;
    e[31] = 1;
    e[32] = uint8_t(name.size());
    e.insert(e.end(), name.begin(), name.end());
    // Entries have even length: the 10-character "TUNE.RTF;1" makes 43 bytes, padded to 44. The
    // length byte is written after padding so that a reader stepping by it lands on the next
    // entry.
    if (e.size() % 2 != 0)
        e.push_back(0);
    e[0] = uint8_t(e.size());
    out.insert(out.end(), e.begin(), e.end());
}

} // namespace

// Bit-reflected, lowest bit first, starting from zero with no final inversion, so an all-zero
// input yields 0.
uint32_t ComputeEdc(const uint8_t* bytes, size_t count) {
    uint32_t edc = 0;
    for (size_t i = 0; i < count; i++) {
        edc ^= bytes[i];
        for (int k = 0; k < 8; k++)
            edc = (edc >> 1) ^ ((edc & 1) ? 0xD8018001u : 0u);
    }
    return edc;
}

RawSector MakeSector(int32_t sector, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                     const uint8_t* data, size_t count) {
    RawSector s{};
    std::memcpy(s.data(), kSync, sizeof kSync);
    // Minutes, seconds and frames at 75 sectors a second: sector 166 becomes 00:02:16.
    s[12] = Bcd(sector / 4500);
    s[13] = Bcd((sector / 75) % 60);
    s[14] = Bcd(sector % 75);
    s[15] = 2;
    const uint8_t subheader[4] = {file, channel, submode, coding};
    std::memcpy(&s[16], subheader, 4);
    std::memcpy(&s[20], subheader, 4);
    const bool form2 = (submode & 0x20) != 0;
    const size_t dataBytes = form2 ? 2324 : 2048;
    // Excess data is cut off; short or null data leaves the remainder zero.
    if (data)
        std::memcpy(&s[24], data, std::min(count, dataBytes));
    // The EDC covers the subheader and the data; little-endian, as the drive reads it.
    const size_t covered = 8 + dataBytes;
    // Computed after the subheader and data are in place. It lands at byte 2072 in form 1 and at
    // 2348 in form 2, where it fills the last four bytes of the sector.
    const uint32_t edc = ComputeEdc(&s[16], covered);
    for (int i = 0; i < 4; i++)
        s[16 + covered + size_t(i)] = uint8_t(edc >> (8 * i));
    return s;
}

std::vector<uint8_t> EncodeStereoSector(const int16_t* left, const int16_t* right,
                                        AdpcmState& leftState, AdpcmState& rightState) {
    std::vector<uint8_t> out(2304, 0);
    for (int g = 0; g < 18; g++) {
        uint8_t* group = out.data() + 128 * g;
        // Units 0, 2, 4, 6 carry the left channel and 1, 3, 5, 7 the right, 28 samples each.
        for (int unit = 0; unit < 8; unit++) {
            // A group takes 4 x 28 = 112 samples per channel, and 18 groups use up the 2016. Units
            // of one channel come in time order, as its running state requires.
            const int16_t* source = (unit % 2 == 0 ? left : right) + g * 112 + (unit / 2) * 28;
            uint8_t nibbles[28];
            const uint8_t parameter =
                EncodeBestUnit(source, unit % 2 == 0 ? leftState : rightState, nibbles);
            // Units 0-3 take parameter bytes 0-3, units 4-7 bytes 8-11; each set is repeated
            // in the four bytes after it, as the format stores it.
            const int at = unit < 4 ? unit : unit + 4;
            group[at] = parameter;
            group[at + 4] = parameter;
            for (int i = 0; i < 28; i++) {
                // Samples are interleaved: each four-byte row holds one sample from all eight
                // units, even units in the low nibble and odd ones in the high. Sample 3 of unit 5
                // goes to the high nibble of byte 16 + 12 + 2 = 30.
                uint8_t& byte = group[16 + 4 * i + unit / 2];
                byte = uint8_t(unit % 2 == 0 ? (byte & 0xF0) | nibbles[i]
                                             : (byte & 0x0F) | nibbles[i] << 4);
            }
        }
    }
    return out;
}

std::vector<int16_t> MakeTune(int channel, int samples) {
    // A rising and falling phrase, an eighth of a second a note.
    static const double kNotes[] = {523.25, 659.25, 783.99, 1046.50, 783.99, 659.25, 587.33,
                                    698.46, 880.00, 698.46, 587.33,  493.88, 523.25, 392.00};
    // Integer division gives 2362 samples a note; the 14 notes repeat after 33068 samples.
    const int noteSamples = kSampleRate / 8;
    std::vector<int16_t> out(static_cast<size_t>(samples));
    for (int i = 0; i < samples; i++) {
        const int note = (i / noteSamples) % int(sizeof kNotes / sizeof kNotes[0]);
        const double frequency = kNotes[note] / (channel == 0 ? 1.0 : 2.0);
        const double t = double(i % noteSamples) / kSampleRate;
        // Time restarts with each note: the level climbs from zero over 2.5 ms while decaying to
        // about 0.47 by the note's end. It never exceeds 1, so the 9000 peak fits 16 bits.
        const double envelope = std::exp(-6.0 * t) * std::min(1.0, t * 400.0);
        out[size_t(i)] = int16_t(
            std::lround(9000.0 * envelope *
                        std::sin(2.0 * 3.14159265358979323846 * frequency * i / kSampleRate)));
    }
    return out;
}

std::vector<uint8_t> MakeDemoDisc(int audioSectors) {
    const uint32_t fileSectors = uint32_t(audioSectors) * kSectorsPerAudioSector;
    const uint32_t totalBlocks = kAudioFileBlock + fileSectors + 16;
    std::vector<uint8_t> image;
    image.reserve(size_t(totalBlocks) * kRawSectorBytes);
    auto append = [&](const RawSector& s) { image.insert(image.end(), s.begin(), s.end()); };

    // Path table: the root only.
    std::vector<uint8_t> pathTable = {1, 0, 0, 0, 0, 20, 0, 1, 0, 0};
    // Taken before the padding, because the label records the table's real length of 10 bytes, not
    // the 2048 of its block.
    const uint32_t pathTableBytes = uint32_t(pathTable.size());
    pathTable.resize(2048, 0);
    // The root lists the tune.
    std::vector<uint8_t> root;
    // The one-byte names 0 and 1 stand for the directory itself and its parent; the root is its
    // own parent, so both point to block 20. The count constructor is needed because a "\0"
    // literal would give an empty string.
    PutDirectoryEntry(root, std::string(1, '\0'), 20, 2048, true);
    PutDirectoryEntry(root, std::string(1, '\1'), 20, 2048, true);
    PutDirectoryEntry(root, "TUNE.RTF;1", kAudioFileBlock, fileSectors * 2048, false);
    root.resize(2048, 0);

    const std::vector<int16_t> left = MakeTune(0, audioSectors * kSamplesPerSector);
    const std::vector<int16_t> right = MakeTune(1, audioSectors * kSamplesPerSector);
    AdpcmState leftState, rightState;
    int audioIndex = 0;
    for (uint32_t block = 0; block < totalBlocks; block++) {
        // Block 0 is absolute sector 150, so the label in block 16 is at sector 166.
        const int32_t sector = int32_t(150 + block);
        uint8_t data[2324] = {};
        if (block == 16 || block == 17) {
            const auto label = Label(block == 16 ? 1 : 255, totalBlocks + 150, pathTableBytes, 18);
            std::memcpy(data, label.data(), label.size());
            append(MakeSector(sector, 0, 0, 0x09, 0, data, 2048));
        } else if (block == 18) {
            append(MakeSector(sector, 0, 0, 0x89, 0, pathTable.data(), 2048));
        } else if (block == 20) {
            append(MakeSector(sector, 0, 0, 0x89, 0, root.data(), 2048));
        } else if (block >= kAudioFileBlock && block < kAudioFileBlock + fileSectors) {
            const uint32_t inFile = block - kAudioFileBlock;
            const bool last = inFile + 1 == fileSectors;
            if (inFile % kSectorsPerAudioSector == 0) {
                // The index is advanced here, so the lastAudio test below compares the number of
                // audio sectors encoded so far. With two audio sectors, file sectors 0 and 8 carry
                // sound and 15, a filler, closes the file.
                const size_t at = size_t(audioIndex++) * kSamplesPerSector;
                const std::vector<uint8_t> sound =
                    EncodeStereoSector(left.data() + at, right.data() + at, leftState, rightState);
                // Real time, form 2, audio; the file's last audio sector ends its record.
                const bool lastAudio = audioIndex == audioSectors;
                append(MakeSector(sector, kAudioFile, kAudioChannel, lastAudio ? 0x65 : 0x64,
                                  kAudioCoding, sound.data(), sound.size()));
            } else {
                // Filler of another channel, which the player's channel mask leaves out.
                append(MakeSector(sector, kAudioFile, kFillerChannel, last ? 0xE9 : 0x48, 0, data,
                                  2048));
            }
        } else {
            // Unused blocks repeat a text with their own block number, which makes a sector read
            // from the wrong place recognisable.
            const std::string text = "ORVANE DEMO BLOCK " + std::to_string(block) + " ";
            for (size_t i = 0; i < 2048; i++)
                data[i] = uint8_t(text[i % text.size()]);
            append(MakeSector(sector, 0, 0, 0x08, 0, data, 2048));
        }
    }
    return image;
}

std::vector<uint8_t> MakeDemoNvram() {
    // Bytes after the five-byte mark and count keep the value 0xFF.
    std::vector<uint8_t> nvram(8184, 0xFF);
    const uint8_t mark[] = {0xDE, 0xAD, 0xC0, 0xDE, 0x00};
    std::copy(std::begin(mark), std::end(mark), nvram.begin());
    return nvram;
}

} // namespace demo_disc
