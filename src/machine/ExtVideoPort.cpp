/*
 * Attaches in a fixed order: the port gets this sink as output before the link is stored and
 * announced.
 */
#include "machine/ExtVideoPort.h"

#include "machine/VideoPort.h"

void CExtVideoPort::SetVideoPort(CVideoPort* port) {
    if (port == m_videoPort) {
        return;
    }
    if (port != nullptr) {
        port->SetVideo(this);
    }
    m_videoPort = port;
    ConnectionChanged();
}
