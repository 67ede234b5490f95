/*
 * Brings pointer changes to the device from two origins: live notifications, recorded first while
 * recording and held back during playback, and recorded states that PlayBack restores.
 */
#include "machine/PointerPort.h"

#include "machine/Pointer.h"

void CPointerPort::SetPointer(CPointer* pointer) {
    if (pointer != m_pointer) {
        m_pointer = pointer;
        SourceConnected();
    }
    SetEnabled(m_pointer != nullptr);
}

void CPointerPort::NotifyPointer() {
    if (m_pointer != nullptr && IsRecording()) {
        m_pointer->RecordState(this);
    }
    if (!IsPlaying()) {
        PointerChanged();
    }
}

void CPointerPort::PlayBack(int) {
    if (m_pointer != nullptr && m_pointer->PlayState(this)) {
        PointerChanged();
    }
}
