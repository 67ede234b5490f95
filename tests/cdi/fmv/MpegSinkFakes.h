// A stream sink that keeps what the system stream front end gives it, for the front end and
// FMV device tests.
#pragma once

#include "cdi/fmv/Mpeg.h"
#include "machine/sinks/Video.h"

#include <cstdint>
#include <vector>

class RecordingMpeg : public CMpeg {
  public:
    explicit RecordingMpeg(int type = kTypeVideo, int rate = 0, int samplesPerUnit = 1) {
        m_streamType = type;
        m_rate = rate;
        m_samplesPerUnit = samplesPerUnit;
    }
    void Clear() override { ++clears; }
    void Write(const uint8_t* bytes, int count) override {
        bytes_.insert(bytes_.end(), bytes, bytes + count);
        writes.push_back(count);
    }
    uint32_t Decode(int units) override {
        decodes.push_back(units);
        return decodeResult;
    }
    uint32_t Present() override {
        ++presents;
        return presentResult;
    }
    CVideo* GetVideoOutput() const override { return output; }

    void SetRate(int rate, int samplesPerUnit) {
        m_rate = rate;
        m_samplesPerUnit = samplesPerUnit;
    }

    int clears = 0;
    std::vector<uint8_t> bytes_;
    std::vector<int> writes;
    std::vector<int> decodes;
    int presents = 0;
    uint32_t decodeResult = 0;
    uint32_t presentResult = 0;
    CVideo* output = nullptr;
};

// Writes MPEG-1 system stream units: packs, packets with time stamps, the end code.
class SystemStreamWriter {
  public:
    // A 5-byte time field of the given 4-bit prefix and 33-bit stamp.
    static void PutTime(std::vector<uint8_t>& out, int prefix, uint64_t stamp) {
        out.push_back(static_cast<uint8_t>(prefix << 4 | ((stamp >> 29) & 0x0E) | 1));
        out.push_back(static_cast<uint8_t>(stamp >> 22));
        out.push_back(static_cast<uint8_t>(((stamp >> 14) & 0xFE) | 1));
        out.push_back(static_cast<uint8_t>(stamp >> 7));
        out.push_back(static_cast<uint8_t>(((stamp << 1) & 0xFE) | 1));
    }
    void Pack(uint64_t scr, uint32_t muxRate) {
        Code(0xBA);
        PutTime(m_bytes, 0x2, scr);
        m_bytes.push_back(static_cast<uint8_t>(0x80 | ((muxRate >> 15) & 0x7F)));
        m_bytes.push_back(static_cast<uint8_t>(muxRate >> 7));
        m_bytes.push_back(static_cast<uint8_t>(((muxRate << 1) & 0xFE) | 1));
    }
    // A packet with the header bytes given (stuffing, buffer size, time stamps) and payload.
    void Packet(uint8_t id, const std::vector<uint8_t>& header,
                const std::vector<uint8_t>& payload) {
        Code(id);
        const size_t length = header.size() + payload.size();
        m_bytes.push_back(static_cast<uint8_t>(length >> 8));
        m_bytes.push_back(static_cast<uint8_t>(length));
        m_bytes.insert(m_bytes.end(), header.begin(), header.end());
        m_bytes.insert(m_bytes.end(), payload.begin(), payload.end());
    }
    // The usual header: buffer size, then a PTS, or a PTS and a DTS, or no time stamp (0x0F).
    static std::vector<uint8_t> Header(int64_t pts = -1, int64_t dts = -1) {
        std::vector<uint8_t> header = {0x40 | 0x20, 0x2E}; // buffer scale 1, size 46
        if (pts >= 0 && dts >= 0) {
            PutTime(header, 0x3, static_cast<uint64_t>(pts));
            PutTime(header, 0x1, static_cast<uint64_t>(dts));
        } else if (pts >= 0) {
            PutTime(header, 0x2, static_cast<uint64_t>(pts));
        } else {
            header.push_back(0x0F);
        }
        return header;
    }
    void End() { Code(0xB9); }
    void Raw(const std::vector<uint8_t>& bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    // The stream as big-endian words (odd length padded with a zero byte).
    std::vector<uint16_t> Words() const {
        std::vector<uint16_t> words((m_bytes.size() + 1) / 2);
        for (size_t i = 0; i < m_bytes.size(); ++i)
            words[i / 2] = static_cast<uint16_t>(words[i / 2] | m_bytes[i] << (i % 2 ? 0 : 8));
        return words;
    }

  private:
    void Code(uint8_t code) {
        m_bytes.push_back(0);
        m_bytes.push_back(0);
        m_bytes.push_back(1);
        m_bytes.push_back(code);
    }
    std::vector<uint8_t> m_bytes;
};
