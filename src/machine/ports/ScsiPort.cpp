/*
 * Unlinking in the destructor keeps the SCSI bus from holding a dead port.
 */
#include "machine/ports/ScsiPort.h"

CScsiPort::~CScsiPort() { UnlinkBus(this, m_bus); }

void CScsiPort::SetBus(CScsiBusBase* bus) {
    if (RelinkBus(this, m_bus, bus)) {
        ConnectionChanged();
    }
}
