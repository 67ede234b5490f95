// A writer of words, longs and texts into a region of emulated memory (16-bit cells holding
// big-endian bytes). Native modules emit their code through it; an emission that does not fit
// leaves the emitter failed for good, so a caller checks the position once at the end.
#pragma once

#include "foundation/Str.h"

#include <cstdint>

class CM68kEmitter {
  public:
    // No region: size 0, bus address -1, position -1.
    CM68kEmitter() = default;
    // The region of `sizeBytes` starting at byte 0 of `buffer`, at `busAddress`; position 0.
    CM68kEmitter(uint16_t* buffer, int32_t sizeBytes, uint32_t busAddress);
    CM68kEmitter(const CM68kEmitter&) = delete;
    CM68kEmitter& operator=(const CM68kEmitter&) = delete;
    virtual ~CM68kEmitter() = default;

    // Places the owner's module image at the position; the base places nothing.
    virtual void EmitModule();

    void SetRegion(uint16_t* buffer, int32_t sizeBytes, uint32_t busAddress);
    // Covers the rest of another emitter's region after padding its odd position with a zero
    // byte: the region starts at its position and this emitter's position is 0.
    void ContinueFrom(CM68kEmitter& other);
    // EmitModule, then the position it left (-1 when the image did not fit).
    int32_t Emit();

    // Emission. n bytes fit while position + n is below the size, so the region's last byte is
    // never written. Each returns the offset written (for words and longs after the zero byte
    // that pads an odd position) or -1, and a failure sets the position to -1 for good.
    int32_t EmitByte(uint8_t value);
    int32_t EmitWord(uint16_t value);
    int32_t EmitLong(uint32_t value);
    // The text and its NUL, from the current position (no padding).
    int32_t EmitString(const char* text);
    // Pads an odd position with a zero byte; the new position or -1.
    int32_t Align();
    // Advances by n bytes without writing; the old position or -1.
    int32_t Skip(int32_t n);
    // Whether n more bytes would fit.
    bool CheckRoom(int32_t n) const;
    // Gives the emission up: the position becomes -1 for good, as after an overflow, so that
    // the caller sees the image as failed.
    void Abandon() { Fail(); }

    // Access to what was emitted: offsets at or above the position are outside. Peeks there
    // answer $FF (a word $FFFF, a long all ones) and pokes are ignored.
    void PokeByte(int32_t offset, uint8_t value);
    void PokeWord(int32_t offset, uint16_t value);
    void PokeLong(int32_t offset, uint32_t value);
    // Writes the text and its NUL over emitted bytes; nothing when it would run past them.
    void PokeString(int32_t offset, const char* text);
    uint8_t PeekByte(int32_t offset) const;
    uint16_t PeekWord(int32_t offset) const;
    uint32_t PeekLong(int32_t offset) const;
    // The text from the offset up to a NUL or the position.
    CStr ReadString(int32_t offset) const;

    uint16_t* GetBuffer() const { return m_buffer; }
    int32_t GetSize() const { return m_size; }
    uint32_t GetBusAddress() const { return m_busAddress; }
    int32_t GetPosition() const { return m_position; }
    uint16_t* GetCursor() const { return m_cursor; }
    bool IsEmitted(int32_t offset, int32_t n) const;

  private:
    bool Fits(int64_t n) const { return m_position >= 0 && m_position + n < m_size; }
    void StoreByte(int32_t offset, uint8_t value);
    uint8_t LoadByte(int32_t offset) const;
    int32_t Fail();
    // Pads an odd position with a zero byte and takes n more bytes; their offset or -1.
    int32_t ReserveAligned(int32_t n);
    void Advance(int32_t n);

    uint16_t* m_buffer = nullptr; // cells of emulated memory, not owned
    int32_t m_size = 0;           // bytes of the region
    uint32_t m_busAddress = 0xFFFFFFFF;
    uint16_t* m_cursor = nullptr; // the cell holding the position
    int32_t m_position = -1;      // bytes emitted; -1 once an emission did not fit
};
