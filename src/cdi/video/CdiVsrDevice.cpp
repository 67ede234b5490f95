/*
 * Connects two controller chips to one renderer. Finalize creates the renderer and registers its
 * ports, and Reset looks up the chips. After that, control runs both ways: a chip's register write
 * arrives in ChipChanged, which switches the plane, sets the mode and starts or stops the
 * renderer, while Poll scans a line and returns status to both chips. Until Reset has found a
 * chip, ChipChanged ignores its writes.
 */
#include "cdi/video/CdiVsrDevice.h"

#include "cdi/video/CdiVideo.h"
#include "cdi/video/CdiVscDevice.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

enum class Reg : uint32_t {
    CTL = 0x00,
};

const RegisterDescription kRegisters[] = {
    {uint32_t(Reg::CTL), 0x12, "CTL",   "Control Register"},
    {0,                  0,    nullptr, nullptr           },
};

CM68kHandler* CreateVsr() { return new CCdiVsrDevice; }

// Plane 2 memory starts 512 KB above that of plane 1, which is bound at 0.
constexpr uint32_t kPlaneBBase = 0x80000;

} // namespace

ClassRecord CCdiVsrDevice::s_classRecord = {CreateVsr, ClassKind::kDevice, "vsr", "CD-i VSR",
                                            nullptr,   {0xFFFFFFC0}};

// Constructor and destructor are defined here because unique_ptr needs the complete CCdiVideo
// type, which the header only declares.
CCdiVsrDevice::CCdiVsrDevice() = default;

CCdiVsrDevice::~CCdiVsrDevice() = default;

const RegisterDescription* CCdiVsrDevice::GetRegisterTable() { return kRegisters; }

bool CCdiVsrDevice::Finalize() {
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr)
        return false;
    // A repeated call keeps the existing renderer and only binds the planes again.
    if (!m_video) {
        m_video = std::make_unique<CCdiVideo>();
        m_video->SetDescription("CD-i Video");
        m_video->GetExternalPort().SetDescription("CD-i External Video");
        if (!RegisterPort(m_video.get(), ""))
            return false;
        RegisterPort(&m_video->GetExternalPort(), "");
    }
    BindPlaneToMemory(*m_video, *emulator, 1, 0);
    BindPlaneToMemory(*m_video, *emulator, 2, kPlaneBBase);
    return true;
}

bool CCdiVsrDevice::Remove() {
    CM68kEmulator* emulator = GetEmulator();
    if (m_video && emulator != nullptr) {
        // Both ports leave the table while the renderer still exists; m_video itself lives until
        // the device is destroyed.
        emulator->RemoveDataPort(m_video.get());
        emulator->RemoveDataPort(&m_video->GetExternalPort());
    }
    return true;
}

void CCdiVsrDevice::Reset() {
    m_state = State{};
    CM68kEmulator* emulator = GetEmulator();
    m_chipA = nullptr;
    m_chipB = nullptr;
    if (emulator != nullptr) {
        // The cast also gives null when a different kind of device sits at the address, which then
        // counts as a missing chip.
        m_chipA = dynamic_cast<CCdiVscDevice*>(emulator->FindDeviceByBase(kChipABase));
        m_chipB = dynamic_cast<CCdiVscDevice*>(emulator->FindDeviceByBase(kChipBBase));
    }
    // A board without one of its chips keeps its display off; say so once.
    if ((m_chipA == nullptr || m_chipB == nullptr) && !m_missingReported) {
        m_missingReported = true;
        WarningMessage("%s: no VSC chip at $%06X, the display stays off", GetName().GetText(),
                       m_chipA == nullptr ? kChipABase : kChipBBase);
    }
    if (m_video) {
        if (m_video->IsRunning())
            m_video->Stop();
        if (emulator != nullptr) {
            BindPlaneToMemory(*m_video, *emulator, 1, 0);
            BindPlaneToMemory(*m_video, *emulator, 2, kPlaneBBase);
        }
    }
    SetPollPeriod(960);
}

void CCdiVsrDevice::Poll() {
    // While the renderer is stopped, display-active follows a cycle of 300 polls: 50 off, then 250
    // on.
    bool displayActive = (m_state.pollCount % 300) > 49;
    ++m_state.pollCount;
    if (m_video && m_video->IsRunning()) {
        // Mode and line are read before ScanLine, so the status belongs to the line about to be
        // scanned.
        const VideoMode& mode = m_video->GetMode();
        const int line = m_video->GetLine();
        displayActive =
            mode.firstActiveLine <= line && line <= mode.firstActiveLine + mode.activeLines;
        m_video->ScanLine();
    }
    // The plane flags are read after the scan, so an interrupt seen on this line reaches its chip
    // in the same poll.
    const bool interruptA = m_video && m_video->GetPlane(1).interruptSeen;
    const bool interruptB = m_video && m_video->GetPlane(2).interruptSeen;
    if (m_chipA != nullptr)
        m_chipA->SetLineStatus(displayActive, interruptA);
    if (m_chipB != nullptr)
        m_chipB->SetLineStatus(displayActive, interruptB);
}

void CCdiVsrDevice::ChipChanged(CCdiVscDevice* chip) {
    if (!m_video || chip == nullptr)
        return;
    const int plane = chip == m_chipA ? 1 : chip == m_chipB ? 2 : 0;
    if (plane == 0)
        return;
    const bool enable = (chip->GetDcr() & 0x10) != 0;
    const PlaneState& state = m_video->GetPlane(plane);
    // Testing enabledThisField as well lets a plane be disabled even when its enabled flag is
    // already clear.
    if (!enable && (state.enabled || state.enabledThisField))
        m_video->DisablePlane(plane);
    else if (enable && !state.enabled)
        m_video->EnablePlane(plane);
    // A missing chip counts as one whose display is off.
    if (UsesCsrEnable()) {
        if (m_chipA == nullptr || !(m_chipA->GetCsr() & 0x4000)) {
            if (m_video->IsRunning())
                m_video->Stop();
            return;
        }
        // With chip A's CSR bit 14 set, a chip whose own DCR bit 4 is clear loses its plane but
        // leaves the renderer and its mode as they are.
        if (!enable)
            return;
    } else if (m_chipA == nullptr || m_chipB == nullptr || !(m_chipA->GetDcr() & 0x10) ||
               !(m_chipB->GetDcr() & 0x10)) {
        if (m_video->IsRunning())
            m_video->Stop();
        return;
    }
    const bool n = (chip->GetDcr() & 0x1000) != 0;
    const bool s = (chip->GetCsr() & 0x0002) != 0;
    VideoMode mode;
    mode.fieldsPerFrame = 1;
    mode.linesPerField = n ? 262 : 312;
    mode.firstActiveLine = n ? 18 : (s ? 46 : 26);
    mode.activeLines = (n || s) ? 240 : 280;
    mode.displayWidth = s ? 360 : 384;
    mode.decodeWidth = mode.displayWidth;
    m_video->SetMode(mode);
    if (!m_video->IsRunning())
        m_video->Start();
}

void CCdiVsrDevice::TraceUnimplemented(const char* format, uint32_t offset, uint32_t value) {
    // Peeks leave no entry in the trace.
    if (!IsPeek())
        TraceDeviceAccess(format, offset, value);
}

uint8_t CCdiVsrDevice::ReadByte(uint32_t offset) {
    TraceUnimplemented("UNIMPLEMENTED VSR RD.B %08X", offset, 0);
    return 0xFF;
}

uint16_t CCdiVsrDevice::ReadWord(uint32_t offset) {
    if (Reg(offset) == Reg::CTL) {
        Trace("VSR CTL => %04x", m_state.control);
        return m_state.control;
    }
    TraceUnimplemented("UNIMPLEMENTED VSR RD.W %08X", offset, 0);
    return 0xFFFF;
}

uint32_t CCdiVsrDevice::ReadLong(uint32_t) { RaiseBusError(); }

void CCdiVsrDevice::WriteByte(uint32_t offset, uint8_t value) {
    TraceUnimplemented("UNIMPLEMENTED VSR WR.B %08X <= %02X", offset, value);
}

void CCdiVsrDevice::WriteWord(uint32_t offset, uint16_t value) {
    if (Reg(offset) == Reg::CTL) {
        Trace("VSR CTL %04x", value);
        m_state.control = value;
        return;
    }
    TraceUnimplemented("UNIMPLEMENTED VSR WR.W %08X <= %04X", offset, value);
}

void CCdiVsrDevice::WriteLong(uint32_t, uint32_t) { RaiseBusError(); }
