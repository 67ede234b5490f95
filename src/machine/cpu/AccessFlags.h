// Bits of one bus access. The same bits serve as the access rights of a memory or device window.
#pragma once

#include <cstdint>

struct AccessFlags {
    static constexpr uint32_t kByte = 0x1;
    static constexpr uint32_t kWord = 0x2;
    static constexpr uint32_t kLong = 0x4;
    static constexpr uint32_t kSizeMask = 0x7; // the size bits are also the size in bytes
    static constexpr uint32_t kRead = 0x8;
    static constexpr uint32_t kWrite = 0x10;
    static constexpr uint32_t kInterruptAck = 0x20; // CPU space
    static constexpr uint32_t kAlignCheck = 0x40;   // an odd address raises an address error
    static constexpr uint32_t kMarked = 0x80;       // "M" in traces; the core never sets it
    static constexpr uint32_t kSupervisor = 0x100;
    static constexpr uint32_t kProgram = 0x200; // instruction stream
    static constexpr uint32_t kPeek = 0x400;    // not counted, timed or traced; no side effects
    static constexpr uint32_t kAddressError = 0x800;
    static constexpr uint32_t kBusError = 0x1000;
    static constexpr uint32_t kMmuError = 0x2000;
    static constexpr uint32_t kNoCount = 0x4000; // neither clocks nor read/write counts
    static constexpr uint32_t kSink = 0x8000;    // right: writes refused by the rights are dropped
    static constexpr uint32_t kDeviceRead = 0x10000;
    static constexpr uint32_t kDeviceWrite = 0x20000;
    static constexpr uint32_t kReversed =
        0x40000; // register tables: bytes counted from the other end
    static constexpr uint32_t kAliased = 0x80000; // an address above 24 bits was folded

    static constexpr uint32_t kErrorBits = kAddressError | kBusError | kMmuError | kAliased;
    // Direction bits of the rights rule: an access must share one of them with the rights.
    static constexpr uint32_t kDirectionBits = kRead | kWrite | kDeviceRead | kDeviceWrite;
    // Rights bits that the rights rule ignores besides the direction bits.
    static constexpr uint32_t kIgnoredRights = kSizeMask | kSink | kReversed;

    // Typical CPU accesses.
    static constexpr uint32_t kProgramWord = kRead | kWord | kAlignCheck | kProgram; // 0x24A
    static constexpr uint32_t kProgramLong = kRead | kLong | kAlignCheck | kProgram;
    static constexpr uint32_t kReadWord = kRead | kWord | kAlignCheck;
    static constexpr uint32_t kReadLong = kRead | kLong | kAlignCheck;
    static constexpr uint32_t kWriteWord = kWrite | kWord | kAlignCheck;
    static constexpr uint32_t kWriteLong = kWrite | kLong | kAlignCheck;
    static constexpr uint32_t kReadByte = kRead | kByte;
    static constexpr uint32_t kWriteByte = kWrite | kByte;
};

// The rights rule of memories and devices: the access shares a direction bit with the rights,
// and every other rights bit (except size, sink and reversed) is also set in the access.
constexpr bool AccessPassesRights(uint32_t flags, uint32_t rights) {
    const uint32_t required = rights & ~(AccessFlags::kDirectionBits | AccessFlags::kIgnoredRights);
    return (flags & rights & AccessFlags::kDirectionBits) != 0 && (flags & required) == required;
}
