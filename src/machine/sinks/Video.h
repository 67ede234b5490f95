#pragma once
// Host video sink: where the renderer, the MPEG decoder and the capture writers put their frames.
// The window, the writers and the external video port implement the four work operations; the
// frame size, pixel format and view flags are the state both sides share.

#include <cstdint>

#include "machine/sinks/PixelFormat.h"

class CVideo {
  public:
    // Format codes.
    static constexpr int kFormatNone = 0;
    static constexpr int kFormatBgr24 = 1; // the named pixel format "BGR24", 3 bytes a pixel

    // View flags: how the renderer composes lines for this sink.
    static constexpr uint32_t kViewPlaneAHidden = 0x01;
    static constexpr uint32_t kViewPlaneBHidden = 0x02;
    static constexpr uint32_t kViewDim = 0x04;
    static constexpr uint32_t kViewCcirLimit = 0x10;
    static constexpr uint32_t kViewOldCombiner = 0x20;
    static constexpr uint32_t kViewVerifyCombiners = 0x40;

    CVideo();
    CVideo(const CVideo&) = delete;
    CVideo& operator=(const CVideo&) = delete;

    virtual ~CVideo();
    // Releases the frame buffer; the next line request creates it again with the current size
    // and format.
    virtual void Close();
    // The pixel at column x of line y, or null when the sink takes no pixels now. The next line
    // starts at the result plus bytes per line. count and flags are not used by the sinks.
    virtual uint8_t* GetLine(int x, int y, int count, int flags);
    // Ends the writing of a line.
    virtual void Unlock(uint8_t* line);
    // The frame is complete.
    virtual void Present();

    // Closes first when either differs.
    void SetFrameSize(int width, int height);
    // Closes first when the code differs; code 1 takes "BGR24", any other the empty format.
    void SetPixelFormat(int code);
    // Closes and copies (normalised) when the format differs from the current one; null is none.
    void ChangePixelFormat(const CPixelFormat* format);
    int ComparePixelFormat(const CPixelFormat* format) const;

    int GetFormatCode() const { return m_formatCode; }
    const CPixelFormat& GetPixelFormat() const { return m_pixelFormat; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetFrameRate() const { return m_frameRate; }
    void SetFrameRate(int rate) { m_frameRate = rate; }
    int GetBytesPerLine() const { return m_bytesPerLine; }
    void SetBytesPerLine(int bytes) { m_bytesPerLine = bytes; }
    bool IsDrawingEnabled() const { return m_drawingEnabled; }
    void SetDrawingEnabled(bool on) { m_drawingEnabled = on; }
    uint32_t GetViewFlags() const { return m_viewFlags; }
    void SetViewFlags(uint32_t flags) { m_viewFlags = flags; }
    // Low 24 bits: the event flags of the producer of the last frame.
    uint32_t GetStatus() const { return m_status; }
    void SetStatus(uint32_t status) { m_status = status; }

  protected:
    int m_formatCode = kFormatNone;
    CPixelFormat m_pixelFormat; // the empty format (word 0) until one is set
    int m_frameRate = 0;        // frames a second announced by the source
    int m_width = -1;
    int m_height = -1;
    int m_bytesPerLine = 0; // set by the sink with its buffer; negative when stored bottom-up
    bool m_drawingEnabled = true;
    uint32_t m_viewFlags = 0;
    uint32_t m_status = 0;
};
