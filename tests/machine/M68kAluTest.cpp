// The shared arithmetic and condition-code semantics on their own.
#include "machine/cpu/M68kAlu.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace m68k;

// X N Z V C of a result.
constexpr uint32_t X = kFlagX, N = kFlagN, Z = kFlagZ, V = kFlagV, C = kFlagC;

// One row of the arithmetic table. The operands keep the processor's order, source before
// destination, so a subtraction computes dst - src. The function pointer gives all operations one
// signature, and the wrappers below drop the arguments that an operation does not take.
struct AluCase {
    const char* name;
    AluResult (*operation)(uint32_t src, uint32_t dst, uint32_t ccr);
    uint32_t src, dst, ccrIn;
    uint32_t value, ccrOut;
};

// The template argument is the operand size in bytes.
AluResult AddByte(uint32_t s, uint32_t d, uint32_t) { return Add<1>(s, d); }
AluResult AddLong(uint32_t s, uint32_t d, uint32_t) { return Add<4>(s, d); }
AluResult SubWord(uint32_t s, uint32_t d, uint32_t) { return Sub<2>(s, d); }
AluResult AddxLong(uint32_t s, uint32_t d, uint32_t c) { return AddExtended<4>(s, d, c); }
AluResult SubxByte(uint32_t s, uint32_t d, uint32_t c) { return SubExtended<1>(s, d, c); }
// Negation is 0 - d - X, so the operand is passed as the source with 0 as the destination. In the
// table it therefore stands in the dst column, and src is ignored.
AluResult NegxByte(uint32_t, uint32_t d, uint32_t c) { return SubExtended<1>(d, 0, c); }
AluResult NegWord(uint32_t, uint32_t d, uint32_t) { return Sub<2>(d, 0); }
// A comparison yields flags alone. The wrapper returns the destination as the value, so the
// table's value column repeats dst.
AluResult CmpByte(uint32_t s, uint32_t d, uint32_t c) { return {d, CompareFlags<1>(s, d, c)}; }
AluResult Abcd(uint32_t s, uint32_t d, uint32_t c) { return AddDecimal(s, d, c); }
AluResult Sbcd(uint32_t s, uint32_t d, uint32_t c) { return SubDecimal(s, d, c); }
// Decimal negation, built like NegxByte: the operand is subtracted from 0, together with X.
AluResult Nbcd(uint32_t, uint32_t d, uint32_t c) { return SubDecimal(d, 0, c); }

// The extended and decimal rows depend on Z being sticky: a zero result leaves Z as it came in and
// a nonzero one clears it, so that a chain of operations reports zero for the whole number. With
// non-decimal digits, 0x4A + 0x4A + X is 0x95 in binary; the low digit is corrected by 6 to 0x9B,
// and there is no carry and no correction of the high digit. AddByteIgnoresUpperBits adds 0xFF and
// 0x01 after the cut to a byte, giving 0 with a carry.
const AluCase kAluCases[] = {
    {"AddByteWrapsToZeroWithCarryAndOverflow", AddByte,  0x80,  0x80,       0,     0x00,       X | Z | V | C},
    {"AddLongSignedOverflow",                  AddLong,  1,     0x7FFFFFFF, 0,     0x80000000, N | V        },
    {"AddByteIgnoresUpperBits",                AddByte,  0x1FF, 0x101,      0,     0x00,       X | Z | C    },
    {"SubWordBorrow",                          SubWord,  1,     0,          0,     0xFFFF,     X | N | C    },
    {"SubWordOverflowFromSmallestNegative",    SubWord,  1,     0x8000,     0,     0x7FFF,     V            },
    {"AddxWithXOfAllOnesCarriesAndKeepsZ",     AddxLong, 0,     0xFFFFFFFF, X | Z, 0,          X | Z | C    },
    {"AddxNonZeroResultClearsZ",               AddxLong, 1,     1,          X | Z, 3,          0            },
    {"AddxZeroResultWithoutZStaysClear",       AddxLong, 0,     0,          0,     0,          0            },
    {"SubxBorrowThroughX",                     SubxByte, 0,     0,          X | Z, 0xFF,       X | N | C    },
    {"CmpEqualSetsZAndKeepsX",                 CmpByte,  0x42,  0x42,       X,     0x42,       X | Z        },
    {"CmpClearsCarryOfFormerX",                CmpByte,  1,     2,          X | C, 2,          X            },
    {"NegxOfZeroWithoutXKeepsZ",               NegxByte, 0,     0,          Z,     0,          Z            },
    {"NegxOfZeroWithXBorrows",                 NegxByte, 0,     0,          X | Z, 0xFF,       X | N | C    },
    {"NegOfSmallestNegativeOverflows",         NegWord,  0,     0x8000,     0,     0x8000,     X | N | V | C},
    {"NegOfZeroHasNoCarry",                    NegWord,  0,     0,          X,     0,          Z            },
    {"AbcdCarriesAndKeepsZ",                   Abcd,     0x01,  0x99,       Z,     0x00,       X | Z | C    },
    {"AbcdDigitCorrectionOnly",                Abcd,     0x05,  0x05,       0,     0x10,       0            },
    {"AbcdNonDecimalDigitsAsTheProcessor",     Abcd,     0x4A,  0x4A,       X,     0x9B,       N            },
    {"SbcdBorrowsFromZero",                    Sbcd,     0x01,  0x00,       0,     0x99,       X | N | C    },
    {"SbcdPlainDifference",                    Sbcd,     0x19,  0x42,       0,     0x23,       0            },
    {"NbcdOfZeroWithoutXIsZero",               Nbcd,     0,     0x00,       Z,     0x00,       Z            },
    {"NbcdNegatesDecimal",                     Nbcd,     0,     0x01,       0,     0x99,       X | N | C    },
};

class AluTest : public testing::TestWithParam<AluCase> {};

// The mask 0x1F keeps X, N, Z, V and C. Anything an operation might return above them is not
// compared.
TEST_P(AluTest, ValueAndFlags) {
    const AluCase& c = GetParam();
    AluResult r = c.operation(c.src, c.dst, c.ccrIn);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.ccr & 0x1F, c.ccrOut);
}

// The row's name becomes part of the test's name, so names must be unique within the table and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Arithmetic, AluTest, testing::ValuesIn(kAluCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One row of the shift table. Here the first operand is the value and the second the count, unlike
// the source and destination of AluCase.
struct ShiftCase {
    const char* name;
    AluResult (*operation)(uint32_t value, uint32_t count, uint32_t ccr);
    uint32_t value, count, ccrIn;
    uint32_t result, ccrOut;
};

// C takes the last bit shifted out, and counts may exceed the operand's width, where a plain C++
// shift of 32 or more would be undefined. AslOverflowIsSticky goes 0x40, 0x80, 0x00, 0x00: the
// sign changes on the way, so V stays set, while the last bit out is 0 and leaves C and X clear.
// Plain rotates keep X. Extended ones rotate through it, so a byte needs 8 + 1 = 9 steps to come
// back to its start.
const ShiftCase kShiftCases[] = {
    {"AslWordSignChangeSetsOverflow",  ShiftLeftArithmetic<2>,  0x4000,     1,  0,     0x8000,     N | V    },
    {"AslOverflowIsSticky",            ShiftLeftArithmetic<1>,  0x40,       3,  0,     0x00,       Z | V    },
    {"AslByCountZeroKeepsXClearsC",    ShiftLeftArithmetic<2>,  0x8001,     0,  X | C, 0x8001,     X | N    },
    {"AslLongPastWidthClearsAll",      ShiftLeftArithmetic<4>,  0xFFFFFFFF, 40, 0,     0,          Z | V    },
    {"AsrLongBySixFillsSign",          ShiftRightArithmetic<4>, 0x80000020, 6,  0,     0xFE000000, N | X | C},
    {"AsrPastWidthGivesSign",          ShiftRightArithmetic<1>, 0x80,       20, 0,     0xFF,       X | N | C},
    {"LslLastBitOutIntoCarry",         ShiftLeftLogical<1>,     0x81,       1,  0,     0x02,       X | C    },
    {"LslLongByThirtyTwoKeepsLastBit", ShiftLeftLogical<4>,     1,          32, 0,     0,          X | Z | C},
    {"LsrWordPastWidth",               ShiftRightLogical<2>,    0xFFFF,     17, 0,     0,          Z        },
    {"RolKeepsXAndCarriesLastBit",     RotateLeft<1>,           0x81,       1,  X,     0x03,       X | C    },
    {"RorByWidthCarriesSign",          RotateRight<2>,          0x8000,     16, 0,     0x8000,     N | C    },
    {"RoxlByZeroCopiesXIntoC",         RotateLeftExtended<1>,   0x00,       0,  X,     0x00,       X | Z | C},
    {"RoxlRotatesXIn",                 RotateLeftExtended<1>,   0x80,       1,  X,     0x01,       X | C    },
    {"RoxrByWidthPlusOneIsIdentity",   RotateRightExtended<1>,  0x5A,       9,  0,     0x5A,       0        },
};

class ShiftTest : public testing::TestWithParam<ShiftCase> {};

// X is compared too, which separates the rows that must keep it from those that copy the last bit
// into it.
TEST_P(ShiftTest, ValueAndFlags) {
    const ShiftCase& c = GetParam();
    AluResult r = c.operation(c.value, c.count, c.ccrIn);
    EXPECT_EQ(r.value, c.result);
    EXPECT_EQ(r.ccr & 0x1F, c.ccrOut);
}

INSTANTIATE_TEST_SUITE_P(Shifts, ShiftTest, testing::ValuesIn(kShiftCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AluDivide, QuotientRemainderAndOverflow) {
    // 0x18000 / 1 is 98304, more than the 65535 that a 16-bit quotient can hold.
    DivResult u = DivideUnsigned(0x00018000, 1);
    EXPECT_TRUE(u.overflow);
    // Signed division truncates toward zero and the remainder takes the sign of the dividend: -3 *
    // 2 + -1 = -7. Both results are expected sign-extended to 32 bits.
    DivResult s = DivideSigned(static_cast<uint32_t>(-7), 2);
    EXPECT_FALSE(s.overflow);
    EXPECT_EQ(s.quotient, static_cast<uint32_t>(-3));
    EXPECT_EQ(s.remainder, static_cast<uint32_t>(-1));
    // The divisor must be read as a signed 16-bit number. Taken as 65535 it would give -32768,
    // which fits and would not report an overflow.
    DivResult big = DivideSigned(0x80000000, 0xFFFF); // -2^31 / -1 does not fit 16 bits
    EXPECT_TRUE(big.overflow);
    DivResult plain = DivideUnsigned(100, 7);
    EXPECT_EQ(plain.quotient, 14u);
    EXPECT_EQ(plain.remainder, 2u);
}

// Conditions are numbered as in the processor's branch instructions, and the ccr argument holds N,
// Z, V and C in its low four bits.
TEST(AluConditions, EveryConditionOnAllFlags) {
    // With N, Z, V and C all set BRA (T) branches and BHI does not.
    EXPECT_TRUE(TestCondition(0, 0xF));
    EXPECT_FALSE(TestCondition(2, 0xF));
    struct Row {
        uint32_t condition, ccr;
        bool expected;
    };
    // The signed conditions compare N with V: 12 holds when they are equal, as with N | V, and 13
    // when they differ, as with N alone. Condition 14 also needs Z clear, and 15 is its opposite,
    // so either Z or a lone V satisfies it.
    const Row rows[] = {
        {1,  0,     false},
        {3,  C,     true },
        {4,  C,     false},
        {6,  Z,     false},
        {7,  Z,     true },
        {8,  V,     false},
        {9,  V,     true },
        {10, N,     false},
        {11, N,     true },
        {12, N | V, true },
        {13, N,     true },
        {14, 0,     true },
        {14, N,     false},
        {15, Z,     true },
        {15, V,     true },
        {2,  0,     true },
    };
    // EXPECT lets the loop go on after a mismatch, so the message has to identify the row.
    for (const Row& row : rows)
        EXPECT_EQ(TestCondition(row.condition, row.ccr), row.expected)
            << "condition " << row.condition << " ccr " << row.ccr;
}

} // namespace
