// The 68341 test machine: RAM at 0 and the processor's module block above 16
// MB.
#pragma once

#include "ChipsTestSupport.h"

#include "machine/build/ClassRecord.h"
#include "machine/chips/K32cDevice.h"

#include <memory>

// 64 KB of RAM at 0 and the module block at kBlock, after a bus reset.
class K32cMachine {
  public:
    static constexpr uint32_t kBlock = 0xFFFFF000;
    static constexpr uint32_t kSim = kBlock + 0x000;
    static constexpr uint32_t kTimer = kBlock + 0x600;
    static constexpr uint32_t kSerial = kBlock + 0x700;
    static constexpr uint32_t kDma = kBlock + 0x780;
    static constexpr uint32_t kQspm = kBlock + 0x800;

    explicit K32cMachine(uint32_t ramSize = 0x10000) {
        RegisterMachineClasses();
        m_ram = MakeMemory(0, ramSize);
        emu.InstallMemory(m_ram.get());
        container.reset(CreateDevice(&CK32cDevice::s_classRecord, nullptr));
        container->SetBase(kBlock);
        installed = emu.InstallDevice(container.get()) && container->Finalize();
        emu.BusReset();
    }
    // The module installed under that name.
    template <class T> T* Module(const char* name) {
        return dynamic_cast<T*>(emu.FindDeviceByName(name));
    }
    CM68kMemory& Ram() { return *m_ram; }

    CM68kEmulator emu;
    std::unique_ptr<CM68kDevice> container;
    bool installed = false;

  private:
    std::unique_ptr<CM68kMemory> m_ram;
};
