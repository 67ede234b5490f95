#pragma once
// Capture tap: records, per field, the bytes each plane's decoder consumed on every active line
// and the display control words each plane executed, so that a writer can store the picture as
// the player's own data rather than as pixels. The CD-i IFF writer reads the arrays.

#include "cdi/video/CdiVideoMonitor.h"

#include <cstdint>
#include <vector>

class CCdiAudio;
class CCdiVideo;

class CCdiCapture : public CCdiAudioMonitor, public CCdiVideoMonitor {
  public:
    // Capture kinds.
    static constexpr uint32_t kSound = 0x01;
    static constexpr uint32_t kPlaneData = 0x02;
    static constexpr uint32_t kDisplayControl = 0x04;
    static constexpr uint32_t kAllKinds = 0x1F;

    CCdiCapture();
    ~CCdiCapture() override;

    void EnableCapture(uint32_t kinds);
    void DisableCapture(uint32_t kinds);
    uint32_t GetEnabled() const { return m_enabled; }
    void SetAudioPort(CCdiAudio* audio) { m_audio = audio; }
    // The caller also makes this capture the renderer's monitor.
    void SetVideoPort(CCdiVideo* video) { m_video = video; }

    void AudioData() override;
    void FrameStart() override;
    void Line() override;
    void FrameEnd() override;

    // The frame record.
    int GetWidth() const { return m_width; }
    int GetLines() const { return m_lines; }
    int GetLineCount() const { return m_lineCounter; }
    // Plane 1 (A) or 2 (B). Line k's bytes are [offset[k], offset[k+1]) of the plane data.
    const std::vector<uint32_t>& GetLineOffsets(int plane) const {
        return m_planes[Index(plane)].offsets;
    }
    const std::vector<uint8_t>& GetPlaneData(int plane) const {
        return m_planes[Index(plane)].data;
    }
    // Segment 0 is the field program; segment k + 1 starts with line k's DCA program.
    const std::vector<uint32_t>& GetControlOffsets(int plane) const {
        return m_planes[Index(plane)].controlOffsets;
    }
    const std::vector<uint32_t>& GetControlWords(int plane) const {
        return m_planes[Index(plane)].words;
    }
    // Set when a buffer reached its cap in the last field and data was dropped.
    bool HasOverflowed(int plane) const { return m_planes[Index(plane)].overflow; }

  private:
    struct PlaneCapture {
        std::vector<uint32_t> offsets;        // active lines + 1
        std::vector<uint8_t> data;            // plane bytes, grows up to its cap
        std::vector<uint32_t> controlOffsets; // active lines + 2
        std::vector<uint32_t> words;          // display control words, grows up to its cap
        uint32_t dataCap = 0;
        uint32_t wordCap = 0;
        bool overflow = false;
    };
    static int Index(int plane) { return plane == 1 || plane == 2 ? plane : 0; }
    // Points the renderer's capture pointer into the word buffer after `used` words, growing
    // the buffer first when less than `room` words are left.
    void PointCapture(int plane, uint32_t used, uint32_t room);

    uint32_t m_enabled = 0;
    CCdiAudio* m_audio = nullptr; // not owned
    CCdiVideo* m_video = nullptr; // not owned
    int m_width = 0;
    int m_lines = 0;
    int m_lineCounter = 0;
    PlaneCapture m_planes[3];
};
