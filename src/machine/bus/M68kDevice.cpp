/*
 * Serves the accesses that the bus sends to a chip device and turns the device's access rights
 * into build-file words and back. AccessRegister picks a sized operation from the flags; the
 * operations a derived device does not override end in RaiseBusError, which throws instead of
 * returning. That trace depends on m_currentAccess, which has to be set before the access, because
 * the flags argument is not kept. The register-table functions walk static rows up to the one with
 * a null name and use them to find registers and to name them in traces.
 */
#include "machine/bus/M68kDevice.h"

#include "foundation/Str.h"
#include "foundation/StringScanner.h"
#include "foundation/Trace.h"
#include "machine/cpu/AccessFlags.h"
#include "machine/cpu/M68kException.h"

#include <cctype>
#include <cstring>

namespace {

// Access keywords: each sets and clears read/write, or adds a sticky right.
struct AccessKeyword {
    const char* keyword;
    uint32_t set;
    uint32_t clear;
};

// Rights build up from one keyword to the next: "ro" followed by "wo" leaves write only, while
// "off" after "sup" removes read and write but keeps the supervisor right. No row clears "sup" or
// "sink".
constexpr AccessKeyword kAccessKeywords[] = {
    {"off",  0,                                        AccessFlags::kRead | AccessFlags::kWrite},
    {"ro",   AccessFlags::kRead,                       AccessFlags::kWrite                     },
    {"wo",   AccessFlags::kWrite,                      AccessFlags::kRead                      },
    {"rw",   AccessFlags::kRead | AccessFlags::kWrite, 0                                       },
    {"sup",  AccessFlags::kSupervisor,                 0                                       },
    {"sink", AccessFlags::kSink,                       0                                       },
};

// Bits of a register row that an access need not carry: size, direction, sink and reversed.
constexpr uint32_t kRowIgnoredBits = 0x7801F;

// The widest size flag wins, so a register that can be accessed as byte, word or long spans 4
// bytes. A row with neither the long nor the word flag counts as one byte.
uint32_t RowWidth(uint32_t rowFlags) {
    if (rowFlags & AccessFlags::kLong)
        return 4;
    if (rowFlags & AccessFlags::kWord)
        return 2;
    return 1;
}

// The offset of a bit-field row packs a bit position and a width, so it must not be compared with
// a byte offset. The walks below test each row with this first.
bool IsRegisterRow(const RegisterDescription* row) { return row->flags != 0; }

} // namespace

bool CM68kDevice::ParseAttribute(CStringScanner& scanner) {
    // The handler's own attributes go first. When it refuses, it has put the cursor back, so the
    // access keywords are tried at the same position.
    if (CM68kHandler::ParseAttribute(scanner))
        return true;
    for (const AccessKeyword& keyword : kAccessKeywords) {
        if (scanner.MatchKeyword(keyword.keyword, nullptr)) {
            // Clearing comes before setting, and the other bits of m_rights stay as they were.
            m_rights = (m_rights & ~keyword.clear) | keyword.set;
            return true;
        }
    }
    return false;
}

const char* CM68kDevice::FormatAttributes(CStringFormatter& out, const char* separator) {
    const char* sep = CM68kHandler::FormatAttributes(out, separator);
    // A base with bits outside the mask can never equal address & mask, so the device has no
    // usable window and its rights are left out. The defaults, base all ones and mask 0, are such
    // a case.
    if ((m_base & ~m_mask) != 0)
        return sep;
    const bool read = (m_rights & AccessFlags::kRead) != 0;
    const bool write = (m_rights & AccessFlags::kWrite) != 0;
    // One of the four words is written even for the default "rw", so the text states the read and
    // write rights in full.
    out.Printf(read && write ? "%srw" : read ? "%sro" : write ? "%swo" : "%soff", sep);
    sep = " ";
    if (m_rights & AccessFlags::kSupervisor)
        out.Printf("%ssup", sep);
    if (m_rights & AccessFlags::kSink)
        out.Printf("%ssink", sep);
    return sep;
}

// The read bits are tested first, so flags that carry both directions are served as a read. A
// write returns the value it was given, uncut, even when only its low byte or word reached the
// device. m_rights is not consulted here.
uint32_t CM68kDevice::AccessRegister(uint32_t offset, uint32_t flags, uint32_t value) {
    const uint32_t size = flags & AccessFlags::kSizeMask;
    if (flags & (AccessFlags::kRead | AccessFlags::kDeviceRead)) {
        switch (size) {
        case 1:
            return ReadByte(offset);
        case 2:
            return ReadWord(offset);
        case 4:
            return ReadLong(offset);
        default:
            break;
        }
    } else if (flags & (AccessFlags::kWrite | AccessFlags::kDeviceWrite)) {
        switch (size) {
        case 1:
            WriteByte(offset, static_cast<uint8_t>(value));
            return value;
        case 2:
            WriteWord(offset, static_cast<uint16_t>(value));
            return value;
        case 4:
            WriteLong(offset, value);
            return value;
        default:
            break;
        }
    }
    // Reached when the flags carry no direction or a size other than 1, 2 or 4.
    RaiseBusError();
}

// The default of each sized operation refuses the access. A wide access is not split into narrower
// ones, so a device must override each size it wants to answer.
uint8_t CM68kDevice::ReadByte(uint32_t) { RaiseBusError(); }

uint16_t CM68kDevice::ReadWord(uint32_t) { RaiseBusError(); }

uint32_t CM68kDevice::ReadLong(uint32_t) { RaiseBusError(); }

void CM68kDevice::WriteByte(uint32_t, uint8_t) { RaiseBusError(); }

void CM68kDevice::WriteWord(uint32_t, uint16_t) { RaiseBusError(); }

void CM68kDevice::WriteLong(uint32_t, uint32_t) { RaiseBusError(); }

// Without a table, FormatRegisterName appends nothing and FindRegister gives null.
const RegisterDescription* CM68kDevice::GetRegisterTable() { return nullptr; }

bool CM68kDevice::IsPeek() const { return (m_currentAccess & AccessFlags::kPeek) != 0; }

void CM68kDevice::RaiseBusError() {
    // A peek stays silent but still throws, so whoever peeks must be ready for the exception.
    if (!IsPeek())
        TraceDeviceAccess("DEVICE BUS ERROR");
    throw CM68kException{2, 0, 0xFFFFFFFF, 0xFFFFFFFF};
}

// Walks the whole table without stopping at a match, so several registers that share an offset can
// each add their name. For a long register SAR1 at offset 0, a byte read at offset 1 gives
// ".SARMH1" and a word read at offset 2 gives ".SARL1".
void CM68kDevice::FormatRegisterName(CStringFormatter& out, uint32_t offset, uint32_t flags) {
    static const char* const kWordOfLong[4] = {"H", "HX", "L", "LX"};
    static const char* const kByteOfLong[4] = {"H", "MH", "ML", "L"};
    static const char* const kByteOfWord[4] = {"H", "L", "XH", "XL"};
    const uint32_t accessSize = flags & AccessFlags::kSizeMask;
    for (const RegisterDescription* row = GetRegisterTable();
         row != nullptr && row->name != nullptr; ++row) {
        if (!IsRegisterRow(row))
            continue;
        const uint32_t width = RowWidth(row->flags);
        // Only the first byte of the access is compared: a long register at offset 4 matches
        // offsets 4 to 7.
        if (offset < row->offset || offset > row->offset + width - 1)
            continue;
        // The access must share a direction with the row, so a read-only register is not named for
        // a write, and must carry all of the row's bits that are not ignored.
        const uint32_t required = row->flags & ~kRowIgnoredBits;
        if ((flags & row->flags & AccessFlags::kDirectionBits) == 0 ||
            (flags & required) != required)
            continue;
        // In a reversed register the low part comes first. The XOR mirrors the position: byte 1 of
        // a long becomes 1 ^ 3 = 2, which is "ML" instead of "MH".
        const bool reversed = (row->flags & AccessFlags::kReversed) != 0;
        const char* part = "";
        // An access as wide as the register or wider gets the plain name.
        if (accessSize < width) {
            const uint32_t position = offset - row->offset;
            if (width == 4 && accessSize == 2)
                part = kWordOfLong[(position ^ (reversed ? 2 : 0)) & 3];
            else if (width == 4)
                part = kByteOfLong[(position ^ (reversed ? 3 : 0)) & 3];
            else
                part = kByteOfWord[(position ^ (reversed ? 1 : 0)) & 3];
        }
        // The part name goes between the name and its trailing digits: SAR1 -> SARMH1.
        const size_t length = std::strlen(row->name);
        // Without trailing digits the stem is the whole name and the part goes at its end.
        size_t stem = length;
        while (stem > 0 && std::isdigit(static_cast<unsigned char>(row->name[stem - 1])))
            --stem;
        out.Printf(".%.*s%s%s", static_cast<int>(stem), row->name, part, row->name + stem);
    }
}

// Steps past the given row before looking, and skips bit-field rows. A walk starts with
// FindRegister and a null name, then repeats this call until it gives null.
const RegisterDescription* CM68kDevice::NextRegister(const RegisterDescription* row) {
    if (row == nullptr || row->name == nullptr)
        return nullptr;
    for (++row; row->name != nullptr; ++row) {
        if (IsRegisterRow(row))
            return row;
    }
    return nullptr;
}

const RegisterDescription* CM68kDevice::FindRegister(const RegisterDescription* table,
                                                     const char* name) {
    if (table == nullptr)
        return nullptr;
    for (const RegisterDescription* row = table; row->name != nullptr; ++row) {
        if (!IsRegisterRow(row))
            continue;
        if (name == nullptr)
            return row;
        const char* a = row->name;
        const char* b = name;
        // The end of the shorter string stops the loop, so neither is read past its terminator.
        // Both must end together: "SAR" does not match "SAR1".
        while (*a != '\0' && std::tolower(static_cast<unsigned char>(*a)) ==
                                 std::tolower(static_cast<unsigned char>(*b))) {
            ++a;
            ++b;
        }
        if (*a == '\0' && *b == '\0')
            return row;
    }
    return nullptr;
}
