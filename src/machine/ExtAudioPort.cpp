/*
 * Attaches in a fixed order: the port gets this sink as output before the link is stored and
 * announced.
 */
#include "machine/ExtAudioPort.h"

#include "machine/AudioPort.h"

void CExtAudioPort::SetAudioPort(CAudioPort* port) {
    if (port == m_audioPort) {
        return;
    }
    if (port != nullptr) {
        port->SetAudio(this);
    }
    m_audioPort = port;
    ConnectionChanged();
}
