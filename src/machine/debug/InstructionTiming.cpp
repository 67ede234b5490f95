/*
 * Keeps the instruction timing tables as one flat array of flagged records and prints them as a
 * text grid or as HTML. WriteInstructionReports walks the array and hands the first record of each
 * selected table to WriteInstructionReport, which gathers the records up to the table's last one
 * into columns, rows and sizes and gives the result to one of the two writers. Output leaves line
 * by line as warning messages. The records are constant, so calls share no changing state, but
 * their order matters: a table stores no length and ends only at its last-record flag.
 */
#include "machine/debug/InstructionTiming.h"

#include "foundation/Str.h"
#include "foundation/Trace.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using F = InstructionTimingFlag;

// Expands to two records, the number first. Gather and WriteInstructionReports take the table
// number from the record flagged kFirst, so nothing may come between that flag and the number.
#define TABLE(number, title)                                                                       \
    {F::kFirst, number}, { F::kTitle, title }
#define COLUMN(head)                                                                               \
    { F::kColumn, head }
#define SIZE_COLUMN(head)                                                                          \
    { F::kColumn | F::kSizeColumn, head }
#define ROW(head)                                                                                  \
    { F::kRow, head }
// The size code is the whole flag word, with no kind bit beside it. Gather therefore recognises a
// size by elimination, after title, column and row.
#define SIZE(bits)                                                                                 \
    { bits, nullptr }
// Needed after each table: without it Gather would run on and add the next table's columns and
// rows to this one.
#define END_TABLE                                                                                  \
    { F::kLast, nullptr }

// Destination modes used as column heads by the two MOVE tables, where the rows are the source
// modes.
#define EA_MODES                                                                                   \
    COLUMN("Rn"), COLUMN("(An)"), COLUMN("(An)+"), COLUMN("-(An)"), COLUMN("d(An)"),               \
        COLUMN("d(An,Xi)"), COLUMN("xxx.S"), COLUMN("xxx.L")
#define SOURCE_MODES                                                                               \
    ROW("Rn"), ROW("(An)"), ROW("(An)+"), ROW("-(An)"), ROW("d(An)"), ROW("d(An,Xi)"),             \
        ROW("xxx.S"), ROW("xxx.L"), ROW("d(PC)"), ROW("d(PC,Xi)"), ROW("#xxx")

// Within a table the order of columns, rows and sizes is the printed order. The first column holds
// the row heads, and each SIZE record adds one line to every row.
const InstructionTimingRecord kTables[] = {
    TABLE("2.18", "Effective address calculation times"),
    COLUMN(""),
    COLUMN(".B .W"),
    COLUMN(".L"),
    SOURCE_MODES,
    END_TABLE,

    TABLE("2.19", "MOVE Byte and MOVE Word instruction clock periods"),
    SIZE(3),
    COLUMN(""),
    EA_MODES,
    SOURCE_MODES,
    END_TABLE,

    TABLE("2.20", "MOVE Long instruction clock periods"),
    SIZE(4),
    COLUMN(""),
    EA_MODES,
    SOURCE_MODES,
    END_TABLE,

    TABLE("2.21", "Standard instruction clock periods"),
    SIZE(3),
    SIZE(4),
    COLUMN("INSTRUCTION"),
    SIZE_COLUMN("SIZE"),
    COLUMN("op <ea>,An"),
    COLUMN("op <ea>,Dn"),
    COLUMN("op Dn,<M>"),
    ROW("ADD/ADDA"),
    ROW("AND"),
    ROW("CMP/CMPA"),
    ROW("DIVS"),
    ROW("DIVU"),
    ROW("EOR"),
    ROW("MULS"),
    ROW("MULU"),
    ROW("OR"),
    ROW("SUB/SUBA"),
    END_TABLE,

    TABLE("2.22", "Immediate instruction clock periods"),
    SIZE(3),
    SIZE(4),
    COLUMN("INSTRUCTION"),
    SIZE_COLUMN("SIZE"),
    COLUMN("op <#>,Dn"),
    COLUMN("op <#>,An"),
    COLUMN("op <#>,<M>"),
    ROW("ADDI"),
    ROW("ADDQ"),
    ROW("ANDI"),
    ROW("CMPI"),
    ROW("EORI"),
    ROW("MOVEQ"),
    ROW("ORI"),
    ROW("SUBI"),
    ROW("SUBQ"),
    END_TABLE,

    TABLE("2.23", "Single operand instruction clock periods"),
    SIZE(3),
    SIZE(4),
    COLUMN("INSTRUCTION"),
    SIZE_COLUMN("SIZE"),
    COLUMN("REGISTER"),
    COLUMN("MEMORY"),
    ROW("CLR"),
    ROW("NBCD"),
    ROW("NEG"),
    ROW("NEGX"),
    ROW("NOT"),
    ROW("Scc"),
    ROW("TAS"),
    ROW("TST"),
    END_TABLE,

    TABLE("2.24", "Shift/rotate instruction clock periods"),
    SIZE(3),
    SIZE(4),
    COLUMN("INSTRUCTION"),
    SIZE_COLUMN("SIZE"),
    {F::kColumn | F::kNineCells,   "REGISTER"  },
    {F::kColumn | F::kNineCells,   "MEMORY"    },
    ROW("ASR, ASL"),
    ROW("LSR, LSL"),
    ROW("ROR, ROL"),
    ROW("ROXR, ROXL"),
    END_TABLE,

    TABLE("2.25", "Bit manipulation instruction clock periods"),
    SIZE(1),
    SIZE(4),
    COLUMN("INSTRUCTION"),
    SIZE_COLUMN("SIZE"),
    COLUMN("DYNAMIC. REG."),
    COLUMN("DYNAMIC. MEM."),
    COLUMN("STATIC. REG."),
    COLUMN("STATIC. MEM."),
    ROW("BCHG"),
    ROW("BCLR"),
    ROW("BSET"),
    ROW("BTST"),
    END_TABLE,

    TABLE("2.26", "Conditional instruction clock periods"),
    SIZE(1),
    SIZE(2),
    COLUMN("INSTRUCTION"),
    SIZE_COLUMN("DISPL"),
    {F::kColumn | F::kTakenColumn, "TAKEN"     },
    COLUMN("NOT TAKEN"),
    {F::kRow | F::kBranchRow,      "Bcc"       },
    {F::kRow | F::kBranchRow,      "BRA"       },
    {F::kRow | F::kBranchRow,      "BSR"       },
    {F::kRow | F::kBranchRow,      "DBcc"      },
    ROW("CHK"),
    ROW("TRAPV"),
    END_TABLE,

    TABLE("2.27", "JMP, JSR, LEA, PEA, MOVEM instruction clock periods"),
    SIZE(2),
    SIZE(4),
    COLUMN("INSTR."),
    SIZE_COLUMN("SIZE"),
    COLUMN("(An)"),
    COLUMN("(An)+"),
    COLUMN("-(An)"),
    COLUMN("d(An)"),
    COLUMN("d(An,Xi)"),
    COLUMN("xxx.S"),
    COLUMN("xxx.L"),
    COLUMN("d(PC)"),
    COLUMN("d(PC,Xi)"),
    ROW("JMP"),
    ROW("JSR"),
    ROW("LEA"),
    ROW("PEA"),
    {F::kRow | F::kSeventeenCells, "MOVEM M->R"},
    {F::kRow | F::kSeventeenCells, "MOVEM R->M"},
    END_TABLE,

    TABLE("2.28", "Multi-precision instruction clock periods"),
    SIZE(3),
    SIZE(4),
    COLUMN("INSTRUCTION"),
    SIZE_COLUMN("SIZE"),
    COLUMN("op Dn,Dn"),
    COLUMN("op M,M"),
    ROW("ADDX"),
    ROW("CMPM"),
    ROW("SUBX"),
    ROW("ABCD"),
    ROW("SBCD"),
    END_TABLE,

    TABLE("2.29", "Miscellaneous clock periods"),
    SIZE(1),
    SIZE(2),
    SIZE(4),
    COLUMN("INSTRUCTION"),
    SIZE_COLUMN("SIZE"),
    COLUMN("REGISTER"),
    COLUMN("MEMORY"),
    COLUMN("REG. TO MEM."),
    COLUMN("MEM. TO REG."),
    ROW("ANDI to CCR"),
    ROW("ANDI to SR"),
    ROW("EORI to CCR"),
    ROW("EORI to SR"),
    ROW("EXG"),
    ROW("EXT"),
    ROW("LINK"),
    ROW("MOVE from SR"),
    ROW("MOVE to CCR"),
    ROW("MOVE to SR"),
    ROW("MOVE from USP"),
    ROW("MOVE to USP"),
    ROW("MOVEC [CPU32]"),
    ROW("MOVES [CPU32]"),
    ROW("MOVEP"),
    ROW("NOP"),
    ROW("ORI to CCR"),
    ROW("ORI to SR"),
    ROW("RESET"),
    ROW("RTE short format"),
    ROW("RTE no rerun"),
    ROW("RTE with rerun"),
    ROW("RTE rerun of TAS"),
    ROW("RTR"),
    ROW("RTS"),
    ROW("STOP"),
    ROW("SWAP"),
    ROW("UNLK"),
    END_TABLE,

    TABLE("2.30", "Exception processing clock periods"),
    COLUMN("EXCEPTION"),
    COLUMN("No. OF CLOCK PERIODS"),
    ROW("Address error"),
    ROW("Bus error"),
    ROW("Interrupt"),
    ROW("Illegal instruction"),
    ROW("Privilege violation"),
    ROW("Trace"),
    ROW("Trap"),
    ROW("Divide by Zero"),
    ROW("RESET"),
    END_TABLE,

    {0,                            nullptr     },
};

// Tests bits 0 to 10 only. A record carrying nothing but the higher bits, such as kBranchRow
// without kRow, would end the array early.
bool IsEnd(const InstructionTimingRecord& record) { return (record.flags & F::kEndMask) == 0; }

// The mask drops the kind bits, so a complete flag word may be passed. For the DBcc row codes 1
// and 2 name the outcome of the condition instead of a displacement size. Codes without a name
// give an empty string, which TextCell turns into "-".
const char* SizeName(uint16_t bits, bool dbcc) {
    switch (bits & F::kSizeMask) {
    case 1:
        return dbcc ? "ccTrue" : ".B";
    case 2:
        return dbcc ? "ccFalse" : ".W";
    case 3:
        return ".B .W";
    case 4:
        return ".L";
    default:
        return "";
    }
}

// The line travels as an argument and not as the format, so a percent sign in it is printed as it
// stands.
void Emit(const char* line) { WarningMessage("%s", line); }

// One table as gathered from its records.
struct Table {
    // These pointers and the texts in the records refer to the string literals of kTables and are
    // not owned here.
    const char* number = "";
    const char* title = "";
    std::vector<InstructionTimingRecord> columns;
    std::vector<InstructionTimingRecord> rows;
    // One size code per printed line of a row; empty for tables without sizes, such as 2.18 and
    // 2.30.
    std::vector<uint16_t> sizes;
};

// Expects the record flagged kFirst: its text becomes the number without a check of the flag.
// Reading stops after the kLast record or, failing that, at the end of the array.
Table Gather(const InstructionTimingRecord* first) {
    Table table;
    table.number = first->text != nullptr ? first->text : "";
    for (const InstructionTimingRecord* r = first; !IsEnd(*r); ++r) {
        // The kinds are tested before the size bits. The kFirst record matches none of the
        // branches and is skipped, its text having been taken above.
        if (r->flags & F::kTitle)
            table.title = r->text;
        else if (r->flags & F::kColumn)
            table.columns.push_back(*r);
        else if (r->flags & F::kRow)
            table.rows.push_back(*r);
        else if ((r->flags & (F::kFirst | F::kLast)) == 0 && (r->flags & F::kSizeMask) != 0)
            table.sizes.push_back(r->flags);
        // Tested after the record is sorted in, so a last record that also carried a column or row
        // would still be kept.
        if (r->flags & F::kLast)
            break;
    }
    return table;
}

// The text of a cell in the text format: line `line` of row `row` (-1 the head row).
std::string TextCell(const Table& t, int row, size_t column, size_t line) {
    const InstructionTimingRecord& col = t.columns[column];
    // The head has text on its first line only. In a table with two sizes its second line is
    // blank, because every row is given the same height.
    if (row < 0)
        return line == 0 && col.text != nullptr ? col.text : "";
    const InstructionTimingRecord& r = t.rows[static_cast<size_t>(row)];
    // The question mark marks the instruction as not yet emulated. Further lines of the row leave
    // the head blank, so it isn't repeated for each size.
    if (column == 0)
        return line == 0 ? std::string(r.text) + "?" : "";
    if (col.flags & F::kSizeColumn) {
        const bool dbcc = std::strcmp(r.text, "DBcc") == 0;
        // A table without sizes still prints one line per row, so the index is checked before the
        // size list is read.
        const char* name = line < t.sizes.size() ? SizeName(t.sizes[line], dbcc) : "";
        return *name != '\0' ? name : "-";
    }
    return "-"; // no measured figures
}

// Runs over all cells twice, first to find the column widths and then to print. Both passes ask
// TextCell for the same cells, so the widths fit what is printed. Row -1 is the head.
void WriteText(const Table& t) {
    // At least one line, or tables without sizes would print no rows at all.
    const size_t lines = std::max<size_t>(t.sizes.size(), 1);
    std::vector<size_t> widths(t.columns.size(), 0);
    for (int row = -1; row < static_cast<int>(t.rows.size()); ++row)
        for (size_t line = 0; line < lines; ++line)
            for (size_t c = 0; c < t.columns.size(); ++c)
                widths[c] = std::max(widths[c], TextCell(t, row, c, line).size());
    // Each cell takes its width plus 3 characters: the bar, a blank before the text and a blank
    // after it. For table 2.18 the widths 9, 5 and 2 give 12 + 8 + 5 = 25.
    size_t tableWidth = 0;
    for (size_t w : widths)
        tableWidth += w + 3;
    CStringFormatter rule;
    rule.PutChar('+');
    // Starts at 1 because the first plus sign already fills a place. With a table width of 25 this
    // gives 24 dashes between two plus signs, 26 characters, the same as a row with its closing
    // bar.
    for (size_t i = 1; i < tableWidth; ++i)
        rule.PutChar('-');
    rule.PutChar('+');
    const CStr ruleText = rule.GetText();
    for (int row = -1; row < static_cast<int>(t.rows.size()); ++row) {
        // A rule goes above each row, the head included; the one after the loop closes the grid.
        Emit(ruleText.GetText());
        for (size_t line = 0; line < lines; ++line) {
            CStringFormatter text;
            for (size_t c = 0; c < t.columns.size(); ++c)
                text.Printf("| %-*s", static_cast<int>(widths[c] + 1),
                            TextCell(t, row, c, line).c_str());
            text.PutChar('|');
            Emit(text.GetText().GetText());
        }
    }
    Emit(ruleText.GetText());
}

// Sends the head and each row as one message. Unlike the text form, a row stays a single table row
// and its sizes are stacked inside one cell.
void WriteHtml(const Table& t) {
    Emit("<TABLE border=1>");
    CStringFormatter head;
    head.Printf("<TR>");
    for (const InstructionTimingRecord& col : t.columns) {
        head.Printf("<TH>");
        // An empty head gets a non-breaking space, so that the cell is not left without content.
        if (col.text == nullptr || *col.text == '\0')
            head.Printf("&nbsp;");
        else
            head.AppendEscaped(col.text, static_cast<int>(std::strlen(col.text)));
        head.Printf("</TH>");
    }
    head.Printf("</TR>");
    Emit(head.GetText().GetText());
    for (const InstructionTimingRecord& r : t.rows) {
        CStringFormatter line;
        line.Printf("<TR>");
        for (size_t c = 0; c < t.columns.size(); ++c) {
            const InstructionTimingRecord& col = t.columns[c];
            line.Printf("<TD>");
            if (c == 0) {
                line.Printf("<FONT color=\"#FF0000\">");
                // Heads are escaped because several contain markup characters, for example "op
                // <ea>,Dn" in the columns and "MOVEM M->R" in the rows.
                line.AppendEscaped(r.text, static_cast<int>(std::strlen(r.text)));
                line.Printf("?</FONT>");
            } else if ((col.flags & F::kSizeColumn) && !t.sizes.empty()) {
                const bool dbcc = std::strcmp(r.text, "DBcc") == 0;
                // The break goes before each size but the first: sizes 3 and 4 give ".B .W<BR>.L".
                for (size_t s = 0; s < t.sizes.size(); ++s)
                    line.Printf("%s%s", s > 0 ? "<BR>" : "", SizeName(t.sizes[s], dbcc));
            } else {
                line.Printf("-");
            }
            line.Printf("</TD>");
        }
        line.Printf("</TR>");
        Emit(line.GetText().GetText());
    }
    Emit("</TABLE>");
}

} // namespace

// Hands out the shared constant array; a reader must stop at the record for which IsEnd holds.
const InstructionTimingRecord* GetInstructionTimingTables() { return kTables; }

// The pointer must be a table's first record and not null. Number and title are formatted here,
// outside the writers, so both forms share the same caption.
void WriteInstructionReport(const InstructionTimingRecord* first, bool html) {
    const Table t = Gather(first);
    if (html) {
        WarningMessage("<DIV><B>Table %s</B> %s</DIV>", t.number, t.title);
        WriteHtml(t);
        // Without measured cells no instruction is counted.
        Emit("<DIV>0 instructions</DIV>");
    } else {
        WarningMessage("Table %s %s", t.number, t.title);
        WriteText(t);
        Emit("0 instructions");
    }
}

int WriteInstructionReports(const char* table, bool html) {
    // A null pointer counts as an empty text and selects all tables.
    const bool all = table == nullptr || *table == '\0';
    int printed = 0;
    for (const InstructionTimingRecord* r = kTables; !IsEnd(*r); ++r) {
        if ((r->flags & F::kFirst) == 0)
            continue;
        // The whole number must match: "2.2" selects nothing, although "2.20" begins with it. An
        // unknown number leaves the count at 0.
        if (!all && std::strcmp(r->text, table) != 0)
            continue;
        // Counts printed tables and not visited ones, so a single selected table gets no separator
        // before it.
        if (printed > 0)
            Emit(html ? "<DIV>&nbsp;</DIV>" : "");
        WriteInstructionReport(r, html);
        ++printed;
    }
    return printed;
}
