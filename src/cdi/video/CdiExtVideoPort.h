#pragma once
// The renderer's external video input ("CD-i External Video"): an MPEG decoder draws its pictures
// into this sink, which keeps them in the renderer's external video buffer (24-bit, blue, green,
// red) for the combiners to blend in where both planes are transparent.

#include "machine/ports/ExtVideoPort.h"

#include <cstdint>

class CCdiVideo;

class CCdiExtVideoPort : public CExtVideoPort {
  public:
    explicit CCdiExtVideoPort(CCdiVideo& video) : m_video(video) {}

    // Frees the renderer's external buffer; the next line request allocates it again.
    void Close() override;
    // Allocates the buffer at the first request (width x 3 x height bytes, zero-filled, at most
    // 1024 x 1024 pixels) and clips the renderer's window to it; returns pixel (x, y) while the
    // renderer has an enabled host, else null.
    uint8_t* GetLine(int x, int y, int count, int flags) override;
    void Unlock(uint8_t* line) override;
    // Hands the producer's view flags to the renderer.
    void Present() override;

  private:
    CCdiVideo& m_video;
};
