#include "media/capture/FrameBitmap.h"

#include "media/image/Bitmap.h"

#include <cstring>
#include <new>

CFrameBitmap::~CFrameBitmap() { Release(); }

void CFrameBitmap::Release() {
    FreeBitmap(m_bitmap);
    m_bitmap = nullptr;
    m_wrapped = nullptr;
    std::vector<uint8_t>().swap(m_packed);
}

const Bitmap* CFrameBitmap::Take(const uint8_t* pixels, int width, int height, int stride,
                                 int scale) {
    if (pixels == nullptr || width <= 0 || height <= 0)
        return nullptr;
    if (scale <= 1) {
        // A bitmap's pitch counts pixels: a stride of no whole pixel count (a window whose rows
        // are padded to 4 bytes) is copied into rows of width pixels.
        const uint8_t* source = pixels;
        int pitch = stride / 3;
        if (stride % 3 != 0) {
            const size_t rowBytes = 3 * static_cast<size_t>(width);
            try {
                m_packed.resize(rowBytes * static_cast<size_t>(height));
            } catch (const std::bad_alloc&) {
                Release();
                return nullptr;
            }
            for (int r = 0; r < height; ++r)
                std::memcpy(m_packed.data() + r * rowBytes,
                            pixels + static_cast<std::ptrdiff_t>(r) * stride, rowBytes);
            source = m_packed.data();
            pitch = width;
        }
        if (m_bitmap == nullptr || m_bitmap->block != nullptr || m_wrapped != source ||
            m_bitmap->width != width || m_bitmap->height != height || m_bitmap->pitch != pitch) {
            FreeBitmap(m_bitmap);
            m_bitmap = WrapBitmap(const_cast<uint8_t*>(source), width, height, pitch,
                                  BitmapFormat::kBgr24);
            m_wrapped = m_bitmap != nullptr ? source : nullptr;
        }
        return m_bitmap;
    }
    const int bw = width / scale;
    const int bh = height / scale;
    if (bw <= 0 || bh <= 0)
        return nullptr;
    if (m_bitmap == nullptr || m_bitmap->block == nullptr || m_bitmap->width != bw ||
        m_bitmap->height != bh) {
        FreeBitmap(m_bitmap);
        m_bitmap = CreateBitmap(bw, bh, BitmapFormat::kBgr24);
        m_wrapped = nullptr;
        if (m_bitmap == nullptr)
            return nullptr;
    }
    // Rows are sampled up from the bottom of the picture: bitmap row bh - 1 - i shows picture
    // row height - 1 - i x scale, and bitmap row 0 the picture's top row.
    for (int i = 0; i < bh; ++i) {
        const int sourceRow = i == bh - 1 ? height - 1 : i * scale;
        const uint8_t* in = pixels + static_cast<std::ptrdiff_t>(height - 1 - sourceRow) * stride;
        uint8_t* out = BitmapRow(m_bitmap, bh - 1 - i);
        for (int j = 0; j < bw; ++j) {
            const int column = j == bw - 1 ? width - 1 : j * scale;
            std::memcpy(out + 3 * j, in + 3 * column, 3);
        }
    }
    return m_bitmap;
}
