// The PNG writer: chunk layout and CRCs, the rows of every bitmap format, palette images, text
// chunks, the provisional IDAT length patched to the compressed one, and failures.
#include "media/image/Png.h"
#include "media/image/Bitmap.h"
#include "storage/FileStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// One chunk as ReadChunks finds it: data leaves out the length, type and CRC fields, and crcOk
// stays false unless the stored CRC matches.
struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
    bool crcOk = false;
};

// The first byte is cast before its shift because it would otherwise promote to int, where a value
// of 0x80 or more shifted by 24 does not fit. The other three bytes stay in range.
uint32_t BigEndian(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

std::vector<Chunk> ReadChunks(const std::vector<uint8_t>& file) {
    std::vector<Chunk> chunks;
    // Chunks start behind the 8-byte signature, which is skipped without a look;
    // OnePixelFrameGivesItsRowBytes compares it.
    size_t pos = 8;
    // Twelve bytes are the smallest chunk: length, type and CRC with no data. IEND is exactly that
    // long, so the bound has to admit it.
    while (pos + 12 <= file.size()) {
        const uint32_t length = BigEndian(&file[pos]);
        // A length that runs past the file ends the walk with the chunks found so far. The tests
        // notice a wrong length field through the chunk count.
        if (pos + 12 + length > file.size())
            break;
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        chunk.data.assign(file.begin() + pos + 8, file.begin() + pos + 8 + length);
        // A PNG CRC covers the type and the data but not the length, hence the start at pos + 4
        // and the 4 added to the length.
        const uLong crc = crc32(0, &file[pos + 4], 4 + length);
        chunk.crcOk = crc == BigEndian(&file[pos + 8 + length]);
        chunks.push_back(chunk);
        pos += 12 + length;
    }
    return chunks;
}

// Decompresses zlib data that should give size bytes. The buffer has one byte more, so a result
// one byte too long comes back with its real length and fails the caller's comparison: for size 4,
// five bytes fit. Anything longer makes uncompress fail the check here.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& data, size_t size) {
    std::vector<uint8_t> out(size + 1);
    uLongf length = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &length, data.data(), static_cast<uLong>(data.size())), Z_OK);
    out.resize(length);
    return out;
}

class PngTest : public ::testing::Test {
  protected:
    // Only picks a random name under the temporary directory. The folder comes into being when a
    // test opens a file with kOpenCreatePath or calls WritePngFile.
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("orvane-png-" + std::to_string(std::random_device{}()));
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string Path(const char* name) const { return (m_dir / name).string(); }
    static std::vector<uint8_t> Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Writes one PNG through a FileStream and returns the file's bytes. The bitmap stays the
    // caller's to free, and a null image adds no text chunks.
    std::vector<uint8_t> Write(const Bitmap* bitmap, int colors = 0,
                               const uint32_t* table = nullptr, PngImage* image = nullptr) {
        const std::string path = Path("image.png");
        FileStream* stream = nullptr;
        EXPECT_EQ(OpenFileStream(path.c_str(), kOpenWrite | kOpenCreate | kOpenCreatePath, &stream),
                  FileError::None);
        EXPECT_EQ(WritePngImage(stream, image, bitmap, colors, table), PngResult::kOk);
        // Closed before Read opens the same path, so that whatever the stream writes on closing is
        // among the bytes returned.
        CloseFileStream(stream);
        return Read(path);
    }

    std::filesystem::path m_dir;
};

} // namespace

TEST_F(PngTest, OnePixelFrameGivesItsRowBytes) {
    uint8_t pixel[3] = {0x10, 0x20, 0x30}; // blue, green, red
    Bitmap* bitmap = WrapBitmap(pixel, 1, 1, 1, BitmapFormat::kBgr24);
    const std::vector<uint8_t> file = Write(bitmap);
    FreeBitmap(bitmap);
    const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(std::memcmp(file.data(), signature, 8), 0);
    const std::vector<Chunk> chunks = ReadChunks(file);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    // Width 1 and height 1 as big-endian words, then bit depth 8 and colour type 2 (RGB);
    // compression, filter and interlace methods are 0.
    EXPECT_EQ(chunks[0].data, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
    EXPECT_EQ(chunks[1].type, "IDAT");
    // Filter byte 0, then red, green, blue: the reverse of the order in memory.
    EXPECT_EQ(Inflate(chunks[1].data, 4), (std::vector<uint8_t>{0x00, 0x30, 0x20, 0x10}));
    EXPECT_EQ(chunks[2].type, "IEND");
    EXPECT_TRUE(chunks[2].data.empty());
    for (const Chunk& chunk : chunks)
        EXPECT_TRUE(chunk.crcOk) << chunk.type;
}

TEST_F(PngTest, CaptureSizedFrameHasItsRawLengthAndTheCompressedLengthInIdat) {
    std::vector<uint8_t> frame(768 * 560 * 3);
    // The fixed seed gives the same frame in each run. Columns below 400 get a short repeating
    // pattern and the rest noise, which hardly compresses, so the IDAT data stays large.
    std::mt19937 random(7);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>((i / 3) % 768 < 400 ? i % 7 : random());
    Bitmap* bitmap = WrapBitmap(frame.data(), 768, 560, 768, BitmapFormat::kBgr24);
    const std::vector<uint8_t> file = Write(bitmap);
    FreeBitmap(bitmap);
    const std::vector<Chunk> chunks = ReadChunks(file);
    ASSERT_EQ(chunks.size(), 3u) << "the IDAT length field holds the compressed size";
    // A row is one filter byte and 768 x 3 colour bytes, 2305 in all.
    const std::vector<uint8_t> raw = Inflate(chunks[1].data, 560 * 2305);
    ASSERT_EQ(raw.size(), 560u * 2305);
    for (int y : {0, 300, 559}) {
        EXPECT_EQ(raw[y * 2305], 0) << "filter byte";
        // Column 0 lies in the pattern, 500 and 767 in the noise. For x = 500, y = 300 the PNG
        // bytes start at 300 x 2305 + 1 + 1500 = 693001 and the frame's at (300 x 768 + 500) x 3 =
        // 692700.
        for (int x : {0, 500, 767}) {
            const uint8_t* out = &raw[y * 2305 + 1 + 3 * x];
            const uint8_t* in = &frame[(y * 768 + x) * 3];
            EXPECT_EQ(out[0], in[2]);
            EXPECT_EQ(out[1], in[1]);
            EXPECT_EQ(out[2], in[0]);
        }
    }
}

TEST_F(PngTest, RowsOfEveryFormat) {
    const uint32_t colors[3] = {0x102030, 0x405060, 0x708090};
    const struct {
        const char* name;
        int format;
        // Stored low byte first: 0x1F, 0x7C is 0x7C1F, full red and blue with no green, and 0xE0,
        // 0x03 is 0x03E0, full green.
        std::vector<uint8_t> pixels; // two pixels
        int colorType;
        // The inflated row with its filter byte. The two 32-bit cases share their pixels: the
        // fourth byte, 0xEE or 0xDD, is dropped for kXrgb32 and kept as alpha for kArgb32, which
        // turns colour type 2 into 6.
        std::vector<uint8_t> row;
    } rows[] = {
        {"15-bit",
         BitmapFormat::kRgb15,
         {0x1F, 0x7C, 0xE0, 0x03},
         2,                                                          {0, 0xFF, 0, 0xFF, 0, 0xFF, 0}                     },
        {"24-bit",      BitmapFormat::kBgr24, {1, 2, 3, 4, 5, 6}, 2, {0, 3, 2, 1, 6, 5, 4}                              },
        {"32-bit RGB",
         BitmapFormat::kXrgb32,
         {0x33, 0x22, 0x11, 0xEE, 0x66, 0x55, 0x44, 0xDD},
         2,                                                          {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}            },
        {"32-bit ARGB",
         BitmapFormat::kArgb32,
         {0x33, 0x22, 0x11, 0xEE, 0x66, 0x55, 0x44, 0xDD},
         6,                                                          {0, 0x11, 0x22, 0x33, 0xEE, 0x44, 0x55, 0x66, 0xDD}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> pixels = row.pixels;
        Bitmap* bitmap = WrapBitmap(pixels.data(), 2, 1, 2, row.format);
        // A colour table is passed although none of these formats is indexed; the expected rows
        // show that it changes nothing.
        const std::vector<Chunk> chunks = ReadChunks(Write(bitmap, 3, colors));
        FreeBitmap(bitmap);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].data[9], row.colorType);
        EXPECT_EQ(Inflate(chunks[1].data, row.row.size()), row.row);
    }
    // 15-bit parts expand as c x 8 + c / 4: 0x1F gives 0xFF, 0x10 gives 0x84.
    uint16_t value = static_cast<uint16_t>(0x10 << 10 | 0x01 << 5 | 0x1F);
    Bitmap* bitmap = WrapBitmap(&value, 1, 1, 1, BitmapFormat::kRgb15);
    const std::vector<Chunk> chunks = ReadChunks(Write(bitmap));
    FreeBitmap(bitmap);
    // Red 0x10 gives 128 + 4 = 0x84, green 0x01 gives 8 + 0 = 0x08 and blue 0x1F gives 248 + 7 =
    // 0xFF.
    EXPECT_EQ(Inflate(chunks[1].data, 4), (std::vector<uint8_t>{0, 0x84, 0x08, 0xFF}));
}

TEST_F(PngTest, IndexedBitmapsWithFewColoursGetAPalette) {
    const uint32_t colors[3] = {0x102030, 0x405060, 0x708090};
    uint16_t pixels[3] = {2, 0, 1};
    Bitmap* bitmap = WrapBitmap(pixels, 3, 1, 3, BitmapFormat::kIndex16);
    PngImage image;
    ASSERT_TRUE(AddPngText(&image, "Software", "Orvane"));
    const std::vector<Chunk> chunks = ReadChunks(Write(bitmap, 3, colors, &image));
    FreePngImage(&image);
    ASSERT_EQ(chunks.size(), 5u);
    // Bit depth 8 and, in the next byte, colour type 3: one palette index per pixel.
    EXPECT_EQ(chunks[0].data[8], 8);
    EXPECT_EQ(chunks[0].data[9], 3);
    EXPECT_EQ(chunks[1].type, "PLTE");
    // The palette has 256 entries of three bytes even for three colours. Byte 3 is the red of
    // entry 1 (0x405060), and byte 9 the red of entry 3, the first unused one, which is zero.
    ASSERT_EQ(chunks[1].data.size(), 768u);
    EXPECT_EQ(chunks[1].data[3], 0x40);
    EXPECT_EQ(chunks[1].data[9], 0);
    // The 16-bit indexes 2, 0, 1 are narrowed to one byte each behind the filter byte.
    EXPECT_EQ(Inflate(chunks[2].data, 4), (std::vector<uint8_t>{0, 2, 0, 1}));
    EXPECT_EQ(chunks[3].type, "tEXt");
    // A zero byte parts keyword and text, so the expected string needs its length: 8 + 1 + 6 = 15.
    EXPECT_EQ(std::string(chunks[3].data.begin(), chunks[3].data.end()),
              std::string("Software\0Orvane", 15));
    EXPECT_EQ(chunks[4].type, "IEND");
    // More than 256 colours: RGB rows from the table.
    std::vector<uint32_t> many(300, 0xABCDEF);
    // The same pixels again, so the table size alone makes the difference: 300 entries do not fit
    // a one-byte index.
    const std::vector<Chunk> rgb = ReadChunks(Write(bitmap, 300, many.data()));
    FreeBitmap(bitmap);
    EXPECT_EQ(rgb[0].data[9], 2);
    EXPECT_EQ(Inflate(rgb[1].data, 10),
              (std::vector<uint8_t>{0, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}));
}

TEST_F(PngTest, FormatsThatCannotBeWritten) {
    uint8_t pixels[8] = {};
    for (int format : {BitmapFormat::kIndex8, BitmapFormat::kIndex32, BitmapFormat::kValue64,
                       BitmapFormat::kYuv422}) {
        Bitmap* bitmap = WrapBitmap(pixels, 1, 1, 1, format);
        const std::string path = Path("bad.png");
        FileStream* stream = nullptr;
        ASSERT_EQ(OpenFileStream(path.c_str(), kOpenWrite | kOpenCreate | kOpenCreatePath, &stream),
                  FileError::None);
        // The stream opened without error, so the refusal comes from the format alone, and the
        // stream still has to be closed.
        EXPECT_EQ(WritePngImage(stream, nullptr, bitmap, 0, nullptr), PngResult::kBadFormat)
            << format;
        CloseFileStream(stream);
        FreeBitmap(bitmap);
    }
}

TEST_F(PngTest, WritePngFileAndPngcheck) {
    uint8_t pixels[2 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bitmap* bitmap = WrapBitmap(pixels, 2, 2, 2, BitmapFormat::kBgr24);
    const std::string path = Path("sub/dir/frame.png");
    EXPECT_EQ(WritePngFile(path.c_str(), bitmap), PngResult::kOk) << "directories are created";
    // Relies on the write above: frame.png is now a regular file, so no directory of that name can
    // be made for x.png.
    EXPECT_EQ(
        WritePngFile((m_dir / "sub" / "dir" / "frame.png" / "x.png").string().c_str(), bitmap),
        PngResult::kWriteFailed)
        << "a file where a directory should be";
    FreeBitmap(bitmap);
#ifndef _WIN32
    // The outside checks run only where the tool is installed. The probes use POSIX shell syntax,
    // hence the guard against Windows.
    if (std::system("command -v pngcheck >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("pngcheck -q \"" + path + "\"").c_str()), 0);
    }
    if (std::system("command -v python3 >/dev/null 2>&1") == 0) {
        // std::system returns only a status, so the script's output goes to a file in the test
        // folder.
        const std::string command = std::string("python3 \"") + ORVANE_PNG_PIXELS + "\" \"" + path +
                                    "\" 1,0 0,1 > \"" + Path("pixels.txt") + "\"";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(Path("pixels.txt"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Pixel 1,0 is the bytes 4, 5, 6 and pixel 0,1 the bytes 7, 8, 9, printed as red, green,
        // blue.
        EXPECT_EQ(text, "2x2\n1,0 060504\n0,1 090807\n");
    }
#endif
}
