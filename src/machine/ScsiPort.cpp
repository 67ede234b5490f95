/*
 * Keeps the port's link to its bus and the bus's slot for the port in step.
 */
#include "machine/ScsiPort.h"

CScsiPort::~CScsiPort() {
    if (CScsiBusBase* bus = m_bus) {
        // Cleared first, so that Detach finds no link left to clear through SetBus.
        m_bus = nullptr;
        bus->Detach(this);
    }
}

void CScsiPort::SetBus(CScsiBusBase* bus) {
    if (bus == m_bus) {
        return;
    }
    // Stored before the bus calls back (see CI2cPort::SetBus).
    CScsiBusBase* old = m_bus;
    m_bus = bus;
    if (old != nullptr) {
        old->Detach(this);
    }
    if (bus != nullptr) {
        bus->Attach(this);
    }
    ConnectionChanged();
}
