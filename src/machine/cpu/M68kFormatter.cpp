/*
 * Turns single values, register numbers and operand kinds into the text of a disassembly line.
 * FormatItem stores an item in the formatter's fields, lets Format choose the notation by its
 * type, and clears the fields again. Names take precedence over numbers: displacements from A6 are
 * sought among the OS-9 globals and then the data symbols, addresses among the code symbols. The
 * free functions are table lookups without state, and the operand templates they hand out are
 * patterns for the operand writer to fill in.
 */
#include "machine/cpu/M68kFormatter.h"

#include "foundation/Str.h"
#include "machine/debug/SymbolTable.h"

#include <iterator>

namespace {

// An index into the register names, where D0 to D7 are 0 to 7 and A0 begins at 8.
constexpr int kRegisterA6 = 14;

// The position is the register number used throughout the operand records: 0 to 15 are the general
// registers, the rest control registers. New names may only be added at the end, and RegisterName
// relies on SR being 21.
constexpr const char* kRegisterNames[22] = {"D0",  "D1",  "D2", "D3",  "D4",  "D5", "D6", "D7",
                                            "A0",  "A1",  "A2", "A3",  "A4",  "A5", "A6", "SP",
                                            "USP", "VBR", "PC", "SFC", "DFC", "SR"};

constexpr const char* kConditionNames[16] = {"T",  "F",  "HI", "LS", "CC", "CS", "NE", "EQ",
                                             "VC", "VS", "PL", "MI", "GE", "LT", "GT", "LE"};

// Indexed by the numbers FormatKindOf returns. Capitals and punctuation are mostly copied or name
// registers, small letters stand for values that OperandWriter::Write fills in, so a new token
// here needs a branch there. Null entries are kinds without a text.
constexpr const char* kOperandTemplates[kFormatOperandKinds] = {
    "Dn",
    "An",
    "(An)",
    "(An)+",
    "-(An)",
    "d16(An)",
    "d8(An,Xn.s*c)",
    "x",
    "x",
    "x(PC)",
    "x(PC,Xn.s*c)",
    "#n",
    nullptr,
    nullptr,
    nullptr,
    "o([d,An,Xn.s*c])",
    "o([d,An],Xn.s*c)",
    "o([d,An])",
    "o([d,PC,Xn.s*c])",
    "o([d,PC],Xn.s*c)",
    "o([d,PC])",
    "reg",
    "disp",
    "#n",
    "regs",
    "regs",
    "regs",
};

constexpr const char* kOperandKindNames[kFormatOperandKinds] = {
    "DREG",  "AREG",      "INDIR",      "PINC",       "PDEC",        "DISP",         "INDEX",
    "SHORT", "LONG",      "PCDISP",     "PCINDEX",    "IMM",         "RSVD5",        "RSVD6",
    "RSVD7", "MEMINDPRE", "MEMINDPOST", "MEMINDNULL", "PCMEMINDPRE", "PCMEMINDPOST", "PCMEMINDNULL",
    "SREG",  "SDISP",     "SIMM",       "IREGS",      "DREGS",       "XREGS"};

// The displacements of the OS-9 system globals from A6, in value order; where values repeat the
// first name wins, so later rows of an equal value are never found.
struct A6Name {
    uint32_t value;
    const char* name;
};
// Of the two rows for $7A4, for instance, D_DMAReq is the one shown. Only exact values match, so a
// displacement into the middle of a field, such as $7C7, gets no name.
constexpr A6Name kA6Names[] = {
    {0x000,  "D_ID"      },
    {0x002,  "D_NoSleep" },
    {0x020,  "D_Init"    },
    {0x024,  "D_Clock"   },
    {0x028,  "D_TckSec"  },
    {0x02A,  "D_Year"    },
    {0x02C,  "D_Month"   },
    {0x02D,  "D_Day"     },
    {0x02E,  "D_Compat"  },
    {0x02F,  "D_68881"   },
    {0x030,  "D_Julian"  },
    {0x034,  "D_Second"  },
    {0x03A,  "D_IRQFlag" },
    {0x03B,  "D_UnkIRQ"  },
    {0x03C,  "D_ModDir"  },
    {0x044,  "D_PrcDBT"  },
    {0x048,  "D_PthDBT"  },
    {0x04C,  "D_Proc"    },
    {0x050,  "D_SysPrc"  },
    {0x054,  "D_Ticks"   },
    {0x058,  "D_FProc"   },
    {0x05C,  "D_AbtStk"  },
    {0x060,  "D_SysStk"  },
    {0x064,  "D_SysROM"  },
    {0x068,  "D_ExcJmp"  },
    {0x06C,  "D_TotRAM"  },
    {0x070,  "D_MinBlk"  },
    {0x074,  "D_FreMem"  },
    {0x07C,  "D_BlkSiz"  },
    {0x080,  "D_DevTbl"  },
    {0x088,  "D_AutIRQ2" },
    {0x0A4,  "D_VctIRQ"  },
    {0x3A4,  "D_SysDis"  },
    {0x3A8,  "D_UsrDis"  },
    {0x3AC,  "D_ActivQ"  },
    {0x3B4,  "D_SleepQ"  },
    {0x3BC,  "D_WaitQ"   },
    {0x3C4,  "D_ActAge"  },
    {0x3C8,  "D_MPUTyp"  },
    {0x3CC,  "D_EvTbl"   },
    {0x3D4,  "D_EvID"    },
    {0x3D8,  "D_SPUMem"  },
    {0x3DC,  "D_AddrLim" },
    {0x3E0,  "D_Compat2" },
    {0x3E1,  "D_SnoopD"  },
    {0x3E2,  "D_ProcSz"  },
    {0x3E4,  "D_PolTbl"  },
    {0x404,  "D_FreeMem" },
    {0x40C,  "D_IPID"    },
    {0x410,  "D_CPUs"    },
    {0x414,  "D_IPCmd"   },
    {0x764,  "D_CachMode"},
    {0x768,  "D_DisInst" },
    {0x76C,  "D_DisData" },
    {0x770,  "D_ClkMem"  },
    {0x774,  "D_Tick"    },
    {0x776,  "D_TSlice"  },
    {0x778,  "D_Slice"   },
    {0x77C,  "D_Elapse"  },
    {0x780,  "D_Thread"  },
    {0x788,  "D_AlarTh"  },
    {0x790,  "D_SStkLm"  },
    {0x794,  "D_Forks"   },
    {0x798,  "D_BootRAM" },
    {0x7A4,  "D_DMAReq"  },
    {0x7A4,  "D_IOGlob"  },
    {0x7C4,  "D_DuImr"   },
    {0x7C4,  "D_IntSel"  },
    {0x7C4,  "D_MotOn"   },
    {0x7C4,  "D_Start"   },
    {0x7C5,  "D_Buzzer"  },
    {0x7C5,  "D_MotCnt"  },
    {0x7C6,  "D_Cursor"  },
    {0x7C6,  "D_ExpIRQ"  },
    {0x7C8,  "D_Col"     },
    {0x7C8,  "D_DskMot"  },
    {0x7C9,  "D_Row"     },
    {0x7CC,  "D_DskSta"  },
    {0x8A6,  "D_MinPty"  },
    {0x8A8,  "D_MaxAge"  },
    {0x8AA,  "D_Sieze"   },
    {0x8AC,  "D_Cigar"   },
    {0x8E4,  "D_SysLst"  },
    {0x8EC,  "D_SysDbg"  },
    {0x8F0,  "D_DbgMem"  },
    {0x8F4,  "D_DbgFlg"  },
    {0x8F8,  "D_Cache"   },
    {0x1000, "D_End"     },
};

// Sizes other than 1 and 2 keep all 32 bits. $FFF0 with size 2 becomes -16, with size 4 it stays
// 65520.
int32_t SignExtend(uint32_t value, int32_t size) {
    switch (size) {
    case 1:
        return static_cast<int8_t>(value);
    case 2:
        return static_cast<int16_t>(value);
    default:
        return static_cast<int32_t>(value);
    }
}

uint32_t CutToSize(uint32_t value, int32_t size) {
    switch (size) {
    case 1:
        return value & 0xFF;
    case 2:
        return value & 0xFFFF;
    default:
        return value;
    }
}

// The name of a code symbol at exactly the address, or null.
const char* CodeSymbolName(SymbolTable* table, uint32_t address) {
    if (table == nullptr)
        return nullptr;
    const SymbolEntry* symbol = table->FindSymbolByAddress(SymbolFilter::kCode, address, nullptr);
    return symbol != nullptr ? symbol->name.GetText() : nullptr;
}

} // namespace

// Leaves an item without a type, which Format would print as question marks.
void CM68kFormatter::Reset() {
    m_type = FormatItemType::kNone;
    m_value = 0xFFFFFFFF;
    m_size = 0;
    m_baseRegister = -1;
    m_indexRegister = -1;
}

// Format takes its input from the fields alone, so they must all be set before the call. The reset
// afterwards keeps a base register from one item from leaking into the next.
void CM68kFormatter::FormatItem(CStringFormatter& out, int32_t type, uint32_t value, int32_t size,
                                int32_t baseRegister, int32_t indexRegister) {
    m_type = type;
    m_value = value;
    m_size = size;
    m_baseRegister = baseRegister;
    m_indexRegister = indexRegister;
    Format(out);
    Reset();
}

void CM68kFormatter::Format(CStringFormatter& out) {
    // Tested first, since the sign extension below would treat -1 like a full long.
    if (m_size == -1) {
        out.Printf("???");
        return;
    }
    const int32_t extended = SignExtend(m_value, m_size);
    switch (m_type) {
    case FormatItemType::kNumber:
        // Single digits are decimal and everything else is hexadecimal at the operand's width. A
        // byte of $FFFFFFFF prints as $FF, and a negative number is shown by its bits, not with a
        // minus sign.
        if (extended >= 0 && extended <= 9)
            out.Printf("%d", extended);
        else
            out.Printf("$%X", CutToSize(m_value, m_size));
        return;
    case FormatItemType::kDisplacement: {
        if (m_baseRegister == kRegisterA6) {
            // The fixed names of the system globals win over the symbol table. Both lookups use
            // the sign-extended value, so a negative displacement matches no row of the globals.
            if (const char* name = A6RelativeName(static_cast<uint32_t>(extended))) {
                out.Printf("%s", name);
                return;
            }
            if (m_symbolTable != nullptr) {
                const SymbolEntry* symbol = m_symbolTable->FindSymbolByAddress(
                    SymbolFilter::kData, static_cast<uint32_t>(extended), nullptr);
                if (symbol != nullptr) {
                    out.Printf("%s", symbol->name.GetText());
                    return;
                }
            }
        }
        // Unlike plain numbers, displacements carry a sign: -5 prints as -5 and $FFF0 of word size
        // as -$10. Subtracting in unsigned arithmetic keeps the most negative value, $80000000,
        // from overflowing.
        if (extended >= -9 && extended <= 9)
            out.Printf("%d", extended);
        else if (extended < 0)
            out.Printf("-$%X", 0u - static_cast<uint32_t>(extended));
        else
            out.Printf("$%X", static_cast<uint32_t>(extended));
        return;
    }
    case FormatItemType::kAbsolute:
    case FormatItemType::kLabel: {
        // The extension comes before the symbol lookup, so a short address is sought at its full
        // 32-bit value. The symbol must lie exactly at the address; no name with an offset is
        // formed.
        const auto address = static_cast<uint32_t>(extended);
        if (const char* name = CodeSymbolName(m_symbolTable, address))
            out.Printf("%s", name);
        else
            out.Printf("$%X", address);
        return;
    }
    case FormatItemType::kRegister:
        out.Printf("%s", RegisterName(m_value, m_size));
        return;
    case FormatItemType::kTemplate: {
        // Here the value is an operand kind, and its raw template is printed without being filled
        // in.
        const char* text = OperandTemplate(static_cast<int>(m_value));
        out.Printf("%s", text != nullptr ? text : "???");
        return;
    }
    default:
        out.Printf("???");
        return;
    }
}

const char* RegisterName(uint32_t reg, int32_t size) {
    // The number is unsigned, so a negative one passed by mistake turns large and is caught here
    // as well.
    if (reg >= std::size(kRegisterNames))
        return "???";
    if (reg == 21 && size == 1)
        return "CCR";
    return kRegisterNames[reg];
}

// The mask keeps the index inside the table, so unlike the other lookups this one has no failing
// case.
const char* ConditionName(uint32_t condition) { return kConditionNames[condition & 15]; }

// Always returns printable text, which FormatMnemonic relies on when it passes the result straight
// to Printf.
const char* SizeLetter(uint32_t size) {
    switch (size) {
    case 1:
        return "B";
    case 2:
        return "W";
    case 4:
        return "L";
    default:
        return "?";
    }
}

// Null has two causes, a kind out of range and one of the empty entries 12 to 14, and callers have
// to check for it.
const char* OperandTemplate(int kind) {
    return kind >= 0 && kind < kFormatOperandKinds ? kOperandTemplates[kind] : nullptr;
}

const char* A6RelativeName(uint32_t displacement) {
    for (const A6Name& row : kA6Names) {
        if (row.value == displacement)
            return row.name;
    }
    return nullptr;
}

const char* OperandKindName(int kind) {
    return kind >= 0 && kind < kFormatOperandKinds ? kOperandKindNames[kind] : nullptr;
}

// In contrast to SizeLetter, size 0 has a text of its own and an unknown size gives null, so the
// result must be tested before it is printed.
const char* SizeName(uint32_t size) {
    switch (size) {
    case 0:
        return "0";
    case 1:
        return "B";
    case 2:
        return "W";
    case 4:
        return "L";
    default:
        return nullptr;
    }
}
