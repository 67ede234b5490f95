// Symbol modules and the symbol table of the debugger: the symbols of an OS-9 module read from a
// symbol file ("*.stb"), placed at the address of the emulated module of the same name. The
// machine's formatter names addresses from the table; the debugger evaluates symbol names and
// writes addresses as symbol plus offset.
#pragma once

#include "foundation/Str.h"

#include <cstdint>
#include <memory>
#include <vector>

class CSerial;

// Symbol kinds (low three bits of the stored kind word).
struct SymbolKind {
    static constexpr int kData0 = 0; // 0 to 2: relative to the module's data area
    static constexpr int kData2 = 2;
    static constexpr int kCode = 4;     // relative to the module's code
    static constexpr int kAbsolute = 6; // taken as it is
};

// Kind filters of the lookups: -1 tests no kind; otherwise the low four bits select the kinds
// (4 code, 6 absolute, 8 the data kinds; any other value nothing) and 0x10 asks for the nearest
// symbol at or below a value instead of an equal one.
struct SymbolFilter {
    static constexpr int kAny = -1;
    static constexpr int kCode = 4;
    static constexpr int kAbsolute = 6;
    static constexpr int kData = 8;
    static constexpr int kNearest = 0x10;
};

struct SymbolEntry {
    CStr name;
    uint16_t kind = 0;
    uint32_t value = 0;
};

class SymbolModule {
  public:
    explicit SymbolModule(const char* name) : m_name(name) {}

    const CStr& GetName() const { return m_name; }
    uint32_t GetCrc() const { return m_crc; }
    int GetCount() const { return static_cast<int>(m_symbols.size()); }
    const SymbolEntry* GetSymbolAt(int index) const;

    // The symbol at the index when the pattern (if any) matches its name and, unless the filter
    // is kAny, its kind passes and its value equals `value` (is at most `value` with kNearest).
    const SymbolEntry* GetSymbol(int index, const char* pattern, int filter, uint32_t value) const;
    // The first symbol, in file order, whose name matches the pattern.
    const SymbolEntry* FindByPattern(const char* pattern) const;
    // The first symbol of a passing kind with this value; with kNearest, of those at most the
    // value, the one with the greatest value (the first of equal values).
    const SymbolEntry* FindByValue(int filter, uint32_t value) const;

  private:
    friend int LoadSymbolFile(SymbolModule& module, CSerial& stream, int size);

    CStr m_name;
    uint32_t m_crc = 0xFFFFFFFF; // of the module the symbols describe; all ones until loaded
    std::vector<SymbolEntry> m_symbols;
};

struct SymbolTableEntry {
    std::unique_ptr<SymbolModule> module;
    uint32_t codeBase = 0;
    uint32_t codeSize = 0;
    uint32_t dataBase = 0;
    uint32_t dataSize = 0;
};

class SymbolTable {
  public:
    // Appends an entry for the module (all bases and sizes 0); returns its index.
    int Add(std::unique_ptr<SymbolModule> module);
    int GetCount() const { return static_cast<int>(m_entries.size()); }
    SymbolTableEntry* GetEntry(int index);
    // The entry at the index when the address lies in its data range (data filters) or code
    // range (the code filter); other filters pass every entry.
    SymbolTableEntry* GetEntry(int index, int filter, uint32_t address);
    // In entry order, the first symbol found by value relative to the entry's base for the
    // filter's kind (code base, data base, else 0).
    const SymbolEntry* FindSymbolByAddress(int filter, uint32_t address, SymbolTableEntry** entry);
    // "MODULE:PATTERN" searches the entry of that module name only, a plain pattern every
    // entry; the first match in entry order.
    const SymbolEntry* FindSymbolByName(const char* text, SymbolTableEntry** entry);

    // The address a symbol stands for: its value plus the entry's data base (data kinds) or
    // code base (code kind); other kinds as they are.
    static uint32_t GetSymbolValue(const SymbolTableEntry& entry, const SymbolEntry& symbol);

  private:
    std::vector<SymbolTableEntry> m_entries;
};

// Reads `size` bytes of a symbol file from the stream into the module: its name, the CRC of the
// module it describes and its symbol records. Returns the number of symbols; -1 when fewer than
// 64 bytes could be read, -2 when the file ends inside its header or its records (the module is
// left empty in both cases).
int LoadSymbolFile(SymbolModule& module, CSerial& stream, int size);

// "*" matches the whole remaining name, "?" any one character (not the end), every other
// character itself (case-sensitive); at the end of the pattern the name must end too.
bool MatchSymbolPattern(const char* name, const char* pattern);
