// The machine of the debugger fuzz targets: a 68000 with 64 KB of RAM at 0 holding a little
// code, a module "fz" over it, and a console that takes what the debugger prints and reports
// a key waiting once a command has printed or polled enough, as a user stops a long listing.
#pragma once

#include "foundation/Serial.h"
#include "machine/bus/M68kMemory.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/debug/M68kDebugger.h"

#include <cstring>
#include <memory>

namespace fuzz {

class Console : public CSerial {
  public:
    Console() : CSerial(kFlagReadable | kFlagWritable) {}
    void StartCommand() { m_printed = 0, m_polls = 0; }

  protected:
    int ImplReadAvailable() override { return ++m_polls > 8 || m_printed > 65536 ? 1 : 0; }
    int ImplReadByte() override { return Fail(SerialError::FileIo); }
    int ImplWriteByte(int) override {
        ++m_printed;
        return 1;
    }
    int ImplWrite(const void*, int n) override {
        m_printed += n;
        return n;
    }

  private:
    int64_t m_printed = 0;
    int m_polls = 0;
};

class DebuggerMachine {
  public:
    static constexpr uint32_t kRamSize = 0x10000;

    DebuggerMachine() {
        m_emu.m_modelFlags = M68kModel::k68000;
        m_ram.SetName("ram");
        m_ram.Allocate(kRamSize);
        m_ram.SetBase(0);
        m_ram.SetRights(AccessFlags::kRead | AccessFlags::kWrite);
        m_emu.InstallMemory(&m_ram);
        m_emu.BuildOpcodeMap();
        m_emu.AddModule(0x400, 0x200, "fz", 1, 0x00ABCDEF);
    }
    ~DebuggerMachine() { m_emu.RemoveMemory(&m_ram); }
    DebuggerMachine(const DebuggerMachine&) = delete;
    DebuggerMachine& operator=(const DebuggerMachine&) = delete;

    // The same machine for every input: RAM, registers and watches as at the start.
    CM68kEmulator& Fresh() {
        std::memset(m_ram.GetBuffer(), 0, kRamSize);
        // Reset: SSP $8000, PC $400; every other vector leads to a STOP, so that a run that
        // faults comes to rest at once.
        PokeLong(0, 0x8000);
        PokeLong(4, 0x400);
        for (uint32_t vector = 2; vector < 64; ++vector)
            PokeLong(4 * vector, kStop);
        static const uint8_t kStopCode[] = {0x4E, 0x72, 0x27, 0x00}; // stop #$2700
        for (uint32_t i = 0; i < sizeof kStopCode; ++i)
            m_ram.PokeByte(kStop + i, kStopCode[i]);
        // At the module: moveq #5,d0; addq.l #1,d1; trap #0 (F$Exit); dbra d0,*-4; stop
        static const uint8_t kModule[] = {0x70, 0x05, 0x52, 0x81, 0x4E, 0x40, 0x00, 0x06,
                                          0x51, 0xC8, 0xFF, 0xF8, 0x4E, 0x72, 0x27, 0x00};
        for (uint32_t i = 0; i < sizeof kModule; ++i)
            m_ram.PokeByte(0x400 + i, kModule[i]);
        for (int i = 0; i < kWatchSlots; ++i) {
            WatchEntry* entry = m_emu.GetWatch(i);
            if (entry != nullptr && entry->flags != 0)
                m_emu.RemoveWatch(entry);
        }
        std::memset(m_emu.m_regs, 0, sizeof m_emu.m_regs);
        m_emu.m_regs[kRegSr] = 0x2700;
        m_emu.m_regs[kRegA7] = 0x8000;
        m_emu.m_regs[kRegPc] = 0x400;
        m_emu.m_stackMode = 1;
        return m_emu;
    }

  private:
    static constexpr uint32_t kStop = 0x300;

    void PokeLong(uint32_t address, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            m_ram.PokeByte(address + static_cast<uint32_t>(i),
                           static_cast<uint8_t>(value >> (24 - 8 * i)));
    }

    CM68kEmulator m_emu;
    CM68kMemory m_ram;
};

} // namespace fuzz
