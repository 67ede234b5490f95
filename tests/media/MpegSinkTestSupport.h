// Host sinks that stand in for the renderer's external video input and the CD-i audio
// decoder's external input in the MPEG sink tests: they keep what they are given.
#pragma once

#include "machine/sinks/Audio.h"
#include "machine/sinks/Video.h"

#include <cstdint>
#include <vector>

// Record what a sink hands over so that a test can inspect it afterwards. Each fake lends the sink
// a buffer of its own, then stores a copy with the current status on PutBuffer or Present, so
// later output cannot change earlier records.
class FakeAudio : public CAudio {
  public:
    struct Delivery {
        std::vector<uint8_t> bytes;
        uint32_t status;
    };
    void* GetBuffer(int bytes) override {
        ++requests;
        if (refuse)
            return nullptr;
        // The non-zero fill lets a test tell silence that was written from a buffer left
        // untouched.
        m_buffer.assign(static_cast<size_t>(bytes), 0xA5);
        return m_buffer.data();
    }
    void PutBuffer(void* buffer, int bytes) override {
        const auto* data = static_cast<const uint8_t*>(buffer);
        // A null buffer is recorded as an empty delivery, not skipped.
        deliveries.push_back(
            {std::vector<uint8_t>(data, data + (data != nullptr ? bytes : 0)), m_status});
    }
    bool refuse = false;
    int requests = 0;
    std::vector<Delivery> deliveries;

  private:
    std::vector<uint8_t> m_buffer;
};

class FakeVideo : public CVideo {
  public:
    struct Frame {
        int width;
        int height;
        int rate;
        uint32_t status;
        std::vector<uint8_t> bgr;
    };
    void Close() override {
        ++closes;
        m_buffer.clear();
    }
    uint8_t* GetLine(int x, int y, int, int) override {
        // Allocated at the first line request, and again after Close, from the width and height
        // set by then.
        if (m_buffer.empty()) {
            m_buffer.assign(static_cast<size_t>(m_width) * 3 * m_height, 0);
            m_bytesPerLine = m_width * 3;
        }
        return m_buffer.data() + static_cast<size_t>(y) * m_bytesPerLine + 3 * x;
    }
    void Present() override {
        frames.push_back({m_width, m_height, m_frameRate, m_status, m_buffer});
    }
    int closes = 0;
    std::vector<Frame> frames;

  private:
    std::vector<uint8_t> m_buffer;
};
