// The interactive debugger of one emulated machine. It reads command lines from a terminal
// stream, finds each command in its installed command sets and runs it against the machine:
// registers of the CPU and of devices, memory listings in several data types, watches, running
// and stepping, the machine's tables and symbol files. It also evaluates the expressions that
// commands take as arguments and writes addresses and instructions as text.
#pragma once

#include "foundation/Str.h"
#include "foundation/StringScanner.h"

#include <cstdint>
#include <memory>

class CM68kDebugger;
class CM68kDebuggerType;
class CM68kDevice;
class CM68kEmulator;
class CM68kSystemBuilder;
class CPort;
class CSerial;
class SymbolTable;
struct RegisterDescription;

// A user error inside a command: the command line ends and the message is printed.
class CM68kDebuggerException {
  public:
    explicit CM68kDebuggerException(const CStr& message) : m_message(message) {}
    const CStr& GetMessageText() const { return m_message; }

  private:
    CStr m_message;
};

class CM68kDebuggerCmds;
// Runs one command with the debugger's cursor just behind the command name; false when the
// command failed.
using DebuggerCommandHandler = bool (*)(CM68kDebuggerCmds& set, CM68kDebugger& debugger);

struct CommandRow {
    const char* name; // null ends a table
    const char* syntax;
    DebuggerCommandHandler handler;
    const char* help;
};

// A set of commands: its one virtual operation returns the command table.
class CM68kDebuggerCmds {
  public:
    CM68kDebuggerCmds() = default;
    CM68kDebuggerCmds(const CM68kDebuggerCmds&) = delete;
    CM68kDebuggerCmds& operator=(const CM68kDebuggerCmds&) = delete;
    virtual ~CM68kDebuggerCmds() = default;
    virtual const CommandRow* GetCommandTable();

    // The first row whose name is a prefix of the text at the debugger's cursor (case-sensitive,
    // no delimiter needed after it); moves the cursor past the name.
    const CommandRow* FindCommand(CM68kDebugger& debugger);
    // Prints every row whose name begins with the prefix.
    void ListHelp(CM68kDebugger& debugger, const char* prefix, int length);
};

// Finds the start address of a plane's display control program in the renderer behind a port
// of type "Video": the CD-i video library fills it in; without it the display-control registers
// cannot be read.
using DisplayProgramLocator = bool (*)(CPort* videoPort, int plane, uint32_t* address);
void SetDisplayProgramLocator(DisplayProgramLocator locator);

class CM68kDebugger : public CStringScanner, public CStringFormatter {
  public:
    static constexpr int kCommandSetSlots = 10;
    static constexpr int kDataTypeSlots = 10;
    static constexpr int kRelocationRegisters = 8;
    // Nesting bounds that keep a hostile command line or file from exhausting the stack.
    static constexpr int kMaxExpressionDepth = 32;
    static constexpr int kMaxCommandFileDepth = 8;

    // Register-table indices beyond the CPU's register file.
    static constexpr uint32_t kRegUsp = 22;
    static constexpr uint32_t kRegSsp = 23;
    static constexpr uint32_t kRegRelocation0 = 24;
    static constexpr uint32_t kRegDisplayProgram = 32; // DCPA, DCPB, FCTA, FCTB, LCTA, LCTB

    // Over a terminal (borrowed); the creator sets the emulator and the system builder.
    explicit CM68kDebugger(CSerial* terminal);
    virtual ~CM68kDebugger();
    CM68kDebugger(const CM68kDebugger&) = delete;
    CM68kDebugger& operator=(const CM68kDebugger&) = delete;

    virtual const RegisterDescription* GetRegisterTable();

    void SetEmulator(CM68kEmulator* emulator) { m_emulator = emulator; }
    CM68kEmulator* GetEmulator() const { return m_emulator; }
    void SetSystemBuilder(CM68kSystemBuilder* builder) { m_builder = builder; }
    CM68kSystemBuilder* GetSystemBuilder() const { return m_builder; }
    CSerial* GetTerminal() const { return m_terminal; }
    // The symbol table of the attached symbol files, created on first use and attached to the
    // machine's formatter. The debugger must not outlive its emulator.
    SymbolTable* GetSymbolTable();

    // ---- Prompt loop and command files
    // Prompts "orvane: ", reads one line and executes it unless the terminal was aborted.
    void ReadCommandLine();
    // Executes the lines of a stream until its end; false when a command failed.
    bool RunCommandFile(CSerial& stream);
    bool ExecuteCommandLine(const char* text);
    bool DispatchCommand(const char* text);
    bool ShowHelp(const char* text);
    void PrintHelpRow(const CommandRow& row);
    // A line to the terminal; with no format only the newline.
    void Print(const char* format = nullptr, ...) ORVANE_PRINTF(2, 3);
    // The output line: cleared, padded with blanks to a column, printed and cleared.
    void ClearLine() { Clear(); }
    void PadTo(int column);
    void PrintLine();

    // The "q" command asks the program to end; its owner ends it in order.
    bool IsQuitRequested() const { return m_quitRequested; }
    void RequestQuit() { m_quitRequested = true; }

    // ---- Command sets and data types (owned once installed)
    bool InstallCommandSet(std::unique_ptr<CM68kDebuggerCmds> set);
    bool InstallDataType(std::unique_ptr<CM68kDebuggerType> type);
    // The type whose letter is at the cursor (consumed), else the type of the default letter.
    CM68kDebuggerType* FindDataType(char defaultLetter);
    CM68kDebuggerType* GetDataType(int slot) const;

    // ---- Expressions
    // Reads the next word up to white space and evaluates it; false when there is none or it
    // does not evaluate.
    bool ParseArgument(uint32_t& value);
    bool ParseExpression(const char* text, uint32_t& value);
    int GetRadix() const { return m_radix; }

    // ---- Registers
    const RegisterDescription* LookupRegister(const char* name, CM68kDevice** device);
    bool GetRegisterValue(CM68kDevice* device, const RegisterDescription* row, uint32_t& value);
    bool SetRegisterValue(CM68kDevice* device, const RegisterDescription* row, uint32_t value);
    uint32_t GetRelocation(int n) const;
    bool SetRelocation(int n, uint32_t value);
    int GetDefaultRelocation() const { return m_defaultRelocation; }
    bool SetDefaultRelocation(int n);

    // ---- Memory (peek reads; a faulting address throws CM68kException)
    uint32_t PeekByte(uint32_t address);
    uint32_t PeekWord(uint32_t address);
    uint32_t PeekLong(uint32_t address);
    CStr ReadText(uint32_t address, int maximum);

    // ---- Text of addresses, instructions and registers (appended to the output line)
    void FormatSymbolicAddress(uint32_t address);
    // Flags: 0 decode at the address, 1 the instruction just executed, 2 decode at PC. Returns
    // the instruction's length in bytes.
    int FormatInstructionText(uint32_t flags, uint32_t address);
    void ShowRegisters();
    void ShowRelocations();

    // Throws the user error.
    [[noreturn]] static void Fail(const char* format, ...) ORVANE_PRINTF(1, 2);

  private:
    struct Value {
        uint32_t value = 0;
        bool plainNumber = false;
    };
    // Each returns false when the text at `p` does not evaluate; `p` moves past what it used.
    bool ParseValue(const char*& p, Value& value, int depth);
    bool EvaluateExpression(const char*& p, uint32_t& value, int depth);
    bool EvaluateUnary(const char*& p, uint32_t& value, int depth);
    bool EvaluatePrimary(const char*& p, uint32_t& value, int depth);
    bool ParseNumberOrName(const char*& p, uint32_t moduleBase, const CStr& moduleName,
                           Value& value);
    void PrintRegisterRow(const char* label, const uint32_t* values);

    std::unique_ptr<SymbolTable> m_symbolTable;
    std::unique_ptr<CM68kDebuggerCmds> m_commandSets[kCommandSetSlots];
    std::unique_ptr<CM68kDebuggerType> m_dataTypes[kDataTypeSlots];
    uint32_t m_relocations[kRelocationRegisters] = {};
    int m_defaultRelocation = 0;
    CSerial* m_terminal;                     // borrowed
    CM68kEmulator* m_emulator = nullptr;     // borrowed
    CM68kSystemBuilder* m_builder = nullptr; // borrowed, may be null
    int m_radix = 16;
    int m_commandFileDepth = 0;
    bool m_quitRequested = false;
};
