/*
 * Turns a text picture into a grid whose cells hold data bit numbers, and draws that grid from the
 * current bit values. ParseLedsDescription has to run first, since it creates the bits that
 * SetData fills; Update then looks up the bit of each cell and passes a finished image to the
 * sink. Storing and drawing are separate steps, so new data shows only after Update. The traced
 * segment is shared by all instances and affects only a warning message.
 */
#include "cdi/board/CdiLeds.h"

#include "foundation/Serial.h"
#include "foundation/Str.h"
#include "foundation/StringScanner.h"
#include "foundation/Trace.h"
#include "machine/sinks/Leds.h"

#include <algorithm>
#include <cctype>

namespace {

int32_t s_tracedSegment = -1;

// The cast matters because isspace is undefined for negative char values.
const char* SkipBlanks(const char* p) {
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

} // namespace

void SetTracedLedSegment(int32_t segment) { s_tracedSegment = segment; }

int32_t GetTracedLedSegment() { return s_tracedSegment; }

// ---------------------------------------------------------------------------------------------
// The description

bool CCdiLeds::ParseLedsDescription(CSerial& stream) {
    // Bits and repeats start afresh, but the grid is kept, so a second description draws over the
    // cells of the first.
    m_bits.assign(kBitCount, 0);
    m_bitCount = kBitCount;
    // One entry without offset, so that a picture before any "!" line is placed once, with "a" as
    // bit 0 at the top left.
    m_repeats.assign(1, Repeat{0, 0, 0});
    int row = 0;
    CStr line;
    for (;;) {
        const int result = stream.ReadLineString(&line);
        // A last line without a newline comes with the end result.
        if (line.IsEmpty() && result <= 0)
            break;
        int column = 0;
        bool pictured = false; // the line had a picture column
        for (const char* p = line.GetText(); *p != '\0';) {
            const char c = *p;
            // Blanks take no column: in "a b" the "b" stands in column 1. A gap in the picture
            // needs a "." or a capital letter.
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++p;
                continue;
            }
            if (c == '*')
                break;
            if (c == '#') {
                // Blanks may stand between the mark and the size, as everywhere in a line.
                CStringScanner scanner(SkipBlanks(p + 1));
                int width = -1;
                int height = -1;
                const bool scanned = scanner.Scan("%d,%d", &width, &height);
                const char* rest = SkipBlanks(scanner.GetCursor());
                // Sizes are bounded, so a description cannot ask for a grid of any size.
                if (!scanned || (*rest != '\0' && *rest != '*') || width < 0 || height < 0 ||
                    width > kMaxWidth || height > kMaxHeight) {
                    ErrorMessage("Bad LEDs size");
                    return false;
                }
                // Sets the exact size, which may crop cells already placed; later letters can
                // still enlarge the grid.
                ResizeLedGrid(width, height);
                break;
            }
            if (c == '!') {
                // The new list replaces the old one. After "!0@0,0 8@10,0" a "b" at column 2, row
                // 1 puts bit 1 at (2,1) and bit 9 at (12,1). An empty list makes the letters that
                // follow place nothing.
                m_repeats.clear();
                const char* q = p + 1;
                for (;;) {
                    q = SkipBlanks(q);
                    if (*q == '\0' || *q == '*')
                        break;
                    // Tested before the entry is read, so eight entries pass and a ninth fails.
                    if (static_cast<int>(m_repeats.size()) == kMaxRepeats) {
                        ErrorMessage("LEDs repeat overflow");
                        return false;
                    }
                    CStringScanner scanner(q);
                    Repeat repeat{};
                    // Negative offsets would place cells before the grid.
                    if (!scanner.Scan("%d@%d,%d", &repeat.offset, &repeat.x, &repeat.y) ||
                        repeat.offset < 0 || repeat.x < 0 || repeat.y < 0) {
                        ErrorMessage("Bad LEDs repeat");
                        return false;
                    }
                    m_repeats.push_back(repeat);
                    q = scanner.GetCursor();
                }
                // The next picture line is row 0 of a new picture. Clearing `pictured` keeps the
                // row from advancing at the end of this line.
                row = 0;
                column = 0;
                pictured = false;
                break;
            }
            // Letters reach only bits 0 to 25; higher bits need a repeat offset. Capitals and dots
            // take up a column but leave its cells as they are.
            if (c >= 'a' && c <= 'z') {
                if (!PlaceBit(c - 'a', column, row))
                    return false;
            } else if (!((c >= 'A' && c <= 'Z') || c == '.')) {
                ErrorMessage("Bad LEDS data");
                return false;
            }
            ++column;
            pictured = true;
            ++p;
        }
        // Lines that are blank or hold only a comment or a size do not count as rows, so they may
        // stand between picture rows.
        if (pictured)
            ++row;
        // Tested only here, so that text arriving together with the end result is still handled.
        if (result < 0)
            break;
    }
    return true;
}

bool CCdiLeds::PlaceBit(int bit, int column, int row) {
    for (const Repeat& repeat : m_repeats) {
        // Summed in 64 bits, because a large repeat origin plus the column could overflow an int
        // before the limit is tested.
        const int64_t x = int64_t{repeat.x} + column;
        const int64_t y = int64_t{repeat.y} + row;
        if (x >= kMaxWidth || y >= kMaxHeight) {
            ErrorMessage("LEDs grid larger than %d x %d", kMaxWidth, kMaxHeight);
            return false;
        }
        const int cx = static_cast<int>(x);
        const int cy = static_cast<int>(y);
        // Grows only the side that is too small. The index below must be computed afterwards, as
        // it depends on the new width.
        if (cx >= m_width || cy >= m_height)
            ResizeLedGrid(std::max(m_width, cx + 1), std::max(m_height, cy + 1));
        m_grid[static_cast<size_t>(cy) * static_cast<size_t>(m_width) + static_cast<size_t>(cx)] =
            static_cast<uint8_t>(repeat.offset + bit);
    }
    return true;
}

void CCdiLeds::ResizeLedGrid(int width, int height) {
    if (width == m_width && height == m_height)
        return;
    // A new width moves the start of each row, so cells are copied one by one from the old layout
    // to the new. The members change only after the copy, which still reads with the old width.
    std::vector<uint8_t> grid(static_cast<size_t>(width) * static_cast<size_t>(height), kNeverLit);
    for (int y = 0; y < std::min(height, m_height); ++y) {
        for (int x = 0; x < std::min(width, m_width); ++x)
            grid[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                m_grid[static_cast<size_t>(y) * static_cast<size_t>(m_width) +
                       static_cast<size_t>(x)];
    }
    m_grid = std::move(grid);
    m_width = width;
    m_height = height;
}

uint8_t CCdiLeds::GetCell(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return kNeverLit;
    return m_grid[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)];
}

// The bit count is 0 until a description is read, so the empty vector is never indexed.
bool CCdiLeds::GetBit(int bit) const { return bit >= 0 && bit < m_bitCount && m_bits[bit] != 0; }

// ---------------------------------------------------------------------------------------------
// Data and drawing

void CCdiLeds::SetData(const uint8_t* bytes, int n) {
    if (m_bitCount == 0 || bytes == nullptr)
        return;
    const int count = n < 0 ? -n : n;
    for (int i = 0; i < count; ++i) {
        // For the bytes 0x80, 0x01 and n = -2, 0x01 comes first and sets bit 7, then 0x80 sets bit
        // 8.
        const uint8_t byte = n < 0 ? bytes[count - 1 - i] : bytes[i];
        for (int k = 0; k < 8; ++k) {
            const int bit = 8 * i + k;
            // Data beyond 16 bytes is ignored, and bits that shorter data does not reach keep
            // their values.
            if (bit < m_bitCount)
                m_bits[bit] = (byte >> (7 - k)) & 1;
        }
    }
    const int32_t segment = s_tracedSegment;
    if (segment < 0)
        return;
    // Only the highest lit bit is named, so a call gives at most one warning, and none when all
    // bits are off. Both numbers print as byte and bit: 13 appears as {15}.
    for (int bit = m_bitCount - 1; bit >= 0; --bit) {
        if (m_bits[bit] != 0) {
            WarningMessage("TRACE SS_LEDS {%d%d} -> LEDS {%d%d}", segment / 8, segment % 8, bit / 8,
                           bit % 8);
            break;
        }
    }
}

void CCdiLeds::Update() {
    CLeds* sink = GetLeds();
    if (sink == nullptr || !sink->IsEnabled())
        return;
    // Comes before the line length is read, since that may depend on the size.
    sink->Resize(m_width, m_height);
    const int64_t stride = sink->GetBytesPerLine();
    const int64_t lineBytes = stride < 0 ? -stride : stride;
    // A sink whose lines are narrower than the grid gets only what fits into them.
    const int columns = static_cast<int>(std::min<int64_t>(m_width, lineBytes));
    // At least one byte, so that the sink gets a valid pointer for an empty grid too. Bytes of a
    // line beyond the drawn columns stay 0.
    std::vector<uint8_t> image(static_cast<size_t>(std::max<int64_t>(lineBytes * m_height, 1)), 0);
    for (int y = 0; y < m_height; ++y) {
        const int64_t line = stride < 0 ? m_height - 1 - y : y;
        uint8_t* out = image.data() + line * lineBytes;
        for (int x = 0; x < columns; ++x) {
            const uint8_t bit = GetCell(x, y);
            // The range test comes first because kNeverLit (192) lies beyond the 128 bits and must
            // not index them.
            out[x] = bit < m_bitCount && m_bits[bit] != 0 ? 1 : 0;
        }
    }
    sink->Show(image.data());
}
