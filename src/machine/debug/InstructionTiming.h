// The processor's documented instruction timing tables 2.18 to 2.30 and their report as text or
// HTML. Every data cell is a place for measured clock figures; the measurement is never enabled,
// so the report shows each table's structure with "-" in its cells and every row marked as not
// yet emulated.
#pragma once

#include <cstdint>

// One record of the description, read in order; flag bits 0-10 all 0 end the array.
struct InstructionTimingRecord {
    uint16_t flags;
    const char* text;
};

struct InstructionTimingFlag {
    static constexpr uint16_t kSizeMask = 0x7; // a size of the table: 1 .B, 2 .W, 3 .B .W, 4 .L
    static constexpr uint16_t kFirst = 0x10;   // first record of a table; text = its number
    static constexpr uint16_t kLast = 0x20;    // last record of a table
    static constexpr uint16_t kTitle = 0x40;
    static constexpr uint16_t kColumn = 0x80;           // text = column head
    static constexpr uint16_t kRow = 0x100;             // text = row head
    static constexpr uint16_t kSizeColumn = 0x200;      // with kColumn: its cells show size names
    static constexpr uint16_t kNineCells = 0x1000;      // shift counts
    static constexpr uint16_t kSeventeenCells = 0x2000; // MOVEM register counts
    static constexpr uint16_t kBranchRow = 0x4000;
    static constexpr uint16_t kTakenColumn = 0x8000;
    static constexpr uint16_t kEndMask = 0x7FF;
};

const InstructionTimingRecord* GetInstructionTimingTables();

// Prints every table whose number equals the text (all of them for an empty text) as level-2
// messages, separated by an empty line (an empty block in HTML); returns the tables printed.
int WriteInstructionReports(const char* table, bool html);
// Prints the table whose first record is given.
void WriteInstructionReport(const InstructionTimingRecord* table, bool html);
