#include "media/mpeg/MpegAudioDecoder.h"

#include "media/mpeg/MpegAudioTables.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The layer II allocation tables with their subband limits.
struct AllocationTable {
    const AudioAllocationRow* rows;
    int subbandLimit;
};
constexpr AllocationTable kAllocationTables[4] = {
    {kAudioAllocationB2a, 27},
    {kAudioAllocationB2b, 30},
    {kAudioAllocationB2c, 8 },
    {kAudioAllocationB2d, 12},
};

// The table a layer II frame uses, from the bitrate per channel and the sampling frequency.
int SelectAllocationTable(const CMpegAudioDecoder::Header& header, int channels) {
    const int bitrate = kAudioBitrates[1][header.bitrateIndex];
    const int perChannel = bitrate > 0 ? bitrate / channels : 0;
    const int kHz = kAudioSamplingRates[header.samplingIndex] / 1000;
    // The result indexes kAllocationTables. For example, 192 kbit/s in two channels is 96 each: at
    // 48 kHz that selects table 0 with 27 subbands, at 44.1 kHz table 1 with 30.
    if ((kHz == 48 && perChannel >= 56) || (perChannel >= 56 && perChannel <= 80))
        return 0;
    if (kHz != 48 && perChannel >= 96)
        return 1;
    if (kHz != 32 && perChannel <= 48)
        return 2;
    return 3;
}

// The quantisation class of a step count; -1 for a count that is no class.
int QuantClassOf(int steps) {
    for (int i = 0; i < 17; ++i) {
        if (kAudioQuantClasses[i].steps == steps)
            return i;
    }
    return -1;
}

// The smallest number of bits x with 2^x >= steps.
int BitsForSteps(int steps) {
    int bits = 0;
    // 3 steps give 2 bits, 5 give 3 and 9 give 4.
    while ((1 << bits) < steps)
        ++bits;
    return bits;
}

// The 16-bit CRC of the audio frames: polynomial 0x8005, fed most significant bit first.
class Crc16 {
  public:
    void Add(uint32_t value, int bits) {
        // Only the low `bits` bits of value count, so each field must be added with the width it
        // has in the stream.
        for (int i = bits - 1; i >= 0; --i) {
            const bool in = ((value >> i) & 1) != 0;
            const bool top = (m_crc & 0x8000) != 0;
            m_crc = static_cast<uint16_t>(m_crc << 1);
            if (in != top)
                m_crc ^= 0x8005;
        }
    }
    uint16_t Value() const { return m_crc; }

  private:
    // The sum starts from all ones; each frame uses a fresh object.
    uint16_t m_crc = 0xFFFF;
};

// Scales a synthesised value to a 16-bit sample, rounded half away from zero and clipped.
inline int16_t ToSample(double value) {
    const double scaled = value * 32768.0;
    // Clipping comes before the cast, since converting a double outside the range of int is
    // undefined.
    if (scaled >= 32766.5)
        return 32767;
    if (scaled <= -32767.5)
        return -32768;
    // Truncating x + 0.5 (x - 0.5 below zero) rounds half away from zero.
    return static_cast<int16_t>(static_cast<int>(scaled >= 0 ? scaled + 0.5 : scaled - 0.5));
}

// The fraction of a sample code of `bits` bits: its first bit inverted, read as a two's
// complement fraction (-1 .. 1 - 2^(1-bits)).
inline double Fraction(uint32_t code, int bits, double scale) {
    // With 2 bits and a scale of 0.5, codes 0, 1 and 2 give -1, -0.5 and 0. The subtraction is
    // done in double, so it can go below zero although top is unsigned.
    const uint32_t top = 1u << (bits - 1);
    return (static_cast<double>(code & (top - 1)) - ((code & top) != 0 ? 0.0 : top)) * scale;
}

} // namespace

// Reads the frame's bits most significant first; bits past its end read as 0.
struct CMpegAudioDecoder::Bits {
    const uint8_t* data;
    size_t size;
    size_t bit = 0;

    uint32_t Read(int count) {
        uint32_t value = 0;
        while (count > 0) {
            // Each turn takes at most what is left of the current byte: with 6 bits of it used, a
            // read of 5 takes 2 bits here and 3 from the next byte. The position also advances
            // past the end of the data. A count above 32 would push the first bits out of the
            // result.
            const size_t byte = bit >> 3;
            const int left = 8 - static_cast<int>(bit & 7);
            const int take = count < left ? count : left;
            const uint32_t b = byte < size ? data[byte] : 0u;
            value = value << take | ((b >> (left - take)) & ((1u << take) - 1));
            bit += static_cast<size_t>(take);
            count -= take;
        }
        return value;
    }
};

CMpegAudioDecoder::CMpegAudioDecoder() {
    // Rows 0-15 are those of V[0..15], rows 16-31 those of V[33..48]; the other V follow by
    // symmetry (V[16] = 0, V[32 - i] = -V[i], V[48 + j] = V[48 - j]).
    for (int row = 0; row < 32; ++row) {
        const int i = row < 16 ? row : row + 17;
        for (int k = 0; k < 32; ++k) {
            const double n = std::cos((16 + i) * (2 * k + 1) * kPi / 64.0);
            m_matrix[k][row] = std::round(n * 1e9) / 1e9;
        }
    }
    ResetHistory();
    std::memset(m_allocation, 0, sizeof m_allocation);
    std::memset(m_scaleIndex, 0, sizeof m_scaleIndex);
    std::memset(m_fraction, 0, sizeof m_fraction);
    std::memset(m_scratch, 0, sizeof m_scratch);
}

void CMpegAudioDecoder::ResetHistory() {
    std::memset(m_history, 0, sizeof m_history);
    // Synthesize steps back by 64 before it writes, so the first block lands at 0 and the next at
    // 960.
    m_historyOffset[0] = m_historyOffset[1] = 64;
}

// Frames

bool CMpegAudioDecoder::ParseHeader(const uint8_t* data, Header* header) {
    if (data[0] != 0xFF || (data[1] & 0xF0) != 0xF0)
        return false;
    Header h;
    h.word = 0xFFF00000u | uint32_t{data[1] & 0x0Fu} << 16 | uint32_t{data[2]} << 8 | data[3];
    h.id = (data[1] >> 3) & 1;
    // The field counts down: 3 is layer I, 2 layer II, 1 layer III, and the reserved 0 becomes 4.
    h.layer = 4 - ((data[1] >> 1) & 3);
    // The bit is inverted in the stream: 0 announces a CRC word.
    h.crc = (data[1] & 1) == 0;
    h.bitrateIndex = data[2] >> 4;
    h.samplingIndex = (data[2] >> 2) & 3;
    h.padding = (data[2] >> 1) & 1;
    h.privateBit = data[2] & 1;
    h.mode = data[3] >> 6;
    h.modeExtension = (data[3] >> 4) & 3;
    h.copyright = (data[3] >> 3) & 1;
    h.original = (data[3] >> 2) & 1;
    h.emphasis = data[3] & 3;
    *header = h;
    return true;
}

CMpegAudioDecoder::Search CMpegAudioDecoder::FindFrame(const uint8_t* data, size_t size,
                                                       bool endOfStream, size_t* start,
                                                       size_t* length) {
    size_t at = 0;
    // Comparing at + 1 with size keeps the second byte in range and also holds for an empty
    // buffer, where size - 1 would wrap.
    while (at + 1 < size && !(data[at] == 0xFF && (data[at + 1] & 0xF0) == 0xF0))
        ++at;
    if (at + 1 >= size) {
        // A last 0xFF may begin a sync word that is still to come.
        *start = at < size && data[at] == 0xFF && !endOfStream ? at : size;
        *length = 0;
        return Search::None;
    }
    *start = at;
    *length = 0;
    // Partial with a length of 0 means the length is not known yet: here because the header is
    // incomplete, at the end of the function because no following frame has been seen.
    if (size - at < 4)
        return Search::Partial;
    Header h;
    ParseHeader(data + at, &h);
    if (h.layer >= 3) {
        *length = h.crc ? 6 : 4;
        return size - at >= *length ? Search::Whole : Search::Partial;
    }
    const int bitrate = kAudioBitrates[h.layer - 1][h.bitrateIndex];
    const int rate = kAudioSamplingRates[h.samplingIndex];
    if (bitrate > 0 && rate > 0) {
        const size_t bytes = h.layer == 1
                                 ? static_cast<size_t>((12000 * bitrate / rate + h.padding) * 4)
                                 : static_cast<size_t>(144000 * bitrate / rate + h.padding);
        *length = bytes;
        return size - at >= bytes ? Search::Whole : Search::Partial;
    }
    // No length in the header: the frame ends where the next one of the same layer, sampling
    // frequency and bitrate field begins.
    for (size_t next = at + 4; next + 3 <= size; ++next) {
        // The masks leave out the CRC, padding and private bits, which may differ between frames
        // of one stream.
        if (data[next] == 0xFF && (data[next + 1] & 0xFE) == (data[at + 1] & 0xFE) &&
            (data[next + 2] & 0xFC) == (data[at + 2] & 0xFC)) {
            *length = next - at;
            return Search::Whole;
        }
    }
    if (endOfStream) {
        *length = size - at;
        return Search::Whole;
    }
    return Search::Partial;
}

int CMpegAudioDecoder::DecodeFrame(const uint8_t* data, size_t length, int16_t* output) {
    Header header;
    m_crcFailed = false;
    if (length < 4 || !ParseHeader(data, &header))
        return 0;
    // Stored before the layer test, so GetHeader also describes a layer III frame. Data that is
    // too short or has no sync word leaves the previous header in place.
    m_header = header;
    m_channels = header.mode == 3 ? 1 : 2;
    // Reading starts at bit 32, just past the header.
    Bits bits{data, length, 32};
    if (header.layer >= 3)
        return 0;
    // Without a buffer the samples go to the scratch array, so the synthesis history still
    // advances and the next frame continues from the right state.
    int16_t* out = output != nullptr ? output : m_scratch;
    const int bytes = header.layer == 1 ? DecodeLayer1(bits, out) : DecodeLayer2(bits, out);
    return output != nullptr ? bytes : 0;
}

// Layer I: 12 blocks of one sample per subband and channel.
int CMpegAudioDecoder::DecodeLayer1(Bits& bits, int16_t* out) {
    const Header& h = m_header;
    m_subbandLimit = 32;
    // Below the bound each channel has its own samples; from the bound up one set serves both
    // channels. 32 means nothing is shared.
    m_bound = h.mode == 1 ? kAudioJointStereoBounds[h.modeExtension] : 32;
    if (m_channels == 1)
        m_bound = 32;
    const uint32_t storedCrc = h.crc ? bits.Read(16) : 0;
    Crc16 crc;
    // The checksum covers the last two header bytes and the allocations, but not the CRC word
    // itself, which stands between them in the stream.
    crc.Add(h.word & 0xFFFF, 16);
    for (int sb = 0; sb < 32; ++sb) {
        if (sb < m_bound) {
            for (int ch = 0; ch < m_channels; ++ch) {
                m_allocation[ch][sb] = static_cast<int>(bits.Read(4));
                crc.Add(static_cast<uint32_t>(m_allocation[ch][sb]), 4);
            }
        } else {
            const int shared = static_cast<int>(bits.Read(4));
            crc.Add(static_cast<uint32_t>(shared), 4);
            m_allocation[0][sb] = m_allocation[1][sb] = shared;
        }
    }
    // The scale factors and samples cannot be located without valid allocations, so a mismatch
    // ends the frame here. The silence has the full length of a frame: 384 samples of two
    // channels, 1536 bytes.
    if (h.crc && crc.Value() != storedCrc) {
        m_crcFailed = true;
        std::memset(out, 0, 1536);
        return 1536;
    }
    // Scale factors are sent per channel even where the samples are shared. An unallocated subband
    // sends none, so reading one would shift everything after it.
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < m_channels; ++ch)
            m_scaleIndex[ch][sb][0] =
                m_allocation[ch][sb] != 0 ? static_cast<int>(bits.Read(6)) : 63;
    }
    double values[2][32];
    for (int block = 0; block < 12; ++block) {
        for (int sb = 0; sb < 32; ++sb) {
            const int readChannels = sb < m_bound ? m_channels : 1;
            for (int ch = 0; ch < readChannels; ++ch) {
                const int allocation = m_allocation[ch][sb];
                double f = 0.0;
                if (allocation != 0) {
                    // Allocation 1 means codes of 2 bits, so half is 2 and full is 4: codes 0, 1
                    // and 2 become -2/3, 0 and 2/3, evenly spaced around zero.
                    const int n = allocation + 1;
                    const uint32_t s = bits.Read(n);
                    const double half = std::ldexp(1.0, n - 1);
                    const double top = ((s >> (n - 1)) & 1) != 0 ? 0.0 : -1.0;
                    const double fraction =
                        top + static_cast<double>(s & ((1u << (n - 1)) - 1)) / half;
                    const double full = std::ldexp(1.0, n);
                    f = (fraction + 1.0 / half) * full / (full - 1.0);
                }
                values[ch][sb] = f;
                if (readChannels == 1 && m_channels == 2)
                    values[1][sb] = f;
            }
            // Shared samples get each channel's own factor here, which is what sets their balance
            // between left and right. The copy to channel 1 must therefore hold the unscaled
            // value.
            for (int ch = 0; ch < m_channels; ++ch)
                values[ch][sb] *= kAudioScaleFactors[m_scaleIndex[ch][sb][0]];
        }
        for (int ch = 0; ch < m_channels; ++ch)
            Synthesize(ch, values[ch], out + block * 64 + ch, 2);
        if (m_channels == 1) {
            for (int j = 0; j < 32; ++j)
                out[block * 64 + 2 * j + 1] = out[block * 64 + 2 * j];
        }
    }
    return 1536;
}

// Layer II: 12 granules of three samples per subband and channel.
int CMpegAudioDecoder::DecodeLayer2(Bits& bits, int16_t* out) {
    const Header& h = m_header;
    const AllocationTable& table = kAllocationTables[SelectAllocationTable(h, m_channels)];
    m_subbandLimit = table.subbandLimit;
    m_bound = h.mode == 1 ? kAudioJointStereoBounds[h.modeExtension] : m_subbandLimit;
    // A table of 8 or 12 subbands can end below the joint-stereo bound, and nothing is stored
    // above its limit.
    if (m_bound > m_subbandLimit || m_channels == 1)
        m_bound = m_subbandLimit;
    const uint32_t storedCrc = h.crc ? bits.Read(16) : 0;
    Crc16 crc;
    crc.Add(h.word & 0xFFFF, 16);
    // Removes the last frame's values from the subbands above the limit and from an unused second
    // channel, which the next loop does not fill.
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 32; ++sb)
            m_allocation[ch][sb] = 0;
    }
    for (int sb = 0; sb < m_subbandLimit; ++sb) {
        const int width = table.rows[sb].nbal;
        if (sb < m_bound) {
            for (int ch = 0; ch < m_channels; ++ch) {
                m_allocation[ch][sb] = static_cast<int>(bits.Read(width));
                crc.Add(static_cast<uint32_t>(m_allocation[ch][sb]), width);
            }
        } else {
            const int shared = static_cast<int>(bits.Read(width));
            crc.Add(static_cast<uint32_t>(shared), width);
            m_allocation[0][sb] = m_allocation[1][sb] = shared;
        }
    }
    int selection[2][32] = {};
    for (int sb = 0; sb < m_subbandLimit; ++sb) {
        for (int ch = 0; ch < m_channels; ++ch) {
            // Only allocated subbands send a selection, per channel even above the bound. These
            // bits belong to the checksum, so the comparison has to wait until they are read.
            if (m_allocation[ch][sb] != 0) {
                selection[ch][sb] = static_cast<int>(bits.Read(2));
                crc.Add(static_cast<uint32_t>(selection[ch][sb]), 2);
            }
        }
    }
    if (h.crc && crc.Value() != storedCrc) {
        m_crcFailed = true;
        std::memset(out, 0, 4608);
        return 4608;
    }
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < m_channels; ++ch) {
            int* scale = m_scaleIndex[ch][sb];
            if (sb >= m_subbandLimit || m_allocation[ch][sb] == 0) {
                scale[0] = scale[1] = scale[2] = 63;
                continue;
            }
            // The selection tells which thirds of the frame share a scale factor: 0 sends three
            // factors, 1 one for the first two thirds and one for the last, 2 a single one, 3 one
            // for the first third and one for the rest.
            switch (selection[ch][sb]) {
            case 0:
                scale[0] = static_cast<int>(bits.Read(6));
                scale[1] = static_cast<int>(bits.Read(6));
                scale[2] = static_cast<int>(bits.Read(6));
                break;
            case 1:
                scale[0] = scale[1] = static_cast<int>(bits.Read(6));
                scale[2] = static_cast<int>(bits.Read(6));
                break;
            case 2:
                scale[0] = scale[1] = scale[2] = static_cast<int>(bits.Read(6));
                break;
            default:
                scale[0] = static_cast<int>(bits.Read(6));
                scale[1] = scale[2] = static_cast<int>(bits.Read(6));
                break;
            }
        }
    }
    // The quantisation class of every allocated subband, looked up once a frame.
    int quantOf[2][32];
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            const int allocation = sb < m_subbandLimit ? m_allocation[ch][sb] : 0;
            const int steps = allocation != 0 ? table.rows[sb].steps[allocation] : 0;
            // -1 marks a subband that takes no sample bits and stays at zero.
            quantOf[ch][sb] = steps != 0 ? QuantClassOf(steps) : -1;
        }
    }
    for (int granule = 0; granule < 12; ++granule) {
        // Granules 0-3, 4-7 and 8-11 use the first, second and third scale factor.
        const int part = granule / 4;
        for (int sb = 0; sb < 32; ++sb) {
            const int readChannels = sb < m_bound ? m_channels : 1;
            for (int ch = 0; ch < readChannels; ++ch) {
                double f[3] = {0.0, 0.0, 0.0};
                const int quant = quantOf[ch][sb];
                if (quant >= 0) {
                    const AudioQuantClass& q = kAudioQuantClasses[quant];
                    uint32_t s[3];
                    if (q.grouping) {
                        // Three samples in one code, split with constant divisors.
                        const uint32_t code = bits.Read(q.bits);
                        // The code is s[0] + steps * s[1] + steps * steps * s[2]: with 3 steps, 14
                        // splits into 2, 1, 1. The last remainder keeps s[2] in range for codes
                        // above the largest valid one.
                        switch (q.steps) {
                        case 3:
                            s[0] = code % 3, s[1] = code / 3 % 3, s[2] = code / 9 % 3;
                            break;
                        case 5:
                            s[0] = code % 5, s[1] = code / 5 % 5, s[2] = code / 25 % 5;
                            break;
                        default:
                            s[0] = code % 9, s[1] = code / 9 % 9, s[2] = code / 81 % 9;
                            break;
                        }
                    } else {
                        for (uint32_t& value : s)
                            value = bits.Read(q.bits);
                    }
                    // A grouped class's bits give the width of the joint code, so the width of one
                    // sample comes from the steps: 9 steps give 4 bits and a scale of 1/8.
                    const int x = BitsForSteps(q.steps);
                    const double step = 1.0 / static_cast<double>(1u << (x - 1));
                    for (int i = 0; i < 3; ++i)
                        f[i] = (Fraction(s[i], x, step) + q.d) * q.c;
                }
                // Runs for silent subbands too, so that zeros replace the previous granule's
                // values.
                for (int i = 0; i < 3; ++i) {
                    m_fraction[ch][i][sb] = f[i];
                    if (readChannels == 1 && m_channels == 2)
                        m_fraction[1][i][sb] = f[i];
                }
            }
            for (int ch = 0; ch < m_channels; ++ch) {
                const double factor = kAudioScaleFactors[m_scaleIndex[ch][sb][part]];
                for (int i = 0; i < 3; ++i)
                    m_fraction[ch][i][sb] *= factor;
            }
        }
        for (int i = 0; i < 3; ++i) {
            // Each slot takes 64 values, 32 left/right pairs. The last one, granule 11 with i = 2,
            // starts at 35 * 64 = 2240 and ends at 2304 values, which are the 4608 bytes returned.
            int16_t* slot = out + (granule * 3 + i) * 64;
            for (int ch = 0; ch < m_channels; ++ch)
                Synthesize(ch, m_fraction[ch][i], slot + ch, 2);
            if (m_channels == 1) {
                for (int j = 0; j < 32; ++j)
                    slot[2 * j + 1] = slot[2 * j];
            }
        }
    }
    return 4608;
}

// Synthesis

void CMpegAudioDecoder::Synthesize(int channel, const double* subbands, int16_t* out, int step) {
    int& offset = m_historyOffset[channel];
    // The ring is filled backwards: 64, 0, 960, 896 and so on, the mask turning -64 into 960. The
    // offset stays a multiple of 64, so the 64 values written at v never run past the end.
    offset = (offset - 64) & 1023;
    double* v = m_history[channel] + offset;
    // Each row's sum is taken over k in order; the rows side by side, so that they fill the
    // vector lanes without reordering any sum.
    double sums[32] = {};
    for (int k = 0; k < 32; ++k) {
        const double s = subbands[k];
        if (s == 0.0)
            continue; // adds nothing (the subbands above the limit, the silent ones)
        const double* n = m_matrix[k];
        for (int row = 0; row < 32; ++row)
            sums[row] += n[row] * s;
    }
    // 32 sums fill all 64 places. Each of these rows also gives its negated mirror, row 3 for
    // example v[3] and v[29]; the next loop mirrors around 48 without a change of sign.
    for (int row = 0; row < 16; ++row) {
        v[row] = sums[row];
        v[32 - row] = -sums[row];
    }
    for (int row = 16; row < 32; ++row) {
        const int i = row + 17; // 33 .. 48
        v[i] = sums[row];
        v[96 - i] = sums[row];
    }
    v[16] = 0.0;
    double samples[32] = {};
    const double* history = m_history[channel];
    for (int i = 0; i < 16; ++i) {
        const double* window = kAudioSynthesisWindow + 32 * i;
        // The 16 slices start 0, 96, 128, 224 and so on up to 992 values after the newest block's
        // start: the first half of one block, then the second half of the next older one. Every
        // start is a multiple of 32, so a run of 32 never crosses the ring's end.
        const double* fifo = history + ((32 * i + ((i + 1) / 2) * 64 + offset) & 1023);
        for (int j = 0; j < 32; ++j)
            samples[j] += window[j] * fifo[j];
    }
    // A step of 2 leaves the other channel's places untouched.
    for (int j = 0; j < 32; ++j)
        out[j * step] = ToSample(samples[j]);
}
