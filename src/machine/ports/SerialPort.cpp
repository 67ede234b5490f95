/*
 * Swaps the host stream and moves the listener role along with it.
 */
#include "machine/ports/SerialPort.h"

void CSerialPort::SetSerial(CSerial* serial) {
    if (serial == m_serial) {
        return;
    }
    // If another listener has since taken the old stream, it keeps its place.
    if (m_serial != nullptr && m_serial->GetListener() == this) {
        m_serial->SetListener(nullptr);
    }
    m_serial = serial;
    if (serial != nullptr) {
        serial->SetListener(this);
    }
    HostStreamChanged();
}
