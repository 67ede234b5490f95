// A 68070 machine with the FMV cartridge for the device scripts: the on-chip devices (DMA
// channel 2 serves the cartridge), RAM, the cartridge's "dvcram", the "fmv" and "fma" devices,
// a fake renderer and recording sinks on both front ends.
#pragma once

#include "K70cTestSupport.h"
#include "MachineTestSupport.h"
#include "MpegSinkFakes.h"

#include "cdi/fmv/CdiFmaDevice.h"
#include "cdi/fmv/CdiFmvDevice.h"
#include "cdi/fmv/FmvRenderer.h"
#include "cdi/video/CdiVdscDevice.h"
#include "foundation/StringScanner.h"
#include "machine/bus/M68kMemory.h"

#include <memory>

namespace fmv {

using k70c::kAny;
using k70c::kBusError;
using k70c::Op;
using k70c::Row;

// Assembles the emulator, its memories and the cartridge devices in FmvMachine's constructor,
// whose last step is Reset: a bus reset, then the fakes are attached. Tests run rows of bus
// operations through Run and then look at renderer, video and audio, which hold what the devices
// passed on. FmvMachine owns the memories and devices while the emulator works with plain pointers
// to them, so the destructor takes the devices out before they are freed.
inline constexpr uint32_t kFmv = 0xE00000;
inline constexpr uint32_t kFma = 0xE01000; // its own window, for revisions before 0x50
inline constexpr uint32_t kRam = 0x000000;
inline constexpr uint32_t kDvcram = 0xD00000;
inline constexpr uint32_t kTraceRam = 0x300000;
inline constexpr uint32_t kDmaChannel2 = k70c::kDma + 0x40;
inline constexpr uint32_t kVdsc = 0x4FFFE0;

// The renderer's scan position and the external window it was given.
class FakeRenderer : public CFmvRenderer {
  public:
    // Each call appends one row in the order of the arguments, so both the number of calls and
    // their values can be checked. The border is stored as an int to fit the row, so an expected
    // value needs the same cast if its top bit is set.
    void SetExternalWindow(int sourceX, int sourceY, int width, int height, int x, int y,
                           uint32_t border) override {
        windows.push_back({sourceX, sourceY, width, height, x, y, static_cast<int>(border)});
    }
    int GetLine() const override { return line; }
    int GetFirstActiveLine() const override { return 20; }
    int GetActiveLines() const override { return 280; }
    int line = 0;
    std::vector<std::vector<int>> windows;
};

class FmvMachine {
  public:
    // With vdsc set, the real video device is installed and the fake renderer is never attached,
    // so renderer.windows stays empty. Without fma or dvcram that part is missing altogether, and
    // its accessor must be treated accordingly.
    explicit FmvMachine(int revision = 0x50, bool dvcram = true, bool fma = true, bool vdsc = false)
        : m_machine(false), m_fakeRenderer(!vdsc) {
        CM68kEmulator& emu = m_machine.Emulator();
        m_ram = MakeMemory(kRam, 0x10000);
        // Zeros make a script's first reads independent of what the allocation held. The dvcram
        // block below gets no such fill here.
        std::fill(m_ram->GetBuffer(), m_ram->GetBuffer() + 0x8000, 0);
        emu.InstallMemory(m_ram.get());
        m_traceRam = MakeMemory(kTraceRam, 0x40000, 0x18, "traceram");
        std::fill(m_traceRam->GetBuffer(), m_traceRam->GetBuffer() + 0x20000, 0);
        emu.InstallMemory(m_traceRam.get());
        if (dvcram) {
            m_dvcram = MakeMemory(kDvcram, 0x10000, 0x18, "dvcram");
            emu.InstallMemory(m_dvcram.get());
        }
        if (vdsc) {
            m_vdsc.reset(CreateDevice(&CCdiVdscDevice::s_classRecord, "vdsc"));
            m_vdsc->SetBase(kVdsc);
            emu.InstallDevice(m_vdsc.get());
            m_vdsc->Finalize();
        }
        m_fmv.reset(
            static_cast<CCdiFmvDevice*>(CreateDevice(&CCdiFmvDevice::s_classRecord, "fmv")));
        m_fmv->SetBase(kFmv);
        // Only 0x50 and 0x4F are told apart; any other revision, 0x40 for example, is built as
        // rel=0. The attribute is parsed before the device is installed and finalized.
        CStringScanner rel(revision == 0x50 ? "rel=50" : revision == 0x4F ? "rel=4f" : "rel=0");
        m_fmv->ParseAttribute(rel);
        emu.InstallDevice(m_fmv.get());
        m_fmv->Finalize();
        if (fma) {
            m_fma.reset(
                static_cast<CCdiFmaDevice*>(CreateDevice(&CCdiFmaDevice::s_classRecord, "fma")));
            m_fma->SetBase(kFma);
            emu.InstallDevice(m_fma.get());
            m_fma->Finalize();
        }
        // This has to come last, since the bus reset reaches only the devices that are installed
        // by then.
        Reset();
    }
    ~FmvMachine() {
        // The unique_ptrs free the devices before m_machine goes, because it is declared ahead of
        // them. Without the removal the emulator would be left with pointers to dead devices.
        CM68kEmulator& emu = m_machine.Emulator();
        if (m_fma)
            emu.RemoveDevice(m_fma.get());
        emu.RemoveDevice(m_fmv.get());
        if (m_vdsc)
            emu.RemoveDevice(m_vdsc.get());
    }

    // The bus reset, then the fakes in the places the reset found empty.
    void Reset() {
        // The fakes go in after the bus reset, so a test that resets the bus directly has to
        // attach them again or call this instead. Attaching a sink also clears it, so the sinks'
        // clear counts grow with every Reset.
        m_machine.Emulator().BusReset();
        if (m_fakeRenderer)
            m_fmv->SetRenderer(&renderer);
        m_fmv->GetFrontEnd()->SetMpeg(&video);
        if (m_fma)
            m_fma->GetFrontEnd()->SetMpeg(&audio);
    }

    k70c::Machine& Machine() { return m_machine; }
    CM68kEmulator& Emulator() { return m_machine.Emulator(); }
    CCdiFmvDevice& Fmv() { return *m_fmv; }
    // Valid only if the machine was built with fma; otherwise this dereferences a null pointer.
    // Vdsc() has the same condition on vdsc.
    CCdiFmaDevice& Fma() { return *m_fma; }
    CM68kMemory& Ram() { return *m_ram; }
    CM68kMemory& TraceRam() { return *m_traceRam; }
    // A pointer, unlike the other accessors, because it is null when the machine was built without
    // dvcram.
    CM68kMemory* Dvcram() { return m_dvcram.get(); }
    CCdiVdscDevice& Vdsc() { return *static_cast<CCdiVdscDevice*>(m_vdsc.get()); }
    void Run(uint32_t base, const std::vector<Row>& rows, const char* script = "") {
        m_machine.Run(base, rows, script);
    }

    // These three are declared before the devices and so are destroyed after them. The devices'
    // pointers to them stay valid through the devices' own destructors.
    FakeRenderer renderer;
    RecordingMpeg video{CMpeg::kTypeVideo};
    RecordingMpeg audio{CMpeg::kTypeAudio};

  private:
    k70c::Machine m_machine;
    bool m_fakeRenderer;
    std::unique_ptr<CM68kMemory> m_ram;
    std::unique_ptr<CM68kMemory> m_traceRam;
    std::unique_ptr<CM68kMemory> m_dvcram;
    std::unique_ptr<CM68kDevice> m_vdsc;
    std::unique_ptr<CCdiFmvDevice> m_fmv;
    std::unique_ptr<CCdiFmaDevice> m_fma;
};

} // namespace fmv
