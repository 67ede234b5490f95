/*
 * Filters diagnostic lines by level and sends them to one destination. The message functions wrap
 * their arguments in a va_list and end in LogOutput, which tries the log file first, then the
 * terminal, and last the standard streams. Trace calls first turn a category into its current
 * level, so the same threshold governs them and the plain messages. Destinations, prefix and
 * levels are process-wide state that the setters change, and a change takes effect with the next
 * line.
 */
#include "foundation/Trace.h"

#include <cstring>

#include "foundation/Serial.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

// The extern declaration in the header lets other sources link to this array, while constexpr lets
// the order check below run at compile time. A new category needs its row at index number - 1 and
// a higher kTraceCategoryCount.
constexpr TraceCategory kTraceCategories[kTraceCategoryCount] = {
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

namespace {

// Null means no log file. When set, it takes every printed line and the terminal gets none.
FILE* s_logFile = nullptr;
CSerial* s_logTerminal = nullptr;
// The format is kept as a pointer, like the name, so it too must outlive its use as the prefix.
const char* s_prefixFormat = nullptr;
uint32_t s_prefixValue1 = 0;
const char* s_prefixValue2 = nullptr;

constexpr bool TableIsInOrder() {
    for (int i = 0; i < kTraceCategoryCount; ++i) {
        if (kTraceCategories[i].number != i + 1) {
            return false;
        }
    }
    return true;
}

void WritePrefix(FILE* file) {
    if (s_prefixFormat != nullptr) {
        // Both values are passed whatever the format uses, as printf ignores surplus arguments.
        // The empty string stands in because "%s" must not be given a null pointer.
        std::fprintf(file, s_prefixFormat, s_prefixValue1,
                     s_prefixValue2 != nullptr ? s_prefixValue2 : "");
    }
}

void WriteLine(FILE* file, const char* format, va_list args) {
    WritePrefix(file);
    // A null format still produces a line, made of the prefix and the newline.
    if (format != nullptr) {
        std::vfprintf(file, format, args);
    }
    std::fputs("\n", file);
}

// One line for the terminal: prefix, message and newline in one string.
CStr BuildLine(const char* format, va_list args) {
    // The line is put together first so that the terminal receives it in a single write, not in
    // pieces.
    CStringFormatter line;
    if (s_prefixFormat != nullptr) {
        line.Printf(s_prefixFormat, s_prefixValue1,
                    s_prefixValue2 != nullptr ? s_prefixValue2 : "");
    }
    line.PrintfV(format, args);
    line.PutChar('\n');
    return line.GetText();
}

// Set while a line goes to the terminal: a message that the terminal itself reports then goes
// to standard error instead of coming back to the terminal.
bool s_writingTerminal = false;

bool IsStandardOutputTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(fileno(stdout)) != 0;
#endif
}

} // namespace

static_assert(TableIsInOrder(), "the category table is indexed by number - 1");

// State

void SetTraceLevel(int level) { TraceState::s_threshold = level; }

void SetTraceCategoryLevel(int category, int level) {
    assert(category >= 0 && category <= kTraceCategoryCount);
    // Index 0 is valid although no category has that number, which is why the array has one slot
    // more than the table. Levels start at 0, below the initial threshold of 1, so a category is
    // on until its level is raised above the threshold.
    TraceState::s_categoryLevels[category] = level;
}

int GetTraceCategoryLevel(int category) {
    assert(category >= 0 && category <= kTraceCategoryCount);
    return TraceState::s_categoryLevels[category];
}

const char* GetTraceCategoryName(int category) {
    if (category < 1 || category > kTraceCategoryCount) {
        return nullptr;
    }
    // Numbers start at 1 and rows at 0: category 8 reads row 7, "dev". The text is static, so
    // callers must not free it.
    return kTraceCategories[category - 1].shortName;
}

const char* GetTraceCategoryTitle(int category) {
    if (category < 1 || category > kTraceCategoryCount) {
        return nullptr;
    }
    return kTraceCategories[category - 1].longName;
}

int FindTraceCategory(const char* shortName) {
    if (shortName == nullptr) {
        return 0;
    }
    for (const TraceCategory& row : kTraceCategories) {
        if (std::strcmp(row.shortName, shortName) == 0) {
            return row.number;
        }
    }
    // No category has the number 0, so callers can tell a failed search from a match.
    return 0;
}

void SetLogPrefix(const char* format, uint32_t value1, const char* value2) {
    s_prefixFormat = format;
    // The values are stored, not read again for each line, so a caller whose program counter moves
    // on must call this again to keep the prefix current.
    s_prefixValue1 = value1;
    s_prefixValue2 = value2;
}

// The pointer is used by later messages, so whoever closes the file must first set null or another
// file here.
void SetLogFile(FILE* file) { s_logFile = file; }

FILE* GetLogFile() { return s_logFile; }

// As with the log file, the terminal has to be unset here before it is destroyed.
void SetLogTerminal(CSerial* terminal) { s_logTerminal = terminal; }

CSerial* GetLogTerminal() { return s_logTerminal; }

// Output

void LogOutput(int level, const char* format, va_list args) {
    // This holds for errors too: with a threshold of 0, ErrorMessage prints nothing.
    if (level > TraceState::s_threshold) {
        return;
    }
    if (s_logFile != nullptr) {
        WriteLine(s_logFile, format, args);
        return;
    }
    if (s_logTerminal != nullptr && !s_writingTerminal) {
        // Built before the flag is set, so the flag covers just the write itself.
        const CStr line = BuildLine(format, args);
        s_writingTerminal = true;
        s_logTerminal->WriteString(line.GetText(), -1);
        // Must be cleared again, or all later lines would pass the terminal by and go to the
        // standard streams.
        s_writingTerminal = false;
        return;
    }
    va_list copy;
    // Printing uses up a va_list, so the second WriteLine needs its own copy, taken before the
    // first one runs.
    va_copy(copy, args);
    WriteLine(stderr, format, args);
    // An interactive standard output normally shows standard error as well, and the line would
    // appear twice. When output is redirected, the file or pipe gets its own copy.
    if (!IsStandardOutputTerminal()) {
        WriteLine(stdout, format, copy);
    }
    va_end(copy);
}

void ErrorMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Level 1 passes the initial threshold.
    LogOutput(1, format, args);
    va_end(args);
}

void ErrorMessageV(const char* format, va_list args) { LogOutput(1, format, args); }

void WarningMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Level 2 stays silent until the threshold is raised from its initial 1 to at least 2.
    LogOutput(2, format, args);
    va_end(args);
}

void WarningMessageV(const char* format, va_list args) { LogOutput(2, format, args); }

void TraceMessage(int category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceMessageV(category, format, args);
    va_end(args);
}

void TraceMessageV(int category, const char* format, va_list args) {
    const int level = GetTraceCategoryLevel(category);
    // A category at level 5 is silent with a threshold of 3 and prints from 5 up. LogOutput
    // repeats this test with the same level, so passing here means the line is printed.
    if (level <= TraceState::s_threshold) {
        LogOutput(level, format, args);
    }
}

// Category wrappers

#define ORVANE_TRACE_WRAPPER(name, category)                                                       \
    void name(const char* format, ...) {                                                           \
        if (!IsTraceCategoryOn(category)) {                                                        \
            return;                                                                                \
        }                                                                                          \
        va_list args;                                                                              \
        va_start(args, format);                                                                    \
        TraceMessageV(category, format, args);                                                     \
        va_end(args);                                                                              \
    }

// The category test comes before va_start, so a switched-off trace costs a call and a comparison.
// The caller still evaluates the arguments; guard costly ones with IsTraceCategoryOn. Categories
// without a wrapper, such as kTraceMem, go through TraceMessage.
ORVANE_TRACE_WRAPPER(TraceSystemBuilding, kTraceBld)
ORVANE_TRACE_WRAPPER(TraceDeviceAccess, kTraceDev)
ORVANE_TRACE_WRAPPER(TraceExceptions, kTraceExp)
ORVANE_TRACE_WRAPPER(TraceInterrupts, kTraceInt)
ORVANE_TRACE_WRAPPER(TraceFunctions, kTraceFun)
ORVANE_TRACE_WRAPPER(TraceTraps, kTraceTrp)
ORVANE_TRACE_WRAPPER(TraceAudio, kTraceAud)
ORVANE_TRACE_WRAPPER(TraceVideo, kTraceVid)
ORVANE_TRACE_WRAPPER(TraceDisplayProgram, kTraceDcp)
ORVANE_TRACE_WRAPPER(TraceDisc, kTraceDis)
ORVANE_TRACE_WRAPPER(TraceSectors, kTraceSec)
ORVANE_TRACE_WRAPPER(TraceMpeg, kTraceMpg)
ORVANE_TRACE_WRAPPER(TraceModules, kTraceMod)
ORVANE_TRACE_WRAPPER(TraceScsi, kTraceScsi)
ORVANE_TRACE_WRAPPER(TraceI2c, kTraceI2c)
ORVANE_TRACE_WRAPPER(TraceClock, kTraceClk)

#undef ORVANE_TRACE_WRAPPER
