// Bitmaps and palettes: sizes and pitches, wrappers over caller pixels, formats, references.
#include "media/image/Bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Calls the bitmap and palette functions directly and checks the public fields of what they
// return. A created bitmap owns zeroed pixel memory, while a wrapped one only points into the
// caller's buffer. Pitch is counted in pixels and may be negative, so it has to be scaled by the
// pixel size to give a byte offset. Palettes are shared through a reference count that the caller
// must keep in step.
TEST(BitmapTest, CreateRoundsThePitchAndZeroesThePixels) {
    const struct {
        int width, height, format;
        int pitch, bits;
    } rows[] = {
        {384, 280, BitmapFormat::kBgr24,   384, 24},
        {385, 280, BitmapFormat::kBgr24,   392, 24},
        {1,   1,   BitmapFormat::kIndex8,  8,   8 },
        {9,   2,   BitmapFormat::kArgb32,  16,  32},
        {3,   3,   BitmapFormat::kValue64, 8,   64},
        {0,   0,   BitmapFormat::kRgb15,   0,   16},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.width);
        Bitmap* bitmap = CreateBitmap(row.width, row.height, row.format);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->pitch, row.pitch);
        EXPECT_EQ(bitmap->bitsPerPixel, row.bits);
        EXPECT_EQ(bitmap->pixels, bitmap->block);
        EXPECT_EQ(bitmap->clipRight, row.width - 1);
        EXPECT_EQ(bitmap->clipBottom, row.height - 1);
        // The pitch is in pixels, so the padding is covered too: the 9 x 2 row gives 2 * 16 * 32 /
        // 8 = 128 bytes. The 0 x 0 row gives none and skips the loop.
        const size_t bytes = static_cast<size_t>(row.height) * row.pitch * row.bits / 8;
        const auto* p = static_cast<const uint8_t*>(bitmap->pixels);
        for (size_t i = 0; i < bytes; ++i)
            ASSERT_EQ(p[i], 0) << i;
        FreeBitmap(bitmap);
    }
    Bitmap* big = CreateBitmap(384, 280, BitmapFormat::kBgr24);
    EXPECT_EQ(static_cast<size_t>(big->height) * big->pitch * 3, 322560u);
    FreeBitmap(big);
}

TEST(BitmapTest, UnknownFormatsAndNegativeSizesAreRefused) {
    for (int format : {0, 10, -1})
        EXPECT_EQ(BitmapBitsPerPixel(format), 0) << format;
    EXPECT_EQ(CreateBitmap(4, 4, 0), nullptr);
    EXPECT_EQ(CreateBitmap(4, 4, 10), nullptr);
    EXPECT_EQ(CreateBitmap(-1, 4, BitmapFormat::kBgr24), nullptr);
    uint8_t pixel = 0;
    EXPECT_EQ(WrapBitmap(&pixel, 1, 1, 1, 42), nullptr);
    FreeBitmap(nullptr);
}

TEST(BitmapTest, WrapperWithNegativePitchReadsABottomUpFrameTopDown) {
    // Three rows of 2 pixels stored bottom-up: the last row in memory is the picture's top.
    std::vector<uint8_t> frame(3 * 2 * 3);
    for (int stored = 0; stored < 3; ++stored)
        std::memset(frame.data() + stored * 6, 10 * stored + 1, 6);
    // Starts at the last stored row, byte 12, and steps back 2 pixels of 3 bytes per row, so row 0
    // reads 21 and row 2 lands on byte 0.
    Bitmap* bitmap = WrapBitmap(frame.data() + 2 * 6, 2, 3, -2, BitmapFormat::kBgr24);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->block, nullptr);
    EXPECT_EQ(BitmapRow(bitmap, 0)[0], 21);
    EXPECT_EQ(BitmapRow(bitmap, 2)[0], 1);
    FreeBitmap(bitmap);
    EXPECT_EQ(frame[0], 1) << "the wrapped pixels stay";
}

TEST(BitmapTest, PaletteReferences) {
    Palette* palette = CreatePalette(16);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->count, 16);
    EXPECT_EQ(palette->colors[15], 0u);
    Bitmap* bitmap = CreateBitmap(2, 2, BitmapFormat::kIndex8);
    bitmap->palette = palette;
    // Storing the pointer does not count it. Without this call FreeBitmap would drop the creator's
    // reference, and the checks below would read a freed palette.
    PaletteAddRef(palette);
    EXPECT_EQ(palette->references, 2);
    FreeBitmap(bitmap); // drops the bitmap's reference
    EXPECT_EQ(palette->references, 1);
    PaletteRelease(palette); // the last one frees it (the sanitizer build checks)
}
