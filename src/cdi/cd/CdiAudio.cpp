#include "cdi/cd/CdiAudio.h"

#include "cdi/cd/CdiExtAudioPort.h"
#include "foundation/Trace.h"
#include "machine/sinks/Audio.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

namespace {

// Sound groups: 16 parameter bytes, then 28 data words of 4 bytes; 18 groups per sector.
constexpr int kGroupBytes = 128;
constexpr int kGroupData = 16;
constexpr int kUnitSamples = 28;
// A chunk of CD-DA samples: 28 stereo frames of two little-endian 16-bit words.
constexpr int kChunkBytes = 112;

// Predictor coefficients by filter, in 1/256 units.
constexpr int32_t kK0[4] = {0, 240, 460, 392};
constexpr int32_t kK1[4] = {0, 0, -208, -220};

bool IsMono(uint8_t coding) { return (coding & 0x03) == 0; }

// Samples one sound group adds to each channel it feeds; 0 for a coding that decodes nothing.
int GroupSamples(uint8_t coding) {
    switch (coding & 0x33) {
    case 0x00:
        return 8 * kUnitSamples;
    case 0x01:
    case 0x10:
        return 4 * kUnitSamples;
    case 0x11:
        return 2 * kUnitSamples;
    default:
        return 0;
    }
}

// The external input's scratch buffer, shared by every decoder and kept at its largest size.
std::vector<uint8_t>& ExternalScratch() {
    static std::vector<uint8_t> scratch;
    return scratch;
}

// The mix (a * gainA + b * gainB) / norm, truncated toward zero, with the division done by the
// norm's multiplier. A sum is below 2^24 in magnitude and a norm between 128 and 256, so
// floor(|sum| * (floor(2^32 / norm) + 1) / 2^32) is exactly floor(|sum| / norm): the product
// overshoots |sum| / norm by less than 2^-8, while a quotient that is not whole falls short of
// the next integer by at least 1 / norm.
int16_t Mix(int32_t a, int32_t gainA, int32_t b, int32_t gainB, uint64_t divider) {
    const int32_t sum = a * gainA + b * gainB;
    const uint64_t magnitude = static_cast<uint64_t>(sum < 0 ? -int64_t{sum} : int64_t{sum});
    const auto quotient = static_cast<int32_t>(magnitude * divider >> 32);
    return static_cast<int16_t>(sum < 0 ? -quotient : quotient);
}

uint64_t DividerOf(int32_t norm) { return (uint64_t{1} << 32) / static_cast<uint64_t>(norm) + 1; }

} // namespace

int GetCodingSampleRate(uint8_t coding) {
    static const int kRates[4] = {37800, 18900, 0, 44100};
    return kRates[coding >> 2 & 3];
}

int GetCodingBitsPerSample(uint8_t coding) {
    static const int kBits[4] = {4, 8, 16, 0};
    return kBits[coding >> 4 & 3];
}

int GetCodingChannels(uint8_t coding) {
    static const int kChannels[4] = {1, 2, 0, 0};
    return kChannels[coding & 3];
}

CCdiAudio::CCdiAudio() : m_externalPort(std::make_unique<CCdiExtAudioPort>(this)) {}

CCdiAudio::~CCdiAudio() {
    if (m_externalPort)
        m_externalPort->SetDecoder(nullptr);
}

void CCdiAudio::ConnectionChanged() {
    CAudio* sink = GetAudio();
    if (sink != nullptr && sink->GetFormatCode() == CAudio::kFormatNone)
        sink->SetFormat(CAudio::kFormatPcm);
}

void CCdiAudio::SetAttenuation(uint32_t value) {
    if (value == m_attenuation)
        return;
    m_attenuation = value;
    auto gain = [](uint32_t step) { return static_cast<int16_t>(step > 0x80 ? 0 : 128 - step); };
    m_leftFromLeft = gain(value >> 24 & 0xFF);
    m_rightFromLeft = gain(value >> 16 & 0xFF);
    m_rightFromRight = gain(value >> 8 & 0xFF);
    m_leftFromRight = gain(value & 0xFF);
    m_leftNorm = static_cast<int16_t>(std::max(128, m_leftFromLeft + m_leftFromRight));
    m_rightNorm = static_cast<int16_t>(std::max(128, m_rightFromLeft + m_rightFromRight));
    m_leftDivider = DividerOf(m_leftNorm);
    m_rightDivider = DividerOf(m_rightNorm);
}

int CCdiAudio::AudioSectorInterval(uint8_t coding) {
    static const int kBitsFactor[4] = {4, 2, 2, 0};
    const int b = kBitsFactor[coding >> 4 & 3];
    const int rate = coding >> 2 & 3;
    const int c = rate == 0 || rate == 3 ? b : rate == 1 ? 2 * b : 0;
    switch (coding & 3) {
    case 0:
        return 2 * c;
    case 1:
        return c;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Decoding

void CCdiAudio::PlayAudioSector(uint8_t coding, const uint8_t* data, int size) {
    if (IsTraceCategoryOn(kTraceAud)) {
        static const char* const kChannelNames[4] = {"MONO", "STEREO", "RSVD", "MPEG"};
        static const char* const kRateNames[4] = {"37.8", "18.9", "RSVD", "44.1"};
        static const char* const kBitsNames[4] = {"4", "8", "16", "MPEG"};
        const char* level = "UNKNOWN";
        if ((coding & 0x3C) == 0x10)
            level = "A";
        else if ((coding & 0x3C) == 0x00)
            level = "B";
        else if ((coding & 0x3C) == 0x04)
            level = "C";
        else if ((coding & 0x7F) == 0x7F)
            level = "MPEG";
        else if (coding == kCddaCoding)
            level = "CDDA";
        TraceAudio("AUDIO $%02X [$%04X] %s %s %s(%s%s %s)", coding, size & 0xFFFF, level,
                   kChannelNames[coding & 3], (coding & 0x40) != 0 ? "EMPH " : "",
                   (coding & 0x80) != 0 ? "RSVD " : "", kRateNames[coding >> 2 & 3],
                   kBitsNames[coding >> 4 & 3]);
    }
    CAudio* sink = GetAudio();
    if (sink == nullptr || !sink->IsEnabled())
        return;
    if (m_playing == 0)
        SetPlaying(true);
    if (data == nullptr || size < 0)
        size = 0;
    int groupSize = 6;
    if ((coding & 0x33) == 0x21) {
        // 16-bit stereo: left from the even sample words of a chunk, right from the odd ones.
        groupSize = 7;
        for (int at = 0; at + kChunkBytes <= size; at += kChunkBytes) {
            if (m_left.count + kUnitSamples > kChannelSamples ||
                m_right.count + kUnitSamples > kChannelSamples)
                FlushAudio(coding);
            const uint8_t* chunk = data + at;
            for (int i = 0; i < kUnitSamples; ++i) {
                const uint8_t* frame = chunk + 4 * i;
                m_left.samples[m_left.count + i] = static_cast<int16_t>(frame[0] | frame[1] << 8);
                m_right.samples[m_right.count + i] = static_cast<int16_t>(frame[2] | frame[3] << 8);
            }
            m_left.count += kUnitSamples;
            m_right.count += kUnitSamples;
        }
    } else {
        // A sector larger than the buffers is played in parts: the buffered samples are written
        // out before a group that would not fit.
        const int added = GroupSamples(coding);
        for (int at = 0; at + kGroupBytes <= size; at += kGroupBytes) {
            if (m_left.count + added > kChannelSamples || m_right.count + added > kChannelSamples)
                FlushAudio(coding);
            DecodeSoundGroup(coding, data + at);
        }
    }
    if (m_left.count % groupSize == 0)
        FlushAudio(coding);
}

void CCdiAudio::DecodeSoundGroup(uint8_t coding, const uint8_t* group) {
    const uint8_t* words = group + kGroupData;
    switch (coding & 0x33) {
    case 0x00: // four-bit mono: every unit in order
        for (int unit = 0; unit < 8; ++unit)
            DecodeUnit(m_left, group[unit < 4 ? unit : unit + 4], words, unit, false);
        break;
    case 0x01: // four-bit stereo: even units left, odd units right
        for (int unit = 0; unit < 8; ++unit)
            DecodeUnit((unit & 1) == 0 ? m_left : m_right, group[unit < 4 ? unit : unit + 4], words,
                       unit, false);
        break;
    case 0x10: // eight-bit mono
        for (int unit = 0; unit < 4; ++unit)
            DecodeUnit(m_left, group[unit], words, unit, true);
        break;
    case 0x11: // eight-bit stereo: units 0 and 2 left, 1 and 3 right
        for (int unit = 0; unit < 4; ++unit)
            DecodeUnit((unit & 1) == 0 ? m_left : m_right, group[unit], words, unit, true);
        break;
    default:
        TraceAudio("BAD AUDIO CODING $%02x", coding);
        break;
    }
}

namespace {

// One unit's 28 samples: d is the nibble (sign-extended) or the byte of each data word, the
// prediction p = (K0 * s1 + K1 * s2 + 128) / 256 truncates toward zero, and the sample is
// d shifted left by the unit's shift plus p, clamped to 16 bits.
template <bool kEightBit>
void DecodeSamples(const uint8_t* in, int nibbleShift, int shift, int32_t k0, int32_t k1,
                   int32_t& s1, int32_t& s2, int16_t* out) {
    for (int i = 0; i < kUnitSamples; ++i, in += 4) {
        int32_t d;
        if constexpr (kEightBit)
            d = static_cast<int8_t>(*in);
        else // the nibble moved to the top of a byte, then shifted down with its sign
            d = static_cast<int8_t>(static_cast<uint8_t>(*in << (4 - nibbleShift))) >> 4;
        // Branch-free: the sign decides the rounding and the clamp, and audio signs do not
        // predict. A negative sum gets 255 added before the shift, which truncates it toward
        // zero.
        const int32_t sum = k0 * s1 + k1 * s2 + 128;
        const auto bias = static_cast<int32_t>(static_cast<uint32_t>(sum >> 31) >> 24);
        const int32_t p = (sum + bias) >> 8;
        const int32_t x = std::min(std::max(d * (1 << shift) + p, -32768), 32767);
        out[i] = static_cast<int16_t>(x);
        s2 = s1;
        s1 = x;
    }
}

} // namespace

void CCdiAudio::DecodeUnit(Channel& channel, uint8_t parameter, const uint8_t* words, int unit,
                           bool eightBit) {
    if (channel.count + kUnitSamples > kChannelSamples)
        return;
    const int filter = parameter >> 4 & 3;
    const int range = parameter & 0x0F;
    // Ranges above 12 (four-bit) or 8 (eight-bit) do not occur on discs; they shift by nothing.
    const int shift = std::max(0, (eightBit ? 8 : 12) - range);
    int32_t s1 = channel.last;
    int32_t s2 = channel.before;
    int16_t* out = channel.samples + channel.count;
    if (eightBit)
        DecodeSamples<true>(words + unit, 0, shift, kK0[filter], kK1[filter], s1, s2, out);
    else
        DecodeSamples<false>(words + unit / 2, (unit & 1) != 0 ? 4 : 0, shift, kK0[filter],
                             kK1[filter], s1, s2, out);
    channel.count += kUnitSamples;
    channel.last = static_cast<int16_t>(s1);
    channel.before = static_cast<int16_t>(s2);
}

// ---------------------------------------------------------------------------------------------
// Output

void CCdiAudio::FlushAudio(uint8_t coding) {
    const int count = m_left.count;
    if (count < 1)
        return;
    CAudio* sink = GetAudio();
    if (sink == nullptr || sink->GetBitsPerSample() != 16 || sink->GetChannels() != 2) {
        DropSamples();
        return;
    }
    const int sinkRate = sink->GetSampleRate();
    const int rate = GetCodingSampleRate(coding);
    // In frames: inputs taken per group and frames written per group.
    int groupIn = 1;
    int groupOut = 1;
    if (rate != sinkRate) {
        if (sinkRate != 44100) {
            TraceAudio("BAD AUDIO RATE %d", sinkRate);
            DropSamples();
            return;
        }
        if (rate == 37800) {
            groupIn = 6;
            groupOut = 7;
        } else if (rate == 18900) {
            groupIn = 3;
            groupOut = 7;
        } else {
            TraceAudio("BAD AUDIO CODING $%02x", coding);
            DropSamples();
            return;
        }
    }
    const int groups = count / groupIn;
    const int bytes = groups * groupOut * 4;
    if (bytes == 0) {
        DropSamples();
        return;
    }
    auto* buffer = static_cast<uint8_t*>(sink->GetBuffer(bytes));
    if (buffer == nullptr) {
        DropSamples();
        return;
    }
    const int low = coding & 0x0F;
    if (groupIn != 1 && low != 0 && low != 1 && low != 4 && low != 5) {
        TraceAudio("BAD AUDIO CODING $%02x", coding);
        sink->PutBuffer(buffer, 0);
        DropSamples();
        return;
    }
    // Mono codings feed both inputs of the mix from the left buffer.
    const int16_t* left = m_left.samples;
    const int16_t* right = IsMono(coding) ? m_left.samples : m_right.samples;
    const int frames = groups * groupIn;
    int16_t(*mixed)[2] = m_mixed;
    if (m_attenuation == kDefaultAttenuation) {
        for (int i = 0; i < frames; ++i) {
            mixed[i][0] = left[i];
            mixed[i][1] = right[i];
        }
    } else {
        for (int i = 0; i < frames; ++i) {
            const int32_t l = left[i];
            const int32_t r = right[i];
            mixed[i][0] = Mix(l, m_leftFromLeft, r, m_leftFromRight, m_leftDivider);
            mixed[i][1] = Mix(r, m_rightFromRight, l, m_rightFromLeft, m_rightDivider);
        }
    }
    uint8_t* out = buffer;
    auto put = [&out](const int16_t* frame) {
        std::memcpy(out, frame, 4);
        out += 4;
    };
    if (groupIn == 1) {
        std::memcpy(out, mixed, static_cast<size_t>(frames) * 4);
        out += static_cast<size_t>(frames) * 4;
    } else if (groupIn == 6) {
        // Six frames at 37800 Hz make seven at 44100 Hz: the last one is repeated.
        for (int g = 0; g < groups; ++g) {
            const int16_t(*in)[2] = mixed + g * 6;
            std::memcpy(out, in, 24);
            out += 24;
            put(in[5]);
        }
    } else {
        // Three frames at 18900 Hz make seven at 44100 Hz, as 0 0 1 1 2 2 2.
        for (int g = 0; g < groups; ++g) {
            const int16_t(*in)[2] = mixed + g * 3;
            put(in[0]);
            put(in[0]);
            put(in[1]);
            put(in[1]);
            put(in[2]);
            put(in[2]);
            put(in[2]);
        }
    }
    sink->PutBuffer(buffer, static_cast<int>(out - buffer));
    DropSamples();
}

// ---------------------------------------------------------------------------------------------
// External input

void* CCdiAudio::GetExternalBuffer(int bytes) {
    if (m_playing != 0) {
        std::vector<uint8_t>& scratch = ExternalScratch();
        const size_t wanted = bytes > 0 ? static_cast<size_t>(bytes) : 1;
        if (scratch.size() < wanted)
            scratch.resize(wanted);
        return scratch.data();
    }
    CAudio* sink = GetAudio();
    return sink != nullptr ? sink->GetBuffer(bytes) : nullptr;
}

void CCdiAudio::PutExternalBuffer(void* buffer, int bytes) {
    if (m_playing != 0)
        return;
    CAudio* sink = GetAudio();
    if (sink != nullptr)
        sink->PutBuffer(buffer, bytes);
}
