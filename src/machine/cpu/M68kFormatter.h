// The machine's one formatter of numbers, addresses, labels, register names and operand
// templates. The disassembler, the instruction, register and OS-9 call traces and the debugger
// write every such item through it, so that the symbol table the debugger attaches names
// addresses everywhere at once.
#pragma once

#include <cstdint>

class CStringFormatter;
class SymbolTable;

// Item types of the formatter.
struct FormatItemType {
    static constexpr int32_t kNone = 0;
    static constexpr int32_t kNumber = 1;
    static constexpr int32_t kDisplacement = 2;
    static constexpr int32_t kAbsolute = 3;
    static constexpr int32_t kLabel = 4;
    static constexpr int32_t kRegister = 5;
    static constexpr int32_t kTemplate = 6;
};

// Operand kinds as the formatter and the statistics number them (0-26; 12 to 14 reserved).
inline constexpr int kFormatOperandKinds = 27;

class CM68kFormatter {
  public:
    CM68kFormatter() = default;
    CM68kFormatter(const CM68kFormatter&) = delete;
    CM68kFormatter& operator=(const CM68kFormatter&) = delete;
    virtual ~CM68kFormatter() = default;

    // Writes the current item.
    virtual void Format(CStringFormatter& out);

    // Sets the fields, formats and resets them.
    void FormatItem(CStringFormatter& out, int32_t type, uint32_t value, int32_t size,
                    int32_t baseRegister = -1, int32_t indexRegister = -1);
    void FormatByte(CStringFormatter& out, uint32_t value) {
        FormatItem(out, FormatItemType::kNumber, value, 1);
    }
    void FormatWord(CStringFormatter& out, uint32_t value) {
        FormatItem(out, FormatItemType::kNumber, value, 2);
    }
    void FormatLong(CStringFormatter& out, uint32_t value) {
        FormatItem(out, FormatItemType::kNumber, value, 4);
    }

    SymbolTable* GetSymbolTable() const { return m_symbolTable; }
    void SetSymbolTable(SymbolTable* table) { m_symbolTable = table; }

    // Fields of the current item; between calls {none, -1, 0, -1, -1}.
    int32_t m_type = FormatItemType::kNone;
    uint32_t m_value = 0xFFFFFFFF;
    int32_t m_size = 0; // 1, 2, 4, 0 for the whole value, -1 when not known
    int32_t m_baseRegister = -1;
    int32_t m_indexRegister = -1;

  private:
    void Reset();

    SymbolTable* m_symbolTable = nullptr; // not owned; set by the debugger
};

// "D0"-"D7", "A0"-"A6", "SP", "USP", "VBR", "PC", "SFC", "DFC", "SR" by register number (0-21),
// "CCR" for SR at byte size; "???" above 21.
const char* RegisterName(uint32_t reg, int32_t size = 0);
// "T", "F", "HI", ... "LE" by condition number 0-15.
const char* ConditionName(uint32_t condition);
// "?", "B", "W", "L" for operation sizes 0, 1, 2, 4.
const char* SizeLetter(uint32_t size);
// The operand template of an operand kind 0-26; null for the reserved kinds and above 26.
const char* OperandTemplate(int kind);
// The name of an A6-relative displacement of the OS-9 system globals, or null.
const char* A6RelativeName(uint32_t displacement);
// Statistics names: "DREG", "AREG", ... by operand kind 0-26 (null beyond), and "0", "B", "W",
// "L" by size 0, 1, 2, 4 (null for any other).
const char* OperandKindName(int kind);
const char* SizeName(uint32_t size);
