/*
 * Converts a bitmap to PNG rows and writes them as a chunked stream, compressing through zlib.
 * WritePngImage is the centre: it writes the signature, has one of the two row makers fill a
 * PngImage, and passes that to WritePngChunks, which emits the chunks in order. Row makers
 * allocate without freeing what the image held, so old rows and palette must be released first, as
 * WritePngImage does. The stream must be seekable, because the length of the image data is filled
 * in after compression. Failures travel back as PngResult codes, and the first one stops the
 * writing.
 */
#include "media/image/Png.h"

#include "media/image/Bitmap.h"
#include "storage/FileStream.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// PNG stores its integers most significant byte first, whatever the host's order: 0x01020304
// becomes the bytes 1, 2, 3, 4.
void PutBigEndian(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// A length of 0 succeeds without touching the stream, so a chunk with no data may pass null.
bool WriteAll(FileStream* stream, const void* data, uint32_t length) {
    return length == 0 || WriteFileStream(stream, data, length) == length;
}

char* CopyText(const char* text) {
    const size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// Bytes of the rows: a filter byte and the packed pixels per row.
size_t RowBytes(const PngImage* image) {
    // Bits are rounded up to whole bytes before the filter byte is added: 5 pixels of 8-bit RGB
    // are 120 bits, so 15 + 1 = 16 bytes.
    const size_t bits = static_cast<size_t>(image->bitDepth) * PngChannels(image->colorType);
    return (bits * image->width + 7) / 8 + 1;
}

bool AllocateRows(PngImage* image) {
    // The zeroed rows come from calloc, so FreePngImage must release them with free; at least one
    // byte is requested so that null means only lack of memory.
    const size_t bytes = RowBytes(image) * image->height;
    image->rows = static_cast<uint8_t*>(std::calloc(bytes > 0 ? bytes : 1, 1));
    return image->rows != nullptr;
}

} // namespace

int PngChannels(int colorType) {
    switch (colorType) {
    case 0:
    case 3:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 0;
    }
}

bool AddPngText(PngImage* image, const char* keyword, const char* text) {
    PngText* entry = new (std::nothrow) PngText;
    if (entry == nullptr)
        return false;
    entry->keyword = CopyText(keyword);
    entry->text = CopyText(text);
    // Either copy may have failed alone; delete[] accepts the null one.
    if (entry->keyword == nullptr || entry->text == nullptr) {
        delete[] entry->keyword;
        delete[] entry->text;
        delete entry;
        return false;
    }
    // Walks the links rather than the entries, so an empty list needs no special case and texts
    // are written in the order they were added.
    PngText** tail = &image->texts;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = entry;
    return true;
}

// Releases what the image owns but not the PngImage itself, which may live on the stack. Cleared
// pointers make a second call harmless.
void FreePngImage(PngImage* image) {
    if (image == nullptr)
        return;
    for (PngText* entry = image->texts; entry != nullptr;) {
        // Read before the entry is deleted, as the link goes with it.
        PngText* next = entry->next;
        delete[] entry->keyword;
        delete[] entry->text;
        delete entry;
        entry = next;
    }
    image->texts = nullptr;
    std::free(image->palette);
    image->palette = nullptr;
    image->paletteEntries = 0;
    std::free(image->rows);
    image->rows = nullptr;
}

int MakePngPaletteRows(PngImage* image, const Bitmap* bitmap, int colorCount,
                       const uint32_t* colors) {
    image->width = static_cast<uint32_t>(bitmap->width);
    image->height = static_cast<uint32_t>(bitmap->height);
    image->bitDepth = 8;
    image->colorType = 3;
    // Room for 256 RGB triples, 256 * 3 = 768 bytes. All of them are written whatever colorCount
    // is, and entries without a colour stay black.
    image->palette = static_cast<uint8_t*>(std::calloc(768, 1));
    if (image->palette == nullptr)
        return PngResult::kNoMemory;
    image->paletteEntries = 256;
    for (int i = 0; i < colorCount && i < 256 && colors != nullptr; ++i) {
        image->palette[3 * i] = static_cast<uint8_t>(colors[i] >> 16);
        image->palette[3 * i + 1] = static_cast<uint8_t>(colors[i] >> 8);
        image->palette[3 * i + 2] = static_cast<uint8_t>(colors[i]);
    }
    // On failure the palette stays with the image, to be released by FreePngImage.
    if (!AllocateRows(image))
        return PngResult::kNoMemory;
    const size_t rowBytes = RowBytes(image);
    for (int y = 0; y < bitmap->height; ++y) {
        uint8_t* out = image->rows + y * rowBytes;
        const auto* in = reinterpret_cast<const uint16_t*>(BitmapRow(bitmap, y));
        // Filter type 0: the row's bytes are stored as they are.
        out[0] = 0;
        // Each 16-bit index is cut to its low byte, which loses nothing for indices below 256.
        for (int x = 0; x < bitmap->width; ++x)
            out[1 + x] = static_cast<uint8_t>(in[x]);
    }
    return PngResult::kOk;
}

// Turns each pixel into 0xRRGGBB, then writes it as red, green, blue and, for kArgb32 only, alpha.
// Other formats are refused before anything is allocated.
int MakePngRgbRows(PngImage* image, const Bitmap* bitmap, int colorCount, const uint32_t* colors) {
    const int format = bitmap->format;
    if (format != BitmapFormat::kIndex16 && format != BitmapFormat::kRgb15 &&
        format != BitmapFormat::kBgr24 && format != BitmapFormat::kXrgb32 &&
        format != BitmapFormat::kArgb32)
        return PngResult::kBadFormat;
    image->width = static_cast<uint32_t>(bitmap->width);
    image->height = static_cast<uint32_t>(bitmap->height);
    image->bitDepth = 8;
    image->colorType = format == BitmapFormat::kArgb32 ? 6 : 2;
    if (!AllocateRows(image))
        return PngResult::kNoMemory;
    const size_t rowBytes = RowBytes(image);
    for (int y = 0; y < bitmap->height; ++y) {
        uint8_t* out = image->rows + y * rowBytes;
        const uint8_t* in = BitmapRow(bitmap, y);
        *out++ = 0;
        for (int x = 0; x < bitmap->width; ++x) {
            uint32_t rgb = 0;
            uint32_t alpha = 0;
            switch (format) {
            case BitmapFormat::kIndex16: {
                const uint16_t index = reinterpret_cast<const uint16_t*>(in)[x];
                // An index outside the colour table, or a missing table, gives black.
                rgb = colors != nullptr && index < colorCount ? colors[index] : 0;
                break;
            }
            case BitmapFormat::kRgb15: {
                const uint16_t v = reinterpret_cast<const uint16_t*>(in)[x];
                // Widens 5 bits to 8 by repeating the top bits at the bottom, so that both ends of
                // the range are reached: 0 stays 0, 16 becomes 128 + 4 = 132 and 31 becomes 248 +
                // 7 = 255.
                const auto expand = [](uint32_t c) { return c * 8 + c / 4; };
                rgb = expand((v >> 10) & 31) << 16 | expand((v >> 5) & 31) << 8 | expand(v & 31);
                break;
            }
            case BitmapFormat::kBgr24:
                rgb = static_cast<uint32_t>(in[3 * x + 2]) << 16 | in[3 * x + 1] << 8 | in[3 * x];
                break;
            default: {
                uint32_t v;
                // Copied rather than read through a cast pointer, so the pixel needs no 4-byte
                // alignment.
                std::memcpy(&v, in + 4 * x, 4);
                rgb = v & 0xFFFFFF;
                alpha = v >> 24;
                break;
            }
            }
            *out++ = static_cast<uint8_t>(rgb >> 16);
            *out++ = static_cast<uint8_t>(rgb >> 8);
            *out++ = static_cast<uint8_t>(rgb);
            // For kXrgb32 the colour type is 2, so its unused top byte is dropped here.
            if (image->colorType == 6)
                *out++ = static_cast<uint8_t>(alpha);
        }
    }
    return PngResult::kOk;
}

int WritePngChunk(FileStream* stream, const char* type, const uint8_t* data, uint32_t length) {
    uint8_t header[8];
    PutBigEndian(header, length);
    std::memcpy(header + 4, type, 4);
    // The checksum covers the type and the data but not the length, and the length counts the data
    // alone.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (length > 0)
        crc = crc32(crc, data, length);
    uint8_t trailer[4];
    PutBigEndian(trailer, static_cast<uint32_t>(crc));
    if (!WriteAll(stream, header, 8) || !WriteAll(stream, data, length) ||
        !WriteAll(stream, trailer, 4))
        return PngResult::kWriteFailed;
    return PngResult::kOk;
}

// Compresses all rows into a single IDAT chunk without holding the compressed data in memory:
// output goes to the stream a buffer at a time, then the length field is overwritten. The checksum
// leaves out the length, so this late change does not disturb it.
int WritePngImageData(FileStream* stream, const uint8_t* rows, uint32_t rawLength) {
    // The chunk's start is kept for the two seeks at the end.
    const int64_t start = TellFileStream(stream);
    uint8_t header[8];
    PutBigEndian(header, rawLength); // provisional: the compressed length follows at the end
    std::memcpy(header + 4, "IDAT", 4);
    if (!WriteAll(stream, header, 8))
        return PngResult::kWriteFailed;
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK)
        return PngResult::kZlibFailed;
    z.next_in = const_cast<Bytef*>(rows);
    // All input is handed over at once, so deflate is asked to finish from the first call and is
    // repeated only to drain its output: 20000 compressed bytes leave as 8192, 8192 and 3616.
    z.avail_in = rawLength;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
    uint32_t compressed = 0;
    uint8_t buffer[8192];
    for (;;) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        const int result = deflate(&z, Z_FINISH);
        const uint32_t produced = static_cast<uint32_t>(sizeof buffer - z.avail_out);
        if (produced > 0) {
            if (!WriteAll(stream, buffer, produced)) {
                // Each early exit after deflateInit must end the zlib stream, or its internal
                // memory leaks.
                deflateEnd(&z);
                return PngResult::kWriteFailed;
            }
            crc = crc32(crc, buffer, produced);
            compressed += produced;
        }
        if (result == Z_STREAM_END)
            break;
        if (result != Z_OK && result != Z_BUF_ERROR) {
            deflateEnd(&z);
            return PngResult::kZlibFailed;
        }
        // No output and no progress possible: looping again would never end.
        if (result == Z_BUF_ERROR && produced == 0) {
            deflateEnd(&z);
            return PngResult::kZlibFailed;
        }
    }
    if (deflateEnd(&z) != Z_OK)
        return PngResult::kZlibFailed;
    uint8_t trailer[4];
    PutBigEndian(trailer, static_cast<uint32_t>(crc));
    if (!WriteAll(stream, trailer, 4))
        return PngResult::kWriteFailed;
    uint8_t length[4];
    PutBigEndian(length, compressed);
    // Goes back over the provisional length with the real one.
    if (SeekFileStream(stream, start, kSeekSet) != 0 || !WriteAll(stream, length, 4))
        return PngResult::kWriteFailed;
    // The next chunk must follow this one, past 4 bytes each of length, type and checksum. With
    // start 33 and 1000 compressed bytes that is 33 + 1000 + 12 = 1045.
    if (SeekFileStream(stream, start + compressed + 12, kSeekSet) != 0)
        return PngResult::kWriteFailed;
    return PngResult::kOk;
}

// Writes the header, palette, image data, texts and end chunk. A palette has to come before the
// image data that uses it, and each step runs only if the ones before it succeeded.
int WritePngChunks(FileStream* stream, const PngImage* image) {
    uint8_t ihdr[13];
    PutBigEndian(ihdr, image->width);
    PutBigEndian(ihdr + 4, image->height);
    ihdr[8] = image->bitDepth;
    ihdr[9] = image->colorType;
    ihdr[10] = image->compression;
    ihdr[11] = image->filter;
    ihdr[12] = image->interlace;
    int result = WritePngChunk(stream, "IHDR", ihdr, 13);
    if (result == PngResult::kOk && image->palette != nullptr)
        result = WritePngChunk(stream, "PLTE", image->palette,
                               static_cast<uint32_t>(3 * image->paletteEntries));
    if (result == PngResult::kOk) {
        const size_t raw = RowBytes(image) * image->height;
        result = WritePngImageData(stream, image->rows, static_cast<uint32_t>(raw));
    }
    for (const PngText* entry = image->texts; result == PngResult::kOk && entry != nullptr;
         entry = entry->next) {
        const size_t keyword = std::strlen(entry->keyword);
        const size_t text = std::strlen(entry->text);
        // Keyword and text are parted by one zero byte and the text has no terminator: "Title" and
        // "Demo" make 5 + 1 + 4 = 10 bytes.
        uint8_t* data = new (std::nothrow) uint8_t[keyword + 1 + text];
        if (data == nullptr)
            return PngResult::kNoMemory;
        std::memcpy(data, entry->keyword, keyword);
        data[keyword] = 0;
        std::memcpy(data + keyword + 1, entry->text, text);
        result = WritePngChunk(stream, "tEXt", data, static_cast<uint32_t>(keyword + 1 + text));
        delete[] data;
    }
    if (result == PngResult::kOk)
        result = WritePngChunk(stream, "IEND", nullptr, 0);
    return result;
}

int WritePngImage(FileStream* stream, PngImage* image, const Bitmap* bitmap, int colorCount,
                  const uint32_t* colors) {
    static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (!WriteAll(stream, kSignature, 8))
        return PngResult::kWriteFailed;
    // Stands in when the caller passes no image. A caller's image keeps its new rows and palette
    // after the call, and its texts are written too.
    PngImage internal;
    PngImage* target = image != nullptr ? image : &internal;
    // The row makers overwrite these pointers, so results of an earlier call are freed here; texts
    // are left alone.
    std::free(target->rows);
    target->rows = nullptr;
    std::free(target->palette);
    target->palette = nullptr;
    target->paletteEntries = 0;
    int result;
    // Up to 256 colours fit one-byte indices; a larger table is resolved to RGB pixel by pixel.
    if (bitmap->format == BitmapFormat::kIndex16 && colorCount <= 256)
        result = MakePngPaletteRows(target, bitmap, colorCount, colors);
    else
        result = MakePngRgbRows(target, bitmap, colorCount, colors);
    if (result == PngResult::kOk)
        result = WritePngChunks(stream, target);
    if (target == &internal)
        FreePngImage(&internal);
    return result;
}

int WritePngFile(const char* path, const Bitmap* bitmap) {
    FileStream* stream = nullptr;
    if (OpenFileStream(path, kOpenWrite | kOpenCreate | kOpenCreatePath, &stream) !=
            FileError::None ||
        stream == nullptr)
        return PngResult::kWriteFailed;
    const int result = WritePngImage(stream, nullptr, bitmap, 0, nullptr);
    CloseFileStream(stream);
    return result;
}
