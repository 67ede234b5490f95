// The on-chip devices that a processor's container device creates when it is finalised (the
// SCC68070's and the 68341's): each is made from its class record, placed at an offset from the
// container's base with the container's rights, installed in the machine and finalised. The
// owner keeps them and takes them out of the machine's tables when it dies.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CM68kDevice;
struct ClassRecord;

class COnChipDevices {
  public:
    COnChipDevices() = default;
    ~COnChipDevices();
    COnChipDevices(const COnChipDevices&) = delete;
    COnChipDevices& operator=(const COnChipDevices&) = delete;

    // Creates the device (named after its keyword when no name is given, with its default
    // mask), installs it at the container's base plus the offset and finalises it; false, with
    // the error message, when it cannot be installed or finalised, false silently when it
    // cannot be created.
    bool Install(CM68kDevice& container, const ClassRecord* record, uint32_t offset,
                 const char* name);

    int GetCount() const { return static_cast<int>(m_devices.size()); }
    CM68kDevice* Get(int index) const;

  private:
    std::vector<std::unique_ptr<CM68kDevice>> m_devices;
};
