// Instruction formatting: the disassembler turns an instruction in emulated memory (or the one
// just decoded by the run loop) into its Motorola-syntax text, writing every number, address and
// register through the machine's formatter. Memory is read with peek accesses, so that nothing
// is counted, timed or traced.
#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/bus/M68kProcessor.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kDecode.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/M68kFormatter.h"
#include "machine/cpu/M68kOs9Calls.h"

#include <cctype>
#include <cstring>

namespace {

// TRAP #n takes the opcodes $4E40 to $4E4F with n in the low four bits. Masking with $FFF0
// therefore matches the whole group, and equality with this value picks out trap 0.
constexpr uint16_t kOpcodeTrap0 = 0x4E40;
constexpr uint16_t kOpcodeIllegal = 0x4AFC;
constexpr uint32_t kTrapCio = 13;
constexpr uint32_t kTrapMath = 15;

// The descriptors of the two rows that only the disassembler uses: TRAP #0 and the other TRAPs
// with the function-code word that follows them.
const InstructionDescriptor* FindDisassemblyRow(const char* mnemonic) {
    for (const InstructionDescriptor& d : g_instructionDescriptors) {
        // The name alone is not enough: a row with a real operation is passed over even if its
        // mnemonic is equal.
        if (d.operation == M68kOperation::None && std::strcmp(d.mnemonic, mnemonic) == 0)
            return &d;
    }
    return nullptr;
}

// Null when the table has no such row; FormatMnemonic then prints question marks for the missing
// descriptor.
const InstructionDescriptor* IllegalRow() {
    for (const InstructionDescriptor& d : g_instructionDescriptors) {
        if (d.operation == M68kOperation::Illegal)
            return &d;
    }
    return nullptr;
}

// Operand kinds as the formatter numbers them.
int FormatKindOf(const OperandRecord& op) {
    // The numbers are indexes into kOperandTemplates and kOperandKindNames of the formatter, so a
    // change of order there has to be made here too.
    switch (op.kind) {
    case OperandKind::Dn:
        return 0;
    case OperandKind::An:
        return 1;
    case OperandKind::Indirect:
        return 2;
    case OperandKind::Postinc:
        return 3;
    case OperandKind::Predec:
        return 4;
    case OperandKind::Disp16:
        return 5;
    case OperandKind::Index8:
        return 6;
    case OperandKind::AbsWord:
        return 7;
    case OperandKind::AbsLong:
        return 8;
    case OperandKind::PcDisp16:
        return 9;
    case OperandKind::PcIndex8:
        return 10;
    case OperandKind::Immediate:
        return 11;
    case OperandKind::FullAn:
        // 17 selects the template that has no index part, 15 the one with base and index together.
        // The number between them, with the index outside the brackets, is never chosen; the PC
        // forms follow the same pattern with 20, 18 and 19.
        return op.suppressIndex ? 17 : 15;
    case OperandKind::FullPc:
        return op.suppressIndex ? 20 : 18;
    case OperandKind::Register:
        return 21;
    case OperandKind::ShortBranch:
        return 22;
    case OperandKind::Quick:
        return 23;
    case OperandKind::RegList:
        return 24;
    case OperandKind::RegListReversed:
        return 25;
    case OperandKind::SecondWord:
        return 26;
    default:
        // OperandTemplate answers null for -1, which the callers print as question marks.
        return -1;
    }
}

bool IsFullFormat(const OperandRecord& op) {
    return op.kind == OperandKind::FullAn || op.kind == OperandKind::FullPc;
}

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Writes the template of one operand. Inside the parentheses of the full formats the parts are
// separated lazily: a comma is written only between two parts that printed something, so that
// a missing base displacement, a suppressed base or a suppressed index leave no empty part.
class OperandWriter {
  public:
    OperandWriter(CM68kEmulator& emu, const OperandRecord& op, CStringFormatter& out)
        : m_emu(emu), m_op(op), m_out(out), m_formatter(emu.GetFormatter()) {}

    // Returns the position after the operand (at its ending comma or the end of the text).
    const char* Write(const char* text, int depth) {
        const char* p = text;
        int nesting = 0;
        const bool full = IsFullFormat(m_op);
        while (*p != '\0') {
            // A comma inside parentheses belongs to the operand: d8(An,Xn.s*c) is read to its end,
            // while Dn,ea stops after Dn.
            if (*p == ',' && nesting == 0)
                break;
            // The tests run from longer words to shorter ones. If reg were tried before regs, a
            // register name would be written and the s left over would be taken for an index size;
            // in the same way disp, d16 and d8 must come before the bare d.
            if (StartsWith(p, "regs")) {
                WriteRegisterList();
                p += 4;
            } else if (StartsWith(p, "reg")) {
                // The size goes along because register 21 reads CCR instead of SR when the operand
                // is one byte wide.
                Part([&] {
                    m_out.Printf("%s", RegisterName(m_op.reg, static_cast<int32_t>(m_op.size)));
                });
                p += 3;
            } else if (StartsWith(p, "label")) {
                Value(FormatItemType::kLabel, m_op.address, 4);
                p += 5;
            } else if (StartsWith(p, "disp")) {
                Value(FormatItemType::kDisplacement, static_cast<uint32_t>(m_op.displacement), 4);
                p += 4;
            } else if (StartsWith(p, "ea")) {
                WriteWhole(depth);
                p += 2;
            } else if (StartsWith(p, "d16")) {
                Displacement(2);
                p += 3;
            } else if (StartsWith(p, "d8")) {
                Displacement(1);
                p += 2;
            } else if (StartsWith(p, "*c")) {
                // A scale of 1 is left unwritten, so an index reads D1.L, but D1.L*4 with a scale
                // of 4.
                if (m_op.resolved && m_op.scale != 1)
                    m_out.Printf("*%d", m_op.scale);
                p += 2;
            } else if (StartsWith(p, "PC")) {
                // A suppressed PC is still written, as ZPC, whereas a suppressed address register
                // vanishes. The text thus keeps showing that the operand is PC-relative in form.
                Part([&] { m_out.Printf("%s", m_op.suppressBase ? "ZPC" : "PC"); });
                p += 2;
            } else if (StartsWith(p, "#n")) {
                m_out.PutChar('#');
                ImmediateValue();
                p += 2;
            } else if (std::isupper(static_cast<unsigned char>(p[0])) &&
                       std::islower(static_cast<unsigned char>(p[1]))) {
                // Any capital followed by a small letter stands for a register: Xn is the index,
                // every other pair such as Dn or An is the operand's own register. PC is not
                // caught here, as both its letters are capitals.
                if (p[0] == 'X')
                    WriteIndexRegister();
                else if (!(full && m_op.suppressBase))
                    Part([&] { m_out.Printf("%s", RegisterName(m_op.reg)); });
                p += 2;
            } else if (*p == 'd' && full) {
                // Bits 5-4 of the full extension word give the size of the base displacement: 1 is
                // none, 2 a word, 3 a long. With $0170 the field is 3 and the displacement is
                // printed; with $0110 it is 1 and nothing is written, not even a zero.
                if (m_op.resolved && ((m_op.extension >> 4) & 3) >= 2)
                    Part([&] {
                        m_formatter.FormatItem(m_out, FormatItemType::kDisplacement,
                                               static_cast<uint32_t>(m_op.displacement), 4,
                                               static_cast<int32_t>(m_op.reg));
                    });
                else if (!m_op.resolved)
                    Part([&] { Unknown(); });
                ++p;
            } else if (*p == 'd') {
                Displacement(4);
                ++p;
            } else if (*p == 'x') {
                // A short absolute address is passed with size 2, so the formatter sign-extends
                // it: $8000 appears as $FFFF8000, the address the processor really uses.
                Value(FormatItemType::kAbsolute, m_op.address,
                      m_op.kind == OperandKind::AbsWord ? 2 : 4);
                ++p;
            } else if (*p == 'o') {
                ++p; // no outer displacement: memory-indirect forms do not decode
            } else if (*p == 'n') {
                ImmediateValue();
                ++p;
            } else if (*p == 's') {
                // Bit 11 of the extension word tells whether the index register counts as a long
                // or as a sign-extended word.
                if (m_op.resolved)
                    m_out.Printf("%s", (m_op.extension & 0x800) ? "L" : "W");
                else
                    Unknown();
                ++p;
            } else if (*p == 'e') {
                WriteWhole(depth);
                ++p;
            } else if (*p == '[' || *p == ']') {
                ++p; // printed only for memory-indirect forms
            } else {
                // Each opening parenthesis starts a new count, so nothing printed before it can
                // call for a comma inside.
                if (*p == '(') {
                    ++nesting;
                    m_parts = 0;
                    m_commaPending = false;
                } else if (*p == ')') {
                    --nesting;
                    // A comma still waiting here had no part after it. Dropping it gives ($10) for
                    // a displacement of 16 whose base register is suppressed.
                    m_commaPending = false;
                    if (full && m_parts == 0)
                        m_out.PutChar('0'); // no displacement, base or index: address 0
                }
                // In the full formats the comma is only noted down. For [d,An,Xn.s*c] without a
                // displacement the first comma finds no parts and is forgotten, and the second
                // waits for the index, giving (A0,D1.L*4). The brief formats always have all their
                // parts, so their comma goes out at once.
                if (*p == ',' && full)
                    m_commaPending = m_parts > 0;
                else
                    m_out.PutChar(*p);
                ++p;
            }
        }
        return p;
    }

  private:
    // Every piece that may be absent has to be written through here, since this is where the
    // waiting comma is released and the part counted. Text put out directly, such as the scale,
    // attaches to the part before it.
    template <class F> void Part(F write) {
        if (m_commaPending)
            m_out.PutChar(',');
        m_commaPending = false;
        write();
        ++m_parts;
    }

    // Size -1 marks a value that is not known, and the formatter prints question marks for it
    // whatever the type.
    void Unknown() { m_formatter.FormatItem(m_out, FormatItemType::kNumber, 0, -1); }

    void Value(int32_t type, uint32_t value, int32_t size) {
        if (!m_op.resolved)
            Unknown();
        else
            m_formatter.FormatItem(m_out, type, value, size);
    }

    // The operand's register goes along as the base register, which lets the formatter replace a
    // displacement from A6 by the name of a system global or data symbol.
    void Displacement(int32_t size) {
        if (!m_op.resolved) {
            Unknown();
            return;
        }
        m_formatter.FormatItem(m_out, FormatItemType::kDisplacement,
                               static_cast<uint32_t>(m_op.displacement), size,
                               static_cast<int32_t>(m_op.reg));
    }

    void ImmediateValue() {
        // A quick value is printed without asking whether the operand was resolved; any other
        // immediate needs that, or stale data would appear as a number.
        const bool quick = m_op.kind == OperandKind::Quick;
        if (!quick && !m_op.resolved) {
            Unknown();
            return;
        }
        m_formatter.FormatItem(m_out, FormatItemType::kNumber, m_op.longValue,
                               static_cast<int32_t>(m_op.size));
    }

    void WriteIndexRegister() {
        if (IsFullFormat(m_op) && m_op.suppressIndex)
            return;
        Part([&] {
            if (m_op.resolved)
                m_out.Printf("%s", RegisterName(m_op.indexReg));
            else
                Unknown();
        });
    }

    void WriteWhole(int depth) {
        const char* text = OperandTemplate(FormatKindOf(m_op));
        // The depth grows with each expansion of ea, so a template that contained ea itself ends
        // in question marks after a few levels instead of recursing without end.
        if (text == nullptr || depth > 2) {
            m_out.Printf("???");
            return;
        }
        // The nested writer has its own part count and waiting comma, so the expansion does not
        // disturb the state of the surrounding text.
        OperandWriter(m_emu, m_op, m_out).Write(text, depth + 1);
    }

    // Registers in mask order, reversed for the predecrement list; runs of two or more as
    // first-last, never running from D7 into A0 or from A6 into SP.
    void WriteRegisterList() {
        if (!m_op.resolved) {
            Unknown();
            return;
        }
        const uint32_t mask = m_op.wordValue;
        // A second word names one register or a pair, with bit 10 set for the pair. $1402 gives
        // D2:D1, from bits 2-0 and bits 14-12, and $1002 gives D1 alone.
        if (m_op.kind == OperandKind::SecondWord) {
            const uint32_t low = (mask >> 12) & 7;
            if (mask & 0x400)
                m_out.Printf("%s:%s", RegisterName(mask & 7), RegisterName(low));
            else
                m_out.Printf("%s", RegisterName(low));
            return;
        }
        const bool reversed = m_op.kind == OperandKind::RegListReversed;
        // In the reversed list bit 15 is D0 and bit 0 is SP. The mask $0107 in normal order and
        // $E080 in reversed order both print D0-D2/A0. An empty mask prints nothing.
        auto has = [&](int reg) { return (mask >> (reversed ? 15 - reg : reg)) & 1; };
        const char* separator = "";
        for (int reg = 0; reg < 16;) {
            if (!has(reg)) {
                ++reg;
                continue;
            }
            int last = reg;
            // For register 15 the group end lies below the register itself, so the run search is
            // skipped and SP stands alone: $C000 in normal order gives A6/SP.
            const int groupEnd = reg < 8 ? 7 : 14; // SP joins no run
            if (reg <= groupEnd) {
                while (last + 1 <= groupEnd && has(last + 1))
                    ++last;
            }
            if (last > reg)
                m_out.Printf("%s%s-%s", separator, RegisterName(reg), RegisterName(last));
            else
                m_out.Printf("%s%s", separator, RegisterName(reg));
            separator = "/";
            reg = last + 1;
        }
    }

    CM68kEmulator& m_emu;
    const OperandRecord& m_op;
    CStringFormatter& m_out;
    CM68kFormatter& m_formatter;
    int m_parts = 0;             // parts printed inside the current parentheses
    bool m_commaPending = false; // a separating comma waits for the next part
};

} // namespace

// A default formatter is made on first use, and again after SetFormatter was given null, so
// callers always get a valid reference.
CM68kFormatter& CM68kEmulator::GetFormatter() {
    if (!m_formatter)
        m_formatter = std::make_unique<CM68kFormatter>();
    return *m_formatter;
}

// The emulator takes ownership and the previous formatter is destroyed. References obtained
// earlier from GetFormatter are invalid afterwards, so this must not be called while an operand is
// being written.
void CM68kEmulator::SetFormatter(std::unique_ptr<CM68kFormatter> formatter) {
    m_formatter = std::move(formatter);
}

// Fills the instruction records for an opcode already fetched: the PC must stand just behind the
// opcode word, and it moves on over every further word that is read. A fetch may throw, and the
// records filled up to that point then remain.
void CM68kEmulator::DecodeWithDescriptor(uint16_t opcode, const InstructionDescriptor& d) {
    m_instrAddress = m_regs[kRegPc] - 2;
    m_instrWords[0] = opcode;
    m_instrWordCount = 1;
    m_wordsRecorded = true;
    // Set before any further word is fetched, so that the mnemonic can still be printed when one
    // of those fetches faults.
    m_descriptor = &d;
    m_operationSize = M68kOperationSize(d.sizeClass, opcode);
    // This word directly follows the opcode, ahead of all operand extension words, and the choice
    // of operand order below depends on it.
    if (d.flags & kDescSecondWord)
        FetchInstructionWord();
    uint32_t srcSpec = d.source, dstSpec = d.destination;
    // Bit 11 of the second word gives the direction of the transfer; when it is set, source and
    // destination change places. The word count is checked first because an older instruction's
    // word could still be in the array.
    if (d.fieldKind == M68kFieldKind::SwapOnExtBit11 && m_instrWordCount > 1 &&
        (m_instrWords[1] & 0x800))
        srcSpec = d.destination, dstSpec = d.source;
    DecodeOperand(m_source, srcSpec);
    DecodeOperand(m_destination, dstSpec);
    // Extension words come off the instruction stream one after another, so the operand whose
    // words stand first must be fetched first. In the wrong order each operand would take the
    // other's words.
    if (d.flags & kDescDestinationFirst) {
        FetchOperandExtension(m_destination);
        FetchOperandExtension(m_source);
    } else {
        FetchOperandExtension(m_source);
        FetchOperandExtension(m_destination);
    }
}

void CM68kEmulator::FormatMnemonic(CStringFormatter& out, const char* mnemonic) {
    const InstructionDescriptor* d = m_descriptor;
    // This happens when not even the opcode could be read, or when no row for an illegal
    // instruction exists.
    if (d == nullptr) {
        out.Printf("???");
        return;
    }
    const uint16_t opcode = m_instrWords[0];
    if (d->operation == M68kOperation::Illegal || d->operation == M68kOperation::LineA ||
        d->operation == M68kOperation::LineF) {
        // Opcodes the processor table leaves to the A and F lines, or calls illegal, may belong to
        // an attached processor. If it formats the opcode, its text replaces the mnemonic.
        CM68kProcessor* processor = FindProcessorForOpcode(opcode);
        if (processor != nullptr && processor->FormatOpcode(out, opcode))
            return;
        // $4AFC is the defined ILLEGAL instruction and needs no warning; any other opcode arriving
        // here is reported and still printed with its row's mnemonic.
        if (opcode != kOpcodeIllegal)
            WarningMessage("INSTR $%04X NOT FORMATTED", opcode);
    }
    const char* p = mnemonic != nullptr ? mnemonic : d->mnemonic;
    const uint32_t second = m_instrWordCount > 1 ? m_instrWords[1] : 0;
    if (*p == '!') {
        // The bound instructions: one row for CHK2 (bit 11 of the second word) and CMP2.
        out.Printf("%s", (second & 0x800) ? "CHK" : "CMP");
        p += 4; // "!XXX"
    }
    // Capitals are copied and small letters are filled in from the instruction. Bcc with opcode
    // $6700 becomes BEQ, as bits 11-8 hold 7; s gives the size letter, and x gives S or U by bit
    // 11 of the second word.
    for (; *p != '\0'; ++p) {
        if (p[0] == 'c' && p[1] == 'c') {
            out.Printf("%s", ConditionName((opcode >> 8) & 15));
            ++p;
        } else if (*p == 's') {
            out.Printf("%s", SizeLetter(m_operationSize));
        } else if (*p == 'x') {
            out.PutChar((second & 0x800) ? 'S' : 'U');
        } else {
            out.PutChar(*p);
        }
    }
}

void CM68kEmulator::FormatOperand(const OperandRecord& operand, CStringFormatter& out,
                                  const char* text) {
    if (text == nullptr) {
        text = OperandTemplate(FormatKindOf(operand));
        if (text == nullptr) {
            out.Printf("???");
            return;
        }
    }
    OperandWriter(*this, operand, out).Write(text, 0);
}

// Returns the instruction's length in bytes, which a listing adds to reach the next one. With
// kDecoded the current records are printed as they are. Otherwise they are overwritten by a fresh
// decode, and only the PC and the access mode are put back, so the records of the last executed
// instruction are gone afterwards.
int CM68kEmulator::FormatInstruction(CStringFormatter& out, uint32_t flags, uint32_t address) {
    // Without an opcode map nothing can be decoded; a length of one word still lets a listing move
    // forward.
    if (!m_opcodeMap) {
        out.Printf("???");
        return 2;
    }
    const uint32_t savedMode = GetAccessMode();
    SetAccessMode(savedMode | AccessFlags::kPeek);
    const uint32_t savedPc = m_regs[kRegPc];
    const bool decoded = (flags & M68kFormatFlags::kDecoded) != 0;
    if (!decoded) {
        // Clock and access counts belong to an instruction that was executed, not to one that is
        // only being read.
        flags &= ~M68kFormatFlags::kStatistics;
        if (flags & M68kFormatFlags::kAtPc)
            address = m_regs[kRegPc];
        m_regs[kRegPc] = address;
        // The old records are cleared before the first fetch. If the opcode itself cannot be read,
        // the null descriptor yields question marks instead of the previous instruction.
        m_descriptor = nullptr;
        m_instrWordCount = 0;
        m_source.kind = m_destination.kind = OperandKind::None;
        m_source.resolved = m_destination.resolved = 0;
        try {
            m_srAtStart = static_cast<uint16_t>(m_regs[kRegSr]);
            m_lastClocks = m_lastReads = m_lastWrites = -1;
            m_instrAddress = address;
            const uint16_t opcode = FetchOpcode();
            const InstructionDescriptor* d = m_opcodeMap[opcode].descriptor;
            // The replacement row also reads the function-code word. TRAP #0 thus has a length of
            // 4, and the listing does not go on to decode the function code as an instruction. If
            // the row is not found, the one from the opcode map stays.
            if ((opcode & 0xFFF0) == kOpcodeTrap0) {
                const InstructionDescriptor* row =
                    FindDisassemblyRow(opcode == kOpcodeTrap0 ? "OS9" : "TCALL");
                if (row != nullptr)
                    d = row;
            }
            DecodeWithDescriptor(opcode, *d);
        } catch (const CM68kException& fault) {
            // An undecodable form is the illegal instruction it raises; a bus or address error
            // leaves what was decoded so far.
            if (fault.vector == M68kVector::kIllegal && m_descriptor != nullptr) {
                // With both operands set to None only the mnemonic remains. The check for a
                // descriptor confines this to errors raised after decoding had begun.
                m_descriptor = IllegalRow();
                m_source.kind = m_destination.kind = OperandKind::None;
            }
        }
    }
    // Must be computed before the PC is restored, as the distance it has moved is the length. With
    // kDecoded the result holds only while the PC still stands behind the instruction's words, so
    // not after a jump has been carried out.
    const int length = static_cast<int>(m_regs[kRegPc] - (decoded ? m_instrAddress : address));
    FormatMnemonic(out, nullptr);
    if (!decoded)
        m_regs[kRegPc] = savedPc;
    const InstructionDescriptor* d = m_descriptor;
    if (d != nullptr) {
        bool named = false;
        if (d->operation == M68kOperation::None && m_source.resolved &&
            (d->source & m68kspec::kClassMask) == m68kspec::kImm) {
            // OS9: the call name of the function-code word.
            if (const Os9TraceRow* row = FindOs9Call(GetOs9SystemCalls(), m_source.wordValue)) {
                out.Printf(" %s", row->text1);
                named = true;
            }
        } else if (d->operation == M68kOperation::None && m_destination.resolved) {
            const uint32_t trap = m_source.longValue;
            // Only traps 13 and 15 have tables of call names. Another trap, or a function code not
            // in its table, leaves named false and is printed with its plain operands.
            const Os9TraceRow* table = trap == kTrapCio    ? GetOs9CioCalls()
                                       : trap == kTrapMath ? GetOs9MathCalls()
                                                           : nullptr;
            const Os9TraceRow* row =
                table != nullptr ? FindOs9Call(table, m_destination.wordValue) : nullptr;
            if (row != nullptr) {
                out.Printf(" %s,%s", trap == kTrapCio ? "CIO$Trap" : "T$Math", row->text1);
                named = true;
            }
        }
        if (!named)
            FormatDescriptorOperands(out);
        // The mark is judged by the registers as they are now, so it is meaningful when the
        // instruction is the next one to execute.
        if ((flags & M68kFormatFlags::kBranchMark) && IsBranchTaken())
            out.Printf(" ->");
    }
    // Negative clocks mean that nothing was measured.
    if ((flags & M68kFormatFlags::kStatistics) && m_lastClocks >= 0)
        out.Printf(" #%d (%d,%d)", m_lastClocks, m_lastReads, m_lastWrites);
    SetAccessMode(savedMode);
    return length;
}

// The operand text of the descriptor, split at its comma: the source (unless absent or the
// constant 1 of the memory shifts), a comma, then the destination.
void CM68kEmulator::FormatDescriptorOperands(CStringFormatter& out) {
    const InstructionDescriptor* d = m_descriptor;
    const char* text = d->operands != nullptr ? d->operands : "";
    if (*text == '\0')
        return;
    const bool source =
        m_source.kind != OperandKind::None && (d->source & m68kspec::kClassMask) != m68kspec::kOne;
    const bool destination = m_destination.kind != OperandKind::None;
    // A text of one part describes whichever operand is present.
    const char* comma = nullptr;
    {
        // The same comma rule as in OperandWriter::Write, so both agree on where the first operand
        // ends.
        int nesting = 0;
        for (const char* p = text; *p != '\0'; ++p) {
            if (*p == '(')
                ++nesting;
            else if (*p == ')')
                --nesting;
            else if (*p == ',' && nesting == 0) {
                comma = p;
                break;
            }
        }
    }
    out.PutChar(' ');
    if (comma == nullptr) {
        if (source)
            FormatOperand(m_source, out, text);
        else if (destination)
            FormatOperand(m_destination, out, text);
        return;
    }
    if (source) {
        // The whole text can be passed, because the writer stops at the outer comma by itself.
        FormatOperand(m_source, out, text);
        if (destination)
            out.PutChar(',');
    }
    if (destination)
        FormatOperand(m_destination, out, comma + 1);
}

// Whether the decoded conditional branch, DBcc or Scc acts at the current condition codes.
bool CM68kEmulator::IsBranchTaken() const {
    const InstructionDescriptor* d = m_descriptor;
    if (d == nullptr || m_instrWordCount == 0)
        return false;
    const uint32_t condition = (m_instrWords[0] >> 8) & 15;
    const bool holds = TestConditionCode(m_regs[kRegSr], condition);
    switch (d->operation) {
    case M68kOperation::Bcc:
    case M68kOperation::Scc:
        return holds;
    case M68kOperation::Dbcc:
        // DBcc ends its loop when the condition holds or the counter passes below zero. Only the
        // low word counts, and it is read before the decrement: 1 still branches, while $00010000
        // does not, as its low word is 0.
        return !holds && (m_regs[m_source.reg & 7] & 0xFFFF) != 0;
    default:
        return false;
    }
}
