#include "machine/I2cPort.h"

CI2cPort::~CI2cPort() {
    if (CI2cBusBase* bus = m_bus) {
        m_bus = nullptr;
        bus->Detach(this);
    }
}

void CI2cPort::SetBus(CI2cBusBase* bus) {
    if (bus == m_bus) {
        return;
    }
    // The link is stored before the bus calls back, so that Attach and Detach, which set and
    // clear the link through this setter, find it already in place and do not recurse.
    CI2cBusBase* old = m_bus;
    m_bus = bus;
    if (old != nullptr) {
        old->Detach(this);
    }
    if (bus != nullptr) {
        bus->Attach(this);
    }
    ConnectionChanged();
}
