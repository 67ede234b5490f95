/*
 * Turns lists of codes written as bit strings into tables that decode a variable length code in
 * one or two array reads. ParseVlcBits makes a number and a length of each text, CodesOf and
 * DctNextCodes pair these with the entry to return, and the CVideoVlcTable constructor copies that
 * entry to every index that begins with the code. GetVideoVlcTables builds the whole set once and
 * then hands out the same const object.
 */
#include "media/mpeg/MpegVideoVlc.h"

#include "media/mpeg/MpegVideoTables.h"

#include <cassert>
#include <cstddef>

// An s counts as the sign mark only as the last character: "0100 s" gives bits 4, length 4 and
// sign true. A bad character or a 33rd bit returns before *bits and *length are written.
bool ParseVlcBits(const char* text, uint32_t* bits, int* length, bool* sign) {
    uint32_t value = 0;
    int count = 0;
    *sign = false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == ' ')
            continue;
        if (*c == 's' && c[1] == '\0') {
            *sign = true;
            break;
        }
        if ((*c != '0' && *c != '1') || count == 32)
            return false;
        value = value << 1 | static_cast<uint32_t>(*c - '0');
        ++count;
    }
    *bits = value;
    *length = count;
    return count > 0;
}

// Works in three passes, because filling needs the final width and offset of each sub-table:
// measure the widths, append the sub-tables behind the root, then fill in the codes.
CVideoVlcTable::CVideoVlcTable(const std::vector<Code>& codes, int rootBits)
    : m_rootBits(rootBits), m_entries(size_t{1} << rootBits, VideoVlcEntry{0, 0, 0, kNormal}) {
    // Sub-table widths: the longest code under each root prefix.
    std::vector<int> subBits(size_t{1} << rootBits, 0);
    for (const Code& code : codes) {
        if (code.length > rootBits) {
            const uint32_t prefix = code.bits >> (code.length - rootBits);
            const int extra = code.length - rootBits;
            if (extra > subBits[prefix])
                subBits[prefix] = extra;
        }
    }
    for (uint32_t prefix = 0; prefix < subBits.size(); ++prefix) {
        if (subBits[prefix] == 0)
            continue;
        VideoVlcEntry& link = m_entries[prefix];
        link.kind = kLink;
        link.run = static_cast<uint8_t>(subBits[prefix]);
        // The sub-table starts at the present end of the vector, so the offset is taken before the
        // resize, which may move the storage and leave link dangling. It must fit in an int16_t.
        link.value = static_cast<int16_t>(m_entries.size());
        m_entries.resize(m_entries.size() + (size_t{1} << subBits[prefix]),
                         VideoVlcEntry{0, 0, 0, kNormal});
    }
    for (const Code& code : codes) {
        VideoVlcEntry entry = code.entry;
        entry.length = static_cast<uint8_t>(code.length);
        if (code.length <= rootBits) {
            // A short code owns every slot that begins with it: with 6 root bits, code 01 has fill
            // 4 and takes slots 16 to 31.
            const int fill = rootBits - code.length;
            const uint32_t first = code.bits << fill;
            for (uint32_t i = 0; i < (1u << fill); ++i) {
                assert(m_entries[first + i].length == 0);
                m_entries[first + i] = entry;
            }
        } else {
            const int extra = code.length - rootBits;
            const uint32_t prefix = code.bits >> extra;
            const VideoVlcEntry& link = m_entries[prefix];
            // The slots left over in a wider sub-table are filled likewise: 2 extra bits in a
            // sub-table of 5 give fill 3, so 8 slots.
            const int fill = link.run - extra;
            const uint32_t first =
                static_cast<uint32_t>(link.value) + ((code.bits & ((1u << extra) - 1)) << fill);
            for (uint32_t i = 0; i < (1u << fill); ++i) {
                assert(m_entries[first + i].length == 0);
                m_entries[first + i] = entry;
            }
        }
    }
}

namespace {

template <size_t N>
std::vector<CVideoVlcTable::Code> CodesOf(const VideoVlcCode (&table)[N], bool special = false) {
    std::vector<CVideoVlcTable::Code> codes;
    for (const VideoVlcCode& row : table) {
        CVideoVlcTable::Code code{};
        bool sign = false;
        ParseVlcBits(row.code, &code.bits, &code.length, &sign);
        code.entry.value = static_cast<int16_t>(row.value);
        code.entry.kind = CVideoVlcTable::kNormal;
        // Only the address increment list asks for this; in the other lists 35 is an ordinary
        // value.
        if (special && row.value == kAddressEscape)
            code.entry.kind = CVideoVlcTable::kEscape;
        codes.push_back(code);
    }
    return codes;
}

// dct_coeff_next with the sign bit appended to every coefficient code: each code gives two
// entries, one a level, one its negative.
std::vector<CVideoVlcTable::Code> DctNextCodes() {
    std::vector<CVideoVlcTable::Code> codes;
    for (const VideoDctCode& row : kDctCoeffCodes) {
        if (row.use == DctCodeUse::First)
            continue;
        uint32_t bits = 0;
        int length = 0;
        bool sign = false;
        ParseVlcBits(row.code, &bits, &length, &sign);
        CVideoVlcTable::Code code{};
        code.bits = bits;
        code.length = length;
        if (row.kind == DctCodeKind::EndOfBlock) {
            code.entry.kind = CVideoVlcTable::kEndOfBlock;
            codes.push_back(code);
        } else if (row.kind == DctCodeKind::Escape) {
            code.entry.kind = CVideoVlcTable::kEscape;
            codes.push_back(code);
        } else {
            code.entry.kind = CVideoVlcTable::kNormal;
            code.entry.run = static_cast<uint8_t>(row.run);
            // The sign becomes the code's last bit, so "0100 s" yields 01000 for the level and
            // 01001 for its negative, both of length 5.
            code.length = length + 1;
            code.bits = bits << 1;
            code.entry.value = static_cast<int16_t>(row.level);
            codes.push_back(code);
            code.bits = bits << 1 | 1;
            code.entry.value = static_cast<int16_t>(-row.level);
            codes.push_back(code);
        }
    }
    return codes;
}

} // namespace

VideoVlcTables::VideoVlcTables()
    : addressIncrement(CodesOf(kMacroblockAddressIncrementCodes, true), 11),
      macroblockType{CVideoVlcTable(CodesOf(kMacroblockTypeICodes), 6),
                     CVideoVlcTable(CodesOf(kMacroblockTypePCodes), 6),
                     CVideoVlcTable(CodesOf(kMacroblockTypeBCodes), 6),
                     CVideoVlcTable(CodesOf(kMacroblockTypeDCodes), 6)},
      codedBlockPattern(CodesOf(kCodedBlockPatternCodes), 9), motionCode(CodesOf(kMotionCodes), 11),
      dcSizeLuminance(CodesOf(kDcSizeLuminanceCodes), 7),
      dcSizeChrominance(CodesOf(kDcSizeChrominanceCodes), 8), dctCoeffNext(DctNextCodes(), 11) {}

// The function-local static is constructed on first use, and C++ makes that initialisation happen
// once even with several threads.
const VideoVlcTables& GetVideoVlcTables() {
    static const VideoVlcTables tables;
    return tables;
}
