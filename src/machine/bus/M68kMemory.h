// RAM and ROM: a device over a host buffer of 16-bit cells holding the big-endian bytes of its
// range (the byte at an even offset is the high half of its cell). The bus reads and writes the
// buffer directly; only accesses sent down the device path reach AccessRegister.
#pragma once

#include "machine/bus/M68kDevice.h"

#include <cstdint>
#include <memory>

struct ClassRecord;

class CM68kMemory : public CM68kDevice {
  public:
    static ClassRecord s_classRecord; // "mem"

    bool ParseAttribute(CStringScanner& scanner) override;
    uint32_t AccessRegister(uint32_t offset, uint32_t flags, uint32_t value) override;

    // A player has a few MB; a larger size asked by a build file or an image is refused before
    // anything is allocated or filled.
    static constexpr int64_t kMaxSizeBytes = int64_t{64} << 20;

    // Allocates `sizeBytes` (rounded up to even) filled with $FF; false for 0 or less, and with
    // a message for more than kMaxSizeBytes or when the host has no room.
    bool Allocate(int64_t sizeBytes);
    // Serves one access from the buffer; out-of-range and misaligned accesses raise bus errors.
    uint32_t AccessBuffer(uint32_t offset, uint32_t flags, uint32_t value);

    uint32_t GetSize() const { return m_size; }
    void SetSize(uint32_t size) { m_size = size; }
    uint32_t GetAllocatedSize() const { return m_allocatedSize; }
    uint16_t* GetBuffer() const { return m_buffer.get(); }
    uint8_t* GetModifiedFlag() const { return m_modifiedFlag; }
    void SetModifiedFlag(uint8_t* flag) { m_modifiedFlag = flag; }

    // Byte access to the buffer for loaders and scanners (no bus traffic).
    uint8_t PeekByte(uint32_t offset) const;
    void PokeByte(uint32_t offset, uint8_t value);

  protected:
    uint32_t m_size = 0; // bytes served; at most the allocated size
    uint32_t m_allocatedSize = 0;
    std::unique_ptr<uint16_t[]> m_buffer; // (allocated size + 1) / 2 cells
    uint8_t* m_modifiedFlag = nullptr;    // owner's flag, set by register-path writes
};

// Installed as a device, its register operation serves every access from its buffer.
class CM68kNullDevice : public CM68kMemory {
  public:
    static ClassRecord s_classRecord; // "null"

    uint32_t AccessRegister(uint32_t offset, uint32_t flags, uint32_t value) override;
};

// An instance of the "mem" class with a buffer of `sizeBytes`; null when either step fails.
CM68kMemory* AllocateMemoryDevice(int64_t sizeBytes);
