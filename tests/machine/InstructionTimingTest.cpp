// The instruction timing report: one table checked line by line in both forms, the rest by the
// number of their rows, and the choice of tables.
#include "MachineTestSupport.h"

#include "machine/debug/InstructionTiming.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits at each newline. The newline that ends the text adds no empty last element, but an empty
// line inside the text is kept as an empty string: "a\n\nb\n" gives "a", "", "b". ChoiceOfTables
// relies on this when it counts the blank lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

// The report goes out as trace messages, so its text is taken from the capture and not from the
// return value, which is only the number of tables. The trace level has to be raised before the
// call. The locals die in reverse order, so the capture ends before the level guard does.
std::string Report(const char* table, bool html, int* printed = nullptr) {
    TraceLevelGuard levels;
    SetTraceLevel(2);
    MessageCapture capture;
    const int n = WriteInstructionReports(table, html);
    // Callers that need only the text leave the pointer null.
    if (printed != nullptr)
        *printed = n;
    return capture.Text();
}

TEST(InstructionTimingReport, ConditionalTableAsText) {
    int printed = 0;
    // A row takes two lines, with its name only on the first, and is closed by a rule. Six rows
    // therefore give eight rules: one on top, one below the head, and one after each row.
    // RowsPerTable depends on this layout.
    EXPECT_EQ(Report("2.26", false, &printed), "Table 2.26 Conditional instruction clock periods\n"
                                               "+-------------------------------------------+\n"
                                               "| INSTRUCTION | DISPL   | TAKEN | NOT TAKEN |\n"
                                               "|             |         |       |           |\n"
                                               "+-------------------------------------------+\n"
                                               "| Bcc?        | .B      | -     | -         |\n"
                                               "|             | .W      | -     | -         |\n"
                                               "+-------------------------------------------+\n"
                                               "| BRA?        | .B      | -     | -         |\n"
                                               "|             | .W      | -     | -         |\n"
                                               "+-------------------------------------------+\n"
                                               "| BSR?        | .B      | -     | -         |\n"
                                               "|             | .W      | -     | -         |\n"
                                               "+-------------------------------------------+\n"
                                               "| DBcc?       | ccTrue  | -     | -         |\n"
                                               "|             | ccFalse | -     | -         |\n"
                                               "+-------------------------------------------+\n"
                                               "| CHK?        | .B      | -     | -         |\n"
                                               "|             | .W      | -     | -         |\n"
                                               "+-------------------------------------------+\n"
                                               "| TRAPV?      | .B      | -     | -         |\n"
                                               "|             | .W      | -     | -         |\n"
                                               "+-------------------------------------------+\n"
                                               "0 instructions\n");
    // The count is of tables, not rows: six rows were printed, yet the result is 1.
    EXPECT_EQ(printed, 1);
}

TEST(InstructionTimingReport, ConditionalTableAsHtml) {
    // Each of the six name cells opens with this markup, so it is spliced in between the literals,
    // which the language joins before any + is applied.
    const std::string red = "<TD><FONT color=\"#FF0000\">";
    // The two lines of a text row share one table row here. Differing values are parted by <BR>,
    // while the equal dashes of both lines appear once.
    EXPECT_EQ(Report("2.26", true),
              "<DIV><B>Table 2.26</B> Conditional instruction clock periods</DIV>\n"
              "<TABLE border=1>\n"
              "<TR><TH>INSTRUCTION</TH><TH>DISPL</TH><TH>TAKEN</TH><TH>NOT TAKEN</TH></TR>\n"
              "<TR>" +
                  red +
                  "Bcc?</FONT></TD><TD>.B<BR>.W</TD><TD>-</TD><TD>-</TD></TR>\n"
                  "<TR>" +
                  red +
                  "BRA?</FONT></TD><TD>.B<BR>.W</TD><TD>-</TD><TD>-</TD></TR>\n"
                  "<TR>" +
                  red +
                  "BSR?</FONT></TD><TD>.B<BR>.W</TD><TD>-</TD><TD>-</TD></TR>\n"
                  "<TR>" +
                  red +
                  "DBcc?</FONT></TD><TD>ccTrue<BR>ccFalse</TD><TD>-</TD><TD>-</TD></TR>\n"
                  "<TR>" +
                  red +
                  "CHK?</FONT></TD><TD>.B<BR>.W</TD><TD>-</TD><TD>-</TD></TR>\n"
                  "<TR>" +
                  red +
                  "TRAPV?</FONT></TD><TD>.B<BR>.W</TD><TD>-</TD><TD>-</TD></TR>\n"
                  "</TABLE>\n"
                  "<DIV>0 instructions</DIV>\n");
}

TEST(InstructionTimingReport, HeadsAreEscapedInHtml) {
    // Kept in a variable so that a failing check can print the whole report.
    const std::string text = Report("2.27", true);
    EXPECT_NE(text.find("<TD><FONT color=\"#FF0000\">MOVEM M-&gt;R?</FONT></TD>"),
              std::string::npos)
        << text;
    // Left as it is, "<ea>" would be read by a browser as a tag and vanish from the head.
    EXPECT_NE(Report("2.21", true).find("<TH>op &lt;ea&gt;,An</TH>"), std::string::npos);
    EXPECT_NE(Report("2.18", true).find("<TR><TH>&nbsp;</TH><TH>.B .W</TH>"), std::string::npos)
        << "an empty head is a blank cell";
}

// The rows of every table: the text report holds one rule line per row and the head row plus
// a closing one; the HTML report one <TR> per row and the head row.
TEST(InstructionTimingReport, RowsPerTable) {
    // Data rows only, without the head. The 6 for 2.26 agrees with the full text checked above.
    const std::map<std::string, int> rows = {
        {"2.18", 11},
        {"2.19", 11},
        {"2.20", 11},
        {"2.21", 10},
        {"2.22", 9 },
        {"2.23", 8 },
        {"2.24", 4 },
        {"2.25", 4 },
        {"2.26", 6 },
        {"2.27", 6 },
        {"2.28", 5 },
        {"2.29", 28},
        {"2.30", 9 },
    };
    for (const auto& [table, count] : rows) {
        int rules = 0;
        // Calling rfind with position 0 can match only at the start of the line, which makes it a
        // prefix test; a "+-" further along is not counted.
        for (const std::string& line : Lines(Report(table.c_str(), false)))
            rules += line.rfind("+-", 0) == 0 ? 1 : 0;
        // For 2.26 that is 6 + 2 = 8 rules.
        EXPECT_EQ(rules, count + 2) << table;
        int tr = 0;
        for (const std::string& line : Lines(Report(table.c_str(), true)))
            tr += line.rfind("<TR>", 0) == 0 ? 1 : 0;
        // For 2.26 that is 6 + 1 = 7. The count works because every row starts on a line of its
        // own.
        EXPECT_EQ(tr, count + 1) << table;
    }
}

TEST(InstructionTimingReport, StandardTableHasTwoLinesPerRow) {
    const std::vector<std::string> lines = Lines(Report("2.21", false));
    // Fatal, because the lines below index the vector and a short report would be read out of
    // bounds.
    ASSERT_GT(lines.size(), 7u);
    EXPECT_EQ(lines[5].substr(0, 26), "| ADD/ADDA?   | .B .W | - ");
    EXPECT_EQ(lines[6].substr(0, 26), "|             | .L    | - ");
}

TEST(InstructionTimingReport, ChoiceOfTables) {
    int printed = 0;
    // An empty name selects all the tables.
    const std::string all = Report("", false, &printed);
    EXPECT_EQ(printed, 13);
    int titles = 0;
    int blanks = 0;
    for (const std::string& line : Lines(all)) {
        titles += line.rfind("Table 2.", 0) == 0 ? 1 : 0;
        blanks += line.empty() ? 1 : 0;
    }
    EXPECT_EQ(titles, 13);
    // Separators stand only between tables, so 13 tables give 12. A blank line after the last
    // table would also be counted and fail this check.
    EXPECT_EQ(blanks, 12) << "an empty line between two tables";
    const std::string html = Report("", true, &printed);
    int separators = 0;
    for (const std::string& line : Lines(html))
        separators += line == "<DIV>&nbsp;</DIV>" ? 1 : 0;
    EXPECT_EQ(separators, 12);
    // An unknown number is answered with no text at all and a count of 0.
    EXPECT_EQ(Report("9.99", false, &printed), "");
    EXPECT_EQ(printed, 0);
    // "2.2" is a prefix of "2.20" to "2.29", so a prefix comparison would print ten tables here.
    EXPECT_EQ(Report("2.2", false, &printed), "") << "the number must match exactly";
}

} // namespace
