// The 68341's internal module block. One bus line of the keyword "68341" at the block's base
// creates the container, which marks the machine's processor as a 68341 and, when finalised,
// installs the on-chip modules as devices of their own at fixed offsets: the system integration
// module, the timer, the serial module, the DMA controller and the queued serial peripheral
// module. The container and every module derive from CK32cDevice.
#pragma once

#include "machine/bus/M68kDevice.h"
#include "machine/chips/OnChipDevices.h"

#include <cstdint>

struct ClassRecord;

class CK32cDevice : public CM68kDevice {
  public:
    static ClassRecord s_classRecord; // "68341"

    ~CK32cDevice() override;

    // The container's finalisation (the "68341" record): sets the 68341 model and installs sim,
    // timer, serial, dma and qspm, stopping at the first failure. A module does nothing.
    bool Finalize() override;

    // Creates a module from its class record, places it at the container's base plus the offset
    // with the container's rights, names it (after its keyword when no name is given), installs
    // and finalises it. The container owns the modules it created.
    bool InstallOnChipDevice(const ClassRecord* record, uint32_t offset, const char* name);

    bool IsContainer() const;
    int GetOnChipDeviceCount() const { return m_onChipDevices.GetCount(); }
    CM68kDevice* GetOnChipDevice(int index) const { return m_onChipDevices.Get(index); }

  protected:
    // Trace helpers of the modules: nothing is printed for peek accesses.
    void TraceUnimplemented(const char* format, ...) ORVANE_PRINTF(2, 3);
    void TraceEvent(const char* format, ...) ORVANE_PRINTF(2, 3);

  private:
    COnChipDevices m_onChipDevices;
};
