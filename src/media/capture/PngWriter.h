#pragma once
// PNG picture capture: every due frame as a 24-bit PNG file, named from the writer's pattern
// (so "$seq$" gives one numbered file per frame). Snapshots use one for a single frame.

#include "media/capture/FrameBitmap.h"
#include "media/capture/VideoWriter.h"

class CPngWriter : public CVideoWriter {
  public:
    CPngWriter();
    ~CPngWriter() override;

    // Releases the frame bitmap; the frame counter stays.
    void Close() override;
    void WriteFrame(const uint8_t* pixels) override;

    // The path of the last file written, empty before the first.
    const CStr& GetLastPath() const { return m_lastPath; }

  private:
    CFrameBitmap m_bitmap;
    CStr m_lastPath;
};
