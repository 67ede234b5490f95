// The data types of the debugger's memory listing: bytes in hexadecimal and text (key u), one
// instruction a line (key i) and the instructions of the CD-i display control programs with
// their structure followed (key p).
#pragma once

#include "foundation/StringScanner.h"

#include <cstdint>

class CM68kDebugger;

class CM68kDebuggerType {
  public:
    CM68kDebuggerType(char key, const char* name) : m_key(key), m_name(name) {}
    CM68kDebuggerType(const CM68kDebuggerType&) = delete;
    CM68kDebuggerType& operator=(const CM68kDebuggerType&) = delete;
    virtual ~CM68kDebuggerType() = default;

    // When the character at the cursor is the key letter: consumes it and names this type.
    virtual bool Match(CStringScanner& cursor, CM68kDebuggerType** type);
    // Appends a label for the line at the address; false lets the caller write the address.
    virtual bool Label(CM68kDebugger& debugger, uint32_t address, uint32_t bytes);
    // Appends one line of data; returns the bytes it shows, below 1 to end the listing. Reads
    // throw CM68kException for a faulting address.
    virtual int Format(CM68kDebugger& debugger, uint32_t address, uint32_t remaining);
    // The address of the next line when following the data; false ends the listing.
    virtual bool Advance(CM68kDebugger& debugger, uint32_t& address, uint32_t bytes);

    char GetKey() const { return m_key; }
    const char* GetName() const { return m_name; }

  private:
    char m_key; // 0 matches nothing
    const char* m_name;
};

class CM68kDebuggerDumpType : public CM68kDebuggerType {
  public:
    CM68kDebuggerDumpType() : CM68kDebuggerType('u', "dump") {}
    int Format(CM68kDebugger& debugger, uint32_t address, uint32_t remaining) override;
};

class CM68kDebuggerInstrType : public CM68kDebuggerType {
  public:
    CM68kDebuggerInstrType() : CM68kDebuggerType('i', "instruction") {}
    int Format(CM68kDebugger& debugger, uint32_t address, uint32_t remaining) override;
};

// Follows a display control program from the start of a field control table: the labels read
// dcpa:0:005 within the field control table of plane A and dcpb1:012:3 within a line.
class CM68kDebuggerDcpType : public CM68kDebuggerType {
  public:
    static constexpr int kLines = 280;

    CM68kDebuggerDcpType() : CM68kDebuggerType('p', "dcp") {}
    bool Label(CM68kDebugger& debugger, uint32_t address, uint32_t bytes) override;
    int Format(CM68kDebugger& debugger, uint32_t address, uint32_t remaining) override;
    bool Advance(CM68kDebugger& debugger, uint32_t& address, uint32_t bytes) override;

  private:
    // -1 means none for each.
    int16_t m_plane = -1;              // 0 plane A, 1 plane B
    int16_t m_fieldTable = -1;         // 1 for the field control table at offset 4 of its area
    int16_t m_line = -1;               // 0 within the field control table, then the lines walked
    int16_t m_index = -1;              // of the instruction within its line
    uint32_t m_expected = 0xFFFFFFFF;  // where the next listed instruction is expected
    uint32_t m_lineTable = 0xFFFFFFFF; // line control table found in the field control table
};
