/*
 * Runs a ring buffer between the attached device, which queues bytes with PutByte and PutBytes,
 * and the player, which takes them out through ImplReadByte. The count tells a full ring from an
 * empty one, since the two positions are equal in both cases. The ring has no room until Resize
 * gives it some.
 */
#include "cdi/board/CdiSerial.h"

CCdiSerial::CCdiSerial(int identification)
    : CSerial(kFlagReadable), m_identification(identification & 0xFF) {}

int CCdiSerial::ResetInput() {
    m_count = 0;
    m_writePosition = 0;
    m_readPosition = 0;
    return 0;
}

void CCdiSerial::Resize(int n) {
    m_ring.assign(n > 0 ? static_cast<size_t>(n) : 0, 0);
    ResetInput();
}

int CCdiSerial::ImplReadAvailable() { return m_count; }

int CCdiSerial::ImplReadByte() {
    if (m_count == 0)
        return kResultEnd;
    const int byte = m_ring[static_cast<size_t>(m_readPosition)];
    m_readPosition = (m_readPosition + 1) % GetCapacity();
    --m_count;
    ReadyHook();
    return byte;
}

int CCdiSerial::PutByte(int byte) {
    // Without a ring the capacity is 0, so this test also keeps the modulo below from dividing by
    // zero.
    if (m_count >= GetCapacity())
        return -1;
    m_ring[static_cast<size_t>(m_writePosition)] = static_cast<uint8_t>(byte);
    m_writePosition = (m_writePosition + 1) % GetCapacity();
    ++m_count;
    // A line has no end: a read of the empty ring answered -1, but bytes come again.
    m_flags &= ~kFlagEnd;
    NotifyListener();
    return byte & 0xFF;
}

int CCdiSerial::PutBytes(const uint8_t* bytes, int n) {
    // A block must leave one cell free: with a capacity of 8 and 3 bytes waiting, 4 more are taken
    // but 5 are refused.
    if (bytes == nullptr || n < 0 || m_count + n >= GetCapacity())
        return -1;
    for (int i = 0; i < n; ++i) {
        if (PutByte(bytes[i]) < 0)
            return -1;
    }
    return 0;
}

int CCdiSerial::GetControlLine(int line) {
    if (line < 1 || line > 3)
        return Fail(SerialError::NoControlLines);
    return (m_lines >> line) & 1;
}

int CCdiSerial::SetControlLine(int line, int on) {
    if (line < 1 || line > 3)
        return Fail(SerialError::NoControlLines);
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    const bool was = (m_lines & bit) != 0;
    const bool now = on != 0;
    if (now)
        m_lines |= bit;
    else
        m_lines &= static_cast<uint8_t>(~bit);
    if (line != 1 || was == now)
        return 0;
    if (now) {
        if (m_identification == 0)
            return 0;
        PutByte(m_identification);
        m_lineOne = true;
    } else {
        // The player switched its receiver off: what waited is gone.
        ResetInput();
        m_lineOne = false;
    }
    ReadyHook();
    return 0;
}

void CCdiSerial::ReadyHook() {}
