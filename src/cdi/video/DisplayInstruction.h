#pragma once
// Display control instructions: the 32-bit words of a plane's display control program. The
// opcode sits in bits 24-31 and the operand in bits 0-23; registers keep the whole word that
// loaded them, so readers mask the fields they need.

#include <cstdint>

class CStringFormatter;

using DisplayInstruction = uint32_t;

namespace DisplayOp {
constexpr uint32_t kStop = 0x00;
constexpr uint32_t kNop = 0x10;
constexpr uint32_t kDcr = 0x20;
constexpr uint32_t kDcrStop = 0x30;
constexpr uint32_t kVsr = 0x40;
constexpr uint32_t kVsrStop = 0x50;
constexpr uint32_t kInt = 0x60;
constexpr uint32_t kUnk = 0x70;
constexpr uint32_t kDprm = 0x78;
constexpr uint32_t kColorFirst = 0x80; // 0x80-0xBF: CLUT entry (opcode AND 0x3F) of the bank
constexpr uint32_t kColorLast = 0xBF;
constexpr uint32_t kIcm = 0xC0;
constexpr uint32_t kTctl = 0xC1;
constexpr uint32_t kPo = 0xC2;
constexpr uint32_t kCbnk = 0xC3;
constexpr uint32_t kTcolA = 0xC4;
constexpr uint32_t kTcolB = 0xC6;
constexpr uint32_t kMcolA = 0xC7;
constexpr uint32_t kMcolB = 0xC9;
constexpr uint32_t kYuvA = 0xCA;
constexpr uint32_t kYuvB = 0xCB;
constexpr uint32_t kCpos = 0xCD;
constexpr uint32_t kCctl = 0xCE;
constexpr uint32_t kCpat = 0xCF;
constexpr uint32_t kRctlFirst = 0xD0; // 0xD0-0xD7: region control word (opcode AND 7)
constexpr uint32_t kRctlLast = 0xD7;
constexpr uint32_t kBcol = 0xD8;
constexpr uint32_t kPhldA = 0xD9;
constexpr uint32_t kPhldB = 0xDA;
constexpr uint32_t kWfacA = 0xDB;
constexpr uint32_t kWfacB = 0xDC;
} // namespace DisplayOp

constexpr uint32_t DisplayOpcode(DisplayInstruction word) { return word >> 24; }
constexpr uint32_t DisplayOperand(DisplayInstruction word) { return word & 0xFFFFFF; }
constexpr DisplayInstruction MakeDisplayInstruction(uint32_t opcode, uint32_t operand) {
    return (opcode & 0xFF) << 24 | (operand & 0xFFFFFF);
}

// Whether the renderer executes the opcode (every other one is traced once and ignored).
bool IsKnownDisplayOpcode(uint32_t opcode);

// Appends the mnemonic text of the word, followed by " ?$d!=$x" when the bits the instruction
// leaves unused differ from their expected value.
void FormatDisplayInstruction(CStringFormatter& out, DisplayInstruction word);
