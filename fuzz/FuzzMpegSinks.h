// Host sinks of the MPEG fuzz targets: an audio peer and a video peer that take what they are
// given and keep nothing, so that the sinks decode and convert as they do in a player.
#pragma once

#include "machine/sinks/Audio.h"
#include "machine/sinks/Video.h"

#include <cstdint>
#include <vector>

namespace fuzz {

class AudioPeer : public CAudio {
  public:
    void* GetBuffer(int bytes) override {
        m_buffer.assign(static_cast<size_t>(bytes), 0);
        return m_buffer.data();
    }
    void PutBuffer(void*, int bytes) override { delivered += bytes; }
    int64_t delivered = 0;

  private:
    std::vector<uint8_t> m_buffer;
};

class VideoPeer : public CVideo {
  public:
    void Close() override { m_buffer.clear(); }
    uint8_t* GetLine(int x, int y, int, int) override {
        if (m_width <= 0 || m_height <= 0 || x < 0 || y < 0 || x >= m_width || y >= m_height)
            return nullptr;
        if (m_buffer.empty()) {
            m_buffer.assign(static_cast<size_t>(m_width) * 3 * static_cast<size_t>(m_height), 0);
            m_bytesPerLine = m_width * 3;
        }
        return m_buffer.data() + static_cast<size_t>(y) * static_cast<size_t>(m_bytesPerLine) +
               3 * static_cast<size_t>(x);
    }
    void Present() override { ++presented; }
    int presented = 0;

  private:
    std::vector<uint8_t> m_buffer;
};

} // namespace fuzz
