#pragma once
// A host video sink that keeps the frame in host memory, in any pixel format, for tests and
// headless tools. Each present keeps the frame apart (the two buffers change places), so the last
// presented frame stays readable while the next one is drawn; an optional frame limit calls a
// hook when it is reached.

#include "machine/sinks/Video.h"

#include <cstdint>
#include <functional>
#include <vector>

class CMemoryVideo : public CVideo {
  public:
    CMemoryVideo();
    ~CMemoryVideo() override;

    void Close() override;
    uint8_t* GetLine(int x, int y, int count, int flags) override;
    void Unlock(uint8_t* line) override;
    void Present() override;

    // The pixel format applied whenever the frame buffer is created, in place of the one the
    // source set (null: keep the source's).
    void SetPreferredFormat(const CPixelFormat* format);
    // Called once when the number of presents reaches the limit (0: no limit).
    void SetFrameLimit(uint64_t frames, std::function<void()> reached);

    uint64_t GetPresentCount() const { return m_presents; }
    bool HasFrame() const { return !m_presented.empty(); }
    // The last presented frame, in the sink's pixel format, bytes per line apart.
    const std::vector<uint8_t>& GetPresentedFrame() const { return m_presented; }
    int GetPresentedWidth() const { return m_presentedWidth; }
    int GetPresentedHeight() const { return m_presentedHeight; }
    // The frame being drawn (after a present it holds an older frame until redrawn).
    const std::vector<uint8_t>& GetFrame() const { return m_frame; }
    // Colour 0xRRGGBB of a pixel of the presented frame (or of the frame being drawn), decoded
    // through the pixel format; 0 outside the frame.
    uint32_t GetPresentedPixel(int x, int y) const;
    uint32_t GetPixel(int x, int y) const;
    // The presented frame as 24-bit pixels, blue, green, red, top row first, width x 3 bytes a
    // row; empty when nothing was presented.
    std::vector<uint8_t> GetPresentedBgr24() const;

  private:
    bool Allocate();
    uint32_t DecodePixel(const std::vector<uint8_t>& frame, int width, int height, int pitch, int x,
                         int y) const;

    std::vector<uint8_t> m_frame;
    std::vector<uint8_t> m_presented;
    int m_frameWidth = 0; // size of the allocated frame
    int m_frameHeight = 0;
    int m_presentedWidth = 0;
    int m_presentedHeight = 0;
    int m_presentedPitch = 0;
    bool m_hasPreferred = false;
    CPixelFormat m_preferred;
    uint64_t m_presents = 0;
    uint64_t m_frameLimit = 0;
    std::function<void()> m_limitReached;
};
