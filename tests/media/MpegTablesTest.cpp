// The decoders' tables: cross-checked against the checked table files of the shared folder when
// it is present, and the variable length code lookups against every code of their lists.
#include "media/mpeg/MpegAudioTables.h"
#include "media/mpeg/MpegVideoTables.h"
#include "media/mpeg/MpegVideoVlc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The rows of a table file after its header line; quoted fields keep their blanks.
bool ReadTable(const std::string& name, Rows* rows) {
    // The folder comes from a macro set by the build. A file that cannot be opened returns false,
    // which callers turn into a skip and not a failure.
    const std::filesystem::path path =
        std::filesystem::path(ORVANE_SHARED_DIR) / "data" / "mpeg1" / name;
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with # are passed over before the header test, so notes
        // at the top of a file are not taken for its header.
        if (line.empty() || line[0] == '#')
            continue;
        if (header) {
            header = false;
            continue;
        }
        std::istringstream fields(line);
        std::vector<std::string> row;
        std::string field;
        // Blanks are skipped before the end is tested; without that, blanks at the end of a line
        // would add a bogus field.
        while (fields >> std::ws && !fields.eof()) {
            // Plain extraction stops at the first blank, so a field that contains blanks has to be
            // quoted; std::quoted also removes the quotes.
            if (fields.peek() == '"')
                fields >> std::quoted(field);
            else
                fields >> field;
            row.push_back(field);
        }
        rows->push_back(row);
    }
    return true;
}

// Declares the named variable in the surrounding scope, so it cannot be wrapped in a block of its
// own. GTEST_SKIP returns from the enclosing function, so a missing table also leaves out whatever
// follows in that test.
#define READ_TABLE_OR_SKIP(name, rows)                                                             \
    Rows rows;                                                                                     \
    if (!ReadTable(name, &rows))                                                                   \
    GTEST_SKIP() << "no shared table " << name

// Throws if the text does not begin with a number, so words such as "free" or "-" must be handled
// before the call.
int Number(const std::string& text) { return std::stoi(text); }

TEST(MpegTablesTest, AudioHeaderTablesMatchTheStandard) {
    READ_TABLE_OR_SKIP("audio_bitrate_index.txt", bitrates);
    // The row count is asserted before any indexing, since a shorter file would otherwise be read
    // past its end.
    ASSERT_EQ(bitrates.size(), 16u);
    for (int index = 0; index < 16; ++index) {
        for (int layer = 0; layer < 3; ++layer) {
            // The columns for the three layers follow two leading ones, and the file is ordered by
            // index first while the table is ordered by layer first.
            const std::string& text = bitrates[index][2 + layer];
            // The table has a number for each special word: 0 for a free bitrate and -1 for a
            // forbidden one.
            const int expected = text == "free" ? 0 : text == "forbidden" ? -1 : Number(text);
            EXPECT_EQ(kAudioBitrates[layer][index], expected) << "index " << index;
        }
    }
    READ_TABLE_OR_SKIP("audio_mode_extension.txt", bounds);
    ASSERT_EQ(bounds.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(kAudioJointStereoBounds[i], Number(bounds[i][3]));
    READ_TABLE_OR_SKIP("audio_sampling_frequency.txt", rates);
    ASSERT_EQ(rates.size(), 4u);
    // The file gives kilohertz, so 44.1 becomes 44100. The fourth row is not parsed; its entry is
    // compared with 0 directly.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kAudioSamplingRates[i], static_cast<int>(std::stod(rates[i][1]) * 1000));
    EXPECT_EQ(kAudioSamplingRates[3], 0);
}

TEST(MpegTablesTest, AudioScaleFactorsWindowAndClassesMatchTheStandard) {
    READ_TABLE_OR_SKIP("audio_B1_scalefactors.txt", scales);
    ASSERT_EQ(scales.size(), 63u);
    // No tolerance is allowed: the constant in the code must equal the value that the digits in
    // the file parse to.
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(kAudioScaleFactors[i], std::stod(scales[i][1])) << "index " << i;
    READ_TABLE_OR_SKIP("audio_B3_synthesis_window.txt", window);
    ASSERT_EQ(window.size(), 512u);
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(kAudioSynthesisWindow[i], std::stod(window[i][1])) << "D[" << i << "]";
    READ_TABLE_OR_SKIP("audio_B4_quantization_classes.txt", classes);
    ASSERT_EQ(classes.size(), 17u);
    // The columns are picked by position, and column 4 is not compared. Grouping is true for the
    // word "yes" alone.
    for (int i = 0; i < 17; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kAudioQuantClasses[i].steps, Number(classes[i][0]));
        EXPECT_EQ(kAudioQuantClasses[i].c, std::stod(classes[i][1]));
        EXPECT_EQ(kAudioQuantClasses[i].d, std::stod(classes[i][2]));
        EXPECT_EQ(kAudioQuantClasses[i].grouping, classes[i][3] == "yes");
        EXPECT_EQ(kAudioQuantClasses[i].bits, Number(classes[i][5]));
    }
}

TEST(MpegTablesTest, AudioAllocationTablesMatchTheStandard) {
    const struct {
        const char* file;
        const AudioAllocationRow* rows;
        // Serves both as the expected number of rows and as the loop bound, because the pointer
        // beside it carries no length.
        size_t count;
    } tables[] = {
        {"audio_B2a_allocation.txt", kAudioAllocationB2a, 27},
        {"audio_B2b_allocation.txt", kAudioAllocationB2b, 30},
        {"audio_B2c_allocation.txt", kAudioAllocationB2c, 8 },
        {"audio_B2d_allocation.txt", kAudioAllocationB2d, 12},
    };
    for (const auto& table : tables) {
        SCOPED_TRACE(table.file);
        // A missing file here ends the whole test, including the tables later in the list.
        READ_TABLE_OR_SKIP(table.file, rows);
        ASSERT_EQ(rows.size(), table.count);
        for (size_t sb = 0; sb < table.count; ++sb) {
            EXPECT_EQ(table.rows[sb].nbal, Number(rows[sb][1])) << "subband " << sb;
            for (int k = 0; k < 16; ++k) {
                // Sixteen step counts follow the first two columns. A dash marks a value with no
                // quantiser, for which the table holds 0.
                const std::string& text = rows[sb][2 + k];
                EXPECT_EQ(table.rows[sb].steps[k], text == "-" ? 0 : Number(text))
                    << "subband " << sb << " value " << k;
            }
        }
    }
}

// A code list against its file: the same codes with the same meanings, in the same order.
void ExpectCodes(const char* file, const VideoVlcCode* codes, size_t count,
                 int (*meaning)(const std::vector<std::string>&)) {
    // The function passed as meaning turns a row into the value the list should hold, so one check
    // serves plain numbers, address increments and type flags. A skip or failed assertion in here
    // returns to the caller, which goes on with the next list.
    SCOPED_TRACE(file);
    Rows rows;
    if (!ReadTable(file, &rows))
        GTEST_SKIP() << "no shared table " << file;
    ASSERT_EQ(rows.size(), count);
    for (size_t i = 0; i < count; ++i) {
        // Rows are compared by position, so a list with the right codes in another order fails.
        EXPECT_STREQ(codes[i].code, rows[i][0].c_str()) << "row " << i;
        EXPECT_EQ(codes[i].value, meaning(rows[i])) << "row " << i;
    }
}

int PlainValue(const std::vector<std::string>& row) { return Number(row[1]); }

// Stuffing and escape have names in place of numbers and must be caught before Number, which would
// throw on them.
int AddressValue(const std::vector<std::string>& row) {
    return row[1] == "macroblock_stuffing" ? kAddressStuffing
           : row[1] == "macroblock_escape" ? kAddressEscape
                                           : Number(row[1]);
}

// Columns 1 to 5 each contribute one flag where they hold "1": a row with "1" in columns 2 and 4
// alone gives kMbForward | kMbPattern.
int TypeFlags(const std::vector<std::string>& row) {
    return (row[1] == "1" ? kMbQuant : 0) | (row[2] == "1" ? kMbForward : 0) |
           (row[3] == "1" ? kMbBackward : 0) | (row[4] == "1" ? kMbPattern : 0) |
           (row[5] == "1" ? kMbIntra : 0);
}

TEST(MpegTablesTest, VideoCodeListsMatchTheStandard) {
    // The counts are written out because the lists are passed as pointers. A list that changes
    // length needs its count here changed too, or entries past the count go unchecked.
    ExpectCodes("video_B1_macroblock_address_increment.txt", kMacroblockAddressIncrementCodes, 35,
                AddressValue);
    ExpectCodes("video_B2a_macroblock_type_I.txt", kMacroblockTypeICodes, 2, TypeFlags);
    ExpectCodes("video_B2b_macroblock_type_P.txt", kMacroblockTypePCodes, 7, TypeFlags);
    ExpectCodes("video_B2c_macroblock_type_B.txt", kMacroblockTypeBCodes, 11, TypeFlags);
    ExpectCodes("video_B2d_macroblock_type_D.txt", kMacroblockTypeDCodes, 1, TypeFlags);
    ExpectCodes("video_B3_coded_block_pattern.txt", kCodedBlockPatternCodes, 63, PlainValue);
    ExpectCodes("video_B4_motion_code.txt", kMotionCodes, 33, PlainValue);
    ExpectCodes("video_B5a_dct_dc_size_luminance.txt", kDcSizeLuminanceCodes, 9, PlainValue);
    ExpectCodes("video_B5b_dct_dc_size_chrominance.txt", kDcSizeChrominanceCodes, 9, PlainValue);
}

TEST(MpegTablesTest, DctCoefficientCodesMatchTheStandard) {
    READ_TABLE_OR_SKIP("video_B5c_dct_coeff.txt", rows);
    ASSERT_EQ(rows.size(), 114u);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const VideoDctCode& code = kDctCoeffCodes[i];
        EXPECT_STREQ(code.code, rows[i][1].c_str());
        // Text that is neither "coeff" nor "end_of_block" is taken as an escape.
        const DctCodeKind kind = rows[i][0] == "coeff"          ? DctCodeKind::Coeff
                                 : rows[i][0] == "end_of_block" ? DctCodeKind::EndOfBlock
                                                                : DctCodeKind::Escape;
        EXPECT_EQ(code.kind, kind);
        // Run and level are compared for coefficients only; the other kinds carry no such pair in
        // their code.
        if (kind == DctCodeKind::Coeff) {
            EXPECT_EQ(code.run, Number(rows[i][2]));
            EXPECT_EQ(code.level, Number(rows[i][3]));
        }
        const DctCodeUse use = rows[i][4] == "first"  ? DctCodeUse::First
                               : rows[i][4] == "next" ? DctCodeUse::Next
                                                      : DctCodeUse::Both;
        EXPECT_EQ(code.use, use);
    }
}

TEST(MpegTablesTest, ScanMatrixAndRatesMatchTheStandard) {
    READ_TABLE_OR_SKIP("video_zigzag_scan.txt", zigzag);
    ASSERT_EQ(zigzag.size(), 8u);
    // The file gives the scan position for each place in the block, while the table maps the
    // position back to the place. The entry at row 1, column 0 is position 2, so kZigzagScan[2]
    // must be 8.
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
            EXPECT_EQ(kZigzagScan[Number(zigzag[v][u])], 8 * v + u);
    READ_TABLE_OR_SKIP("video_default_intra_quantizer_matrix.txt", matrix);
    ASSERT_EQ(matrix.size(), 8u);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
            EXPECT_EQ(kDefaultIntraMatrix[8 * v + u], Number(matrix[v][u]));
    READ_TABLE_OR_SKIP("video_picture_rate.txt", rates);
    ASSERT_EQ(rates.size(), 16u);
    for (int code = 0; code < 16; ++code) {
        const std::string& text = rates[code][1];
        // Rates are held in thousandths, so 23.976 becomes 23976. Rounding matters because the
        // product may fall just below the whole number. The table keeps forbidden (0) and reserved
        // (-1) apart.
        const int expected = text == "forbidden" ? 0
                             : text == "reserved"
                                 ? -1
                                 : static_cast<int>(std::lround(std::stod(text) * 1000));
        EXPECT_EQ(kPictureRates[code], expected) << "code " << code;
    }
}

// Every code of a list, followed by any bits, looks up to itself.
template <size_t N>
void ExpectLookups(const CVideoVlcTable& table, const VideoVlcCode (&codes)[N]) {
    // Taking the array by reference keeps its length, so no count can fall out of step with the
    // list.
    for (const VideoVlcCode& row : codes) {
        uint32_t bits = 0;
        int length = 0;
        bool sign = false;
        ASSERT_TRUE(ParseVlcBits(row.code, &bits, &length, &sign));
        // Zeros, ones and a mixed pattern after the code show that the result depends on the
        // code's own bits alone.
        for (uint32_t tail : {0u, 0xFFFFFFFFu, 0x5A5A5A5Au}) {
            // Places the code at the top of a 32-bit window and fills the rest from the tail: a
            // 3-bit code is shifted up by 29 and the tail down by 3. The length must lie between 1
            // and 31 for both shifts to be defined.
            const uint32_t next = bits << (32 - length) | (tail >> length);
            const VideoVlcEntry& entry = table.Lookup(next);
            EXPECT_EQ(entry.length, length) << row.code;
            EXPECT_EQ(entry.value, row.value) << row.code;
        }
    }
}

TEST(MpegTablesTest, LookupsFindEveryCodeAndNothingElse) {
    const VideoVlcTables& tables = GetVideoVlcTables();
    ExpectLookups(tables.addressIncrement, kMacroblockAddressIncrementCodes);
    // The type tables are indexed 0 to 3 for I, P, B and D pictures.
    ExpectLookups(tables.macroblockType[0], kMacroblockTypeICodes);
    ExpectLookups(tables.macroblockType[1], kMacroblockTypePCodes);
    ExpectLookups(tables.macroblockType[2], kMacroblockTypeBCodes);
    ExpectLookups(tables.macroblockType[3], kMacroblockTypeDCodes);
    ExpectLookups(tables.codedBlockPattern, kCodedBlockPatternCodes);
    ExpectLookups(tables.motionCode, kMotionCodes);
    ExpectLookups(tables.dcSizeLuminance, kDcSizeLuminanceCodes);
    ExpectLookups(tables.dcSizeChrominance, kDcSizeChrominanceCodes);
    for (const VideoDctCode& row : kDctCoeffCodes) {
        // dctCoeffNext serves the coefficients after the first, so codes reserved for the first
        // one do not belong in it.
        if (row.use == DctCodeUse::First)
            continue;
        uint32_t bits = 0;
        int length = 0;
        bool sign = false;
        ASSERT_TRUE(ParseVlcBits(row.code, &bits, &length, &sign));
        EXPECT_EQ(sign, row.kind == DctCodeKind::Coeff) << row.code;
        // Coefficient codes are tried with both values of the sign bit, the others once.
        for (uint32_t s = 0; s < (sign ? 2u : 1u); ++s) {
            const int total = length + (sign ? 1 : 0);
            // The sign bit follows the code, and 1 means negative. The entry already includes it,
            // so its length is one more than that of the listed code, and its value is the signed
            // level.
            const uint32_t code = sign ? bits << 1 | s : bits;
            const VideoVlcEntry& entry = tables.dctCoeffNext.Lookup(code << (32 - total));
            EXPECT_EQ(entry.length, total) << row.code;
            if (row.kind == DctCodeKind::Coeff) {
                EXPECT_EQ(entry.run, row.run) << row.code;
                EXPECT_EQ(entry.value, s ? -row.level : row.level) << row.code;
            }
        }
    }
    // Codes that no table holds: twelve zeros before any DCT coefficient, the zeros of a start
    // code where an address increment is wanted, and the unassigned motion codes.
    EXPECT_EQ(tables.dctCoeffNext.Lookup(0x000FFFFF).length, 0);
    EXPECT_EQ(tables.addressIncrement.Lookup(0x00000100).length, 0);
    EXPECT_EQ(tables.motionCode.Lookup(0x00FFFFFF).length, 0);
    // The D list has a single code, and a window that starts with a 0 bit must not find it.
    EXPECT_EQ(tables.macroblockType[3].Lookup(0x7FFFFFFF).length, 0);
}

} // namespace
