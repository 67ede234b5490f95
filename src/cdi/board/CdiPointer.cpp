/*
 * Turns the host pointer's position and buttons into serial packets. Connection, pointer change
 * and the line's ready hook all lead to SendPointerPacket, which compares the pointer with the
 * state it last recorded and queues bytes in a layout chosen by the identification.
 */
#include "cdi/board/CdiPointer.h"

#include "cdi/board/PointerScale.h"
#include "machine/sinks/Pointer.h"

#include <algorithm>

CCdiPointer::CCdiPointer(int identification) : CCdiSerial(identification) { Resize(kRingBytes); }

void CCdiPointer::SourceConnected() { SendPointerPacket(); }

void CCdiPointer::PointerChanged() { SendPointerPacket(); }

void CCdiPointer::ReadyHook() { SendPointerPacket(); }

void CCdiPointer::SendPointerPacket() {
    CPointer* pointer = GetPointer();
    // Leaving here keeps the recorded state, so the change is still seen at the next event.
    if (!IsLineOneUp() || GetCount() != 0 || pointer == nullptr)
        return;
    const int32_t x = pointer->GetX();
    const int32_t y = pointer->GetY();
    const uint32_t buttons = pointer->GetState();
    if (m_haveLast && x == m_lastX && y == m_lastY && buttons == m_lastButtons)
        return;
    // Bit 6 is set in the first byte only, which marks the start of a packet.
    uint8_t packet[4] = {0x40, 0, 0, 0};
    if (buttons & 0x1)
        packet[0] |= 0x20;
    if (buttons & 0x2)
        packet[0] |= 0x10;
    int length = 0;
    switch (GetIdentification()) {
    case 'M':
    case 'J':
        // The first packet only records the position: a motion needs a previous one.
        if (m_haveLast) {
            const int dx = std::clamp(x - m_lastX, -128, 127) & 0xFF;
            const int dy = std::clamp(y - m_lastY, -128, 127) & 0xFF;
            // The top two bits of each motion go into the first byte: dx = -3 is 0xFD, giving 3
            // here and 0x3D in packet[1].
            packet[0] |= uint8_t(((dx >> 6) & 3) | ((dy >> 6) & 3) << 2);
            packet[1] = uint8_t(dx & 0x3F);
            packet[2] = uint8_t(dy & 0x3F);
            length = 3;
        }
        break;
    case 'T':
    case 'S': {
        const int sx = ScalePointerX(x);
        const int sy = ScalePointerY(y);
        packet[0] |= uint8_t((sx >> 6) & 0x0F);
        packet[1] = uint8_t(((buttons & 0x4) ? 0x20 : 0) | ((sy >> 6) & 0x0F));
        packet[2] = uint8_t(sx & 0x3F);
        packet[3] = uint8_t(sy & 0x3F);
        length = 4;
        break;
    }
    default:
        break;
    }
    m_haveLast = true;
    m_lastX = x;
    m_lastY = y;
    m_lastButtons = buttons;
    // A packet that does not fit is dropped.
    if (length >= 2)
        PutBytes(packet, length);
}
