/*
 * Turns register writes of two channels into plane enables, a display mode and the start or stop
 * of the renderer, and drives that renderer from Poll. Finalize creates the renderer and must come
 * before anything can be shown; Reset stops it and binds the planes to memory again. Writes land
 * in m_channels, and those that touch CSRW or DCR go on to Reevaluate. Poll feeds the other way:
 * it scans a line and turns what the renderer reports into status bits and interrupts, which the
 * CPU picks up through the read methods.
 */
#include "cdi/video/CdiVdscDevice.h"

#include "cdi/video/CdiVideo.h"
#include "machine/build/ClassRecord.h"
#include "machine/chips/K70cLicDevice.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

// Channel 2 at 0x00-0x0B, channel 1 at 0x10-0x1B: offset bit 4 selects channel 1.
enum class Reg : uint32_t {
    CSRW = 0x00, // word write; word read gives the status
    CSRR = 0x01, // byte read: the status
    DCR = 0x02,
    VSR = 0x04,
    DDR = 0x08,
    DCP = 0x0A,
};

const RegisterDescription kRegisters[] = {
    {0x10,                0x1A, "CSR1W", "Control Register 1"        },
    {0x11,                0x09, "CSR1R", "Status Register 1"         },
    {0x12,                0x12, "DCR1",  "Display Command Register 1"},
    {0x14,                0x12, "VSR1",  "Video Start Register 1"    },
    {0x18,                0x12, "DDR1",  "Display Decoder Register 1"},
    {0x1A,                0x12, "DCP1",  "DCA Pointer Register 1"    },
    {uint32_t(Reg::CSRW), 0x1A, "CSR2W", "Control Register 2"        },
    {uint32_t(Reg::CSRR), 0x09, "CSR2R", "Status Register 2"         },
    {uint32_t(Reg::DCR),  0x12, "DCR2",  "Display Command Register 2"},
    {uint32_t(Reg::VSR),  0x12, "VSR2",  "Video Start Register 2"    },
    {uint32_t(Reg::DDR),  0x12, "DDR2",  "Display Decoder Register 2"},
    {uint32_t(Reg::DCP),  0x12, "DCP2",  "DCA Pointer Register 2"    },
    {0,                   0,    nullptr, nullptr                     },
};

CM68kHandler* CreateVdsc() { return new CCdiVdscDevice; }

} // namespace

ClassRecord CCdiVdscDevice::s_classRecord = {CreateVdsc, ClassKind::kDevice, "vdsc", "CD-i VDSC",
                                             nullptr,    {0xFFFFFFE0}};

CCdiVdscDevice::CCdiVdscDevice() = default;

// Defined here because the header only declares CCdiVideo, and the unique_ptr needs the complete
// type to delete it.
CCdiVdscDevice::~CCdiVdscDevice() = default;

const RegisterDescription* CCdiVdscDevice::GetRegisterTable() { return kRegisters; }

bool CCdiVdscDevice::Finalize() {
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr)
        return false;
    // The renderer is built and registered once; a later call finds it and only binds the planes
    // again.
    if (!m_video) {
        m_video = std::make_unique<CCdiVideo>();
        m_video->SetDescription("CD-i Video");
        m_video->GetExternalPort().SetDescription("CD-i External Video");
        if (!RegisterPort(m_video.get(), ""))
            return false;
        // Unlike the renderer's own registration, the result of this one does not decide whether
        // the device comes up.
        RegisterPort(&m_video->GetExternalPort(), "");
    }
    BindPlaneToMemory(*m_video, *emulator, 1, 0);
    BindPlaneToMemory(*m_video, *emulator, 2, kPlaneBBase);
    return true;
}

bool CCdiVdscDevice::Remove() {
    CM68kEmulator* emulator = GetEmulator();
    if (m_video && emulator != nullptr) {
        // The emulator was given raw pointers to ports that this device owns, so they have to go
        // before the destructor frees them.
        emulator->RemoveDataPort(m_video.get());
        emulator->RemoveDataPort(&m_video->GetExternalPort());
    }
    return true;
}

void CCdiVdscDevice::Reset() {
    CM68kEmulator* emulator = GetEmulator();
    m_lic = emulator != nullptr ? static_cast<CK70cLicDevice*>(emulator->FindDeviceByClass(
                                      &CK70cLicDevice::s_classRecord, 0))
                                : nullptr;
    if (m_video) {
        if (m_video->IsRunning())
            m_video->Stop();
        // Memories named after the device in the build file are bound now.
        if (emulator != nullptr) {
            BindPlaneToMemory(*m_video, *emulator, 1, 0);
            BindPlaneToMemory(*m_video, *emulator, 2, kPlaneBBase);
        }
    }
    for (Channel& channel : m_channels) {
        // The other DCR bits outlive the reset: 0xD31F becomes 0xD300. The renderer still stays
        // stopped, since this device starts it only from a DCR write that passes through
        // Reevaluate.
        channel.dcr &= ~0x1F;
        channel.csrw = 0;
        channel.status = 0;
        channel.ddr &= ~0x1F;
    }
    m_pollCount = 0;
    SetPollPeriod(960);
}

void CCdiVdscDevice::RequestInterrupt() {
    if (m_lic != nullptr)
        m_lic->RaiseInput(7, 1);
    else
        RaiseDeviceInterrupt(7, 0);
}

void CCdiVdscDevice::Poll() {
    Channel& one = m_channels[0];
    Channel& two = m_channels[1];
    // While the display is off, display active blinks so that software polling it sees it move.
    bool displayActive = (m_pollCount % 300) > 49;
    // The blink has a period of 300 polls: counts 0 to 49 give inactive, 50 to 299 active.
    ++m_pollCount;
    int field = 0;
    if (m_video && m_video->IsRunning()) {
        const VideoMode& mode = m_video->GetMode();
        // Line and field are read before ScanLine, which moves both on, so the status describes
        // the line scanned in this poll.
        const int line = m_video->GetLine();
        displayActive =
            mode.firstActiveLine <= line && line <= mode.firstActiveLine + mode.activeLines;
        field = m_video->GetField();
        const uint32_t words = m_video->ScanLine();
        CM68kEmulator* emulator = GetEmulator();
        // Each bus word costs the CPU two clocks, so a line that reports 96 words adds 192. A peek
        // must not move emulated time.
        if (emulator != nullptr && !(emulator->GetAccessMode() & AccessFlags::kPeek))
            emulator->m_clock += 2 * words;
    }
    // Only the two live bits are rebuilt; the mask keeps the interrupt bits that wait for a read.
    // With the renderer stopped, field is 0 and bit 0x20 stays set.
    one.status = static_cast<uint8_t>((one.status & ~0xA0) | (displayActive ? 0x80 : 0) |
                                      (field == 0 ? 0x20 : 0));
    // Both planes report in channel 2's status, plane A as 0x04 and plane B as 0x02, where the
    // bits stay until that status is read. Bit 15 of the plane's own CSRW holds back the interrupt
    // but not the status bit, so software can still poll for it.
    if (m_video && m_video->GetPlane(1).interruptSeen) {
        two.status |= 0x04;
        if (!(one.csrw & 0x8000))
            RequestInterrupt();
    }
    if (m_video && m_video->GetPlane(2).interruptSeen) {
        two.status |= 0x02;
        if (!(two.csrw & 0x8000))
            RequestInterrupt();
    }
}

uint8_t CCdiVdscDevice::ReadByte(uint32_t offset) {
    switch (offset) {
    case 0x01: {
        const uint8_t status = m_channels[1].status;
        // Reading channel 2's status acknowledges its low three bits. A peek leaves them, or the
        // debugger would swallow an event the program has yet to see.
        if (!IsPeek())
            m_channels[1].status &= ~0x07;
        return status;
    }
    case 0x11:
        return m_channels[0].status;
    default:
        RaiseBusError();
    }
}

uint16_t CCdiVdscDevice::ReadWord(uint32_t offset) {
    Channel& channel = ChannelAt(offset);
    switch (Reg(offset & 0x0F)) {
    case Reg::CSRW: {
        // The high byte reads as ones: status 0xA4 gives 0xFFA4.
        const uint16_t value = static_cast<uint16_t>(0xFF00 | channel.status);
        // Offset 0 is channel 2, the one that collects the interrupt bits; a read at 0x10 clears
        // nothing.
        if (offset == 0x00 && !IsPeek())
            channel.status &= ~0x07;
        return value;
    }
    // Only a peek (the debugger) sees the other registers.
    case Reg::DCR:
        if (IsPeek())
            return channel.dcr;
        break;
    case Reg::VSR:
        if (IsPeek())
            return channel.vsr;
        break;
    case Reg::DDR:
        if (IsPeek())
            return channel.ddr;
        break;
    case Reg::DCP:
        if (IsPeek())
            return channel.dcp;
        break;
    default:
        break;
    }
    // Reached by unknown offsets and by ordinary reads of write-only registers. The code relies on
    // RaiseBusError not returning, as no value follows it.
    RaiseBusError();
}

void CCdiVdscDevice::WriteWord(uint32_t offset, uint16_t value) {
    if (offset > 0x1B || (offset & 0x0C) == 0x0C)
        RaiseBusError();
    Channel& channel = ChannelAt(offset);
    const int number = ChannelNumber(offset);
    // Dropping bit 4 lets both channels share the cases: 0x12 and 0x02 both select DCR, and
    // ChannelAt has already picked channel 1 or 2.
    switch (Reg(offset & 0x0F)) {
    case Reg::CSRW:
        Trace("VDSC CSR%dW %04X", number, value);
        channel.csrw = value;
        Reevaluate(0);
        return;
    case Reg::DCR:
        Trace("VDSC DCR%d %04X", number, value);
        channel.dcr = value;
        Reevaluate(number);
        return;
    case Reg::VSR:
        Trace("VDSC VSR%d %04X", number, value);
        channel.vsr = value;
        return;
    case Reg::DDR:
        Trace("VDSC DDR%d %04X", number, value);
        channel.ddr = value;
        return;
    case Reg::DCP:
        Trace("VDSC DCP%d %04X", number, value);
        channel.dcp = value;
        return;
    default:
        RaiseBusError();
    }
}

// A long write fills two neighbouring registers, the high half going to the lower address as on
// the 68000 bus. At offset 0x12, 0xD3000400 puts 0xD300 in DCR1 and 0x0400 in VSR1. Both halves
// are stored before Reevaluate runs. Only pairs that begin at CSRW, DCR or DDR are accepted.
void CCdiVdscDevice::WriteLong(uint32_t offset, uint32_t value) {
    if (offset > 0x1B)
        RaiseBusError();
    Channel& channel = ChannelAt(offset);
    const int number = ChannelNumber(offset);
    const auto high = static_cast<uint16_t>(value >> 16);
    const auto low = static_cast<uint16_t>(value);
    switch (Reg(offset & 0x0F)) {
    case Reg::CSRW:
        Trace("VDSC CSR%dW %04X DCR%d %04X", number, high, number, low);
        channel.csrw = high;
        channel.dcr = low;
        Reevaluate(0);
        return;
    case Reg::DCR:
        Trace("VDSC DCR%d %04X VSR%d %04X", number, high, number, low);
        channel.dcr = high;
        channel.vsr = low;
        Reevaluate(number);
        return;
    case Reg::DDR:
        Trace("VDSC DDR%d %04X DCP%d %04X", number, high, number, low);
        channel.ddr = high;
        channel.dcp = low;
        return;
    default:
        RaiseBusError();
    }
}

// With channel 0 no plane is touched and enable stays false, so such a call can stop the renderer
// but neither sets a mode nor starts it.
void CCdiVdscDevice::Reevaluate(int channel) {
    if (!m_video)
        return;
    bool enable = false;
    if (channel == 1 || channel == 2) {
        const PlaneState& plane = m_video->GetPlane(channel);
        // Both bits are needed; 0x0100 or 0x0200 alone counts as off.
        enable = (m_channels[channel == 1 ? 0 : 1].dcr & 0x300) == 0x300;
        if (!enable && (plane.enabled || plane.enabledThisField))
            m_video->DisablePlane(channel);
        else if (enable && !plane.enabled)
            m_video->EnablePlane(channel);
    }
    const Channel& one = m_channels[0];
    // Bit 15 of channel 1 switches the whole display, so clearing it stops plane B as well,
    // whichever channel was written.
    if (!(one.dcr & 0x8000)) {
        if (m_video->IsRunning())
            m_video->Stop();
        return;
    }
    if (!enable)
        return;
    const bool i = (one.dcr & 0x1000) != 0;
    const bool n = (one.dcr & 0x2000) != 0;
    const bool w = (one.dcr & 0x4000) != 0;
    const bool s = (one.csrw & 0x0002) != 0;
    VideoMode mode;
    mode.fieldsPerFrame = i ? 2 : 1;
    mode.linesPerField = n ? 262 : 312;
    mode.firstActiveLine = n ? 18 : (s ? 46 : 26);
    mode.activeLines = (n || s) ? 240 : 280;
    mode.displayWidth = (w && !s) ? 384 : 360;
    // Decode and display widths differ only when s is set and w is clear: 384 pixels are decoded
    // for 360 shown.
    mode.decodeWidth = (w != s) ? 384 : 360;
    m_video->SetMode(mode);
    if (!m_video->IsRunning())
        m_video->Start();
}
