#pragma once
// Picture capture sink with frame pacing: takes whole frames (PutFrame, from the window's video
// output) or draws them line by line like any video sink, keeps the frames due at its write
// rate and hands them to the writer's WriteFrame. Frames are 24-bit, blue, green, red.

#include "foundation/Str.h"
#include "machine/sinks/Video.h"
#include "media/capture/FileWriter.h"

#include <cstdint>
#include <vector>

class CVideoWriter : public CVideo, public virtual CFileWriter {
  public:
    static constexpr int kMaxScale = 8;
    // Frames a second assumed for a source that gives no rate.
    static constexpr int kDefaultFrameRate = 25;

    CVideoWriter();
    ~CVideoWriter() override;

    // Frame counter to 0, frame buffer released.
    void Close() override;
    // Pixel x of row y of the writer's own bottom-up frame buffer, or null.
    uint8_t* GetLine(int x, int y, int count, int flags) override;
    // Writes the drawn frame when due and counts it.
    void Present() override;
    // Stores one frame; pixels is the top row, the frame's size and stride are the writer's.
    // Nothing here.
    virtual void WriteFrame(const uint8_t* pixels);

    // Frames a second to keep; 0 keeps every frame, a negative rate counts as 0.
    void SetWriteRate(int framesPerSecond);
    // Frames are written scaled down by this factor, 1 to 8 (others are brought into that
    // range with a warning); a change finishes the file first.
    void SetWriteScale(int factor);
    void SetWriteView(const CStr& view) { m_view = view; }
    int GetWriteRate() const { return m_writeRate; }
    int GetWriteScale() const { return m_scale; }
    const CStr& GetWriteView() const { return m_view; }
    int GetFrameCounter() const { return m_frameCounter; }

    // Source frames from one kept frame to the next: the source rate over the write rate, at
    // least 1 (a write rate above the source rate keeps every frame).
    int GetFrameStep() const;
    bool IsFrameDue() const;
    // The source rate, or the default when the source gave none.
    int GetSourceRate() const;
    // The scale that applies to the current frame size: never more than the width or height.
    int GetEffectiveScale() const;

    // Takes one whole frame; row r starts at pixels + r x stride. A change of format, rate,
    // size or stride finishes the file first.
    void PutFrame(int formatCode, int frameRate, int width, int height, int stride,
                  const uint8_t* pixels);
    void InvokeClose() { Close(); }

  protected:
    // Counts the frame as offered.
    void CountFrame() { ++m_frameCounter; }
    // The frame counter back to 0 (a new file starts its pacing).
    void ResetFrameCounter() { m_frameCounter = 0; }
    void ReleaseFrameBuffer();

  private:
    int m_writeRate = 0; // frames a second to keep; 0 keeps every frame
    int m_scale = 1;
    CStr m_view;
    int m_frameCounter = 0; // frames offered since the last reset
    std::vector<uint8_t> m_frameBuffer;
    int m_bufferWidth = 0; // size the frame buffer was made for
    int m_bufferHeight = 0;
    int m_bufferRowBytes = 0;
};
