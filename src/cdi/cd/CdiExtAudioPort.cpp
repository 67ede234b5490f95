/*
 * Forwards buffer calls to the decoder; on destruction it clears the audio port's output only
 * while that is still this object, sparing a successor.
 */
#include "cdi/cd/CdiExtAudioPort.h"

#include "cdi/cd/CdiAudio.h"

CCdiExtAudioPort::~CCdiExtAudioPort() {
    CAudioPort* port = GetAudioPort();
    if (port != nullptr && port->GetAudio() == this)
        port->SetAudio(nullptr);
}

void* CCdiExtAudioPort::GetBuffer(int bytes) {
    return m_audio != nullptr ? m_audio->GetExternalBuffer(bytes) : nullptr;
}

void CCdiExtAudioPort::PutBuffer(void* buffer, int bytes) {
    if (m_audio != nullptr)
        m_audio->PutExternalBuffer(buffer, bytes);
}
