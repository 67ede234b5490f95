/*
 * Formats listing rows for the debugger as hex and text dumps, CPU instructions or display control
 * programs. The base type supplies plain defaults: no label, no formatted row and a straight step
 * forward. The display control type instead follows the program's own jumps, carrying its position
 * from call to call in member state. Its Format starts a walk at a table address, Advance moves
 * the walk and records the address it expects next, and Label names a row only while the listing
 * is still at that address.
 */
#include "machine/debug/M68kDebuggerTypes.h"

#include "foundation/Str.h"
#include "machine/bus/RegisterFormat.h"
#include "machine/cpu/M68kException.h"
#include "machine/debug/M68kDebugger.h"

namespace {

constexpr uint32_t kRowBytes = 16;
// Display-control opcodes that shape the walk of a program.
constexpr uint32_t kOpNop = 0x10;
constexpr uint32_t kOpDcr = 0x20;
constexpr uint32_t kOpDcrStop = 0x30;
constexpr uint32_t kOpVsr = 0x40;
constexpr uint32_t kOpVsrStop = 0x50;
constexpr int kInstructionsPerLine = 16;
// Steps of one walk over nops at most: a program of nothing but nops ends the walk there.
constexpr int kMaxWalkSteps = 16384;

} // namespace

// ---------------------------------------------------------------------------------------------
// Base

bool CM68kDebuggerType::Match(CStringScanner& cursor, CM68kDebuggerType** type) {
    const char* at = cursor.GetCursor();
    // A zero key means the type cannot be selected by character; without that test it would match
    // the terminator at the end of the input and move the cursor past it.
    if (m_key == 0 || at == nullptr || *at != m_key)
        return false;
    cursor.SetCursor(at + 1);
    *type = this;
    return true;
}

bool CM68kDebuggerType::Label(CM68kDebugger&, uint32_t, uint32_t) { return false; }

int CM68kDebuggerType::Format(CM68kDebugger&, uint32_t, uint32_t) { return -1; }

bool CM68kDebuggerType::Advance(CM68kDebugger&, uint32_t& address, uint32_t bytes) {
    address += bytes;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Dump: up to 16 bytes in four groups of four and as text; a listing that starts inside a row
// is indented to the address's column.

int CM68kDebuggerDumpType::Format(CM68kDebugger& debugger, uint32_t address, uint32_t remaining) {
    // For address 0x1006 with 4 bytes remaining, start is 6 and end is 10: columns 6 to 9 are
    // filled, the others stay blank, and 4 is returned.
    const uint32_t start = address % kRowBytes;
    uint32_t end = remaining < kRowBytes - start ? start + remaining : kRowBytes;
    uint8_t bytes[kRowBytes] = {};
    for (uint32_t i = 0; i < kRowBytes; ++i) {
        bool shown = false;
        if (i >= start && i < end) {
            try {
                bytes[i] = static_cast<uint8_t>(debugger.PeekByte(address - start + i));
                shown = true;
            } catch (const CM68kException&) {
                // With nothing shown yet the failure goes to the caller; later in the row, the
                // bytes already read still count as a shorter row.
                if (i == start)
                    throw;
                end = i; // the row ends at the first byte that cannot be read
            }
        }
        if (shown)
            debugger.Printf("%02X", bytes[i]);
        else
            debugger.Printf("  ");
        if (i % 4 == 3)
            debugger.PutChar(' ');
    }
    debugger.PutChar(' ');
    for (uint32_t i = 0; i < kRowBytes; ++i) {
        if (i < start || i >= end) {
            debugger.PutChar(' ');
            continue;
        }
        // The top bit is dropped before the printable test, so 0xC1 shows as "A" and 0x8A as a
        // dot.
        const auto c = static_cast<char>(bytes[i] & 0x7F);
        debugger.PutChar(c >= 32 && c <= 126 ? c : '.');
    }
    return static_cast<int>(end - start);
}

// ---------------------------------------------------------------------------------------------
// Instructions

int CM68kDebuggerInstrType::Format(CM68kDebugger& debugger, uint32_t address, uint32_t) {
    debugger.PeekWord(address); // an opcode that cannot be read is an "exception" line
    const int length = debugger.FormatInstructionText(0, address);
    // At least one opcode word is reported, so a listing that steps by this length keeps moving.
    return length >= 2 ? length : 2;
}

// ---------------------------------------------------------------------------------------------
// Display control programs

int CM68kDebuggerDcpType::Format(CM68kDebugger& debugger, uint32_t address, uint32_t) {
    // The mask ignores bit 2 and the bits from 19 up, so 0x400, 0x404, 0x80400 and 0x80404 all
    // match; the last gives plane 1 and field table 1.
    if ((address & 0x7FFFB) == 0x400) {
        // The start of a field control table: the walk begins again.
        m_plane = address > 0x7FFFF ? 1 : 0;
        m_expected = address;
        // Marks that no line table is known yet; operands have only 24 bits, so none can equal it.
        m_lineTable = 0xFFFFFFFF;
        m_fieldTable = (address & 4) ? 1 : -1;
        m_line = 0;
        m_index = 0;
    }
    const uint32_t instruction = debugger.PeekLong(address);
    debugger.Printf("%08X  ", instruction);
    WriteDisplayInstruction(debugger, instruction);
    return 4;
}

bool CM68kDebuggerDcpType::Label(CM68kDebugger& debugger, uint32_t address, uint32_t) {
    if (address != m_expected || m_plane < 0 || m_line < 0 || m_index < 0)
        return false;
    debugger.Printf("dcp%c", 'a' + m_plane);
    if (m_fieldTable > 0)
        debugger.Printf("%d", m_fieldTable);
    if (m_line == 0)
        debugger.Printf(":%d:%03d", m_line, m_index);
    else
        debugger.Printf(":%03d:%d", m_line, m_index);
    return true;
}

bool CM68kDebuggerDcpType::Advance(CM68kDebugger& debugger, uint32_t& address, uint32_t bytes) {
    // Off the expected path, or once the walk has ended, the listing is just sequential.
    if (address != m_expected || m_line < 0) {
        address += bytes;
        return true;
    }
    for (int step = 0; step < kMaxWalkSteps; ++step) {
        const uint32_t instruction = debugger.PeekLong(address);
        address += bytes;
        bool inTable = m_line == 0;
        const uint32_t operand = instruction & 0xFFFFFF;
        switch (instruction >> 24) {
        case kOpDcr:
        case kOpDcrStop:
            if (m_line == 0)
                m_lineTable = operand;
            else
                address = operand;
            if ((instruction >> 24) == kOpDcrStop)
                inTable = false;
            break;
        case kOpVsr:
        case kOpVsrStop:
            if (m_line == 0)
                address = operand;
            if ((instruction >> 24) == kOpVsrStop)
                inTable = false;
            break;
        default:
            break;
        }
        // Applied after the switch, so a known line table wins over the jump a kOpVsrStop has just
        // made.
        if (m_line == 0 && !inTable && m_lineTable != 0xFFFFFFFF)
            address = m_lineTable;
        m_expected = address;
        if (++m_index == kInstructionsPerLine && !inTable) {
            ++m_line;
            m_index = 0;
        }
        if (m_line == kLines) {
            m_line = -1;
            m_index = -1;
            return true;
        }
        // Looks ahead so that nops are passed over without a row of their own, yet still counted
        // in the position.
        const uint32_t next = debugger.PeekLong(address);
        if (m_line < 0 || (next >> 24) != kOpNop)
            return true;
    }
    m_line = -1;
    m_index = -1;
    return true;
}
