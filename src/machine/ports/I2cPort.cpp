/*
 * ConnectionChanged runs only once RelinkBus has finished both detach and attach.
 */
#include "machine/ports/I2cPort.h"

CI2cPort::~CI2cPort() { UnlinkBus(this, m_bus); }

void CI2cPort::SetBus(CI2cBusBase* bus) {
    if (RelinkBus(this, m_bus, bus)) {
        ConnectionChanged();
    }
}
