#pragma once
// An MPEG stream sink with a byte ring: the front end's writes go in at one end, the decoder
// takes whole units out at the other. Neither end waits: a write that does not fit is cut, a
// read of more than is there is short.

#include "cdi/fmv/Mpeg.h"

#include <cstdint>
#include <memory>

class CBufferMpeg : public CMpeg {
  public:
    explicit CBufferMpeg(uint32_t size);

    // Empties the ring (its bytes set to 0) after the base's clear.
    void Clear() override;
    // Puts the bytes; what does not fit is dropped with "MPEG BUF OVFL" (category "dev").
    void Write(const uint8_t* bytes, int count) override;

    // Stores up to n bytes; returns how many fitted.
    uint32_t Put(const uint8_t* data, uint32_t n);
    // Hands out up to n bytes; returns how many.
    uint32_t Get(uint8_t* dest, uint32_t n);
    // Copies up to n bytes from the read end without taking them; returns how many.
    uint32_t Peek(uint8_t* dest, uint32_t n) const;
    // Drops up to n bytes from the read end.
    void Skip(uint32_t n);

    uint32_t GetSize() const { return m_size; }
    uint32_t GetFill() const { return m_fill; }
    uint32_t GetReadPosition() const { return m_readPosition; }
    uint32_t GetWritePosition() const { return m_writePosition; }

  private:
    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_size;
    uint32_t m_writePosition = 0; // next byte to store
    uint32_t m_readPosition = 0;  // next byte to hand out
    uint32_t m_fill = 0;          // stored and not yet read
};
