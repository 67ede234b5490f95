/*
 * Creates and frees bitmap records and reference-counted palettes, and finds rows inside the
 * pixels. CreateBitmap and WrapBitmap both build their record through NewBitmap and differ in who
 * owns the pixels: only the first sets block, which is what FreeBitmap frees. Pitch counts pixels,
 * not bytes, so each byte offset is scaled by the bytes of a pixel.
 */
#include "media/image/Bitmap.h"

#include <cstddef>
#include <cstdlib>
#include <new>

int BitmapBitsPerPixel(int format) {
    switch (format) {
    case BitmapFormat::kIndex8:
        return 8;
    case BitmapFormat::kIndex16:
    case BitmapFormat::kRgb15:
    case BitmapFormat::kYuv422:
        return 16;
    case BitmapFormat::kBgr24:
        return 24;
    case BitmapFormat::kIndex32:
    case BitmapFormat::kXrgb32:
    case BitmapFormat::kArgb32:
        return 32;
    case BitmapFormat::kValue64:
        return 64;
    default:
        return 0;
    }
}

uint8_t* BitmapRow(const Bitmap* bitmap, int row) {
    // The signed type lets a negative pitch step backwards: with pitch -16 at 32 bits a row is -64
    // bytes, so row 2 starts 128 bytes before pixels.
    const std::ptrdiff_t bytesPerRow =
        static_cast<ptrdiff_t>(bitmap->pitch) * (bitmap->bitsPerPixel / 8);
    return static_cast<uint8_t*>(bitmap->pixels) + row * bytesPerRow;
}

namespace {

// Fills in everything but the pixels; block, pixels and palette stay null for the caller to set.
Bitmap* NewBitmap(int width, int height, int format, int pitch) {
    const int bits = BitmapBitsPerPixel(format);
    if (bits == 0 || width < 0 || height < 0)
        return nullptr;
    Bitmap* bitmap = new (std::nothrow) Bitmap;
    if (bitmap == nullptr)
        return nullptr;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->format = format;
    bitmap->bitsPerPixel = bits;
    bitmap->pitch = pitch;
    bitmap->clipLeft = 0;
    // Clip edges are inclusive, so a width of 0 gives -1, an empty range.
    bitmap->clipRight = width - 1;
    bitmap->clipTop = 0;
    bitmap->clipBottom = height - 1;
    return bitmap;
}

} // namespace

Bitmap* CreateBitmap(int width, int height, int format) {
    // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
    const int pitch = (width + 7) & ~7;
    Bitmap* bitmap = NewBitmap(width, height, format, pitch);
    if (bitmap == nullptr)
        return nullptr;
    const size_t bytes = static_cast<size_t>(height) * pitch * (bitmap->bitsPerPixel / 8);
    // An empty bitmap still asks for one byte, since calloc may return null for size 0 and that
    // would pass for lack of memory.
    bitmap->block = std::calloc(bytes > 0 ? bytes : 1, 1);
    if (bitmap->block == nullptr) {
        delete bitmap;
        return nullptr;
    }
    bitmap->pixels = bitmap->block;
    return bitmap;
}

Bitmap* WrapBitmap(void* pixels, int width, int height, int pitch, int format) {
    Bitmap* bitmap = NewBitmap(width, height, format, pitch);
    if (bitmap != nullptr)
        bitmap->pixels = pixels;
    return bitmap;
}

void FreeBitmap(Bitmap* bitmap) {
    if (bitmap == nullptr)
        return;
    if (bitmap->palette != nullptr)
        PaletteRelease(bitmap->palette);
    // Frees block rather than pixels: it is null for a wrapper, where free does nothing and the
    // caller's pixels stay.
    std::free(bitmap->block);
    delete bitmap;
}

Palette* CreatePalette(int count) {
    if (count < 0)
        return nullptr;
    Palette* palette = new (std::nothrow) Palette;
    if (palette == nullptr)
        return nullptr;
    palette->count = count;
    palette->colors = new (std::nothrow) uint32_t[count > 0 ? count : 1]();
    if (palette->colors == nullptr) {
        delete palette;
        return nullptr;
    }
    return palette;
}

void PaletteAddRef(Palette* palette) {
    if (palette != nullptr)
        ++palette->references;
}

void PaletteRelease(Palette* palette) {
    // A new palette counts 1, so after one PaletteAddRef the first release leaves 1 and returns,
    // and the second reaches 0 and frees.
    if (palette == nullptr || --palette->references > 0)
        return;
    delete[] palette->colors;
    delete palette;
}
