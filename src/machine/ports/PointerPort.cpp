/*
 * Routes live pointer changes to the recording and the device, and recorded ones through the
 * source.
 */
#include "machine/ports/PointerPort.h"

#include "machine/sinks/Pointer.h"

void CPointerPort::NotifyPointer() {
    // Recording comes first, before the device reacts to the state.
    if (GetPointer() != nullptr && IsRecording()) {
        GetPointer()->RecordState(this);
    }
    if (!IsPlaying()) {
        PointerChanged();
    }
}

void CPointerPort::PlayBack(int) {
    if (GetPointer() != nullptr && GetPointer()->PlayState(this)) {
        PointerChanged();
    }
}
