/*
 * Keeps stream bytes in a fixed-size ring, added by Put and taken by Peek and Skip, or by Get,
 * which joins the two. The read and write positions are equal both when the ring is empty and when
 * it is full, so m_fill alone tells these apart.
 */
#include "media/mpeg/BufferMpeg.h"

#include "foundation/Trace.h"

#include <algorithm>
#include <cstring>

CBufferMpeg::CBufferMpeg(uint32_t size) : m_buffer(new uint8_t[size]), m_size(size) {
    CBufferMpeg::Clear();
}

void CBufferMpeg::Clear() {
    CMpeg::Clear();
    std::memset(m_buffer.get(), 0, m_size);
    m_fill = m_writePosition = m_readPosition = 0;
}

void CBufferMpeg::Write(const uint8_t* bytes, int count) {
    if (bytes == nullptr || count <= 0)
        return;
    // When space runs out, the bytes already buffered stay and the end of the new data is dropped.
    const auto n = static_cast<uint32_t>(count);
    if (Put(bytes, n) < n)
        TraceDeviceAccess("MPEG BUF OVFL");
}

uint32_t CBufferMpeg::Put(const uint8_t* data, uint32_t n) {
    const uint32_t k = std::min(n, m_size - m_fill);
    // Copies up to the ring's end, then the rest to its start: in a ring of 10 with write position
    // 8, 5 bytes split into 2 and 3, and the position becomes 3.
    const uint32_t first = std::min(k, m_size - m_writePosition);
    std::memcpy(m_buffer.get() + m_writePosition, data, first);
    std::memcpy(m_buffer.get(), data + first, k - first);
    m_writePosition += k;
    if (m_writePosition >= m_size)
        m_writePosition -= m_size;
    m_fill += k;
    return k;
}

uint32_t CBufferMpeg::Peek(uint8_t* dest, uint32_t n) const {
    const uint32_t k = std::min(n, m_fill);
    const uint32_t first = std::min(k, m_size - m_readPosition);
    std::memcpy(dest, m_buffer.get() + m_readPosition, first);
    std::memcpy(dest + first, m_buffer.get(), k - first);
    return k;
}

void CBufferMpeg::Skip(uint32_t n) {
    const uint32_t k = std::min(n, m_fill);
    m_readPosition += k;
    // One subtraction is enough, as the position was below the size and k is at most the size.
    if (m_readPosition >= m_size)
        m_readPosition -= m_size;
    m_fill -= k;
}

uint32_t CBufferMpeg::Get(uint8_t* dest, uint32_t n) {
    const uint32_t k = Peek(dest, n);
    Skip(k);
    return k;
}
