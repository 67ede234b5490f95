#pragma once
// Bitmaps and palettes: the picture record through which the capture writers hand frames to the
// AVI and PNG writers, either wrapping pixels that belong to someone else or owning its own.

#include <cstdint>

// Pixel format codes.
namespace BitmapFormat {
constexpr int kIndex8 = 1;
constexpr int kIndex16 = 2;
constexpr int kIndex32 = 3;
constexpr int kValue64 = 4;
constexpr int kRgb15 = 5;  // red in bits 10-14, green 5-9, blue 0-4
constexpr int kBgr24 = 6;  // bytes blue, green, red
constexpr int kXrgb32 = 7; // 0xXXRRGGBB
constexpr int kArgb32 = 8; // 0xAARRGGBB
constexpr int kYuv422 = 9;
} // namespace BitmapFormat

// A shared colour table with a reference count.
struct Palette {
    int references = 1;
    int count = 0;
    uint32_t* colors = nullptr; // 0xRRGGBB, owned
};

struct Bitmap {
    void* block = nullptr;  // owned pixel allocation; null for a wrapper
    void* pixels = nullptr; // first pixel of row 0, the top row
    int pitch = 0;          // pixels from one row to the next; may be negative
    int width = 0;
    int height = 0;
    int format = 0;
    int bitsPerPixel = 0;
    Palette* palette = nullptr; // one reference held, may be null
    int clipLeft = 0;
    int clipRight = 0;
    int clipTop = 0;
    int clipBottom = 0;
};

// Bits of a format code, 0 for an unknown one.
int BitmapBitsPerPixel(int format);
// The start of row r.
uint8_t* BitmapRow(const Bitmap* bitmap, int row);

// A zeroed bitmap that owns its pixels, the pitch rounded up to 8 pixels; null for an unknown
// format, a negative size or no memory.
Bitmap* CreateBitmap(int width, int height, int format);
// A bitmap over the caller's pixels; null for an unknown format or a negative size.
Bitmap* WrapBitmap(void* pixels, int width, int height, int pitch, int format);
// Releases the palette reference, the owned pixels and the record (null does nothing).
void FreeBitmap(Bitmap* bitmap);

// A palette of `count` black entries with one reference; null without memory.
Palette* CreatePalette(int count);
void PaletteAddRef(Palette* palette);
// Dropping the last reference frees the palette.
void PaletteRelease(Palette* palette);
