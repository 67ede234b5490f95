/*
 * Turns a format string and a source of register values into trace text, one character at a time.
 * FormatRegisters builds a CRegisterFormatter, which copies a register's name, keeps the register
 * pending and writes its value when a later item or the end of the string flushes it. Certain
 * letters instead consume the pending register to print an error code, a signal, a display
 * instruction, a text, an LED image or a structure. Values come from the live CPU or from a saved
 * frame. The two attached writers are process-wide.
 */
#include "machine/bus/RegisterFormat.h"

#include "foundation/Str.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

DisplayInstructionWriter s_displayInstructionWriter = nullptr;
LedSegmentTracer s_ledSegmentTracer = nullptr;

constexpr int kStringLimit = 99; // characters of an "s" text before it is cut
constexpr int kLedBytes = 7;     // bytes of a front-panel segment image ("q")

// Sizes 0 and 4 both fall to the default and keep the whole value.
uint32_t MaskToSize(uint32_t value, int size) {
    switch (size) {
    case 1:
        return value & 0xFF;
    case 2:
        return value & 0xFFFF;
    default:
        return value;
    }
}

int32_t SignExtend(uint32_t value, int size) {
    switch (size) {
    case 1:
        return static_cast<int8_t>(value);
    case 2:
        return static_cast<int16_t>(value);
    default:
        return static_cast<int32_t>(value);
    }
}

bool IsRegisterDigit(char c) { return c >= '0' && c <= '7'; }

// Reads one byte with a peek access; false on a bus error.
bool PeekByte(CM68kEmulator& emulator, uint32_t address, uint8_t& value) {
    // The bus error arrives as a C++ exception; catching it here lets a trace print a bad pointer
    // without disturbing the emulated program.
    try {
        value = static_cast<uint8_t>(emulator.ReadDataByte(address, AccessFlags::kPeek));
        return true;
    } catch (const CM68kException&) {
        return false;
    }
}

void AppendEscaped(CStringFormatter& out, uint8_t c) {
    if (c == '"')
        out.Printf("\\\"");
    else if (c == 0x0A)
        out.Printf("\\r"); // OS-9 ends lines with CR: its LF and CR swap their usual escapes
    else if (c == 0x0D)
        out.Printf("\\n");
    else if (c < 0x20 || c > 0x7E)
        out.Printf("\\x%02x", c);
    else
        out.PutChar(static_cast<char>(c));
}

// The text at an address in double quotes: up to a NUL, a CR or 99 characters, with "..." after
// it when a cut left further text.
void AppendString(CStringFormatter& out, CM68kEmulator& emulator, uint32_t address) {
    out.PutChar('"');
    bool more = false;
    for (int i = 0;; ++i) {
        uint8_t c = 0;
        if (!PeekByte(emulator, address + i, c) || c == 0)
            break;
        // Tested after the byte was read and found not to be NUL, so a text of exactly 99
        // characters gets no dots.
        if (i == kStringLimit) {
            more = true;
            break;
        }
        AppendEscaped(out, c);
        // The CR itself is printed before the stop; one more peek tells whether text follows it.
        if (c == 0x0D) {
            uint8_t next = 0;
            more = PeekByte(emulator, address + i + 1, next) && next != 0;
            break;
        }
    }
    out.PutChar('"');
    if (more)
        out.Printf("...");
}

// Seven segment bytes, the one lit segment when there is exactly one, and the text after them.
void AppendLedImage(CStringFormatter& out, CM68kEmulator& emulator, uint32_t address) {
    uint8_t bytes[kLedBytes] = {};
    int count = 0;
    for (; count < kLedBytes; ++count) {
        // A bus error leaves count at the bytes read, and the search for lit segments below covers
        // just those.
        if (!PeekByte(emulator, address + count, bytes[count]))
            break;
        out.Printf("%X%c", bytes[count], count + 1 < kLedBytes ? ':' : ' ');
    }
    int lit = 0;
    int segment = -1;
    for (int i = 0; i < count; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            if (bytes[i] & (1 << bit)) {
                ++lit;
                // Byte and bit are packed into one number: bit 5 of byte 2 gives 2 * 8 + 5 = 21,
                // printed below as {25}.
                segment = i * 8 + bit;
            }
        }
    }
    if (lit == 1)
        out.Printf("{%d%d} ", segment / 8, segment % 8);
    else
        segment = -1;
    // Called for each image, also with -1, so the tracer learns when there is no single lit
    // segment.
    if (s_ledSegmentTracer != nullptr)
        s_ledSegmentTracer(segment);
    out.PutChar('"');
    // A NUL does not end this text: it is a fixed field of seven bytes, and a zero byte appears as
    // \x00.
    for (int i = 0; i < kLedBytes; ++i) {
        uint8_t c = 0;
        if (!PeekByte(emulator, address + kLedBytes + i, c))
            break;
        AppendEscaped(out, c);
    }
    out.PutChar('"');
}

// Holds the state of one pass over a format: the pending register, its size and whether values
// come from the frame. An instance serves one call, since neither the frame switch nor the result
// is set back.
class CRegisterFormatter {
  public:
    CRegisterFormatter(CStringFormatter& out, CM68kEmulator& emulator, const Os9TraceRow* row,
                       const uint32_t* frame, uint32_t* structureAddress)
        : m_out(out), m_emulator(emulator), m_row(row), m_frame(frame),
          m_structureAddress(structureAddress) {}

    int GetResult() const { return m_result; }

    // The order of the branches decides what a letter means, as "u", "s" and "d" have several
    // uses. With D0 = $12345, "d0.w" copies "d0.w" while "w" sets the size to 2, and the final
    // flush appends "=" and the value at that size, $2345.
    void Format(const char* format) {
        for (const char* p = format; *p != '\0'; ++p) {
            const char c = *p;
            if ((c == 'd' || c == 'a') && IsRegisterDigit(p[1])) {
                // The previous register must be written before its number is replaced.
                FlushValue();
                m_register = (c == 'd' ? kRegD0 : kRegA0) + (p[1] - '0');
                // An address register starts as a long, so "(a0)s" works as it stands; a data
                // register needs "l" before "s" or "q" will take it as a pointer.
                m_size = c == 'd' ? 0 : 4;
                m_out.PutChar(c);
                m_out.PutChar(p[1]);
                ++p;
            } else if (c == 'u' && p[1] == '_') {
                // Flushed before the switch, so that a register named ahead of "u_" still shows
                // its CPU value. The switch then holds for the rest of the format.
                FlushValue();
                m_useFrame = true;
                if (m_frame == nullptr)
                    m_out.PutChar('!');
                ++p;
            } else if (m_register >= 0 && !HasValues() &&
                       (c == 'e' || c == 'i' || c == 'p' || c == 's' || c == 'q' || c == 'u')) {
                // A frame item without a frame: its value is unknown.
                m_register = -1;
            } else if (m_register >= 0 && (c == 'b' || c == 'w' || c == 'l')) {
                // These letters change the size only while a register is pending; elsewhere they
                // are copied as plain text.
                m_size = c == 'b' ? 1 : c == 'w' ? 2 : 4;
                m_out.PutChar(c);
            } else if (c == '(' || c == ')' || c == '.') {
                m_out.PutChar(c);
            } else if (c == '=') {
                // An "=" in the format supplies its own right-hand side, so the pending value is
                // dropped: "d0.w=5" is printed unchanged.
                m_register = -1;
                m_out.PutChar(c);
            } else if (m_register >= 0 && c == 'e') {
                // The high byte is the group and the low byte the number: $00D8 prints as 000:216.
                // The "w=" takes the place of the letter "e", giving "d1.w=000:216".
                const uint32_t code = Value() & 0xFFFF;
                m_out.Printf("w=%03u:%03u", code >> 8, code & 0xFF);
                m_register = -1;
            } else if (m_register >= 0 && c == 'i') {
                const uint32_t value = Value() & 0xFFFF;
                m_out.Printf("w=");
                Number(value, 2);
                FormatSignal(value);
                m_register = -1;
            } else if (m_register >= 0 && c == 'p') {
                const uint32_t instruction = Value();
                m_out.Printf("l=");
                Number(instruction, 4);
                if (s_displayInstructionWriter != nullptr) {
                    m_out.Printf(" <");
                    s_displayInstructionWriter(m_out, instruction);
                    m_out.PutChar('>');
                }
                m_register = -1;
            } else if (m_register >= 0 && m_size == 4 && c == 's') {
                m_out.PutChar('=');
                AppendString(m_out, m_emulator, Value());
                m_register = -1;
            } else if (m_register >= 0 && m_size == 4 && c == 'q') {
                m_out.PutChar('=');
                AppendLedImage(m_out, m_emulator, Value());
                m_register = -1;
            } else if (c == 's' && (p[1] == 'd' || p[1] == 'a') && IsRegisterDigit(p[2])) {
                // A register shown only in supervisor state.
                FlushValue();
                // In supervisor state the "s" is printed and the loop goes on to the register as
                // usual; in user state the letter and digit after it are skipped too.
                if (m_emulator.IsSupervisor())
                    m_out.PutChar(c);
                else
                    p += 2;
            } else if (m_register >= 0 && c == 'u' && Structure() != nullptr) {
                const uint32_t address = Value();
                m_out.PutChar('=');
                m_emulator.FormatStructure(m_out, Structure(), address);
                if (m_structureAddress != nullptr)
                    *m_structureAddress = address;
                // The row pointer is not null here, because Structure() answers null without a
                // row.
                m_result = m_row[1].kind;
                m_register = -1;
            } else if (m_register >= 0 && c == 'u') {
                // A structure pointer: without a structure description the pointer itself.
                FlushValue();
            } else {
                FlushValue();
                m_out.PutChar(c);
            }
        }
        FlushValue();
    }

  private:
    // False just after a "u_" without a frame; register names are then still copied, but no values
    // follow them.
    bool HasValues() const { return !m_useFrame || m_frame != nullptr; }

    void Number(uint32_t value, int size) {
        m_emulator.GetFormatter().FormatItem(m_out, FormatItemType::kNumber, value, size);
    }

    // The structure that the row after the call's row describes, or null.
    const Os9TraceRow* Structure() const {
        return m_row != nullptr ? CM68kEmulator::FindStructure(m_row + 1) : nullptr;
    }

    // The signal a value stands for, described after the call's row; a set named there directly
    // records the value, so that a later signal of that value is named by it.
    void FormatSignal(uint32_t value) {
        if (m_row == nullptr)
            return;
        const Os9TraceRow* signal = m_emulator.FindSignalDescription(m_row + 1, value);
        if (signal == nullptr)
            return;
        m_out.Printf(" <");
        m_emulator.FormatSignal(m_out, signal, value);
        m_out.PutChar('>');
        const Os9TraceRow* given = m_row + 1;
        // The text2 test leaves out a signal row without a name, which could not name a later
        // signal.
        if (given->kind == Os9RowKind::kSignal && given->text2 != nullptr && *given->text2 != '\0')
            m_emulator.AddSignalSet(given, value);
        // Set only when a description was found, so the result stays as it was for an unknown
        // signal.
        m_result = signal->kind;
    }

    // Reading has a side effect: a CPU register is marked as used, while a frame value marks
    // nothing. Callers therefore fetch the value just when they print it.
    uint32_t Value() {
        if (m_useFrame)
            return m_frame != nullptr ? m_frame[m_register] : 0;
        m_emulator.MarkRegisterUsed(m_register);
        return m_emulator.m_regs[m_register];
    }

    // Ends the pending item and may be called at any time, as it does nothing when no register is
    // pending.
    void FlushValue() {
        if (m_register < 0)
            return;
        if (HasValues()) {
            m_out.PutChar('=');
            Number(Value(), m_size);
        }
        m_register = -1;
    }

    CStringFormatter& m_out;
    CM68kEmulator& m_emulator;
    const Os9TraceRow* m_row; // the call's description, or null
    const uint32_t* m_frame;
    uint32_t* m_structureAddress;
    int m_result = 0;
    // once set, stays set until the end of the format
    bool m_useFrame = false;
    int m_register = -1; // current register number, -1 none
    int m_size = 0;      // 1, 2, 4, or 0 for the whole register
};

} // namespace

void SetDisplayInstructionWriter(DisplayInstructionWriter writer) {
    s_displayInstructionWriter = writer;
}

void SetLedSegmentTracer(LedSegmentTracer tracer) { s_ledSegmentTracer = tracer; }

void WriteDisplayInstruction(CStringFormatter& out, uint32_t instruction) {
    if (s_displayInstructionWriter != nullptr) {
        s_displayInstructionWriter(out, instruction);
        return;
    }
    // The top byte selects the instruction and the low 24 bits are its operand: $20001234 gives
    // "dcr $1234". A top byte not listed writes nothing.
    const uint32_t operand = instruction & 0xFFFFFF;
    switch (instruction >> 24) {
    case 0x00:
        out.Printf("stop");
        break;
    case 0x10:
        out.Printf("nop");
        break;
    case 0x20:
        out.Printf("dcr $%x", operand);
        break;
    case 0x30:
        out.Printf("dcr_stop $%x", operand);
        break;
    case 0x40:
        out.Printf("vsr $%x", operand);
        break;
    case 0x50:
        out.Printf("vsr_stop $%x", operand);
        break;
    default:
        break;
    }
}

void FormatNumber(CStringFormatter& out, uint32_t value, int size) {
    // The sign-extended value decides the notation and the cut value supplies the hex digits. At
    // size 2, $10005 prints as 5 and $FFFF, which extends to -1, as $FFFF; 10 prints as $A.
    const uint32_t cut = MaskToSize(value, size);
    const int32_t extended = SignExtend(value, size);
    if (extended >= 0 && extended <= 9)
        out.Printf("%d", extended);
    else
        out.Printf("$%X", cut);
}

void FormatRegisters(CStringFormatter& out, const char* format, CM68kEmulator& emulator,
                     const uint32_t* frame) {
    // Without a row, signals and structures stay undescribed, and the result is of no use here.
    emulator.FormatRegisters(out, format, nullptr, frame, nullptr);
}

int CM68kEmulator::FormatRegisters(CStringFormatter& out, const char* format,
                                   const Os9TraceRow* row, const uint32_t* frame,
                                   uint32_t* structureAddress) {
    // A call without a format writes nothing and answers 0, the same result as a format that
    // described no signal or structure.
    if (format == nullptr)
        return 0;
    CRegisterFormatter formatter(out, *this, row, frame, structureAddress);
    formatter.Format(format);
    return formatter.GetResult();
}
