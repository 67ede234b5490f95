// The MPEG-1 video decoder on small hand-made streams: reconstruction, prediction, picture
// order, geometry checks, skipped pictures and recovery from broken data.
#include "MachineTestSupport.h"
#include "VideoStreamWriter.h"

#include "media/mpeg/MpegIdct.h"
#include "media/mpeg/MpegVideoDecoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A handed-out picture, copied.
struct Picture {
    int number;
    int width;
    int height;
    // Row stride of the luma copy, and twice that of the chroma copies. It can exceed width, so
    // offsets are built from this field and not from width.
    int codedWidth;
    std::vector<uint8_t> y, cb, cr;

    int Y(int x, int yy) const { return y[static_cast<size_t>(yy * codedWidth + x)]; }
    int Cb(int x, int yy) const { return cb[static_cast<size_t>(yy * (codedWidth / 2) + x)]; }
};

// Keeps the pictures in the order of the callbacks, so an index into the list is a position in
// display order. The samples are copied during the callback, and a test can still inspect them
// after the decoder has reused its stores.
class Collector : public CMpegVideoDecoder::CFrameSink {
  public:
    void OnDecodedFrame(const CMpegVideoDecoder::Frame& frame, int number) override {
        Picture p{number, frame.width, frame.height, frame.codedWidth, {}, {}, {}};
        // Planes are sized by the coded dimensions, since rows are stored at that stride. Chroma
        // is halved both ways, hence a quarter of the size: a 16 x 16 picture has 256 luma samples
        // and 64 in each chroma plane.
        const size_t luma = static_cast<size_t>(frame.codedWidth) * frame.codedHeight;
        p.y.assign(frame.planes[0], frame.planes[0] + luma);
        p.cb.assign(frame.planes[1], frame.planes[1] + luma / 4);
        p.cr.assign(frame.planes[2], frame.planes[2] + luma / 4);
        pictures.push_back(std::move(p));
    }
    std::vector<Picture> pictures;
};

// Decodes a whole stream as the tool does; the header results of every unit.
std::vector<int> DecodeAll(CMpegVideoDecoder& decoder, const std::vector<uint8_t>& stream) {
    // One entry is added per ReadHeaders call, short results and the sequence end included, so
    // tests can index this list by unit.
    std::vector<int> results;
    bool started = false;
    size_t at = 0;
    while (at < stream.size()) {
        size_t consumed = 0;
        const int rc = decoder.ReadHeaders(stream.data() + at, stream.size() - at, true, &consumed);
        // The offset moves by what ReadHeaders reports and by nothing else; DecodePicture returns
        // no length. The advance comes before the result is looked at, so it applies to short and
        // end results too.
        at += consumed;
        results.push_back(rc);
        if (rc == CMpegVideoDecoder::kShort) {
            // A short result that consumed nothing would repeat forever with the same input, so
            // the loop ends here. One that did consume bytes goes on with the rest.
            if (consumed == 0)
                break;
            continue;
        }
        if (rc == CMpegVideoDecoder::kSequenceEnd) {
            // A reference picture is held back until a later one releases it. At the sequence end
            // nothing follows, so without this flush the last picture would never reach the sink.
            decoder.FlushLastFrame();
            continue;
        }
        // Done once, before the first picture, and not repeated when a later sequence header
        // changes the size.
        if (!started) {
            decoder.StartSequence();
            started = true;
        }
        decoder.DecodePicture();
    }
    return results;
}

// A picture of w x h macroblocks, each intra with one DC per block: luminance `luma(mb)`,
// both chroma 128.
template <typename Luma>
void IntraPicture(VideoStreamWriter& w, int mbWidth, int mbHeight, int temporalReference,
                  Luma luma) {
    w.Picture(1, temporalReference);
    for (int row = 0; row < mbHeight; ++row) {
        // Each macroblock row gets its own slice. The increments of 1 below then count from the
        // left edge of that row, and no macroblock is skipped.
        w.Slice(row);
        for (int col = 0; col < mbWidth; ++col) {
            // DC coefficients count 8 per sample step: a luminance of 100 is written as 800, and
            // the chroma value 1024 gives 128.
            const int v = luma(row * mbWidth + col) * 8;
            const int dc[6] = {v, v, v, v, 1024, 1024};
            w.IntraDc(1, dc);
        }
    }
}

class MpegVideoDecoderTest : public ::testing::Test {
  protected:
    // Tests with a table of cases call this again for each case, so that neither reference
    // pictures nor collected ones carry over from the case before.
    void SetUp() override {
        m_collector.pictures.clear();
        m_decoder = std::make_unique<CMpegVideoDecoder>();
        m_decoder->SetFrameSink(&m_collector);
    }
    QuietTraceLevels m_quiet;
    std::unique_ptr<CMpegVideoDecoder> m_decoder;
    Collector m_collector;
};

TEST_F(MpegVideoDecoderTest, IntraDcBlocksReconstructToFlatSamples) {
    const struct {
        int dc; // coefficient units: 8 per sample step
        int sample;
    } cases[] = {
        {1024, 128}, // a DC of 0 around the reset value
        {0,    0  },
        {2040, 255},
        {800,  100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dc);
        SetUp();
        VideoStreamWriter w;
        w.Sequence(16, 16);
        w.Picture(1, 0);
        w.Slice(0);
        const int dc[6] = {c.dc, c.dc, c.dc, c.dc, c.dc, c.dc};
        w.IntraDc(1, dc);
        w.End();
        DecodeAll(*m_decoder, w.Bytes());
        // The lone picture arrives through the flush at the sequence end code; without w.End() it
        // would still be held.
        ASSERT_EQ(m_collector.pictures.size(), 1u);
        const Picture& p = m_collector.pictures[0];
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(p.Y(x, y), c.sample);
        EXPECT_EQ(p.Cb(3, 3), c.sample);
    }
}

TEST_F(MpegVideoDecoderTest, AnOverlargeCoefficientSaturates) {
    // Quantiser 31, matrix value 83 at the last position, level 255: far past 2047.
    VideoStreamWriter w;
    w.Sequence(16, 16);
    w.Picture(1, 0);
    w.Slice(0, 31);
    w.Bits(1, 1);        // address increment 1
    w.Bits(1, 1);        // intra
    w.Bits(0b100, 3);    // DC size 0 (luminance)
    w.Bits(0b000001, 6); // escape
    // The DC sits at index 0, so 62 zeros put the next coefficient at 0 + 62 + 1 = 63.
    w.Bits(62, 6);       // run 62: index 63
    // A level above 127 does not fit the one-byte escape form. A zero byte announces the two-byte
    // form, whose second byte is the level. Dequantised it is 2 * 255 * 31 * 83 / 16 = 82014.
    w.Bits(0, 8);
    w.Bits(255, 8); // level 255
    w.Bits(2, 2);   // end of block
    // The other five blocks carry a DC difference of zero and end at once. The code for size 0
    // differs: 100 for luminance blocks 1 to 3, 00 for the two chroma blocks.
    for (int block = 1; block < 6; ++block) {
        w.Bits(block < 4 ? 0b100 : 0b00, block < 4 ? 3 : 2);
        w.Bits(2, 2);
    }
    w.End();
    DecodeAll(*m_decoder, w.Bytes());
    ASSERT_EQ(m_collector.pictures.size(), 1u);
    int16_t expected[64] = {};
    // Index 63 is the last place in both zigzag and raster order, so no reordering is needed. The
    // DC stays 0 here, and the comparison below adds the 128 that the reset DC predictor
    // contributes.
    expected[63] = 2047;
    InverseTransform(expected);
    const Picture& p = m_collector.pictures[0];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(p.Y(x, y), std::clamp(128 + expected[8 * y + x], 0, 255)) << x << "," << y;
}

TEST_F(MpegVideoDecoderTest, PicturesComeOutInDisplayOrder) {
    // Coded I0 P3 B1 B2: handed out I0 B1 B2, and P3 at the sequence end.
    VideoStreamWriter w;
    w.Sequence(16, 16);
    w.Group();
    IntraPicture(w, 1, 1, 0, [](int) { return 100; });
    w.Picture(2, 3);
    w.Slice(0);
    w.IntraDc(1, {103 * 8, 103 * 8, 103 * 8, 103 * 8, 1024, 1024});
    for (int t : {1, 2}) {
        w.Picture(3, t);
        w.Slice(0);
        // The first B picture averages both references and the second uses the backward one alone.
        // A swapped direction or order would therefore show up as a different sample value.
        if (t == 1)
            w.Predicted(1, true, VideoStreamWriter::kZero, true, VideoStreamWriter::kZero);
        else
            w.Predicted(1, false, VideoStreamWriter::kZero, true, VideoStreamWriter::kZero);
    }
    w.End();
    const std::vector<int> results = DecodeAll(*m_decoder, w.Bytes());
    ASSERT_GE(results.size(), 5u);
    // The result is a set of flags: 1 for the sequence, 2 for the group and 4 for the picture
    // header. The following pictures have only their own header, hence the 4 below.
    EXPECT_EQ(results[0], 7) << "sequence, group and picture headers";
    EXPECT_EQ(results[1], 4);
    EXPECT_EQ(results[4], CMpegVideoDecoder::kSequenceEnd);
    ASSERT_EQ(m_collector.pictures.size(), 4u);
    const int expected[4][2] = {
        {0, 100},
        {1, 102},
        {2, 103},
        {3, 103}
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_collector.pictures[i].number, expected[i][0]);
        // Both directions average with upward rounding: (100 + 103 + 1) >> 1.
        EXPECT_EQ(m_collector.pictures[i].Y(5, 5), expected[i][1]);
    }
}

TEST_F(MpegVideoDecoderTest, SkippedMacroblocksCopyTheReference) {
    VideoStreamWriter w;
    w.Sequence(48, 16);
    IntraPicture(w, 3, 1, 0, [](int mb) { return 40 + 50 * mb; });
    w.Picture(2, 1);
    w.Slice(0);
    w.Predicted(1, true, VideoStreamWriter::kZero);
    // An increment of 2 goes from macroblock 0 to 2. Macroblock 1 has no data of its own and must
    // show the reference's 90 at the same place.
    w.Predicted(2, true, VideoStreamWriter::kZero); // skips the middle one
    w.End();
    DecodeAll(*m_decoder, w.Bytes());
    ASSERT_EQ(m_collector.pictures.size(), 2u);
    for (int mb = 0; mb < 3; ++mb)
        EXPECT_EQ(m_collector.pictures[1].Y(16 * mb + 4, 7), 40 + 50 * mb) << mb;
}

TEST_F(MpegVideoDecoderTest, VectorsOutsideThePictureAreClampedToItsEdge) {
    // A 32 x 32 picture: the vectors of macroblock 0 reach far beyond each edge; the
    // prediction comes from the macroblock at that edge.
    const struct {
        const char* name;
        int vector[2]; // half samples
        // Macroblocks count row by row, two to a row, so 1 is top right, 2 bottom left and 3
        // bottom right.
        int source;    // macroblock whose samples arrive
    } cases[] = {
        {"right",      {2 * 400, 0},               1},
        {"down",       {0, 2 * 300},               2},
        {"down right", {2 * 500 + 1, 2 * 500 + 1}, 3},
        {"left, up",   {-2 * 400, -2 * 300},       0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        VideoStreamWriter w;
        w.Sequence(32, 32);
        IntraPicture(w, 2, 2, 0, [](int mb) { return 30 + 60 * mb; });
        w.Picture(2, 1, 7); // f_code 7: vectors of up to 1024 half samples
        w.Slice(0);
        // Only macroblock 0 is coded, which is why the check below stays at (8, 8). The sources
        // are flat, so the odd vector of 1001 half samples interpolates to the same value as a
        // whole-sample one.
        w.Predicted(1, true, c.vector);
        w.End();
        DecodeAll(*m_decoder, w.Bytes());
        ASSERT_EQ(m_collector.pictures.size(), 2u);
        EXPECT_EQ(m_collector.pictures[1].Y(8, 8), 30 + 60 * c.source);
    }
}

// The table shows that width alone does not decide: 4095 x 16 is accepted while the narrower 2048
// x 256 is refused. It also holds both lower limits and sizes that are not multiples of 16.
TEST_F(MpegVideoDecoderTest, SequenceSizesOutsideTheStoresAreRejected) {
    const struct {
        int width;
        int height;
        bool decoded;
    } cases[] = {
        {16,   16,  true },
        {8,    16,  false},
        {16,   15,  false},
        {768,  576, true },
        {1024, 768, false},
        {4095, 16,  true },
        {2048, 256, false},
        {200,  120, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        SetUp();
        MessageCapture capture;
        TraceLevelGuard levels;
        SetTraceCategoryLevel(kTraceMpg, 2);
        VideoStreamWriter w;
        w.Sequence(c.width, c.height);
        // One macroblock is enough at any size, because the test counts pictures and does not look
        // at their samples.
        IntraPicture(w, 1, 1, 0, [](int) { return 90; });
        w.End();
        const std::vector<int> results = DecodeAll(*m_decoder, w.Bytes());
        ASSERT_FALSE(results.empty());
        EXPECT_EQ((results[0] & 1) != 0, c.decoded) << "SOS only for a decodable sequence";
        // The picture data follows a refused sequence header as well, and must then produce no
        // output.
        EXPECT_EQ(m_collector.pictures.size(), c.decoded ? 1u : 0u);
        if (!c.decoded) {
            EXPECT_NE(capture.Text().find("CANNOT BE DECODED"), std::string::npos);
        }
    }
}

TEST_F(MpegVideoDecoderTest, ASizeChangeKeepsEachStoresOwnGeometry) {
    VideoStreamWriter w;
    w.Sequence(32, 16);
    IntraPicture(w, 2, 1, 0, [](int) { return 50; });
    w.Sequence(16, 32);
    IntraPicture(w, 1, 2, 0, [](int) { return 70; });
    // With f_code 2 the vectors run from -32 to 31 half samples, so the -32 used below just fits;
    // f_code 1 would stop at -16.
    w.Picture(2, 1, 2);
    w.Slice(1);
    w.Predicted(1, true, {0, -2 * 16}); // from the upper macroblock
    w.End();
    DecodeAll(*m_decoder, w.Bytes());
    ASSERT_EQ(m_collector.pictures.size(), 3u);
    EXPECT_EQ(m_collector.pictures[0].width, 32);
    EXPECT_EQ(m_collector.pictures[0].codedWidth, 32);
    // Column 20 exists only in the 32-wide picture. Reading it proves that the first picture kept
    // its own stride after the sequence changed to 16 wide.
    EXPECT_EQ(m_collector.pictures[0].Y(20, 10), 50);
    EXPECT_EQ(m_collector.pictures[1].width, 16);
    EXPECT_EQ(m_collector.pictures[1].height, 32);
    EXPECT_EQ(m_collector.pictures[1].Y(3, 20), 70);
    EXPECT_EQ(m_collector.pictures[2].Y(3, 20), 70);
}

TEST_F(MpegVideoDecoderTest, PicturesThatCannotBeDecodedAreSkippedWithATrace) {
    const struct {
        const char* name;
        int type;
        int forwardCode;
        const char* trace;
    } cases[] = {
        {"type 0",          0, 1, "TYPE 0 FORBIDDEN"},
        {"type 5",          5, 1, "TYPE 5 FORBIDDEN"},
        {"P with f_code 0", 2, 0, "F_CODE 0"        },
        {"B with f_code 0", 3, 0, "F_CODE 0"        },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        MessageCapture capture;
        TraceLevelGuard levels;
        SetTraceCategoryLevel(kTraceMpg, 2);
        VideoStreamWriter w;
        w.Sequence(16, 16);
        IntraPicture(w, 1, 1, 0, [](int) { return 60; });
        w.Picture(c.type, 1, c.forwardCode);
        w.Slice(0);
        // Slice data that must not be decoded. A run of one bits cannot imitate a start code, so
        // the next picture header remains findable.
        w.Bits(0xFFFFFFFF, 32);
        // Temporal reference 2 leaves a gap where the skipped picture stood; the count below shows
        // that nothing is handed out to fill it.
        IntraPicture(w, 1, 1, 2, [](int) { return 80; });
        w.End();
        DecodeAll(*m_decoder, w.Bytes());
        ASSERT_EQ(m_collector.pictures.size(), 2u) << "the skipped picture takes no place";
        EXPECT_EQ(m_collector.pictures[0].Y(0, 0), 60);
        EXPECT_EQ(m_collector.pictures[1].Y(0, 0), 80);
        EXPECT_NE(capture.Text().find(c.trace), std::string::npos) << capture.Text();
    }
}

TEST_F(MpegVideoDecoderTest, HeadersAndStartCodesOutOfPlace) {
    MessageCapture capture;
    TraceLevelGuard levels;
    SetTraceCategoryLevel(kTraceMpg, 2);
    VideoStreamWriter w;
    w.Sequence(16, 16);
    w.UserData({1, 2, 3, 0xFF});
    w.Group(1, 2, 3, 4);
    w.StartCode(0x05); // a slice where a picture header belongs
    w.Bits(0xAA, 8);
    IntraPicture(w, 1, 1, 0, [](int) { return 20; });
    w.End();
    const std::vector<int> results = DecodeAll(*m_decoder, w.Bytes());
    ASSERT_GE(results.size(), 1u);
    // A single call passes over the user data and the stray slice and still returns all three
    // header flags together.
    EXPECT_EQ(results[0], 7);
    EXPECT_EQ(m_decoder->GetGroup().minutes, 2);
    EXPECT_EQ(m_decoder->GetGroup().pictures, 4);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("Unexpected startcode 00000105 (ignored)"), std::string::npos) << text;
    EXPECT_EQ(text.find("000001b2"), std::string::npos) << "user data is skipped silently";
    ASSERT_EQ(m_collector.pictures.size(), 1u);
}

TEST_F(MpegVideoDecoderTest, ASequenceEndAfterTheHeaderDropsItsFlags) {
    VideoStreamWriter w;
    w.Sequence(16, 16);
    w.End();
    const std::vector<int> results = DecodeAll(*m_decoder, w.Bytes());
    ASSERT_EQ(results.size(), 1u);
    // The header's flag 1 is replaced by the end result, so DecodeAll flushes without ever having
    // called StartSequence. That flush must hand out nothing.
    EXPECT_EQ(results[0], CMpegVideoDecoder::kSequenceEnd);
    EXPECT_TRUE(m_collector.pictures.empty()) << "no picture was ever decoded";
}

TEST_F(MpegVideoDecoderTest, WithoutASequenceHeaderTheProvisionalGeometryHolds) {
    VideoStreamWriter w;
    IntraPicture(w, 20, 1, 0, [](int) { return 77; });
    w.End();
    DecodeAll(*m_decoder, w.Bytes());
    ASSERT_EQ(m_collector.pictures.size(), 1u);
    EXPECT_EQ(m_collector.pictures[0].width, 320);
    EXPECT_EQ(m_collector.pictures[0].height, 320);
    EXPECT_EQ(m_collector.pictures[0].Y(319, 15), 77);
    EXPECT_EQ(m_collector.pictures[0].Y(0, 16), 16) << "stores start black";
}

TEST_F(MpegVideoDecoderTest, BrokenSlicesRecoverAtTheNextSlice) {
    MessageCapture capture;
    TraceLevelGuard levels;
    SetTraceCategoryLevel(kTraceMpg, 2);
    VideoStreamWriter w;
    w.Sequence(16, 48);
    w.Picture(1, 0);
    w.Slice(0);
    w.IntraDc(1, {400, 400, 400, 400, 1024, 1024});
    w.Slice(1);
    w.Bits(1, 1);
    // Intra pictures know the type codes 1 and 01, so four zeros match neither.
    w.Bits(0b0000, 4); // no macroblock type: the slice is given up
    w.Slice(2);
    w.IntraDc(1, {600, 600, 600, 600, 1024, 1024});
    // A second picture whose last slice breaks off with nothing after it.
    w.Picture(1, 1);
    w.Slice(0);
    w.IntraDc(1, {240, 240, 240, 240, 1024, 1024});
    w.Slice(1);
    w.Bits(0, 11); // no address increment
    w.End();
    DecodeAll(*m_decoder, w.Bytes());
    ASSERT_EQ(m_collector.pictures.size(), 2u);
    EXPECT_EQ(m_collector.pictures[0].Y(4, 4), 50);
    EXPECT_EQ(m_collector.pictures[0].Y(4, 20), 16) << "the broken slice keeps the store";
    EXPECT_EQ(m_collector.pictures[0].Y(4, 40), 75);
    // The first slice, 240 / 8 = 30, survives although the picture ends early.
    EXPECT_EQ(m_collector.pictures[1].Y(4, 4), 30);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("Invalid macroblock_type code"), std::string::npos) << text;
    EXPECT_NE(text.find("Premature end of picture"), std::string::npos) << text;
}

TEST_F(MpegVideoDecoderTest, RgbOfBlackAndWhite) {
    // Luma 16 to 235 is stretched to 0 to 255, and values outside that range clamp to black or
    // white.
    const struct {
        uint8_t y;
        uint8_t bgr;
    } cases[] = {
        {16,  0  },
        {235, 255},
        {0,   0  },
        {255, 255}
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.y));
        std::vector<uint8_t> y(32 * 2, c.y), cb(16, 128), cr(16, 128);
        CMpegVideoDecoder::Frame frame{
            {y.data(), cb.data(), cr.data()},
            32, 2, 30, 2, 3
        };
        // The filler equals neither expected value, so a byte the conversion leaves unwritten
        // fails the test. The buffer covers the 30 visible columns, not the 32 coded ones.
        std::vector<uint8_t> rgb(30 * 3 * 2, 0x77);
        CMpegVideoDecoder::ConvertYuvToRgb24(rgb.data(), 30 * 3, frame);
        for (uint8_t value : rgb)
            ASSERT_EQ(value, c.bgr);
    }
    // Blue, green and red, in that byte order.
    std::vector<uint8_t> y(32 * 2, 41), cb(16, 240), cr(16, 110);
    CMpegVideoDecoder::Frame blue{
        {y.data(), cb.data(), cr.data()},
        32, 2, 2, 2, 3
    };
    uint8_t pixel[12]; // two lines of two pixels
    CMpegVideoDecoder::ConvertYuvToRgb24(pixel, 6, blue);
    // With the usual video-range factors, blue is about 1.16 * 25 + 2.02 * 112 = 255 and red about
    // 1.16 * 25 - 1.60 * 18 = 0. The limits leave room for rounding.
    EXPECT_GT(pixel[0], 240);
    EXPECT_LT(pixel[2], 8);
}

TEST_F(MpegVideoDecoderTest, DamagedStreamsDecodeWithinTheirBytes) {
    // A stream of every macroblock kind, with bits flipped, bytes dropped and garbage put in:
    // each variant decodes to its end (AddressSanitizer checks that nothing outside the stores
    // and the data is touched) and hands out at most one picture per picture header and one
    // per sequence end code it holds.
    VideoStreamWriter w;
    w.Sequence(48, 32);
    w.Group();
    IntraPicture(w, 3, 2, 0, [](int mb) { return 30 + 30 * mb; });
    // The f_code of 3 allows -64 to 63 half samples, enough for the vectors of 60 and -40 below.
    w.Picture(2, 3, 3);
    w.Slice(0);
    w.Predicted(1, true, {5, -3});
    w.Predicted(2, true, {-40, 17});
    w.Slice(1);
    w.IntraDc(1, {900, 900, 900, 900, 1024, 1024});
    w.Predicted(1, true, {60, 60});
    for (int t : {1, 2}) {
        w.Picture(3, t, 2, 4);
        w.Slice(0);
        w.Predicted(1, true, {3, 1}, true, {-7, 9});
        // In a picture three macroblocks wide, an increment of 3 goes from 0 to 3: the slice runs
        // on into the second row and skips 1 and 2. The next slice therefore starts with an
        // increment of 2, at macroblock 4.
        w.Predicted(3, false, VideoStreamWriter::kZero, true, {100, -100});
        w.Slice(1);
        w.IntraDc(2, {400, 400, 400, 400, 1024, 1024});
    }
    w.End();
    const std::vector<uint8_t> clean = w.Bytes();
    // A fixed seed, and plain remainders instead of library distributions, give the same 400
    // variants on every platform, so a failing variant number can be run again.
    std::mt19937 random(1117);
    for (int variant = 0; variant < 400; ++variant) {
        SCOPED_TRACE(variant);
        std::vector<uint8_t> damaged = clean;
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            // Taken from the current size, since earlier edits may have changed it. At most six
            // bytes are dropped, so the stream never becomes empty and the remainder stays
            // defined.
            const size_t at = random() % damaged.size();
            switch (random() % 3) {
            case 0:
                damaged[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                break;
            case 1:
                damaged.erase(damaged.begin() + static_cast<ptrdiff_t>(at));
                break;
            default:
                damaged.insert(damaged.begin() + static_cast<ptrdiff_t>(at),
                               static_cast<uint8_t>(random()));
                break;
            }
        }
        // Exactly as long as the data: anything read past it would be outside the vector.
        damaged.shrink_to_fit();
        size_t codes = 0;
        // Counted after the edits, because damage can create or destroy start codes. Code 00 is a
        // picture header and B7 a sequence end. Writing the bound as i + 3 avoids an unsigned
        // underflow.
        for (size_t i = 0; i + 3 < damaged.size(); ++i)
            codes += damaged[i] == 0 && damaged[i + 1] == 0 && damaged[i + 2] == 1 &&
                     (damaged[i + 3] == 0x00 || damaged[i + 3] == 0xB7);
        SetUp();
        DecodeAll(*m_decoder, damaged);
        // An upper bound only: damaged headers may cost pictures, but a picture handed out twice
        // or made from nothing would exceed it.
        EXPECT_LE(m_collector.pictures.size(), codes);
    }
}

} // namespace
