// Static descriptions of the OS-9 calls that the CPU core traces: the system calls of TRAP #0,
// the C input/output calls of TRAP #13 (CIO$Trap) and the math calls of TRAP #15 (T$Math). A
// call row is followed by the rows that belong to it: sub-calls selected by D1.w and D2.w,
// signals, structures with their fields and flag bits.
#pragma once

#include <cstdint>

// Row kinds.
struct Os9RowKind {
    static constexpr int16_t kEnd = -1;
    static constexpr int16_t kCall = 0;      // code: function code; text1 name, text2/3 formats
    static constexpr int16_t kSubCall1 = 1;  // code: D1.w; text2/3 formats (naming the sub-call)
    static constexpr int16_t kSubCall2 = 2;  // code: D2.w, under the kind-1 row above
    static constexpr int16_t kSignal = 3;    // code: value or set mask; text2 name (may be absent)
    static constexpr int16_t kStructure = 4; // code: size (0 refers to the named one); text2 name
    static constexpr int16_t kField = 5;     // code: offset; text1 length, text2 name, text3 size
    static constexpr int16_t kFlag = 6;      // code: bit mask; text3 name
};

struct Os9TraceRow {
    int16_t kind;
    uint16_t code;
    const char* text1;
    const char* text2;
    const char* text3;
};

// Each table ends with a row of kind -1.
const Os9TraceRow* GetOs9SystemCalls();
const Os9TraceRow* GetOs9CioCalls();
const Os9TraceRow* GetOs9MathCalls();
// The call row (kind 0) of a function code, or null.
const Os9TraceRow* FindOs9Call(const Os9TraceRow* table, uint32_t code);

// One traced trap call in progress; vector 0xFFFFFFFF marks a free entry.
struct TrapCallEntry {
    uint32_t sequence = 0;
    uint32_t vector = 0xFFFFFFFF;
    uint32_t pc = 0xFFFFFFFF;           // after the TRAP: where the function-code word lies
    uint32_t stackPointer = 0xFFFFFFFF; // supervisor stack pointer before the frame
    uint16_t code = 0xFFFF;
    const Os9TraceRow* row = nullptr; // the description found for the call, or none
};

// A signal value that a traced call registered for a signal set.
struct SignalSetEntry {
    uint16_t value = 0;
    const Os9TraceRow* row = nullptr; // none when free
};

inline constexpr int kTrapCallSlots = 10;
inline constexpr int kSignalSetSlots = 128;
