// The CD-i IFF picture loader: pictures of every model, written by a small IFF writer of the
// test's own, load and render through the renderer to the colours their palettes and pixel data
// give; a table of damaged files each fails cleanly; and the renderer sees each instruction once.
#include "media/capture/CdiImageLoader.h"

#include "CaptureTestSupport.h"
#include "VideoTestSupport.h"
#include "cdi/video/CdiVideo.h"
#include "foundation/Archive.h"
#include "foundation/Trace.h"
#include "machine/sinks/MemoryVideo.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace capture_test;
using video_test::Rgb;
using video_test::YuvColor;

namespace {

using Bytes = std::vector<uint8_t>;

// IFF chunks, big-endian, written here from the file layout.
void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v);
}
Bytes Chunk(const char* id, const Bytes& body) {
    Bytes b(id, id + 4);
    Put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2 != 0)
        b.push_back(0);
    return b;
}
Bytes Form(const char* type, const std::vector<Bytes>& chunks) {
    Bytes body(type, type + 4);
    for (const Bytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    return Chunk("FORM", body);
}
Bytes Ihdr(int width, int lineSize, int height, int model, int depth = 0, int kind = 0, int y = 0,
           int u = 0, int v = 0) {
    Bytes b;
    Put16(b, width);
    Put16(b, lineSize);
    Put16(b, height);
    Put16(b, model);
    Put16(b, depth);
    for (int x : {kind, y, u, v})
        b.push_back(static_cast<uint8_t>(x));
    return Chunk("IHDR", b);
}
Bytes Plte(int first, const std::vector<uint32_t>& colors) {
    Bytes b;
    Put16(b, first);
    Put16(b, static_cast<uint32_t>(colors.size()));
    for (uint32_t c : colors)
        for (int shift : {16, 8, 0})
            b.push_back(static_cast<uint8_t>(c >> shift));
    return Chunk("PLTE", b);
}

// A picture loaded and displayed into a memory sink; the renderer outlives the loader.
struct Shown {
    CMemoryVideo sink;
    std::unique_ptr<CCdiVideo> video;
    std::unique_ptr<CCdiImageLoader> loader;
    bool loaded = false;
    bool displayed = false;

    explicit Shown(const Bytes& file, int plane = 1) {
        loader = std::make_unique<CCdiImageLoader>(nullptr, plane);
        video.reset(loader->CreateVideo(&sink));
        CMemoryArchive archive(static_cast<const void*>(file.data()),
                               static_cast<int>(file.size()));
        loaded = loader->Load(archive);
        if (loaded)
            displayed = loader->Display();
    }
    ~Shown() { loader.reset(); }
    // The colour of picture pixel (x, y): two host pixels wide, two host lines high.
    uint32_t At(int x, int y) const { return sink.GetPresentedPixel(2 * x, 2 * y); }
};

const std::vector<uint32_t> kColors = {0x102030, 0xF0E0D0, 0x00FF00, 0x8040C0,
                                       0xFFFFFF, 0x0000FF, 0xFF0000, 0x123456};

TEST(CdiImageLoaderTest, Clut8PicturesShowTheirPalette) {
    // 6 x 3, lines stored 8 bytes apart.
    Bytes pixels;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x)
            pixels.push_back(static_cast<uint8_t>(x < 6 ? (x + y) % 8 : 0xEE));
    for (const char* type : {"IMAG", "MENU"}) {
        Shown shown(Form(type, {Ihdr(6, 8, 3, 4), Plte(0, kColors), Chunk("IDAT", pixels)}), 2);
        ASSERT_TRUE(shown.loaded) << type;
        ASSERT_TRUE(shown.displayed);
        EXPECT_EQ(shown.loader->GetPlane(), 1); // model 4 is a plane A picture
        EXPECT_EQ(shown.sink.GetPresentedWidth(), 12);
        EXPECT_EQ(shown.sink.GetPresentedHeight(), 6);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(shown.At(x, y), kColors[(x + y) % 8]) << type << " " << x << "," << y;
    }
}

TEST(CdiImageLoaderTest, EveryPixelCodingRendersItsColours) {
    const auto clut7 = Bytes{0x81, 0x02, 0x03, 0x84}; // the top bit is not part of the index
    const auto clut4 = Bytes{0x12, 0x30, 0x45, 0x67}; // two pixels a byte, the high one first
    const auto rl3 = Bytes{0x12, 0xB4, 2, 0x95, 0};   // a pair, a run of two pairs, to the end
    const std::vector<uint32_t> fourBit = {kColors[1], kColors[2], kColors[3], kColors[0],
                                           kColors[4], kColors[5], kColors[6], kColors[7]};
    // 4-bit pictures count high-resolution pixels: one host pixel each.
    const struct {
        const char* name;
        int model;
        int width;
        int plane;
        Bytes data; // one line, repeated on both lines (the whole chunk for run-length models)
        std::vector<uint32_t> expected;
        int hostPixels; // host pixels a picture pixel
    } rows[] = {
        {"clut7 on plane B", 5, 4, 2, clut7, {kColors[1], kColors[2], kColors[3], kColors[4]}, 2},
        {"clut7 on plane A", 5, 4, 1, clut7, {kColors[1], kColors[2], kColors[3], kColors[4]}, 2},
        {"clut4",            6, 8, 1, clut4, fourBit,                                          1},
        {"clut4 of model 7", 7, 8, 2, clut4, fourBit,                                          1},
        {"rl3",
         9,                     8,
         1,                           rl3,
         {kColors[1], kColors[2], kColors[3], kColors[4], kColors[3], kColors[4], kColors[1],
          kColors[5]},
         1                                                                                      },
    };
    for (const auto& row : rows) {
        const bool runLength = row.model == 9;
        Bytes data = row.data;
        if (!runLength)
            data.insert(data.end(), row.data.begin(), row.data.end());
        const int length = runLength ? 0 : static_cast<int>(row.data.size());
        Shown shown(Form("IMAG", {Ihdr(row.width, length, runLength ? 1 : 2, row.model),
                                  Plte(0, kColors), Chunk("IDAT", data)}),
                    row.plane);
        ASSERT_TRUE(shown.loaded) << row.name;
        EXPECT_EQ(shown.sink.GetPresentedWidth(), row.hostPixels * row.width) << row.name;
        for (int y = 0; y < (runLength ? 1 : 2); ++y)
            for (int x = 0; x < row.width; ++x)
                EXPECT_EQ(shown.sink.GetPresentedPixel(row.hostPixels * x, 2 * y), row.expected[x])
                    << row.name << " " << x << "," << y;
    }
}

TEST(CdiImageLoaderTest, Rgb555TakesItsHighBytesFromPlaneA) {
    // Pixels 0x7C00 (red), 0x03E0 (green), 0x001F (blue), 0x4210: plane A holds the high bytes
    // of both lines, then plane B the low bytes.
    const Bytes data = {0x7C, 0x03, 0x00, 0x42, 0x7C, 0x03, 0x00, 0x42,
                        0x00, 0xE0, 0x1F, 0x10, 0x00, 0xE0, 0x1F, 0x10};
    Shown shown(Form("IMAG", {Ihdr(4, 4, 2, 2), Chunk("IDAT", data)}));
    ASSERT_TRUE(shown.loaded);
    EXPECT_EQ(shown.loader->GetPlane(), 2);
    // Both planes got memory of their own.
    EXPECT_NE(shown.video->GetPlane(1).memCells, nullptr);
    EXPECT_NE(shown.video->GetPlane(2).memCells, nullptr);
    const uint32_t expected[] = {Rgb(0xF8, 0, 0), Rgb(0, 0xF8, 0), Rgb(0, 0, 0xF8),
                                 Rgb(0x80, 0x80, 0x80)};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(shown.At(x, y), expected[x]) << x << "," << y;
}

TEST(CdiImageLoaderTest, DyuvPicturesStartFromTheHeaderOrFromEveryLine) {
    // Zero deltas keep every pixel at its line's start value.
    const Bytes flat(4 * 3, 0x00);
    Shown one(Form("IMAG", {Ihdr(4, 4, 3, 3, 0, 0, 0x80, 0x60, 0xA0), Chunk("IDAT", flat)}));
    ASSERT_TRUE(one.loaded);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(one.At(2, y), YuvColor(0x80, 0x60, 0xA0)) << y;

    // Per-line start values in "YUVS"; the line program holds each in slot 1 of its line.
    const Bytes starts = {0x30, 0x80, 0x80, 0xA0, 0x40, 0xC0, 0xE0, 0x90, 0x70};
    Shown lines(Form("IMAG", {Ihdr(4, 4, 3, 3, 0, 1), Chunk("YUVS", starts), Chunk("IDAT", flat)}));
    ASSERT_TRUE(lines.loaded);
    ASSERT_GE(lines.loader->GetLineProgramAddress(), 0);
    for (int y = 0; y < 3; ++y) {
        const uint32_t expected = YuvColor(starts[3 * y], starts[3 * y + 1], starts[3 * y + 2]);
        for (int x : {0, 3})
            EXPECT_EQ(lines.At(x, y), expected) << x << "," << y;
    }
}

TEST(CdiImageLoaderTest, AShortYuvsLeavesTheOtherLinesNop) {
    const Bytes flat(4 * 4, 0x00);
    Shown shown(Form(
        "IMAG", {Ihdr(4, 4, 4, 3, 0, 1), Chunk("YUVS", {0x50, 0x80, 0x80}), Chunk("IDAT", flat)}));
    ASSERT_TRUE(shown.loaded);
    const uint16_t* cells = shown.video->GetPlane(1).memCells;
    const int program = shown.loader->GetLineProgramAddress();
    const auto word = [&](int line, int slot) {
        const int at = (program + 4 * (16 * line + slot)) / 2;
        return static_cast<uint32_t>(cells[at]) << 16 | cells[at + 1];
    };
    EXPECT_EQ(word(0, 1), 0xCA508080u);
    for (int line = 1; line < 4; ++line)
        for (int slot = 0; slot < 16; ++slot)
            EXPECT_EQ(word(line, slot), 0x10000000u) << line << " " << slot;
    EXPECT_EQ(word(0, 0), 0x10000000u);
}

TEST(CdiImageLoaderTest, RunLengthPicturesTakeTheWholeChunk) {
    // RL7: a byte with the top bit set is a colour with a run count after it (0: to the end);
    // RL3: two 3-bit colours a byte, the top bit starting a run of the pair.
    Shown rl7(Form("IMAG", {Ihdr(6, 0, 2, 8), Plte(0, kColors),
                            Chunk("IDAT", {0x82, 3, 0x04, 0x05, 0x86, 0, 0x81, 0})}));
    ASSERT_TRUE(rl7.loaded);
    EXPECT_EQ(rl7.loader->GetFileType(), 2);
    const uint32_t first[] = {kColors[2], kColors[2], kColors[2],
                              kColors[4], kColors[5], kColors[6]};
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(rl7.At(x, 0), first[x]) << x;
        EXPECT_EQ(rl7.At(x, 1), kColors[1]) << x;
    }
}

TEST(CdiImageLoaderTest, APaletteOnlyFileLoadsTheClutAndEndsAtThePalette) {
    CMemoryVideo sink;
    // The loader goes before the renderer it made, which it unbinds its memory from.
    std::unique_ptr<CCdiVideo> video;
    CCdiImageLoader loader(nullptr, 1);
    video.reset(loader.CreateVideo(&sink));
    const Bytes file = Form(
        "IMAG", {Ihdr(4, 0, 2, 10), Plte(16, {0x112233, 0x445566}), Chunk("IDCP", {0, 0, 0, 0})});
    CMemoryArchive archive(static_cast<const void*>(file.data()), static_cast<int>(file.size()));
    EXPECT_TRUE(loader.Load(archive)); // the IDCP behind the palette is never read
    EXPECT_EQ(video->GetClutEntry(16) & 0xFFFFFF, 0x112233u);
    EXPECT_EQ(video->GetClutEntry(17) & 0xFFFFFF, 0x445566u);
    EXPECT_EQ(loader.GetImageAddress(), -1);
}

TEST(CdiImageLoaderTest, LinesKeepTheirLengthAndSkipTheRestOfTheirSize) {
    // 384 CLUT8 pixels a line stored in 400 bytes; 4-bit pictures of 384 pixels take 192 bytes.
    Bytes data(400 * 2, 0);
    for (int i = 0; i < 384; ++i) {
        data[i] = 1;
        data[400 + i] = 2;
    }
    for (int i = 384; i < 400; ++i)
        data[i] = 3; // skipped
    Shown wide(Form("IMAG", {Ihdr(384, 400, 2, 4), Plte(0, kColors), Chunk("IDAT", data)}));
    ASSERT_TRUE(wide.loaded);
    EXPECT_EQ(wide.loader->GetLineLength(), 384);
    EXPECT_EQ(wide.At(0, 1), kColors[2]);
    EXPECT_EQ(wide.At(383, 0), kColors[1]);
    EXPECT_EQ(wide.At(383, 1), kColors[2]);
    EXPECT_EQ(wide.loader->GetNextFreeAddress(), 2 * 384); // height x line length reserved
    Shown four(Form("IMAG", {Ihdr(384, 192, 3, 6), Chunk("IDAT", Bytes(3 * 192, 0x11))}));
    ASSERT_TRUE(four.loaded);
    EXPECT_EQ(four.loader->GetLineLength(), 192);
    EXPECT_EQ(four.loader->GetNextFreeAddress(), 3 * 192);
    // Run-length lines may take two bytes a pixel.
    Shown coded(Form("IMAG", {Ihdr(10, 0, 3, 8), Chunk("IDAT", {0x81, 0})}));
    ASSERT_TRUE(coded.loaded);
    EXPECT_EQ(coded.loader->GetNextFreeAddress(), 2 * 3 * 10);
}

TEST(CdiImageLoaderTest, DamagedFilesFailCleanly) {
    const Bytes pixels(16, 1);
    const Bytes goodIhdr = Ihdr(4, 4, 4, 4);
    const Bytes palette250 =
        Form("IMAG", {goodIhdr, Plte(250, std::vector<uint32_t>(10, 1)), Chunk("IDAT", pixels)});
    const struct {
        const char* name;
        Bytes file;
    } rows[] = {
        {"a FORM of another type", Form("ILBM", {goodIhdr, Chunk("IDAT", pixels)})},
        {"IDAT before IHDR", Form("IMAG", {Chunk("IDAT", pixels), goodIhdr})},
        {"PLTE before IHDR", Form("IMAG", {Plte(0, kColors), goodIhdr, Chunk("IDAT", pixels)})},
        {"IPAR before IHDR", Form("IMAG", {Chunk("IPAR", {1, 2}), goodIhdr, Chunk("IDAT", pixels)})},
        {"YUVS before IHDR", Form("IMAG", {Chunk("YUVS", {1, 2, 3}), goodIhdr})},
        {"a short PLTE", Form("IMAG", {goodIhdr, Chunk("PLTE", {0, 1}), Chunk("IDAT", pixels)})},
        {"a short IHDR", Form("IMAG", {Chunk("IHDR", Bytes(12, 0)), Chunk("IDAT", pixels)})},
        {"model 1", Form("IMAG", {Ihdr(4, 4, 4, 1), Chunk("IDAT", pixels)})},
        {"model 11", Form("IMAG", {Ihdr(4, 4, 4, 11), Chunk("IDAT", pixels)})},
        {"a captured frame", Form("IMAG", {Ihdr(4, 0, 4, 99), Chunk("IDCP", Bytes(28, 0))})},
        {"IDCP", Form("IMAG", {goodIhdr, Chunk("IDCP", Bytes(28, 0)), Chunk("IDAT", pixels)})},
        {"width 0", Form("IMAG", {Ihdr(0, 4, 4, 4), Chunk("IDAT", pixels)})},
        {"width 769", Form("IMAG", {Ihdr(769, 769, 1, 4), Chunk("IDAT", Bytes(769, 0))})},
        {"height 0", Form("IMAG", {Ihdr(4, 4, 0, 4), Chunk("IDAT", pixels)})},
        {"height 577", Form("IMAG", {Ihdr(4, 4, 577, 4), Chunk("IDAT", Bytes(4 * 577, 0))})},
        {"depth 5 for CLUT8", Form("IMAG", {Ihdr(4, 4, 4, 4, 5), Chunk("IDAT", pixels)})},
        {"depth 8 for CLUT4", Form("IMAG", {Ihdr(4, 4, 4, 6, 8), Chunk("IDAT", pixels)})},
        {"a line size below the line length", Form("IMAG", {Ihdr(4, 3, 4, 4), Chunk("IDAT", pixels)})},
        {"too few pixel lines", Form("IMAG", {goodIhdr, Chunk("IDAT", Bytes(15, 1))})},
        {"run-length data past the room", Form("IMAG", {Ihdr(4, 0, 2, 8), Chunk("IDAT", Bytes(17, 1))})},
        {"empty run-length data", Form("IMAG", {Ihdr(4, 0, 2, 8), Chunk("IDAT", {})})},
        {"no IDAT", Form("IMAG", {goodIhdr, Plte(0, kColors)})},
        {"palette 250 + 10", palette250},
        {"nothing", {}},
        {"a chunk size past the file", [&] {
             Bytes file = Form("IMAG", {goodIhdr, Chunk("IDAT", Bytes(16, 1))});
             file.erase(file.end() - 6, file.end());
             return file;
         }()},
        {"a FORM size past every position", [&] {
             Bytes file = Form("IMAG", {goodIhdr});
             file[4] = file[5] = file[6] = file[7] = 0xFF;
             return file;
         }()},
    };
    for (const auto& row : rows) {
        Shown shown(row.file);
        EXPECT_FALSE(shown.loaded) << row.name;
    }
    // The palette fails at its seventh entry, index 256: entries 250 to 255 were loaded.
    Shown palette(palette250);
    EXPECT_EQ(palette.video->GetClutEntry(255) & 0xFFFFFF, 1u);
}

TEST(CdiImageLoaderTest, AnInstructionTheRendererHoldsIsNotSentAgain) {
    CMemoryVideo sink;
    // The loader goes before the renderer it made, which it unbinds its memory from.
    std::unique_ptr<CCdiVideo> video;
    CCdiImageLoader loader(nullptr, 1);
    video.reset(loader.CreateVideo(&sink));
    const int previous = GetTraceCategoryLevel(kTraceDcp);
    SetTraceCategoryLevel(kTraceDcp, 1);
    {
        CapturedMessages messages(2);
        EXPECT_TRUE(loader.SetControl(1, 0xDB000020));
        EXPECT_TRUE(loader.SetControl(1, 0xDB000020));
        EXPECT_TRUE(loader.SetControl(1, 0xDB000021));
        const std::string text = messages.Text();
        size_t count = 0;
        for (size_t at = text.find("DCP PA"); at != std::string::npos;
             at = text.find("DCP PA", at + 1))
            ++count;
        EXPECT_EQ(count, 2u) << text;
    }
    SetTraceCategoryLevel(kTraceDcp, previous);
    CCdiImageLoader unbound(nullptr, 1);
    EXPECT_FALSE(unbound.SetControl(1, 0xDB000020));
    EXPECT_FALSE(unbound.Display());
}

} // namespace
