/*
 * Exercises the tracing facility: category names and levels, the threshold that decides what
 * prints, where a printed line goes and the prefix put before it. The facility keeps its settings
 * between calls to free functions, so the fixture resets them around every test and each test
 * changes levels or outputs from that known point. A message prints when its level, or the level
 * of its category, is not above the threshold. The line then goes to the log file if one is set,
 * otherwise to the terminal if one is set, otherwise to the standard streams. Helpers capture
 * those streams or read the log file back, so expectations compare whole lines, including the
 * newline that the facility adds.
 */
#include "foundation/Trace.h"

#include "TestTempFile.h"
#include "foundation/Serial.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

namespace {

// Every test starts from the facility's initial state and leaves it so.
class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetState(); }
    void TearDown() override { ResetState(); }

    // With threshold 1 and level 0 everywhere, 0 <= 1 holds and every category starts switched on.
    // The loop begins at 0, below the first named category, so that slot is reset along with the
    // named ones.
    static void ResetState() {
        SetTraceLevel(1);
        for (int category = 0; category <= kTraceCategoryCount; ++category) {
            SetTraceCategoryLevel(category, 0);
        }
        SetLogFile(nullptr);
        // Tests that register a local terminal don't unregister it themselves. This call, made
        // from TearDown, drops the pointer before the next test can log through it.
        SetLogTerminal(nullptr);
        SetLogPrefix(nullptr, 0, nullptr);
    }

    // The machine driver's defaults.
    static void ApplyDriverDefaults() {
        // Threshold 2 with level 2 leaves a category on, since 2 <= 2. The names listed below are
        // then raised to 3, which is above the threshold and switches them off.
        SetTraceLevel(2);
        for (int category = 1; category <= kTraceCategoryCount; ++category) {
            SetTraceCategoryLevel(category, 2);
        }
        for (const char* name : {"ftc", "ins", "fin", "reg", "mem", "err", "exp", "int", "trp",
                                 "aud", "dcp", "dis", "sec", "mpg", "mpxio", "scsi", "clk"}) {
            // The blanket loop has to run first, or it would put these categories back to 2 and
            // switch them on again.
            SetTraceCategoryLevel(FindTraceCategory(name), 3);
        }
    }

    // Both streams are kept apart because a line can appear on the two of them at once, and a test
    // may need to show that neither received it.
    struct Output {
        std::string err;
        std::string out;
    };

    // Runs emit with both standard streams redirected and returns what was written to each. It is
    // a template so that lambdas with captures work too, not just plain functions. Googletest
    // allows one capture per stream at a time, so emit must not call Capture itself.
    template <class F> static Output Capture(F&& emit) {
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        emit();
        Output output;
        output.out = ::testing::internal::GetCapturedStdout();
        output.err = ::testing::internal::GetCapturedStderr();
        return output;
    }

    // LogOutput takes a va_list, so this wrapper builds one from ordinary arguments and lets a
    // test log at an arbitrary level, such as 3, that ErrorMessage and WarningMessage don't cover.
    static void Log(int level, const char* format, ...) {
        va_list args;
        va_start(args, format);
        LogOutput(level, format, args);
        va_end(args);
    }

    // Drives the va_list variants, such as ErrorMessageV, through a function pointer. The list is
    // started and ended here, around a single call, because a va_list can't be reused once the
    // callee has read from it.
    static void Emit(void (*output)(const char*, va_list), const char* format, ...) {
        va_list args;
        va_start(args, format);
        output(format, args);
        va_end(args);
    }

    static void EmitTrace(int category, const char* format, ...) {
        va_list args;
        va_start(args, format);
        TraceMessageV(category, format, args);
        va_end(args);
    }

    // Returns the whole content of a file that was just written through the same stream. The
    // caller keeps ownership and still has to close it.
    static std::string ReadAll(FILE* file) {
        // C requires a flush or a repositioning between writing and reading on one stream. The
        // rewind is also needed because the position stands at the end after logging, where fread
        // would return nothing.
        std::fflush(file);
        std::rewind(file);
        std::string text;
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            // Appending by length rather than as a C string keeps NUL bytes, and it is right for
            // the last chunk, which is usually shorter than the buffer and has no terminator.
            text.append(buffer, n);
        }
        return text;
    }
};

// Category table

TEST_F(TraceTest, CategoryNamesRoundTrip) {
    for (int category = 1; category <= kTraceCategoryCount; ++category) {
        SCOPED_TRACE(category);
        const char* name = GetTraceCategoryName(category);
        // A fatal assertion, so a missing name ends the test here instead of passing null on to
        // the lookup. The round trip also catches duplicates: if two categories shared a short
        // name, the lookup could return just one of their numbers.
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(FindTraceCategory(name), category);
        EXPECT_NE(GetTraceCategoryTitle(category), nullptr);
    }
}

TEST_F(TraceTest, CategoryLookupsAtTheEdges) {
    struct Row {
        const char* name;
        int category;
        const char* shortName;
        const char* longName;
    };
    // Valid numbers run from 1 to 25, so 0, 26 and -1 probe both sides of the table and must give
    // null for both names.
    const Row rows[] = {
        {"number 0 has no names", 0,  nullptr, nullptr           },
        {"first",                 1,  "misc",  "Miscellaneous"   },
        {"device access",         8,  "dev",   "Device access"   },
        {"prefix",                14, "prf",   "Prefix"          },
        {"multiplex",             22, "mpxio", "Multiplex I/O"   },
        {"last",                  25, "clk",   "Clock management"},
        {"above the table",       26, nullptr, nullptr           },
        {"negative",              -1, nullptr, nullptr           },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const char* shortName = GetTraceCategoryName(r.category);
        const char* longName = GetTraceCategoryTitle(r.category);
        // EXPECT_STREQ treats two null pointers as equal and null as different from any string, so
        // the rows without names need no separate branch.
        EXPECT_STREQ(shortName, r.shortName);
        EXPECT_STREQ(longName, r.longName);
    }
}

// The names that the debugger's trace command takes and shows, row by row.
TEST_F(TraceTest, EveryCategoryHasItsNames) {
    const TraceCategory rows[] = {
        {kTraceMisc,  "misc",  "Miscellaneous"        },
        {kTraceBld,   "bld",   "System building"      },
        {kTraceFtc,   "ftc",   "Instruction fetch"    },
        {kTraceIns,   "ins",   "Instruction execution"},
        {kTraceFin,   "fin",   "First instruction"    },
        {kTraceReg,   "reg",   "Register access"      },
        {kTraceMem,   "mem",   "Memory access"        },
        {kTraceDev,   "dev",   "Device access"        },
        {kTraceErr,   "err",   "Access errors"        },
        {kTraceExp,   "exp",   "Exceptions"           },
        {kTraceInt,   "int",   "Interrupts"           },
        {kTraceFun,   "fun",   "Function"             },
        {kTraceTrp,   "trp",   "Traps"                },
        {kTracePrf,   "prf",   "Prefix"               },
        {kTraceAud,   "aud",   "Audio"                },
        {kTraceVid,   "vid",   "Video"                },
        {kTraceDcp,   "dcp",   "Dcp"                  },
        {kTraceDis,   "dis",   "Disc"                 },
        {kTraceSec,   "sec",   "Sector"               },
        {kTraceMpg,   "mpg",   "Mpeg"                 },
        {kTraceMod,   "mod",   "Module"               },
        {kTraceMpxio, "mpxio", "Multiplex I/O"        },
        {kTraceScsi,  "scsi",  "SCSI"                 },
        {kTraceI2c,   "i2c",   "I2C"                  },
        {kTraceClk,   "clk",   "Clock management"     },
    };
    // Breaks the build when a category is added without a row here, so the table can't fall behind
    // unnoticed.
    static_assert(std::size(rows) == kTraceCategoryCount);
    for (int i = 0; i < kTraceCategoryCount; ++i) {
        const TraceCategory& r = rows[i];
        SCOPED_TRACE(r.shortName);
        // Numbers start at 1 while rows start at 0: row 0 must be category 1, and the last row,
        // index 24, category 25. A reordered table fails here.
        EXPECT_EQ(r.number, i + 1);
        EXPECT_STREQ(GetTraceCategoryName(r.number), r.shortName);
        EXPECT_STREQ(GetTraceCategoryTitle(r.number), r.longName);
        EXPECT_EQ(FindTraceCategory(r.shortName), r.number);
    }
}

TEST_F(TraceTest, FindTraceCategoryIsExactAndCaseSensitive) {
    struct Row {
        const char* query;
        int expected;
    };
    // A name has to match in full: "de" is a prefix of "dev" and "devx" extends it, and both give
    // 0. The value 0 is free to mean "not found" because no named category has that number.
    const Row rows[] = {
        {"scsi", kTraceScsi},
        {"SCSI", 0         },
        {"Dev",  0         },
        {"de",   0         },
        {"devx", 0         },
        {"",     0         },
        {"i2c",  kTraceI2c },
        {"bld",  kTraceBld },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.query);
        EXPECT_EQ(FindTraceCategory(r.query), r.expected);
    }
    EXPECT_EQ(FindTraceCategory(nullptr), 0);
}

// Levels

TEST_F(TraceTest, DeviceTracesFollowTheirCategoryLevel) {
    EXPECT_TRUE(IsTraceCategoryOn(kTraceDev)) << "initial state: level 0, threshold 1";
    // The facility ends the line itself: the format has no newline, yet the output has one. %08X
    // pads 0x1234 to eight digits.
    EXPECT_EQ(Capture([] { TraceDeviceAccess("UNIMPLEMENTED VSR RD.B %08X", 0x1234u); }).err,
              "UNIMPLEMENTED VSR RD.B 00001234\n");

    ApplyDriverDefaults();
    EXPECT_TRUE(IsTraceCategoryOn(kTraceDev));
    EXPECT_EQ(Capture([] { TraceDeviceAccess("DEVICE BUS ERROR"); }).err, "DEVICE BUS ERROR\n");
    // Under the driver defaults the instruction category has level 3 against threshold 2, while
    // device access stays at 2 and still prints.
    EXPECT_FALSE(IsTraceCategoryOn(kTraceIns));
    EXPECT_EQ(Capture([] { TraceMessage(kTraceIns, "hidden"); }).err, "");

    // Raising one category above the threshold silences it without touching the others: 3 > 2, so
    // the same call that printed above now prints nothing.
    SetTraceCategoryLevel(kTraceDev, 3);
    EXPECT_EQ(GetTraceCategoryLevel(kTraceDev), 3);
    EXPECT_FALSE(IsTraceCategoryOn(kTraceDev));
    EXPECT_EQ(Capture([] { TraceDeviceAccess("DEVICE BUS ERROR"); }).err, "");
}

TEST_F(TraceTest, MessagesPrintUpToTheThreshold) {
    struct Row {
        const char* name;
        int threshold;
        // A plain function pointer keeps the rows uniform. The lambdas below convert to it because
        // they capture nothing.
        void (*emit)();
        const char* printed;
    };
    // The rows sit on either side of each boundary. Errors count as level 1 and warnings as level
    // 2, so a warning is hidden at threshold 1 and printed at 2. Level 0 prints even at threshold
    // 0, where errors are already silent.
    const Row rows[] = {
        {"error at threshold 1",     1, [] { ErrorMessage("e%d", 1); },            "e1\n"},
        {"error at threshold 0",     0, [] { ErrorMessage("e%d", 1); },            ""    },
        {"error through va_list",    1, [] { Emit(ErrorMessageV, "v%s", "e"); },   "ve\n"},
        {"warning at threshold 1",   1, [] { WarningMessage("w"); },               ""    },
        {"warning at threshold 2",   2, [] { WarningMessage("w"); },               "w\n" },
        {"warning through va_list",  2, [] { Emit(WarningMessageV, "v%s", "w"); }, "vw\n"},
        {"detail at threshold 2",    2, [] { Log(3, "d"); },                       ""    },
        {"detail at threshold 3",    3, [] { Log(3, "d"); },                       "d\n" },
        {"level 0 at threshold 0",   0, [] { Log(0, "z"); },                       "z\n" },
        {"category above",           2,
         [] {
             SetTraceCategoryLevel(kTraceMisc, 3);
             TraceMessage(kTraceMisc, "t");
         },                                                                        ""    },
        {"category at",              3,
         [] {
             SetTraceCategoryLevel(kTraceMisc, 3);
             TraceMessage(kTraceMisc, "t%c", '!');
         },                                                                        "t!\n"},
        {"category through va_list", 1, [] { EmitTrace(kTraceFtc, "f%d", 3); },    "f3\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Some rows leave the misc category at level 3, so each row starts from a reset. The
        // threshold must be set afterwards, because the reset puts it back to 1.
        ResetState();
        SetTraceLevel(r.threshold);
        const Output output = Capture(r.emit);
        EXPECT_EQ(output.err, r.printed);
    }
}

// Routing

TEST_F(TraceTest, WithoutLogFileLinesGoToStandardErrorAndRedirectedOutput) {
    // Captured standard output is a file, not a terminal, so it gets the line too.
    const Output output = Capture([] { ErrorMessage("Cannot open file %s", "x.rom"); });
    EXPECT_EQ(output.err, "Cannot open file x.rom\n");
    EXPECT_EQ(output.out, "Cannot open file x.rom\n");
}

TEST_F(TraceTest, WithLogFileNothingElseIsWritten) {
    FILE* file = OpenTestTempFile();
    ASSERT_NE(file, nullptr);
    SetLogFile(file);
    EXPECT_EQ(GetLogFile(), file);
    const Output output = Capture([] {
        ErrorMessage("first %d", 1);
        TraceSystemBuilding("second");
    });
    // Setting a log file replaces the standard streams rather than adding to them, so both
    // captures must be empty while the file holds the two lines in order.
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(ReadAll(file), "first 1\nsecond\n");
    // Unregister before closing, so that the facility never holds a closed FILE pointer.
    SetLogFile(nullptr);
    std::fclose(file);
}

TEST_F(TraceTest, WithTerminalLinesGoOnlyToTheTerminal) {
    CStringSerial terminal;
    SetLogTerminal(&terminal);
    EXPECT_EQ(GetLogTerminal(), &terminal);
    // The prefix is set once and repeated before each line, with 0x400 shown as 00000400.
    SetLogPrefix("@%08X(%s) ", 0x400, "kernel");
    const Output output = Capture([] {
        ErrorMessage("first %d", 1);
        TraceDeviceAccess("DEVICE BUS ERROR");
        ErrorMessage("cut%cafter", 0); // written up to the first NUL
        WarningMessage("hidden at threshold 1");
    });
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.out, "");
    // The third message formats to "cut", a NUL and "after". Output stops at the NUL, so the
    // newline is lost as well and the text ends in "cut". The warning is level 2 against threshold
    // 1 and leaves no trace.
    EXPECT_STREQ(terminal.GetText().GetText(),
                 "@00000400(kernel) first 1\n@00000400(kernel) DEVICE BUS ERROR\n"
                 "@00000400(kernel) cut");
}

TEST_F(TraceTest, LogFileTakesPrecedenceOverTheTerminal) {
    CStringSerial terminal;
    SetLogTerminal(&terminal);
    FILE* file = OpenTestTempFile();
    ASSERT_NE(file, nullptr);
    // Both outputs are registered at this point. The file must receive the line and the terminal
    // must stay at length 0, whichever of them was set first.
    SetLogFile(file);
    ErrorMessage("to the file");
    SetLogFile(nullptr);
    EXPECT_EQ(ReadAll(file), "to the file\n");
    EXPECT_EQ(terminal.GetText().GetLength(), 0);
    std::fclose(file);
}

// A terminal that reports a message of its own while it writes.
class ReportingTerminal : public CStringSerial {
  protected:
    int ImplWriteString(const char* text, int n) override {
        // This call re-enters the logging code while the outer line is still being written. If it
        // were routed back to this terminal, the override would call itself without end.
        ErrorMessage("terminal busy");
        return CStringSerial::ImplWriteString(text, n);
    }
};

TEST_F(TraceTest, MessageFromTheTerminalGoesToStandardError) {
    ReportingTerminal terminal;
    SetLogTerminal(&terminal);
    const Output output = Capture([] { ErrorMessage("line"); });
    // The inner message falls back to standard error and the outer line still reaches the
    // terminal, so neither is lost and they don't mix.
    EXPECT_EQ(output.err, "terminal busy\n");
    EXPECT_STREQ(terminal.GetText().GetText(), "line\n");
}

// Prefix

TEST_F(TraceTest, PrefixFormatsTheTwoValues) {
    struct Row {
        const char* name;
        const char* format;
        uint32_t value1;
        const char* value2;
        const char* expected;
    };
    // The format decides which values appear: "@%08X " ignores the module although one is passed.
    // A null module prints as nothing, giving "()", and a null format drops the prefix whatever
    // the values are.
    const Row rows[] = {
        {"counter and module", "@%08X(%s) ", 0x400,      "kernel", "@00000400(kernel) line\n"},
        {"counter alone",      "@%08X ",     0x00FF1234, "kernel", "@00FF1234 line\n"        },
        {"missing module",     "@%08X(%s) ", 0xFFFFFFFF, nullptr,  "@FFFFFFFF() line\n"      },
        {"no prefix",          nullptr,      0x400,      "kernel", "line\n"                  },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetLogPrefix(r.format, r.value1, r.value2);
        // Each prefix is checked on standard error first, while no file is set, and then through a
        // log file, so both routes must give the same text.
        EXPECT_EQ(Capture([] { ErrorMessage("line"); }).err, r.expected);

        FILE* file = OpenTestTempFile();
        ASSERT_NE(file, nullptr);
        SetLogFile(file);
        ErrorMessage("line");
        // Clearing the file here also matters for the next row, whose capture would otherwise stay
        // empty because the line would go to the file.
        SetLogFile(nullptr);
        EXPECT_EQ(ReadAll(file), r.expected);
        std::fclose(file);
    }
}

// Category wrappers

TEST_F(TraceTest, EachWrapperPrintsOnlyWhenItsCategoryIsOn) {
    struct Row {
        const char* name;
        // The wrappers share one variadic signature, so a single call expression can drive them
        // all and a new wrapper needs just a new row.
        void (*wrapper)(const char*, ...);
        int category;
    };
    const Row rows[] = {
        {"TraceSystemBuilding", TraceSystemBuilding, kTraceBld },
        {"TraceDeviceAccess",   TraceDeviceAccess,   kTraceDev },
        {"TraceExceptions",     TraceExceptions,     kTraceExp },
        {"TraceInterrupts",     TraceInterrupts,     kTraceInt },
        {"TraceFunctions",      TraceFunctions,      kTraceFun },
        {"TraceTraps",          TraceTraps,          kTraceTrp },
        {"TraceAudio",          TraceAudio,          kTraceAud },
        {"TraceVideo",          TraceVideo,          kTraceVid },
        {"TraceDisplayProgram", TraceDisplayProgram, kTraceDcp },
        {"TraceDisc",           TraceDisc,           kTraceDis },
        {"TraceSectors",        TraceSectors,        kTraceSec },
        {"TraceMpeg",           TraceMpeg,           kTraceMpg },
        {"TraceModules",        TraceModules,        kTraceMod },
        {"TraceScsi",           TraceScsi,           kTraceScsi},
        {"TraceI2c",            TraceI2c,            kTraceI2c },
        {"TraceClock",          TraceClock,          kTraceClk },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Every other category off: the line must come from the wrapper's own category.
        SetTraceLevel(2);
        for (int category = 1; category <= kTraceCategoryCount; ++category) {
            SetTraceCategoryLevel(category, 3);
        }
        // At threshold 2 this is the one category that is on, with level 2 against 3 for the rest.
        // A wrapper tied to the wrong category would print nothing and fail.
        SetTraceCategoryLevel(r.category, 2);
        EXPECT_EQ(Capture([&] { r.wrapper("%s %d", r.name, 7); }).err,
                  std::string(r.name) + " 7\n");
        // The second half of the proof: with its own category back at 3 the wrapper must fall
        // silent, which rules out one that prints regardless of level. No reset is needed between
        // rows, since every named level is set again at the top of the loop.
        SetTraceCategoryLevel(r.category, 3);
        EXPECT_EQ(Capture([&] { r.wrapper("%s %d", r.name, 7); }).err, "");
    }
}

} // namespace
