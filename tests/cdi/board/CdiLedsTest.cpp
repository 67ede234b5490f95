// The front-panel LED model: grids built from descriptions, every description error, the data
// bits and the image drawn into the host sink.
#include "MachineTestSupport.h"

#include "cdi/board/CdiLeds.h"
#include "foundation/Serial.h"
#include "machine/sinks/Leds.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A host LED display that keeps the last image it was shown, row by row from the top.
class TestLeds : public CLeds {
  public:
    explicit TestLeds(bool bottomUp = false) : m_bottomUp(bottomUp) {}
    void Prepare() override {
        // Rounds the width up to a multiple of four: 10 cells take a 12-byte line, 2 cells take 4.
        // The padding makes a test fail if the model packs its rows at the width and ignores the
        // line length set here.
        const int stride = (GetWidth() + 3) & ~3;
        // A negative line length marks an image stored with its bottom row first. Show reads the
        // sign back to find the order.
        SetBytesPerLine(m_bottomUp ? -stride : stride);
        ++prepares;
    }
    void Show(const uint8_t* image) override {
        const int stride = GetBytesPerLine() < 0 ? -GetBytesPerLine() : GetBytesPerLine();
        rows.clear();
        for (int y = 0; y < GetHeight(); ++y) {
            const int line = GetBytesPerLine() < 0 ? GetHeight() - 1 - y : y;
            std::string row;
            // Runs over the whole line and not just the width, so the padding shows up in the
            // expected strings. Padding bytes are marked without being read, as their content does
            // not matter to the tests.
            for (int x = 0; x < stride; ++x)
                row += x < GetWidth() ? char('0' + image[line * stride + x]) : '_';
            rows.push_back(row);
        }
        ++shows;
    }
    std::vector<std::string> rows; // '1' lit, '0' unlit, '_' line padding
    int prepares = 0;
    int shows = 0;

  private:
    bool m_bottomUp;
};

// Returns the parser's verdict alone. A test that checks the error text has to create its
// MessageCapture before calling this.
bool Parse(CCdiLeds& leds, const std::string& text) {
    CStringSerial stream{CStr(text.c_str())};
    return leds.ParseLedsDescription(stream);
}

// The grid as rows of cell texts: the bit number in hex, or "--" for a cell never lit.
std::vector<std::string> Grid(const CCdiLeds& leds) {
    std::vector<std::string> rows;
    for (int y = 0; y < leds.GetHeight(); ++y) {
        std::string row;
        for (int x = 0; x < leds.GetWidth(); ++x) {
            // The longest text is a blank, two hex digits and the terminator, four bytes, because
            // the bit number is a uint8_t.
            char cell[8];
            const uint8_t bit = leds.GetCell(x, y);
            std::snprintf(cell, sizeof cell, "%s%02X", x ? " " : "", bit);
            // The model has 128 data bits, numbered 0 to 127, so a cell value from 128 up stands
            // for no bit.
            row += bit >= 128 ? std::string(x ? " --" : "--") : std::string(cell);
        }
        rows.push_back(row);
    }
    return rows;
}

class CdiLedsTest : public ::testing::Test {
  protected:
    QuietTraceLevels m_levels;
};

TEST_F(CdiLedsTest, DescriptionsBuildTheirGrids) {
    struct Case {
        const char* name;
        const char* description;
        std::vector<std::string> grid;
    };
    // A letter's bit is its place in the alphabet plus the offset of the repeat entry, written
    // offset@column,row. With "!0@0,0 8@3,0", a and b give bits 0 and 1 at columns 0 and 1, and
    // bits 8 and 9 at columns 3 and 4; column 2 stays unlit. In the last case z is 25, hex 19, and
    // the row enlarges a grid declared as 0 by 0.
    const Case cases[] = {
        {"a size line and a row of two letters",                "#2,1\nab\n",     {"00 01"}                  },
        {"blanks between the size mark and the size",           "# 2, 1\nab\n",   {"00 01"}                  },
        {"a repeat list places each letter at both origins",
         "!0@0,0 8@3,0\nab\n",                                                    {"00 01 -- 08 09"}         },
        {"upper-case letters and dots only advance the column", "AaB.b\n",        {"-- 00 -- -- 01"}         },
        {"comments, blanks and size lines advance no row",
         "* the panel\n#1,1 * one cell\n a b * two\n\n  c\n",                     {"00 01", "02 --"}         },
        {"a size line keeps the cells that fit",                "abc\nd\n#2,3\n", {"00 01", "03 --", "-- --"}},
        {"a repeat line restarts the picture at the top",
         "ab\n!0@0,1 4@2,1\nc\n",                                                 {"00 01 --", "02 -- 06"}   },
        {"a repeat line without entries leaves none",           "#2,1\n!\nab\n",  {"-- --"}                  },
        {"a last line without a newline is read",               "#0,0\nz",        {"19"}                     },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCdiLeds leds;
        EXPECT_TRUE(Parse(leds, c.description));
        EXPECT_EQ(Grid(leds), c.grid);
        // The bit count does not depend on how many letters the description uses: a single z gives
        // 128 as well.
        EXPECT_EQ(leds.GetBitCount(), 128);
    }
}

TEST_F(CdiLedsTest, EveryDescriptionErrorIsReported) {
    struct Case {
        const char* name;
        const char* description;
        const char* message;
    };
    // The limits are tested one step past the edge. From column 1023 the letter a still fits and b
    // would need column 1024; from row 255 the second picture row would be row 256. Eight repeat
    // entries fit, so the ninth overflows.
    const Case cases[] = {
        {"a size of one number",              "#2\n",                                                     "Bad LEDs size"                   },
        {"text after the size",               "#2,1 ab\n",                                                "Bad LEDs size"                   },
        {"a negative size",                   "#-1,2\n",                                                  "Bad LEDs size"                   },
        {"a width above the largest grid",    "#1025,1\n",                                                "Bad LEDs size"                   },
        {"a height above the largest grid",   "#1,257\n",                                                 "Bad LEDs size"                   },
        {"a repeat entry that does not scan", "!0@1\n",                                                   "Bad LEDs repeat"                 },
        {"a negative repeat offset",          "!-1@0,0\n",                                                "Bad LEDs repeat"                 },
        {"a negative repeat column",          "!0@-3,0\n",                                                "Bad LEDs repeat"                 },
        {"a ninth repeat entry",              "!0@0,0 1@0,0 2@0,0 3@0,0 4@0,0 5@0,0 6@0,0 7@0,0 8@0,0\n",
         "LEDs repeat overflow"                                                                                                             },
        {"a digit in a picture row",          "ab1\n",                                                    "Bad LEDS data"                   },
        {"a cell beyond the largest grid",    "!0@1023,0\nab\n",                                          "LEDs grid larger than 1024 x 256"},
        {"a row beyond the largest grid",     "!0@0,255\na\na\n",                                         "LEDs grid larger than 1024 x 256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture capture;
        CCdiLeds leds;
        EXPECT_FALSE(Parse(leds, c.description));
        // Comparing the whole text also proves that one bad description yields one message and no
        // follow-up errors.
        EXPECT_EQ(capture.Text(), std::string(c.message) + "\n");
        // A failed parse may leave part of a grid behind, and even that must stay within the
        // largest size.
        EXPECT_LE(leds.GetWidth(), CCdiLeds::kMaxWidth);
        EXPECT_LE(leds.GetHeight(), CCdiLeds::kMaxHeight);
    }
}

TEST_F(CdiLedsTest, DataBitsLightTheirCells) {
    CCdiLeds leds;
    TestLeds sink;
    leds.SetLeds(&sink);
    // Data before any description changes nothing, and an empty model draws an empty image.
    const uint8_t early[] = {0xFF};
    leds.SetData(early, 1);
    EXPECT_FALSE(leds.GetBit(0));
    EXPECT_EQ(leds.GetBitCount(), 0);

    // The repeat line restarts the picture with its origin in row 1, and nine dots put i, bit 8,
    // in column 9. The declared 2 by 1 grid therefore grows to 10 by 2, and the sink's lines are
    // 12 bytes long.
    ASSERT_TRUE(Parse(leds, "#2,1\nab\n!0@0,1\n.........i\n"));
    // Bits count from the top of each byte, so 0x80 in the first byte is bit 0, the letter a.
    const uint8_t first[] = {0x80, 0x00};
    leds.SetData(first, 2);
    leds.Update();
    EXPECT_EQ(sink.rows, (std::vector<std::string>{"1000000000__", "0000000000__"}));
    EXPECT_EQ(sink.shows, 1);

    // A negative count takes the bytes from the last to the first: bit 8 is bit 7 of bytes[0].
    const uint8_t reversed[] = {0x80, 0x40};
    // bytes[1] now supplies bits 0 to 7, where 0x40 is bit 1, the letter b; bytes[0] supplies bits
    // 8 to 15, where 0x80 is bit 8, the letter i.
    leds.SetData(reversed, -2);
    EXPECT_TRUE(leds.GetBit(1));
    EXPECT_TRUE(leds.GetBit(8));
    EXPECT_FALSE(leds.GetBit(0));
    leds.Update();
    EXPECT_EQ(sink.rows, (std::vector<std::string>{"0100000000__", "0000000001__"}));
    EXPECT_EQ(sink.prepares, 1) << "the size did not change";
}

TEST_F(CdiLedsTest, ABottomUpSinkGetsItsFirstRowAtTheEnd) {
    CCdiLeds leds;
    TestLeds sink(true);
    leds.SetLeds(&sink);
    ASSERT_TRUE(Parse(leds, "a.\n.b\n"));
    // 0x40 is bit 1, so just b at column 1 of the second row lights. The picture is not symmetric
    // from top to bottom, so a missing flip would swap the two expected rows.
    const uint8_t data[] = {0x40};
    leds.SetData(data, 1);
    leds.Update();
    EXPECT_EQ(sink.GetBytesPerLine(), -4);
    EXPECT_EQ(sink.rows, (std::vector<std::string>{"00__", "01__"}));
}

TEST_F(CdiLedsTest, NothingIsDrawnWithoutAnEnabledSink) {
    CCdiLeds leds;
    ASSERT_TRUE(Parse(leds, "ab\n"));
    leds.Update(); // no sink: nothing happens
    TestLeds sink;
    sink.SetEnabled(false);
    leds.SetLeds(&sink);
    leds.Update();
    EXPECT_EQ(sink.shows, 0);
    // A disabled sink is not even told the grid size, so Prepare must not run either.
    EXPECT_EQ(sink.prepares, 0);
}

TEST_F(CdiLedsTest, LightingBitsWhileASegmentIsTracedWarns) {
    CCdiLeds leds;
    ASSERT_TRUE(Parse(leds, "ab\n"));
    SetTracedLedSegment(10);
    // 0x24 sets bits 10 and 13. The warning names the higher one and prints both numbers in octal:
    // segment 10 as 12, bit 13 as 15.
    const uint8_t data[] = {0x00, 0x24};
    MessageCapture capture;
    leds.SetData(data, 2);
    const uint8_t none[] = {0x00, 0x00};
    // All-zero data lights nothing and must not warn, although the trace is still on.
    leds.SetData(none, 2);
    // The traced segment is set by a free function and not on the model, so it has to be switched
    // off here or it would outlast this test. The same data sent again then adds no second line.
    SetTracedLedSegment(-1);
    leds.SetData(data, 2);
    // The highest bit set is 13: byte 1, bit 5 counted from the top.
    EXPECT_EQ(capture.Text(), "TRACE SS_LEDS {12} -> LEDS {15}\n");
}

TEST_F(CdiLedsTest, RandomDescriptionsNeverLeaveTheBounds) {
    const unsigned seed = 20261217;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    // The C++ standard fixes the output of mt19937, and the values are reduced with % instead of a
    // library distribution, so the seed gives the same texts on every platform.
    std::mt19937 random(seed);
    const std::string alphabet = "abzAZ.#!*@,-0123456789 \n\tq";
    MessageCapture capture; // the errors are expected
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int length = int(random() % 80);
        for (int i = 0; i < length; ++i)
            text += alphabet[random() % alphabet.size()];
        CCdiLeds leds;
        // The result is ignored on purpose: accepted and rejected descriptions alike must leave a
        // model that can take data and be drawn.
        Parse(leds, text);
        ASSERT_LE(leds.GetWidth(), CCdiLeds::kMaxWidth) << text;
        ASSERT_LE(leds.GetHeight(), CCdiLeds::kMaxHeight) << text;
        // Sixteen bytes cover all 128 bits, so every cell that has a bit is lit when the image is
        // drawn.
        const uint8_t data[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        leds.SetData(data, 16);
        TestLeds sink;
        leds.SetLeds(&sink);
        leds.Update();
    }
}

} // namespace
