/*
 * Keeps the pointer's last position and state, and passes them through CInput messages so that
 * recorded values can be played back.
 */
#include "machine/sinks/Pointer.h"

#include "foundation/Trace.h"
#include "machine/input/Input.h"

void CPointer::MoveCursor(int32_t, int32_t) {}

void CPointer::MoveTo(int32_t x, int32_t y) {
    m_x = x;
    m_y = y;
    MoveCursor(x, y);
}

bool CPointer::SetState(int32_t x, int32_t y, uint32_t state) {
    const bool changed = x != m_x || y != m_y || state != m_state;
    m_x = x;
    m_y = y;
    m_state = state;
    return changed;
}

void CPointer::RecordState(CInput* input) {
    if (input != nullptr) {
        // The masks match the 16, 16 and 8 bits that PlayState reads back with the same type and
        // format.
        input->WriteMessage(kMessageType, kMessageFormat, static_cast<int>(m_x & 0xFFFF),
                            static_cast<int>(m_y & 0xFFFF), static_cast<int>(m_state & 0xFF));
    }
}

bool CPointer::PlayState(CInput* input) {
    uint16_t x = 0;
    uint16_t y = 0;
    uint8_t state = 0;
    // Without a message the stored position and state stay as they were.
    if (input == nullptr || !input->ReadMessage(kMessageType, kMessageFormat, &x, &y, &state)) {
        return false;
    }
    TraceDeviceAccess("PLAYBACK xpos=%d ypos=%d state=%d", x, y, state);
    m_x = x;
    m_y = y;
    m_state = state;
    return true;
}
