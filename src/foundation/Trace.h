// The process-wide message and trace facility: every diagnostic line goes through LogOutput.
// A message prints when its level is at most the trace threshold; a trace line takes the level of
// its category, so whole kinds of tracing are switched by one category level.
#pragma once

#include <cassert>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "foundation/Str.h"

class CSerial;

// Message levels: 0 and 1 errors, 2 notices and non-fatal failures, 3 detail.
constexpr int kTraceCategoryCount = 25;

// Category numbers; 0 belongs to no category.
constexpr int kTraceMisc = 1;
constexpr int kTraceBld = 2;
constexpr int kTraceFtc = 3;
constexpr int kTraceIns = 4;
constexpr int kTraceFin = 5;
constexpr int kTraceReg = 6;
constexpr int kTraceMem = 7;
constexpr int kTraceDev = 8;
constexpr int kTraceErr = 9;
constexpr int kTraceExp = 10;
constexpr int kTraceInt = 11;
constexpr int kTraceFun = 12;
constexpr int kTraceTrp = 13;
constexpr int kTracePrf = 14;
constexpr int kTraceAud = 15;
constexpr int kTraceVid = 16;
constexpr int kTraceDcp = 17;
constexpr int kTraceDis = 18;
constexpr int kTraceSec = 19;
constexpr int kTraceMpg = 20;
constexpr int kTraceMod = 21;
constexpr int kTraceMpxio = 22;
constexpr int kTraceScsi = 23;
constexpr int kTraceI2c = 24;
constexpr int kTraceClk = 25;

// One row of the category table: short name (the debugger's trace command) and long name.
struct TraceCategory {
    int number;
    const char* shortName;
    const char* longName;
};

// Rows 1 to 25 in number order.
extern const TraceCategory kTraceCategories[kTraceCategoryCount];

// The threshold and the category levels, read inline on the hot paths.
namespace TraceState {
inline int s_threshold = 1;
inline int s_categoryLevels[kTraceCategoryCount + 1] = {};
} // namespace TraceState

// State

void SetTraceLevel(int level);
inline int GetTraceLevel() { return TraceState::s_threshold; }
// No range check beyond a debug assertion: callers pass 1 to 25.
void SetTraceCategoryLevel(int category, int level);
int GetTraceCategoryLevel(int category);

inline bool IsTraceCategoryOn(int category) {
    assert(category >= 0 && category <= kTraceCategoryCount);
    return TraceState::s_categoryLevels[category] <= TraceState::s_threshold;
}

// Short or long name; null for 0 and numbers above 25.
const char* GetTraceCategoryName(int category);
const char* GetTraceCategoryTitle(int category);
// Exact, case-sensitive match of a short name; 0 when none matches.
int FindTraceCategory(const char* shortName);

// The prefix printed before each line, or none with a null format. It is printed with the two
// values in this order, so it may hold an unsigned 32-bit conversion and then a "%s" one, as in
// "@%08X(%s) " with the program counter and a module name. The name is not copied: it must stay
// valid until the prefix changes; a null name prints as an empty text.
void SetLogPrefix(const char* format, uint32_t value1, const char* value2);
// The log file is written but never opened or closed here.
void SetLogFile(FILE* file);
FILE* GetLogFile();
// The debug terminal, not owned.
void SetLogTerminal(CSerial* terminal);
CSerial* GetLogTerminal();

// Output

void LogOutput(int level, const char* format, va_list args);
void ErrorMessage(const char* format, ...) ORVANE_PRINTF(1, 2);
void ErrorMessageV(const char* format, va_list args);
void WarningMessage(const char* format, ...) ORVANE_PRINTF(1, 2);
void WarningMessageV(const char* format, va_list args);
void TraceMessage(int category, const char* format, ...) ORVANE_PRINTF(2, 3);
void TraceMessageV(int category, const char* format, va_list args);

// Category wrappers: each tests its category before anything is formatted.

void TraceSystemBuilding(const char* format, ...) ORVANE_PRINTF(1, 2);
void TraceDeviceAccess(const char* format, ...) ORVANE_PRINTF(1, 2);
void TraceExceptions(const char* format, ...) ORVANE_PRINTF(1, 2);
void TraceInterrupts(const char* format, ...) ORVANE_PRINTF(1, 2);
void TraceFunctions(const char* format, ...) ORVANE_PRINTF(1, 2);
void TraceTraps(const char* format, ...) ORVANE_PRINTF(1, 2);
void TraceAudio(const char* format, ...) ORVANE_PRINTF(1, 2);
void TraceVideo(const char* format, ...) ORVANE_PRINTF(1, 2);
void TraceDisplayProgram(const char* format, ...) ORVANE_PRINTF(1, 2);
void TraceDisc(const char* format, ...) ORVANE_PRINTF(1, 2);
void TraceSectors(const char* format, ...) ORVANE_PRINTF(1, 2);
void TraceMpeg(const char* format, ...) ORVANE_PRINTF(1, 2);
void TraceModules(const char* format, ...) ORVANE_PRINTF(1, 2);
void TraceScsi(const char* format, ...) ORVANE_PRINTF(1, 2);
void TraceI2c(const char* format, ...) ORVANE_PRINTF(1, 2);
void TraceClock(const char* format, ...) ORVANE_PRINTF(1, 2);
