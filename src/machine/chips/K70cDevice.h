// The SCC68070's on-chip peripherals. One bus line of the keyword "68070" creates the container,
// which marks the machine's processor as an SCC68070 and, when it is finalised, installs the LIC,
// PIC, DMA controller, I2C interface, UART and timer at fixed offsets from its own base. The
// container and every on-chip device derive from CK70cDevice.
#pragma once

#include "machine/bus/M68kDevice.h"
#include "machine/chips/OnChipDevices.h"

#include <cstdint>

struct ClassRecord;

class CK70cDevice : public CM68kDevice {
  public:
    static ClassRecord s_classRecord; // "68070"

    // The container's finalisation (the "68070" record): sets the SCC68070 model, narrows its
    // own window to its base address and installs the on-chip devices. A sub-device does nothing.
    bool Finalize() override;

    // Creates and installs lic, pic, dma, i2c, uart and timer, in this order; false at the first
    // failure (the devices installed before it stay).
    bool InstallOnChipDevices();
    // Creates one on-chip device named after its keyword with its default mask, places it at the
    // container's base plus the offset with the container's rights, installs and finalises it.
    bool InstallOnChipDevice(const ClassRecord* record, uint32_t offset);

    bool IsContainer() const;
    // The on-chip devices that this container created; it owns them.
    int GetOnChipDeviceCount() const { return m_onChipDevices.GetCount(); }
    CM68kDevice* GetOnChipDevice(int index) const { return m_onChipDevices.Get(index); }

  private:
    COnChipDevices m_onChipDevices;
};
