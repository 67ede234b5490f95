/*
 * Links a drive port to its disc and turns recorded identities back into disc selections.
 */
#include "machine/ports/DiscPort.h"

#include "foundation/Trace.h"
#include "machine/sinks/Disc.h"

void CDiscPort::SetDisc(CDisc* disc) {
    if (disc == m_disc) {
        return;
    }
    m_disc = disc;
    // Removing a disc (null) still reaches DiscChanged but writes no identity, so a recording
    // holds insertions only.
    if (disc != nullptr && IsRecording()) {
        disc->InvokeRecordIdentity(this);
    }
    DiscChanged();
}

void CDiscPort::PlayBack(int) {
    CStr file;
    CStr title;
    if (!ReadMessage(kMessageType, kMessageFormat, &file, &title)) {
        return;
    }
    TraceDeviceAccess("PLAYBACK file=%s title=%s", file.GetText(), title.GetText());
    if (m_selector != nullptr) {
        m_selector->SelectDisc(file, title);
    }
}
