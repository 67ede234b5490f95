// Arithmetic and condition-code semantics of the 68000 family, shared by every instruction
// handler: plain constexpr functions on uint32_t values, with the operand size in bytes (1, 2 or
// 4) as a template parameter so that each handler works in its native width.
#pragma once

#include <cstdint>

namespace m68k {

// Condition-code bits of SR.
inline constexpr uint32_t kFlagC = 0x01;
inline constexpr uint32_t kFlagV = 0x02;
inline constexpr uint32_t kFlagZ = 0x04;
inline constexpr uint32_t kFlagN = 0x08;
inline constexpr uint32_t kFlagX = 0x10;
inline constexpr uint32_t kFlagsNzvc = 0x0F;

template <int S> constexpr uint32_t SizeMask() {
    static_assert(S == 1 || S == 2 || S == 4);
    return S == 1 ? 0xFFu : S == 2 ? 0xFFFFu : 0xFFFFFFFFu;
}
template <int S> constexpr uint32_t SignBit() {
    return S == 1 ? 0x80u : S == 2 ? 0x8000u : 0x80000000u;
}
template <int S> constexpr uint32_t Truncate(uint32_t v) { return v & SizeMask<S>(); }
template <int S> constexpr bool IsNegative(uint32_t v) { return (v & SignBit<S>()) != 0; }

constexpr uint32_t SignExtendByte(uint32_t v) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v & 0xFF)));
}
constexpr uint32_t SignExtendWord(uint32_t v) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v & 0xFFFF)));
}
template <int S> constexpr uint32_t SignExtend(uint32_t v) {
    return S == 1 ? SignExtendByte(v) : S == 2 ? SignExtendWord(v) : v;
}

// Replaces the low S bytes of a register with a value, keeping the rest.
template <int S> constexpr uint32_t MergeLow(uint32_t reg, uint32_t v) {
    return (reg & ~SizeMask<S>()) | (v & SizeMask<S>());
}

// N and Z of a result at size S.
template <int S> constexpr uint32_t FlagsNz(uint32_t result) {
    uint32_t r = Truncate<S>(result);
    return (r == 0 ? kFlagZ : 0) | (IsNegative<S>(r) ? kFlagN : 0);
}

// A result value with the complete new condition-code byte (X N Z V C).
struct AluResult {
    uint32_t value;
    uint32_t ccr;
};

// Logical operations (AND, OR, EOR, NOT, MOVE, TST): N and Z from the value, V = C = 0, X kept.
template <int S> constexpr uint32_t LogicalFlags(uint32_t value, uint32_t ccr) {
    return (ccr & kFlagX) | FlagsNz<S>(value);
}

// Add and Sub work on the operands moved to the top of 32 bits, so that every size takes its
// carry, overflow and sign from bit 31 and its zero test from the whole word.
template <int S> constexpr int TopShift() { return 32 - 8 * S; }

// X, N, V and C of an addition or subtraction follow from the sign bits of its destination,
// source and result alone (the carry into bit 31 is their exclusive or), so a table of the
// eight cases gives them; index bit 2 is the destination's, bit 1 the source's, bit 0 the
// result's.
struct SignFlagTable {
    uint8_t flags[8];
};
constexpr SignFlagTable MakeSignFlagTable(bool subtract) {
    SignFlagTable table{};
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t d = (i >> 2) & 1, s = (i >> 1) & 1, r = i & 1;
        const uint32_t carry =
            subtract ? ((~d & s) | (r & (~d | s))) & 1 : ((s & d) | (~r & (s | d))) & 1;
        const uint32_t overflow = subtract ? (d ^ s) & (d ^ r) : (s ^ r) & (d ^ r);
        table.flags[i] = static_cast<uint8_t>((r ? kFlagN : 0) | (overflow ? kFlagV : 0) |
                                              (carry ? kFlagC | kFlagX : 0));
    }
    return table;
}
inline constexpr SignFlagTable kAddSignFlags = MakeSignFlagTable(false);
inline constexpr SignFlagTable kSubSignFlags = MakeSignFlagTable(true);
constexpr uint32_t SignIndex(uint32_t d, uint32_t s, uint32_t r) {
    return ((d >> 29) & 4) | ((s >> 30) & 2) | (r >> 31);
}

// dst + src + carry in; X = C = carry out.
template <int S> constexpr AluResult Add(uint32_t src, uint32_t dst, uint32_t carryIn = 0) {
    constexpr int kShift = TopShift<S>();
    const uint32_t s = src << kShift, d = dst << kShift;
    const uint32_t r = d + s + (carryIn << kShift);
    return {r >> kShift, kAddSignFlags.flags[SignIndex(d, s, r)] | (r == 0 ? kFlagZ : 0)};
}

// dst - src - borrow in; X = C = borrow out.
template <int S> constexpr AluResult Sub(uint32_t src, uint32_t dst, uint32_t borrowIn = 0) {
    constexpr int kShift = TopShift<S>();
    const uint32_t s = src << kShift, d = dst << kShift;
    const uint32_t r = d - s - (borrowIn << kShift);
    return {r >> kShift, kSubSignFlags.flags[SignIndex(d, s, r)] | (r == 0 ? kFlagZ : 0)};
}

// ADDX, SUBX, NEGX: X is the carry in, Z is only ever cleared (multi-precision chains).
template <int S> constexpr AluResult AddExtended(uint32_t src, uint32_t dst, uint32_t ccr) {
    AluResult a = Add<S>(src, dst, (ccr & kFlagX) ? 1 : 0);
    a.ccr = (a.ccr & ~kFlagZ) | (a.value == 0 ? (ccr & kFlagZ) : 0);
    return a;
}
template <int S> constexpr AluResult SubExtended(uint32_t src, uint32_t dst, uint32_t ccr) {
    AluResult a = Sub<S>(src, dst, (ccr & kFlagX) ? 1 : 0);
    a.ccr = (a.ccr & ~kFlagZ) | (a.value == 0 ? (ccr & kFlagZ) : 0);
    return a;
}

// CMP, CMPA, CMPM: the flags of dst - src with X kept.
template <int S> constexpr uint32_t CompareFlags(uint32_t src, uint32_t dst, uint32_t ccr) {
    return (Sub<S>(src, dst).ccr & kFlagsNzvc) | (ccr & kFlagX);
}

// Condition codes 0-15 (T F HI LS CC CS NE EQ VC VS PL MI GE LT GT LE) on an NZVC nibble.
constexpr bool TestCondition(uint32_t condition, uint32_t ccr) {
    bool c = (ccr & kFlagC) != 0, v = (ccr & kFlagV) != 0;
    bool z = (ccr & kFlagZ) != 0, n = (ccr & kFlagN) != 0;
    switch (condition & 15) {
    case 0:
        return true;
    case 1:
        return false;
    case 2:
        return !c && !z;
    case 3:
        return c || z;
    case 4:
        return !c;
    case 5:
        return c;
    case 6:
        return !z;
    case 7:
        return z;
    case 8:
        return !v;
    case 9:
        return v;
    case 10:
        return !n;
    case 11:
        return n;
    case 12:
        return n == v;
    case 13:
        return n != v;
    case 14:
        return !z && n == v;
    default:
        return z || n != v;
    }
}

// Shifts and rotates by a count already reduced as the instruction form asks (0-63).
template <int S> constexpr AluResult ShiftLeftArithmetic(uint32_t v, uint32_t count, uint32_t ccr) {
    constexpr int kBits = S * 8;
    uint32_t r = Truncate<S>(v);
    if (count == 0)
        return {r, (ccr & kFlagX) | FlagsNz<S>(r)};
    uint32_t carry = 0, overflow = 0;
    for (uint32_t i = 0; i < count; ++i) {
        carry = (r & SignBit<S>()) ? 1 : 0;
        uint32_t next = Truncate<S>(r << 1);
        if ((next ^ r) & SignBit<S>())
            overflow = kFlagV;
        r = next;
        if (i >= static_cast<uint32_t>(kBits) && r == 0)
            break;
    }
    return {r, FlagsNz<S>(r) | overflow | (carry ? kFlagC | kFlagX : 0)};
}
template <int S>
constexpr AluResult ShiftRightArithmetic(uint32_t v, uint32_t count, uint32_t ccr) {
    constexpr uint32_t kBits = S * 8;
    uint32_t r = Truncate<S>(v);
    if (count == 0)
        return {r, (ccr & kFlagX) | FlagsNz<S>(r)};
    uint32_t sign = r & SignBit<S>();
    uint32_t carry;
    if (count >= kBits) {
        carry = sign ? 1 : 0;
        r = sign ? SizeMask<S>() : 0;
    } else {
        carry = (r >> (count - 1)) & 1;
        r = Truncate<S>(SignExtend<S>(r) >> count);
        if (sign)
            r |= Truncate<S>(~(SizeMask<S>() >> count));
    }
    return {r, FlagsNz<S>(r) | (carry ? kFlagC | kFlagX : 0)};
}
template <int S> constexpr AluResult ShiftLeftLogical(uint32_t v, uint32_t count, uint32_t ccr) {
    constexpr uint32_t kBits = S * 8;
    uint32_t r = Truncate<S>(v);
    if (count == 0)
        return {r, (ccr & kFlagX) | FlagsNz<S>(r)};
    uint32_t carry = count <= kBits ? (r >> (kBits - count)) & 1 : 0;
    r = count >= kBits ? 0 : Truncate<S>(r << count);
    return {r, FlagsNz<S>(r) | (carry ? kFlagC | kFlagX : 0)};
}
template <int S> constexpr AluResult ShiftRightLogical(uint32_t v, uint32_t count, uint32_t ccr) {
    constexpr uint32_t kBits = S * 8;
    uint32_t r = Truncate<S>(v);
    if (count == 0)
        return {r, (ccr & kFlagX) | FlagsNz<S>(r)};
    uint32_t carry = count <= kBits ? (r >> (count - 1)) & 1 : 0;
    r = count >= kBits ? 0 : r >> count;
    return {r, FlagsNz<S>(r) | (carry ? kFlagC | kFlagX : 0)};
}
template <int S> constexpr AluResult RotateLeft(uint32_t v, uint32_t count, uint32_t ccr) {
    constexpr uint32_t kBits = S * 8;
    uint32_t r = Truncate<S>(v);
    if (count == 0)
        return {r, (ccr & kFlagX) | FlagsNz<S>(r)};
    uint32_t n = count % kBits;
    if (n != 0)
        r = Truncate<S>((r << n) | (r >> (kBits - n)));
    return {r, (ccr & kFlagX) | FlagsNz<S>(r) | (r & 1 ? kFlagC : 0)};
}
template <int S> constexpr AluResult RotateRight(uint32_t v, uint32_t count, uint32_t ccr) {
    constexpr uint32_t kBits = S * 8;
    uint32_t r = Truncate<S>(v);
    if (count == 0)
        return {r, (ccr & kFlagX) | FlagsNz<S>(r)};
    uint32_t n = count % kBits;
    if (n != 0)
        r = Truncate<S>((r >> n) | (r << (kBits - n)));
    return {r, (ccr & kFlagX) | FlagsNz<S>(r) | (IsNegative<S>(r) ? kFlagC : 0)};
}
// Rotates through X: a count of 0 copies X into C.
template <int S> constexpr AluResult RotateLeftExtended(uint32_t v, uint32_t count, uint32_t ccr) {
    uint32_t r = Truncate<S>(v);
    uint32_t x = (ccr & kFlagX) ? 1 : 0;
    for (uint32_t i = 0; i < count % (S * 8 + 1); ++i) {
        uint32_t out = IsNegative<S>(r) ? 1 : 0;
        r = Truncate<S>((r << 1) | x);
        x = out;
    }
    return {r, (x ? kFlagX | kFlagC : 0) | FlagsNz<S>(r)};
}
template <int S> constexpr AluResult RotateRightExtended(uint32_t v, uint32_t count, uint32_t ccr) {
    uint32_t r = Truncate<S>(v);
    uint32_t x = (ccr & kFlagX) ? 1 : 0;
    for (uint32_t i = 0; i < count % (S * 8 + 1); ++i) {
        uint32_t out = r & 1;
        r = (r >> 1) | (x ? SignBit<S>() : 0);
        x = out;
    }
    return {r, (x ? kFlagX | kFlagC : 0) | FlagsNz<S>(r)};
}

// Decimal arithmetic on packed BCD bytes, including the results of non-decimal digits as the
// processor computes them. Z is only ever cleared; V reports a change of bit 7 by the correction.
constexpr AluResult AddDecimal(uint32_t src, uint32_t dst, uint32_t ccr) {
    uint32_t x = (ccr & kFlagX) ? 1 : 0;
    uint32_t s = src & 0xFF, d = dst & 0xFF;
    uint32_t binary = d + s + x;
    uint32_t correction = 0;
    if ((d & 0x0F) + (s & 0x0F) + x > 9)
        correction = 0x06;
    bool carry = false;
    if (binary > 0x99) {
        correction |= 0x60;
        carry = true;
    }
    uint32_t r = (binary + correction) & 0xFF;
    uint32_t flags = (carry ? kFlagX | kFlagC : 0) | (r & 0x80 ? kFlagN : 0);
    if (~binary & r & 0x80)
        flags |= kFlagV;
    flags |= r == 0 ? (ccr & kFlagZ) : 0;
    return {r, flags};
}
constexpr AluResult SubDecimal(uint32_t src, uint32_t dst, uint32_t ccr) {
    uint32_t x = (ccr & kFlagX) ? 1 : 0;
    uint32_t s = src & 0xFF, d = dst & 0xFF;
    uint32_t binary = (d - s - x) & 0x1FF;
    uint32_t correction = 0;
    if ((d & 0x0F) < (s & 0x0F) + x)
        correction = 0x06;
    bool borrow = false;
    if (d < s + x) {
        correction |= 0x60;
        borrow = true;
    }
    uint32_t r = (binary - correction) & 0xFF;
    if (!borrow && binary - correction > 0xFF)
        borrow = true;
    uint32_t flags = (borrow ? kFlagX | kFlagC : 0) | (r & 0x80 ? kFlagN : 0);
    if (binary & ~r & 0x80)
        flags |= kFlagV;
    flags |= r == 0 ? (ccr & kFlagZ) : 0;
    return {r, flags};
}

// Division results; overflow leaves the register alone.
struct DivResult {
    bool overflow;
    uint32_t quotient;
    uint32_t remainder;
};
constexpr DivResult DivideUnsigned(uint32_t dividend, uint32_t divisor16) {
    uint32_t q = dividend / divisor16;
    if (q > 0xFFFF)
        return {true, q, 0};
    return {false, q, dividend % divisor16};
}
constexpr DivResult DivideSigned(uint32_t dividend, uint32_t divisor16) {
    int64_t n = static_cast<int32_t>(dividend);
    int64_t d = static_cast<int16_t>(divisor16 & 0xFFFF);
    int64_t q = n / d;
    int64_t r = n % d;
    if (q < -32768 || q > 32767)
        return {true, static_cast<uint32_t>(q), 0};
    return {false, static_cast<uint32_t>(q), static_cast<uint32_t>(r)};
}

} // namespace m68k
