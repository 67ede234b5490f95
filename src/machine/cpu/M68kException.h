// The fault object of the interpreter: thrown by value by the bus, the decoder and devices,
// caught by reference once per instruction by the run loop, which turns it into the emulated
// exception of its vector.
#pragma once

#include <cstdint>

struct CM68kException {
    uint32_t vector = 0;      // 68000 vector number: 2 bus error, 3 address error, 4 illegal...
    uint32_t accessFlags = 0; // AccessFlags of the failed access; 0 when none
    uint32_t address = 0xFFFFFFFF; // failed address; all ones when none
    uint32_t value = 0xFFFFFFFF;   // value written or read; all ones when none
};

// Vector numbers the core raises itself.
struct M68kVector {
    static constexpr uint32_t kBusError = 2;
    static constexpr uint32_t kAddressError = 3;
    static constexpr uint32_t kIllegal = 4;
    static constexpr uint32_t kZeroDivide = 5;
    static constexpr uint32_t kChk = 6;
    static constexpr uint32_t kTrapv = 7;
    static constexpr uint32_t kPrivilege = 8;
    static constexpr uint32_t kTrace = 9;
    static constexpr uint32_t kLineA = 10;
    static constexpr uint32_t kLineF = 11;
    static constexpr uint32_t kFormatError = 14;
    static constexpr uint32_t kUninitialized = 15;
    static constexpr uint32_t kSpurious = 24;
    static constexpr uint32_t kAutovector1 = 25;
    static constexpr uint32_t kTrap0 = 32;
    static constexpr uint32_t kNone = 256; // an interrupt slot without a vector
};
