// Reader of a bit stream, most significant bit first, through a 32-bit accumulator that is
// topped up a byte at a time. Bytes past the end read as zero.
#pragma once

#include <cstdint>

class BitReader {
  public:
    BitReader(const uint8_t* data, uint32_t length) : m_data(data), m_length(length) {}

    // The next count bits (1 to 24) without consuming them.
    uint32_t Peek(int count) {
        while (m_bits <= 24) {
            const uint32_t byte = m_fetched < m_length ? m_data[m_fetched] : 0;
            m_accumulator |= byte << (24 - m_bits);
            m_bits += 8;
            ++m_fetched;
        }
        return m_accumulator >> (32 - count);
    }
    void Remove(int count) {
        m_accumulator <<= count;
        m_bits -= count;
    }
    uint32_t Read(int count) {
        const uint32_t value = Peek(count);
        Remove(count);
        return value;
    }
    // Bytes fetched minus the whole bytes still unread in the accumulator.
    uint32_t Consumed() const { return m_fetched - static_cast<uint32_t>(m_bits / 8); }
    // True once bits past the end of the data were consumed.
    bool Overflowed() const { return Consumed() > m_length; }

  private:
    const uint8_t* m_data;
    uint32_t m_length;
    uint32_t m_accumulator = 0;
    int m_bits = 0;         // valid bits in the accumulator, from its top
    uint32_t m_fetched = 0; // bytes moved into the accumulator, past the end included
};
