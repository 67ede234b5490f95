#pragma once
// PNG writer: turns a Bitmap into a PNG stream on an open FileStream (8-bit RGB for true-colour
// bitmaps, 8-bit palette images for small indexed ones, one deflated IDAT chunk). PNG files are
// only written.

#include <cstdint>

struct Bitmap;
struct FileStream;

// Result codes.
namespace PngResult {
constexpr int kOk = 0;
constexpr int kNoMemory = 1;
constexpr int kWriteFailed = 3;
constexpr int kZlibFailed = 9;
constexpr int kBadFormat = 10;
} // namespace PngResult

struct PngText {
    char* keyword = nullptr; // owned
    char* text = nullptr;    // owned
    PngText* next = nullptr;
};

struct PngImage {
    uint8_t* rows = nullptr; // owned: height rows of a filter byte and the packed pixels
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colorType = 0;
    uint8_t compression = 0;
    uint8_t filter = 0;
    uint8_t interlace = 0;
    uint8_t* palette = nullptr; // owned RGB triples
    int paletteEntries = 0;
    PngText* texts = nullptr; // owned list, written as tEXt chunks
};

// Channels of a colour type (0, 2, 3, 4, 6), 0 for others.
int PngChannels(int colorType);
// Adds a tEXt entry; false without memory.
bool AddPngText(PngImage* image, const char* keyword, const char* text);
void FreePngImage(PngImage* image);

// Signature and chunks; colors holds colorCount values 0xRRGGBB for indexed bitmaps.
int WritePngImage(FileStream* stream, PngImage* image, const Bitmap* bitmap, int colorCount,
                  const uint32_t* colors);
// Fills the image's rows, depth, colour type and palette from the bitmap.
int MakePngPaletteRows(PngImage* image, const Bitmap* bitmap, int colorCount,
                       const uint32_t* colors);
int MakePngRgbRows(PngImage* image, const Bitmap* bitmap, int colorCount, const uint32_t* colors);
int WritePngChunks(FileStream* stream, const PngImage* image);
int WritePngChunk(FileStream* stream, const char* type, const uint8_t* data, uint32_t length);
int WritePngImageData(FileStream* stream, const uint8_t* rows, uint32_t rawLength);
// Opens (creating missing directories), writes the bitmap without palette or texts and closes;
// the result code, or kWriteFailed when the file cannot be created.
int WritePngFile(const char* path, const Bitmap* bitmap);
