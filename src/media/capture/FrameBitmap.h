#pragma once
// A captured 24-bit frame as the Bitmap that the AVI and PNG writers store: a wrapper around
// the frame's own pixels where that is possible, else a copy, scaled down when asked. The
// bitmap is kept between frames and made again only when the frame changes.

#include <cstdint>
#include <vector>

struct Bitmap;

class CFrameBitmap {
  public:
    CFrameBitmap() = default;
    CFrameBitmap(const CFrameBitmap&) = delete;
    CFrameBitmap& operator=(const CFrameBitmap&) = delete;
    ~CFrameBitmap();

    // The frame (pixels the top row, row r at pixels + r x stride) scaled down by scale: a
    // (width / scale) x (height / scale) bitmap whose last row and column take the frame's
    // last row and column. Null without memory.
    const Bitmap* Take(const uint8_t* pixels, int width, int height, int stride, int scale);
    void Release();

  private:
    Bitmap* m_bitmap = nullptr;
    const uint8_t* m_wrapped = nullptr; // the pixels a wrapping bitmap wraps
    std::vector<uint8_t> m_packed;      // rows one pixel count apart, for odd strides
};
