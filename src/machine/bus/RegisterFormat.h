// The register-format notation of call descriptions: blank-separated items such as "d0.w",
// "(a0)s" (the text a0 points to), "d1.e" (an OS-9 error code as group:number) or "u_d1.w" (the
// caller's d1 from the register frame a5 points to). Native module traces print a call's inputs
// and outputs by it.
#pragma once

#include <cstdint>

class CM68kEmulator;
class CStringFormatter;

// Writers that other subsystems attach for the items that need their knowledge: the text of a
// display-control instruction ("p") and the LED segment a front-panel write lights ("q", -1
// when not exactly one segment is lit). Both are null until set.
using DisplayInstructionWriter = void (*)(CStringFormatter& out, uint32_t instruction);
using LedSegmentTracer = void (*)(int segment);
void SetDisplayInstructionWriter(DisplayInstructionWriter writer);
void SetLedSegmentTracer(LedSegmentTracer tracer);
// The text of a display-control instruction by the writer set; without one only the program
// flow instructions are named ("stop", "nop", "dcr", "dcr_stop", "vsr", "vsr_stop").
void WriteDisplayInstruction(CStringFormatter& out, uint32_t instruction);

// A number at an access size (1, 2, 4, or 0 for the whole value) as the machine prints numbers:
// 0 to 9 in decimal, anything else as "$%X" of the value cut to its size.
void FormatNumber(CStringFormatter& out, uint32_t value, int size);

// Copies the format to the text, writing after each register item "=" and its value. Registers
// come from the CPU (marked used) and, after "u_", from `frame` (a register image indexed by
// register number: D0-D7, A0-A7, ..., PC 18, SR 21); without a frame "u_" writes "!". Texts
// and bytes that items point to are read with peek accesses; a bus error ends them.
void FormatRegisters(CStringFormatter& out, const char* format, CM68kEmulator& emulator,
                     const uint32_t* frame);
