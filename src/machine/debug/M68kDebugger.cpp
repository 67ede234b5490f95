// The debugger core: dispatch and help, the prompt loop and command files, expressions,
// registers, and the text of addresses, instructions and the register display.
#include "machine/debug/M68kDebugger.h"

#include "foundation/Serial.h"
#include "foundation/Trace.h"
#include "machine/bus/M68kDevice.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/M68kException.h"
#include "machine/cpu/M68kFormatter.h"
#include "machine/cpu/ModuleEntry.h"
#include "machine/debug/M68kDebuggerCoreCmds.h"
#include "machine/debug/M68kDebuggerTypes.h"
#include "machine/debug/SymbolTable.h"
#include "machine/ports/Port.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

namespace {

// Shared by all debuggers. While it is null the display registers can be looked up but have no
// value.
DisplayProgramLocator s_displayProgramLocator = nullptr;

// Characters that end a word in an expression. The point is left out on purpose of the parser's
// register syntax: ".d0" must stay one word. The underscore and the dollar sign are left out too,
// so symbol names may contain them.
constexpr const char* kDelimiters = "!#%&'()*-,+/;<=>:?@[\\]^`{|}";
// Single characters only: "<" and ">" are the shifts.
constexpr const char* kOperators = "+-*/<>&|^";
constexpr int kInstructionColumn = 19; // where the text of a listed instruction starts
constexpr int kWordsColumn = 17;       // the instruction text after its opcode words

// Register rows: size in bits 0-2, 0x8 readable, 0x10 writable.
constexpr uint32_t kRw4 = 0x1C;
// The first number is the register index that GetRegisterValue and SetRegisterValue work with.
// Rows may share one: sp is a second name of a7, and ccr is sr with size 1 instead of 2. The rows
// with 0xC have the readable bit but not the writable one. The row with a null name ends the
// table.
const RegisterDescription kRegisterTable[] = {
    {0,  kRw4, "d0",    "Data Register 0"              },
    {1,  kRw4, "d1",    "Data Register 1"              },
    {2,  kRw4, "d2",    "Data Register 2"              },
    {3,  kRw4, "d3",    "Data Register 3"              },
    {4,  kRw4, "d4",    "Data Register 4"              },
    {5,  kRw4, "d5",    "Data Register 5"              },
    {6,  kRw4, "d6",    "Data Register 6"              },
    {7,  kRw4, "d7",    "Data Register 7"              },
    {8,  kRw4, "a0",    "Address Register 0"           },
    {9,  kRw4, "a1",    "Address Register 1"           },
    {10, kRw4, "a2",    "Address Register 2"           },
    {11, kRw4, "a3",    "Address Register 3"           },
    {12, kRw4, "a4",    "Address Register 4"           },
    {13, kRw4, "a5",    "Address Register 5"           },
    {14, kRw4, "a6",    "Address Register 6"           },
    {15, kRw4, "a7",    "Address Register 7"           },
    {15, kRw4, "sp",    "Stack Pointer Register"       },
    {18, kRw4, "pc",    "Program Counter Register"     },
    {21, 0x1A, "sr",    "Status Register"              },
    {21, 0x19, "ccr",   "Condition Code Register"      },
    {22, kRw4, "usp",   "User Stack Pointer Register"  },
    {23, kRw4, "ssp",   "System Stack Pointer Register"},
    {24, kRw4, "r0",    "Relocation Register 0"        },
    {25, kRw4, "r1",    "Relocation Register 1"        },
    {26, kRw4, "r2",    "Relocation Register 2"        },
    {27, kRw4, "r3",    "Relocation Register 3"        },
    {28, kRw4, "r4",    "Relocation Register 4"        },
    {29, kRw4, "r5",    "Relocation Register 5"        },
    {30, kRw4, "r6",    "Relocation Register 6"        },
    {31, kRw4, "r7",    "Relocation Register 7"        },
    {32, 0xC,  "DCPA",  "Display Control Program A"    },
    {33, 0xC,  "DCPB",  "Display Control Program B"    },
    {34, 0xC,  "FCTA",  "Field Control Table A"        },
    {35, 0xC,  "FCTB",  "Field Control Table B"        },
    {36, 0xC,  "LCTA",  "Line Control Table A"         },
    {37, 0xC,  "LCTB",  "Line Control Table B"         },
    {0,  0,    nullptr, nullptr                        },
};

bool IsDelimiter(char c) { return c == '\0' || std::strchr(kDelimiters, c) != nullptr; }

// Letters of both cases give 10 to 35. Everything else gives 99, which is above any radix up to 36
// and so stops the digit loop in ParseNumberOrName.
int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

int RowSize(const RegisterDescription* row) { return static_cast<int>(row->flags & 7); }

// The access size of a device register row: 1, 2 for sizes 2 and 3, 4 for sizes 4 to 7.
uint32_t AccessSizeOf(const RegisterDescription* row) {
    // Size 0 would come out as 2 here; both callers turn such rows away first.
    const int size = RowSize(row);
    return size == 1 ? 1 : size <= 3 ? 2 : 4;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

void SetDisplayProgramLocator(DisplayProgramLocator locator) { s_displayProgramLocator = locator; }

// ---------------------------------------------------------------------------------------------
// Command sets

const CommandRow* CM68kDebuggerCmds::GetCommandTable() { return nullptr; }

// Takes the first row whose name begins the text at the cursor; no blank is required after the
// name. A longer name must therefore stand before a shorter one that begins it, or the shorter row
// would take its input. Only a match moves the cursor, to the first character after the name,
// where the handler finds its arguments.
const CommandRow* CM68kDebuggerCmds::FindCommand(CM68kDebugger& debugger) {
    const CommandRow* table = GetCommandTable();
    const char* cursor = debugger.GetCursor();
    if (table == nullptr || cursor == nullptr)
        return nullptr;
    for (const CommandRow* row = table; row->name != nullptr; ++row) {
        const size_t length = std::strlen(row->name);
        if (std::strncmp(cursor, row->name, length) == 0) {
            debugger.SetCursor(cursor + length);
            return row;
        }
    }
    return nullptr;
}

// Compares only the given number of characters, so length 0 lists every row and "b" lists all
// names that begin with b.
void CM68kDebuggerCmds::ListHelp(CM68kDebugger& debugger, const char* prefix, int length) {
    const CommandRow* table = GetCommandTable();
    if (table == nullptr)
        return;
    for (const CommandRow* row = table; row->name != nullptr; ++row) {
        if (std::strncmp(row->name, prefix, static_cast<size_t>(length)) == 0)
            debugger.PrintHelpRow(*row);
    }
}

// ---------------------------------------------------------------------------------------------
// Construction

CM68kDebugger::CM68kDebugger(CSerial* terminal) : m_terminal(terminal) {
    // Sets and types are searched in slot order, so the ones installed here come before any that
    // are added later.
    InstallCommandSet(std::make_unique<CM68kDebuggerCoreCmds>());
    InstallDataType(std::make_unique<CM68kDebuggerDumpType>());
    InstallDataType(std::make_unique<CM68kDebuggerInstrType>());
    InstallDataType(std::make_unique<CM68kDebuggerDcpType>());
}

// The emulator's formatter holds a plain pointer to a symbol table. It is taken back only when it
// is the table owned here, so one set by someone else stays. An emulator still recorded in
// m_emulator must be alive at this point.
CM68kDebugger::~CM68kDebugger() {
    if (m_emulator != nullptr && m_symbolTable &&
        m_emulator->GetFormatter().GetSymbolTable() == m_symbolTable.get())
        m_emulator->GetFormatter().SetSymbolTable(nullptr);
}

// Creates the table on first use and keeps ownership. It is not connected to the emulator's
// formatter here, and expressions look symbols up in the formatter's table.
SymbolTable* CM68kDebugger::GetSymbolTable() {
    if (!m_symbolTable)
        m_symbolTable = std::make_unique<SymbolTable>();
    return m_symbolTable.get();
}

const RegisterDescription* CM68kDebugger::GetRegisterTable() { return kRegisterTable; }

// Takes ownership in any case: when all slots are full, the set is destroyed on return and the
// caller gets false.
bool CM68kDebugger::InstallCommandSet(std::unique_ptr<CM68kDebuggerCmds> set) {
    for (auto& slot : m_commandSets) {
        if (!slot) {
            slot = std::move(set);
            return true;
        }
    }
    ErrorMessage("Cannot install debug cmds");
    return false;
}

// Same slot rule as for command sets: the first free slot is used, and a type that finds none is
// destroyed.
bool CM68kDebugger::InstallDataType(std::unique_ptr<CM68kDebuggerType> type) {
    for (auto& slot : m_dataTypes) {
        if (!slot) {
            slot = std::move(type);
            return true;
        }
    }
    ErrorMessage("Cannot install debug data type");
    return false;
}

CM68kDebuggerType* CM68kDebugger::GetDataType(int slot) const {
    return slot >= 0 && slot < kDataTypeSlots ? m_dataTypes[slot].get() : nullptr;
}

// Each type may recognise itself in the command text through Match, and the first that does wins.
// The type with the default letter is only remembered on the way and used after all slots have
// declined, so a match in a later slot still beats it. The result is null when neither is found.
CM68kDebuggerType* CM68kDebugger::FindDataType(char defaultLetter) {
    CM68kDebuggerType* fallback = nullptr;
    for (auto& slot : m_dataTypes) {
        if (!slot)
            continue;
        if (slot->GetKey() == defaultLetter && fallback == nullptr)
            fallback = slot.get();
        CM68kDebuggerType* found = nullptr;
        if (slot->Match(*this, &found))
            return found;
    }
    return fallback;
}

// ---------------------------------------------------------------------------------------------
// Prompt loop, command files, dispatch and help

void CM68kDebugger::ReadCommandLine() {
    if (m_terminal == nullptr)
        return;
    // An abort left over from the previous command would otherwise discard the line about to be
    // typed.
    m_terminal->ClearAbort();
    m_terminal->WriteString("orvane: ", -1);
    CStr line;
    const int result = m_terminal->ReadLineString(&line);
    if (m_terminal->IsAborted())
        return;
    // A failed read that still delivered text is executed; only one without text is dropped.
    if (result < 0 && line.IsEmpty())
        return;
    ExecuteCommandLine(line.GetText());
}

// Runs lines until the end of the stream, a quit request, an abort or the first failing command.
// Only a failing command or too deep nesting gives false; an abort counts as a normal end.
bool CM68kDebugger::RunCommandFile(CSerial& stream) {
    // A command may start another file, and a file may start itself, so the depth is limited
    // before anything is read.
    if (m_commandFileDepth >= kMaxCommandFileDepth) {
        Print("Run files nested too deeply");
        return false;
    }
    // Counts the level down again on every way out, including an exception that leaves the loop.
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(m_commandFileDepth);
    if (m_terminal != nullptr)
        m_terminal->ClearAbort();
    // The quit request is tested before each line, so a quit in an inner file also ends the files
    // around it.
    while (!stream.IsAtEnd() && !m_quitRequested) {
        CStr line;
        const int result = stream.ReadLineString(&line);
        // An empty line is skipped, but together with a read error it ends the run. Otherwise a
        // stream that keeps failing without reporting its end would loop forever.
        if (line.IsEmpty()) {
            if (result < 0)
                break;
            continue;
        }
        const char* text = line.GetText();
        while (*text != '\0' && IsBlank(*text))
            ++text;
        if (*text == '\0')
            continue;
        // The abort comes from the terminal and not from the file, and is seen between two
        // commands.
        if (m_terminal != nullptr && m_terminal->IsAborted())
            return true;
        if (!ExecuteCommandLine(line.GetText()))
            return false;
    }
    return true;
}

// The common entry for typed lines and command files. Exceptions of both kinds end here and become
// a message and false, so a handler may give up at any depth by throwing. A null text counts as an
// empty line.
bool CM68kDebugger::ExecuteCommandLine(const char* text) {
    CStr line(text != nullptr ? text : "");
    // Leading and trailing white space go.
    const char* start = line.GetText();
    while (*start != '\0' && IsBlank(*start))
        ++start;
    int length = static_cast<int>(std::strlen(start));
    while (length > 0 && IsBlank(start[length - 1]))
        --length;
    CStr trimmed;
    trimmed.AssignBytes(start, length);
    try {
        // Help goes first: a line with a question mark in its first word is not dispatched as a
        // command.
        if (ShowHelp(trimmed.GetText()))
            return true;
        return DispatchCommand(trimmed.GetText());
    } catch (const CM68kDebuggerException& error) {
        // Drops what the command had gathered of an output line, so that it cannot appear in front
        // of later output.
        ClearLine();
        Print("%s", error.GetMessageText().GetText());
        return false;
    } catch (const CM68kException& fault) {
        // A read that no command caught: the command ends, the machine stays as it was.
        ClearLine();
        Print("Cannot read memory at $%x", fault.address);
        return false;
    }
}

// Line text and cursor belong to the debugger and are reset here. A handler that runs further
// command lines must have read its own arguments before, because the nested call replaces both.
bool CM68kDebugger::DispatchCommand(const char* text) {
    ClearLine();
    SetCursor(text);
    SkipBlanks();
    for (auto& set : m_commandSets) {
        if (!set)
            continue;
        // FindCommand has already moved the cursor past the name when the handler is called. The
        // first set with a matching row wins, and later sets are not asked.
        if (const CommandRow* row = set->FindCommand(*this))
            return row->handler(*set, *this);
    }
    Print("Unknown cmd");
    return false;
}

// Looks for the question mark in the first word only: "b?" lists the commands beginning with b,
// while "b 10?" is no help request because the blank ends the search. Text after the question mark
// is ignored.
bool CM68kDebugger::ShowHelp(const char* text) {
    const char* p = text;
    while (*p != '\0' && *p != '?' && !IsBlank(*p))
        ++p;
    if (*p != '?')
        return false;
    // With no prefix the help command lists itself as well. Its row stands in no command table,
    // and its null handler is not called.
    if (p == text) {
        static const CommandRow kHead = {"?", "", nullptr, "Displays command help"};
        PrintHelpRow(kHead);
    }
    for (auto& set : m_commandSets) {
        if (set)
            set->ListHelp(*this, text, static_cast<int>(p - text));
    }
    return true;
}

void CM68kDebugger::PrintHelpRow(const CommandRow& row) {
    const CFormatStr joined("%s%s", row.name, row.syntax != nullptr ? row.syntax : "");
    Print("%-25s - %s", joined.GetText(), row.help != nullptr ? row.help : "");
}

// Builds the line in a formatter of its own, so the line text being gathered in the debugger stays
// untouched. A null format prints an empty line, and without a terminal the text is dropped.
void CM68kDebugger::Print(const char* format, ...) {
    CStringFormatter line;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        line.PrintfV(format, args);
        va_end(args);
    }
    line.PutChar('\n');
    if (m_terminal != nullptr)
        m_terminal->WriteString(line.GetText().GetText(), -1);
}

// Text that already reaches the column is left as it is, with no blank added.
void CM68kDebugger::PadTo(int column) {
    while (GetLength() < column)
        PutChar(' ');
}

// Takes the text before clearing it, and passes it as an argument so that percent signs in symbols
// or data are not read as formats.
void CM68kDebugger::PrintLine() {
    const CStr text = GetText();
    Clear();
    Print("%s", text.GetText());
}

// Does not return: the exception carries the formatted message up to ExecuteCommandLine, which
// prints it.
void CM68kDebugger::Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    CStringFormatter message;
    message.PrintfV(format, args);
    va_end(args);
    throw CM68kDebuggerException(message.GetText());
}

// ---------------------------------------------------------------------------------------------
// Expressions

bool CM68kDebugger::ParseArgument(uint32_t& value) {
    // Stays 0 after a missing word as well as after a bad expression, because ParseExpression
    // writes its result only on success.
    value = 0;
    CStr word;
    if (!ReadWord(word))
        return false;
    return ParseExpression(word.GetText(), value);
}

// Tries the text as one single value first and only then as an expression. With .r1 = $1000 as the
// default relocation, "$20" gives $1020, but "$20+4" gives $24, since operands inside an
// expression are not relocated. Characters, registers and symbols are not relocated either. Text
// left over after the value or expression makes it fail.
bool CM68kDebugger::ParseExpression(const char* text, uint32_t& value) {
    if (text == nullptr)
        return false;
    const char* p = text;
    Value single;
    if (ParseValue(p, single, 0) && *p == '\0') {
        value = single.value;
        if (single.plainNumber)
            value += m_relocations[m_defaultRelocation];
        return true;
    }
    // The first attempt may have moved the pointer, so parsing starts again from the beginning.
    p = text;
    uint32_t result = 0;
    if (!EvaluateExpression(p, result, 0) || *p != '\0')
        return false;
    value = result;
    return true;
}

// Operators apply strictly from left to right with no precedence: "2+3*4" gives 20, and "2+(3*4)"
// gives 14. Parsing stops at the first character that is no operator and leaves it to the caller,
// which expects the end, "]" or ")".
bool CM68kDebugger::EvaluateExpression(const char*& p, uint32_t& value, int depth) {
    // Each of the parsing functions adds one level, so a pair of brackets costs three. The limit
    // keeps typed text from using up the native stack.
    if (depth > kMaxExpressionDepth)
        Fail("Expression nested too deeply");
    uint32_t left = 0;
    if (!EvaluateUnary(p, left, depth + 1))
        return false;
    // The end of the text is tested first because strchr also finds the terminating zero.
    while (*p != '\0' && std::strchr(kOperators, *p) != nullptr) {
        const char op = *p++;
        uint32_t right = 0;
        if (!EvaluateUnary(p, right, depth + 1))
            return false;
        switch (op) {
        case '+':
            left += right;
            break;
        case '-':
            left -= right;
            break;
        case '*':
            left *= right;
            break;
        case '/': {
            // Division is signed and truncates toward zero: "-7/2" gives -3. A zero divisor makes
            // the expression invalid.
            const auto a = static_cast<int32_t>(left);
            const auto b = static_cast<int32_t>(right);
            if (b == 0)
                return false;
            // The most negative value divided by -1 keeps its value, as the wrap gives it.
            left = (b == -1) ? 0u - left : static_cast<uint32_t>(a / b);
            break;
        }
        case '<':
            // Only the low five bits of the count are used, since shifting a 32-bit value by 32 or
            // more is undefined in C++. A count of 33 shifts by 1.
            left <<= (right & 31);
            break;
        case '>':
            // The value is unsigned, so zeros come in from the left even when it stands for a
            // negative number.
            left >>= (right & 31);
            break;
        case '&':
            left &= right;
            break;
        case '|':
            left |= right;
            break;
        default: // '^'
            left ^= right;
            break;
        }
    }
    value = left;
    return true;
}

// Signs bind tighter than the operators and may be repeated: "-2+3" gives 1, and "~~5" gives 5.
bool CM68kDebugger::EvaluateUnary(const char*& p, uint32_t& value, int depth) {
    if (depth > kMaxExpressionDepth)
        Fail("Expression nested too deeply");
    if (*p == '-' || *p == '~') {
        const char op = *p++;
        uint32_t operand = 0;
        if (!EvaluateUnary(p, operand, depth + 1))
            return false;
        value = op == '-' ? 0u - operand : ~operand;
        return true;
    }
    return EvaluatePrimary(p, value, depth + 1);
}

bool CM68kDebugger::EvaluatePrimary(const char*& p, uint32_t& value, int depth) {
    if (depth > kMaxExpressionDepth)
        Fail("Expression nested too deeply");
    // Square brackets read memory at the address inside them. A letter directly after the bracket
    // chooses the size, long being the default. Bytes and words are sign-extended: a byte $FF read
    // with "b" gives $FFFFFFFF.
    if (*p == '[') {
        ++p;
        uint32_t address = 0;
        if (!EvaluateExpression(p, address, depth + 1) || *p != ']')
            return false;
        ++p;
        char size = 'l';
        if (*p == 'b' || *p == 'w' || *p == 'l')
            size = *p++;
        // A memory fault is turned into a debugger error here, which names the address and ends
        // the whole command instead of just this expression.
        try {
            if (size == 'b')
                value = static_cast<uint32_t>(static_cast<int8_t>(PeekByte(address)));
            else if (size == 'w')
                value = static_cast<uint32_t>(static_cast<int16_t>(PeekWord(address)));
            else
                value = PeekLong(address);
        } catch (const CM68kException&) {
            Fail("Cannot read memory at $%x", address);
        }
        return true;
    }
    if (*p == '(') {
        ++p;
        if (!EvaluateExpression(p, value, depth + 1) || *p != ')')
            return false;
        ++p;
        return true;
    }
    // Only the number is taken over. The plainNumber mark is dropped, which is why operands do not
    // get the default relocation.
    Value v;
    if (!ParseValue(p, v, depth + 1))
        return false;
    value = v.value;
    return true;
}

bool CM68kDebugger::ParseValue(const char*& p, Value& value, int depth) {
    if (depth > kMaxExpressionDepth)
        Fail("Expression nested too deeply");
    value = Value{};
    // A quote and one character give its code: 'A is $41. No closing quote is consumed, and the
    // unsigned cast keeps codes from $80 up from becoming negative.
    if (*p == '\'') {
        if (p[1] == '\0')
            return false;
        value.value = static_cast<uint8_t>(p[1]);
        p += 2;
        return true;
    }
    return ParseNumberOrName(p, 0, CStr(), value);
}

// A number of the radix, a register after a point or a symbol; a word followed by ":" names an
// emulated module whose address the offset after it is added to.
bool CM68kDebugger::ParseNumberOrName(const char*& p, uint32_t moduleBase, const CStr& moduleName,
                                      Value& value) {
    // A prefix overrides the current radix: "#" for decimal, "$" or "0x" for hexadecimal. The
    // offset after a module name passes through here again and may have its own prefix.
    int radix = m_radix;
    if (*p == '#') {
        radix = 10;
        ++p;
    } else if (*p == '$') {
        radix = 16;
        ++p;
    } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        radix = 16;
        p += 2;
    }
    const char* start = p;
    while (!IsDelimiter(*p))
        ++p;
    CStr word;
    word.AssignBytes(start, static_cast<int>(p - start));
    // A colon is accepted only while no module name is set, so a second one stays unread and the
    // caller rejects the text.
    if (*p == ':' && moduleName.IsEmpty()) {
        ++p;
        uint32_t base = 0;
        // Searches from the last entry down, so of several modules with one name the one with the
        // highest index is used. Entries of size 0 are free and skipped. Without an emulator the
        // loop starts at -1 and does not run.
        for (int i = m_emulator != nullptr ? m_emulator->GetModuleCount() - 1 : -1; i >= 0; --i) {
            const ModuleEntry* entry = m_emulator->GetModule(i);
            if (entry != nullptr && entry->size != 0 && entry->name == word) {
                base = entry->address;
                break;
            }
        }
        // An unknown module leaves the base at 0, but its name is passed on because the symbol
        // table may know it. An empty name is passed as ":", so the nested call still sees that a
        // colon was read.
        return ParseNumberOrName(p, base, word.IsEmpty() ? CStr(":") : word, value);
    }
    const char* text = word.GetText();
    if (*text == '\0') {
        // Only an offset after a module name may be empty.
        if (moduleName.IsEmpty())
            return false;
        // A module name with nothing after the colon stands for the module's start address.
        value.value = moduleBase;
        value.plainNumber = true;
        return true;
    }
    // Too many digits wrap modulo 2 to the power of 32 without an error.
    uint32_t number = 0;
    const char* q = text;
    for (; *q != '\0'; ++q) {
        const int digit = DigitValue(*q);
        if (digit >= radix)
            break;
        number = number * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit);
    }
    // A word made only of digits is always a number, even when a register has that name: in radix
    // 16 "d0" is $D0, and the register is written ".d0".
    if (*q == '\0') {
        value.value = moduleBase + number;
        value.plainNumber = true;
        return true;
    }
    if (*q == '.') {
        // What follows the point may itself contain one, as in ".device.register"; LookupRegister
        // splits it.
        CM68kDevice* device = nullptr;
        const RegisterDescription* row = LookupRegister(q + 1, &device);
        return row != nullptr && GetRegisterValue(device, row, value.value);
    }
    // Uses the table attached to the emulator's formatter, so names read here are the ones shown
    // in listings.
    SymbolTable* table =
        m_emulator != nullptr ? m_emulator->GetFormatter().GetSymbolTable() : nullptr;
    if (table == nullptr)
        return false;
    SymbolTableEntry* entry = nullptr;
    // A real module name restricts the search to "module:symbol". After a bare leading colon the
    // word is looked up without a module.
    const CStr pattern = moduleName.IsEmpty() || moduleName == ":"
                             ? word
                             : CStr(CFormatStr("%s:%s", moduleName.GetText(), text));
    const SymbolEntry* symbol = table->FindSymbolByName(pattern.GetText(), &entry);
    if (symbol == nullptr)
        return false;
    // The symbol alone is not enough for its value: the entry it was found in is needed as well.
    value.value = SymbolTable::GetSymbolValue(*entry, *symbol);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Registers

const RegisterDescription* CM68kDebugger::LookupRegister(const char* name, CM68kDevice** device) {
    *device = nullptr;
    // Names from the debugger's own table come first and return with a null device, so a device
    // register of the same name needs its device in front.
    if (name == nullptr || *name == '\0')
        return nullptr;
    if (const RegisterDescription* row = CM68kDevice::FindRegister(GetRegisterTable(), name))
        return row;
    if (m_emulator == nullptr)
        return nullptr;
    const char* point = std::strchr(name, '.');
    CStr devicePart;
    const char* registerPart = name;
    if (point != nullptr) {
        devicePart.AssignBytes(name, static_cast<int>(point - name));
        registerPart = point + 1;
    }
    // All devices are searched even after a hit, because a name found in more than one of them is
    // refused as ambiguous.
    const RegisterDescription* found = nullptr;
    CM68kDevice* foundDevice = nullptr;
    int matches = 0;
    for (int i = 0; i < kDeviceSlots; ++i) {
        CM68kDevice* candidate = m_emulator->GetDevice(i);
        if (candidate == nullptr)
            continue;
        const CStr instance = candidate->GetName();
        // The name of a device itself also counts as a match. The result is then a null row with
        // the device set, which lets a caller tell a device name from an unknown name.
        if (instance == registerPart) {
            foundDevice = candidate;
            found = nullptr;
            ++matches;
            continue;
        }
        // With a device named before the point, only devices with that name are searched.
        if (point != nullptr && !(instance == devicePart))
            continue;
        if (const RegisterDescription* row =
                CM68kDevice::FindRegister(candidate->GetRegisterTable(), registerPart)) {
            foundDevice = candidate;
            found = row;
            ++matches;
        }
    }
    // No match and several matches look the same to the caller: row and device are both null.
    if (matches != 1)
        return nullptr;
    *device = foundDevice;
    return found;
}

// Device rows go through the device; the others are processor, relocation or display registers,
// told apart by index. Failure gives false: no emulator, a row of size 0 on a device, or a fault
// during the access.
bool CM68kDebugger::GetRegisterValue(CM68kDevice* device, const RegisterDescription* row,
                                     uint32_t& value) {
    value = 0;
    if (row == nullptr || m_emulator == nullptr)
        return false;
    if (device != nullptr) {
        if (RowSize(row) == 0)
            return false;
        // The peek flag marks the access as one by the debugger. The device gets the same flags as
        // its current access before the register is touched.
        const uint32_t flags = AccessFlags::kPeek | AccessFlags::kRead | AccessSizeOf(row);
        try {
            device->SetCurrentAccess(flags);
            value = device->AccessRegister(row->offset, flags, 0);
        } catch (const CM68kException&) {
            value = 0;
            return false;
        }
        return true;
    }
    const uint32_t index = row->offset;
    CM68kEmulator& emu = *m_emulator;
    const bool supervisor = emu.IsSupervisor();
    if (index >= kRegRelocation0 && index < kRegRelocation0 + kRelocationRegisters) {
        value = m_relocations[index - kRegRelocation0];
        return true;
    }
    if (index >= kRegDisplayProgram && index < kRegDisplayProgram + 6) {
        // Needs both a video data port and an installed locator; the low bit of the index tells
        // the locator which of the two programs is meant.
        CPort* port = emu.FindDataPortByType(&kVideoPortType, 0);
        if (port == nullptr || s_displayProgramLocator == nullptr)
            return false;
        return s_displayProgramLocator(port, static_cast<int>(index - kRegDisplayProgram) & 1,
                                       &value);
    }
    // a7 holds the stack pointer of the current mode and the other slot that of the inactive mode.
    // In supervisor mode ssp is therefore a7 and usp the other slot; in user mode it is the
    // reverse.
    uint32_t slot = index;
    if (index == kRegUsp)
        slot = supervisor ? kRegOtherSp : kRegA7;
    else if (index == kRegSsp)
        slot = supervisor ? kRegA7 : kRegOtherSp;
    // Keeps the remaining indexes inside m_regs before the array is read.
    if (slot >= kRegisterCount)
        return false;
    // The slot is stored in full width and cut to the row's size, so ccr shows just the low byte
    // of sr.
    const uint32_t reg = emu.m_regs[slot];
    switch (RowSize(row)) {
    case 1:
        value = reg & 0xFF;
        break;
    case 2:
        value = reg & 0xFFFF;
        break;
    default:
        value = reg;
        break;
    }
    return true;
}

// Follows the same split as GetRegisterValue, with the same stack pointer mapping, so a value is
// written where it would be read.
bool CM68kDebugger::SetRegisterValue(CM68kDevice* device, const RegisterDescription* row,
                                     uint32_t value) {
    if (row == nullptr || m_emulator == nullptr)
        return false;
    if (device != nullptr) {
        if (RowSize(row) == 0)
            return false;
        const uint32_t flags = AccessFlags::kPeek | AccessFlags::kWrite | AccessSizeOf(row);
        try {
            device->SetCurrentAccess(flags);
            device->AccessRegister(row->offset, flags, value);
        } catch (const CM68kException&) {
            return false;
        }
        return true;
    }
    const uint32_t index = row->offset;
    CM68kEmulator& emu = *m_emulator;
    // Comes before the test of the display registers; .r0 is refused by SetRelocation.
    if (index >= kRegRelocation0 && index < kRegRelocation0 + kRelocationRegisters)
        return SetRelocation(static_cast<int>(index - kRegRelocation0), value);
    if (index >= kRegDisplayProgram)
        return false;
    const bool supervisor = emu.IsSupervisor();
    uint32_t slot = index;
    if (index == kRegUsp)
        slot = supervisor ? kRegOtherSp : kRegA7;
    else if (index == kRegSsp)
        slot = supervisor ? kRegA7 : kRegOtherSp;
    if (slot >= kRegisterCount)
        return false;
    // The status register is changed through SetSr and not by writing the slot. A ccr write keeps
    // the upper byte: sr $2700 with the value $1F becomes $271F.
    uint32_t& reg = emu.m_regs[slot];
    switch (RowSize(row)) {
    case 1:
        if (slot == kRegSr)
            emu.SetSr((reg & 0xFF00) | (value & 0xFF));
        else
            reg = (reg & 0xFFFFFF00) | (value & 0xFF);
        break;
    case 2:
        // A word written to an address register is sign-extended to all 32 bits, as the processor
        // does it: $8000 becomes $FFFF8000. Other registers keep their upper half.
        if (slot == kRegSr)
            emu.SetSr(value & 0xFFFF);
        else if (slot >= kRegA0 && slot <= kRegA7)
            reg = static_cast<uint32_t>(static_cast<int16_t>(value));
        else
            reg = (reg & 0xFFFF0000) | (value & 0xFFFF);
        break;
    default:
        if (slot == kRegSr)
            emu.SetSr(value & 0xFFFF);
        else
            reg = value;
        break;
    }
    return true;
}

uint32_t CM68kDebugger::GetRelocation(int n) const {
    return n >= 0 && n < kRelocationRegisters ? m_relocations[n] : 0;
}

// Because .r0 cannot be changed, choosing it as the default relocation means that nothing is added
// to plain numbers.
bool CM68kDebugger::SetRelocation(int n, uint32_t value) {
    if (n < 1 || n >= kRelocationRegisters)
        return false; // .r0 stays 0
    m_relocations[n] = value;
    return true;
}

bool CM68kDebugger::SetDefaultRelocation(int n) {
    if (n < 0 || n >= kRelocationRegisters)
        return false;
    m_defaultRelocation = n;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Memory

uint32_t CM68kDebugger::PeekByte(uint32_t address) {
    // The three peeks need an attached emulator and do not check for one. A fault passes through
    // as an exception, which ends the command in ExecuteCommandLine unless it is caught earlier.
    return m_emulator->ReadDataByte(address, AccessFlags::kPeek);
}

uint32_t CM68kDebugger::PeekWord(uint32_t address) {
    return m_emulator->ReadWord(address, AccessFlags::kPeek);
}

uint32_t CM68kDebugger::PeekLong(uint32_t address) {
    return m_emulator->ReadLong(address, AccessFlags::kPeek);
}

// Reads up to a zero byte or the maximum length, whichever comes first. Address 0 gives an empty
// text without any access. A fault on the way discards what was read so far.
CStr CM68kDebugger::ReadText(uint32_t address, int maximum) {
    CStr text;
    if (address == 0)
        return text;
    for (int i = 0; i < maximum; ++i) {
        const uint32_t c = PeekByte(address + static_cast<uint32_t>(i));
        if (c == 0)
            break;
        text.AppendChar(static_cast<char>(c));
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Addresses, instructions, registers

void CM68kDebugger::FormatSymbolicAddress(uint32_t address) {
    // Appends the address in the first form that fits: relative to the nearest code symbol, as an
    // offset into a module, or relative to the default relocation.
    if (m_emulator == nullptr) {
        Printf("0x%x", address);
        return;
    }
    if (SymbolTable* table = m_emulator->GetFormatter().GetSymbolTable()) {
        SymbolTableEntry* entry = nullptr;
        // The nearest symbol may lie on either side of the address, hence the two signs: with a
        // symbol at $1000, address $1010 gets "+0x10" and $FF0 gets "-0x10".
        const SymbolEntry* symbol = table->FindSymbolByAddress(
            SymbolFilter::kCode | SymbolFilter::kNearest, address, &entry);
        if (symbol != nullptr) {
            const uint32_t at = SymbolTable::GetSymbolValue(*entry, *symbol);
            if (address > at)
                Printf("%s+0x%X", symbol->name.GetText(), address - at);
            else if (address < at)
                Printf("%s-0x%X", symbol->name.GetText(), at - address);
            else
                Printf("%s", symbol->name.GetText());
            return;
        }
    }
    // A module's addresses as offsets into it, so that the text reads back as an expression.
    if (const ModuleEntry* module = m_emulator->FindModuleCached(address)) {
        Printf("%s:0x%X", module->name.GetText(), address - module->address);
        return;
    }
    // With .r1 = $1000 as the default, $1234 is shown as "0x234+r1". An address below the
    // relocation value is shown unrelocated and without the suffix, since its offset would be
    // negative.
    uint32_t c = m_relocations[m_defaultRelocation];
    if (address < c)
        c = 0;
    Printf("0x%x", address - c);
    if (c != 0)
        Printf("+r%d", m_defaultRelocation);
}

// Flag value 1 takes the instruction just executed, 2 the one at the program counter, and other
// values the given address. Appends to the line text and returns the length reported by the
// formatter.
int CM68kDebugger::FormatInstructionText(uint32_t flags, uint32_t address) {
    // Columns are counted from where this text begins, so it lines up behind an address of any
    // length.
    const int start = GetLength();
    CM68kEmulator& emu = *m_emulator;
    // The run loop keeps no decode of what it executed on its fast path: the instruction just
    // executed is decoded again at its address.
    if (flags == 1)
        address = emu.m_instrAddress;
    CStringFormatter text;
    // Must come before the opcode words are printed, since they are read from the emulator after
    // this decode.
    const int length = emu.FormatInstruction(
        text, (flags == 2 ? M68kFormatFlags::kAtPc : 0) | M68kFormatFlags::kBranchMark, address);
    const CStr raw = text.GetText();
    CStr lowered;
    // Mnemonics and registers are lowered while names keep their case. A capital after a colon,
    // one before "_" or "$", or the start of "CIO$" switches lowering off until the next "(" or
    // ",". In "F$Link" the F is followed by "$", so both F and L stay capitals.
    bool lower = true;
    for (const char* p = raw.GetText(); *p != '\0'; ++p) {
        char c = *p;
        // The cast is required: isupper is undefined for negative values other than EOF, which a
        // plain char may hold.
        if (std::isupper(static_cast<unsigned char>(c))) {
            const bool afterColon = p != raw.GetText() && p[-1] == ':';
            if (afterColon || p[1] == '_' || p[1] == '$' || std::strncmp(p, "CIO$", 4) == 0)
                lower = false;
            else if (lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (c == '(' || c == ',') {
            lower = true;
        }
        lowered.AppendChar(c);
    }
    PutChar('>');
    // The mark and four words take 1 + 4 * 4 = 17 characters and just fill the column. A fifth or
    // sixth word pushes the instruction text to the right.
    for (int i = 0; i < emu.m_instrWordCount && i < 6; ++i)
        Printf("%04X", emu.m_instrWords[i]);
    PadTo(start + kWordsColumn);
    Printf(" %s", lowered.GetText());
    return length;
}

// Reads exactly eight values, so the array must have at least that many. The wider gaps after the
// second, fourth and sixth value only group the row.
void CM68kDebugger::PrintRegisterRow(const char* label, const uint32_t* values) {
    CStringFormatter row;
    row.Printf("%s", label);
    for (int i = 0; i < 8; ++i) {
        if (i == 2 || i == 6)
            row.PutChar(' ');
        if (i == 4)
            row.Printf("  ");
        row.Printf(" %08X", values[i]);
    }
    Print("%s", row.GetText().GetText());
}

void CM68kDebugger::ShowRelocations() { PrintRegisterRow("rn:", m_relocations); }

void CM68kDebugger::ShowRegisters() {
    if (m_emulator == nullptr)
        return;
    CM68kEmulator& emu = *m_emulator;
    PrintRegisterRow("dn:", &emu.m_regs[kRegD0]);
    PrintRegisterRow("an:", &emu.m_regs[kRegA0]);
    const uint32_t sr = emu.m_regs[kRegSr] & 0xFFFF;
    CStringFormatter line;
    line.Printf("pc: %08X  sr:%04X  (", emu.m_regs[kRegPc], sr);
    // One letter for each bit from 15 down to 0. A clear bit prints "-", and "?" shows a set bit
    // that has no letter.
    static const char kTemplate[] = "T?S??I--???XNZVC";
    for (int bit = 15; bit >= 0; --bit) {
        const char letter = kTemplate[15 - bit];
        // The three mask bits are printed as one digit at bit 10, and bits 9 and 8 print nothing.
        // $2704 gives "--S--7 -----Z--": supervisor, mask 7, zero flag.
        if (letter == 'I') {
            line.Printf("%u", (sr >> 8) & 7);
        } else if (bit == 9 || bit == 8) {
            // the rest of the interrupt mask
        } else {
            line.PutChar((sr & (1u << bit)) ? letter : '-');
        }
        if (bit == 8)
            line.PutChar(' ');
    }
    line.PutChar(')');
    line.Printf("%18s", "");
    // The value printed is the stack pointer of the inactive mode. The active one is a7 at the end
    // of the row above, and the padding places its name between the carets under that value.
    const bool supervisor = (sr & kSrSupervisor) != 0;
    line.Printf("%csp:%08X   ^%csp^", supervisor ? 'u' : 's', emu.m_regs[kRegOtherSp],
                supervisor ? 's' : 'u');
    Print("%s", line.GetText().GetText());
    // These registers are shown only for models with this flag.
    if (emu.m_modelFlags & M68kModel::k68341)
        Print("vbr:%08X sfc=%X dfc=%X", emu.m_regs[kRegVbr], emu.m_regs[kRegSfc],
              emu.m_regs[kRegDfc]);
    // The last line is gathered in the debugger's own text, so leftovers must go first. The
    // address 0 given below is only a filler, because flag 2 selects the program counter.
    ClearLine();
    FormatSymbolicAddress(emu.m_regs[kRegPc]);
    PadTo(kInstructionColumn);
    PutChar(' ');
    FormatInstructionText(2, 0);
    PrintLine();
}
