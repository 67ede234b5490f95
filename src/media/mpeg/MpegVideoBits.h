#pragma once
// The bit reader of the video decoder: most significant bit first over one buffered unit.
// Bits past the unit's end read as 0, so a cut-off picture runs into what looks like a start
// code and ends; nothing outside the unit is read.

#include <cstddef>
#include <cstdint>
#include <cstring>

class CVideoBits {
  public:
    void Start(const uint8_t* data, size_t size) {
        m_data = data;
        m_size = size;
        m_bit = 0;
    }

    // The next 32 bits.
    uint32_t Peek32() const {
        const size_t byte = m_bit >> 3;
        uint64_t window;
        if (byte + 8 <= m_size) {
            std::memcpy(&window, m_data + byte, 8);
            window = FromBigEndian(window);
        } else {
            window = 0;
            for (size_t i = 0; i < 8; ++i)
                window = window << 8 | (byte + i < m_size ? m_data[byte + i] : 0u);
        }
        return static_cast<uint32_t>((window << (m_bit & 7)) >> 32);
    }
    // The next n bits, 1 <= n <= 32.
    uint32_t Peek(int n) const { return Peek32() >> (32 - n); }
    void Skip(int n) { m_bit += static_cast<size_t>(n); }
    uint32_t Read(int n) {
        const uint32_t value = Peek(n);
        Skip(n);
        return value;
    }
    bool ReadBit() { return Read(1) != 0; }

    void AlignToByte() { m_bit = (m_bit + 7) & ~size_t{7}; }
    // Moves to the next 00 00 01 prefix at a byte boundary, or to the end; true when found.
    bool NextStartCode() {
        AlignToByte();
        size_t byte = m_bit >> 3;
        while (byte + 3 <= m_size) {
            const uint8_t* hit = static_cast<const uint8_t*>(
                std::memchr(m_data + byte + 2, 0x01, m_size - byte - 2));
            if (hit == nullptr)
                break;
            const size_t at = static_cast<size_t>(hit - m_data) - 2;
            if (m_data[at] == 0 && m_data[at + 1] == 0) {
                m_bit = at << 3;
                return true;
            }
            byte = at + 1;
        }
        m_bit = m_size << 3;
        return false;
    }

    size_t GetBitPosition() const { return m_bit; }
    size_t GetBytePosition() const { return (m_bit + 7) >> 3; }
    bool AtEnd() const { return m_bit >= (m_size << 3); }

  private:
    static uint64_t FromBigEndian(uint64_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return value;
#else
        return __builtin_bswap64(value);
#endif
    }

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_bit = 0;
};
