/*
 * Emulates a controller that the player's software talks to over four byte channels, A to D, each
 * with a write, a read and a status register. Written bytes go to WriteChannel; CommandLength
 * gives the number of data bytes a command takes, and ExecuteCommand carries it out, often by
 * queuing a reply for the read register. UpdateInterrupt derives the interrupt status from the
 * channels that hold replies and compares it with ICTL. Disc commands work through the attached
 * CCdiDisc, with answers formed in ReceiveStatus, while pointer reports leave on channel B and
 * keys on channel C.
 */
#include "cdi/board/CdiIkatDevice.h"

#include "cdi/board/PointerScale.h"
#include "cdi/cd/CdiDisc.h"
#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/sinks/Pointer.h"

namespace {

enum class Reg : uint32_t {
    PAWR = 0x01,
    PBWR = 0x03,
    PCWR = 0x05,
    PDWR = 0x07,
    PARD = 0x09,
    PBRD = 0x0B,
    PCRD = 0x0D,
    PDRD = 0x0F,
    PAST = 0x11,
    PBST = 0x13,
    PCST = 0x15,
    PDST = 0x17,
    ISR = 0x19,
    ICTL = 0x1B,
    YCTL = 0x1D,
};

constexpr uint32_t kByteWrite = 0x11;
constexpr uint32_t kByteRead = 0x09;
constexpr uint32_t kByteRw = 0x19;

const RegisterDescription kRegisters[] = {
    {uint32_t(Reg::PAWR), kByteWrite, "PAWR",  "Port A Write Register"     },
    {uint32_t(Reg::PBWR), kByteWrite, "PBWR",  "Port B Write Register"     },
    {uint32_t(Reg::PCWR), kByteWrite, "PCWR",  "Port C Write Register"     },
    {uint32_t(Reg::PDWR), kByteWrite, "PDWR",  "Port D Write Register"     },
    {uint32_t(Reg::PARD), kByteRead,  "PARD",  "Port A Read Register"      },
    {uint32_t(Reg::PBRD), kByteRead,  "PBRD",  "Port B Read Register"      },
    {uint32_t(Reg::PCRD), kByteRead,  "PCRD",  "Port C Read Register"      },
    {uint32_t(Reg::PDRD), kByteRead,  "PDRD",  "Port D Read Register"      },
    {uint32_t(Reg::PAST), kByteRead,  "PAST",  "Port A Status Register"    },
    {uint32_t(Reg::PBST), kByteRead,  "PBST",  "Port B Status Register"    },
    {uint32_t(Reg::PCST), kByteRead,  "PCST",  "Port C Status Register"    },
    {uint32_t(Reg::PDST), kByteRead,  "PDST",  "Port D Status Register"    },
    {uint32_t(Reg::ISR),  kByteRw,    "ISR",   "Interrupt Status Register" },
    {uint32_t(Reg::ICTL), kByteRw,    "ICTL",  "Interrupt Control Register"},
    {uint32_t(Reg::YCTL), kByteRw,    "YCTL",  "Y Control Register"        },
    {0,                   0,          nullptr, nullptr                     },
};

constexpr int A = 0, B = 1, C = 2, D = 3;

// The channel of a register of one kind (write, read or status), or -1.
int ChannelOf(uint32_t offset, Reg first) {
    const uint32_t base = uint32_t(first);
    // The registers of one kind lie two bytes apart, so four channels span offsets 0 to 6 from the
    // first. With PARD at 0x09, offset 0x0B gives (0x0B - 0x09) / 2 = 1, channel B, while 0x0A has
    // an odd distance and gives -1.
    if (offset < base || offset > base + 6 || ((offset - base) & 1))
        return -1;
    return int((offset - base) / 2);
}

CM68kHandler* CreateIkat() { return new CCdiIkatDevice; }

} // namespace

ClassRecord CCdiIkatDevice::s_classRecord = {CreateIkat, ClassKind::kDevice, "ikat", "CD-i IKAT",
                                             nullptr,    {0xFFFFFFE0}};

const RegisterDescription* CCdiIkatDevice::GetRegisterTable() { return kRegisters; }

const char* CCdiIkatDevice::FormatAttributes(CStringFormatter& out, const char* separator) {
    const char* sep = CCdiInputController::FormatAttributes(out, separator);
    // The base class returns the separator to print before the next attribute, and this method
    // hands on a blank for whatever follows. Only the low byte of the version is shown, as in the
    // replies.
    out.Printf("%sver=%02x", sep, m_version & 0xFF);
    return " ";
}

void CCdiIkatDevice::Reset() {
    CCdiInputController::Reset();
    m_isr = 0;
    m_ictl = 0;
    // Without a valid reference position the next pointer report is absolute, even when the
    // pointer asks for relative ones.
    m_relativeValid = false;
    m_lastX = -1;
    m_lastY = -1;
    ClearDeviceInterrupt(kInterruptSlot);
}

// ---------------------------------------------------------------------------------------------
// Registers

uint8_t CCdiIkatDevice::ReadByte(uint32_t offset) {
    // The peek flag is passed on so that ReadChannel can tell a debugger's look from a real read
    // by the software.
    if (const int channel = ChannelOf(offset, Reg::PARD); channel >= 0)
        return ReadChannel(channel, IsPeek());
    // The status depends only on whether a reply is waiting: 0x01 if there is one, 0x11 if the
    // channel is empty.
    if (const int channel = ChannelOf(offset, Reg::PAST); channel >= 0)
        return GetReplyCount(channel) != 0 ? 0x01 : 0x11;
    if (offset == uint32_t(Reg::ISR))
        return m_isr;
    if (offset == uint32_t(Reg::ICTL))
        return m_ictl;
    RaiseBusError();
}

void CCdiIkatDevice::WriteByte(uint32_t offset, uint8_t value) {
    // The offset is checked before the peek test, so even a peek raises a bus error at an offset
    // that isn't accepted, but it changes nothing at a valid one.
    const int channel = ChannelOf(offset, Reg::PAWR);
    if (channel < 0 && offset != uint32_t(Reg::ICTL) && offset != uint32_t(Reg::YCTL))
        RaiseBusError();
    if (IsPeek())
        return;
    if (channel >= 0)
        WriteChannel(channel, value);
    else if (offset == uint32_t(Reg::ICTL))
        WriteIctl(value);
    else
        Trace("IKAT YCTL $%02X", value);
}

void CCdiIkatDevice::WriteIctl(uint8_t value) {
    Trace("IKAT ICTL $%02X", value);
    m_ictl = value;
    if (value & kIctlPointer) {
        // The flag must be set before SendPointer, which returns at once without it. Every ICTL
        // write with this bit set sends a fresh report, so the software gets a position without
        // waiting for a movement.
        m_pointerReports = true;
        SendPointer();
    } else {
        m_pointerReports = false;
        m_relativeValid = false;
        m_lastX = -1;
        m_lastY = -1;
    }
    // A changed mask must also act on replies that are already waiting, so the interrupt is worked
    // out again after either branch.
    UpdateInterrupt();
}

void CCdiIkatDevice::UpdateInterrupt() {
    // The status is rebuilt from the queues each time rather than kept bit by bit, so a drained
    // channel loses its bit here.
    m_isr = 0;
    for (int channel = 0; channel < kChannels; ++channel) {
        if (GetReplyCount(channel) != 0)
            m_isr |= kIsrBits[channel];
    }
    // ICTL gates only the interrupt line. ISR still shows a waiting reply on a channel whose bit
    // is off in ICTL.
    if (m_ictl & m_isr)
        AssertDeviceInterrupt(kInterruptSlot, 0);
    else
        ClearDeviceInterrupt(kInterruptSlot);
}

// ---------------------------------------------------------------------------------------------
// Commands

int CCdiIkatDevice::CommandLength(int channel, uint8_t command) const {
    // These counts must agree with what ExecuteCommand reads from its data: 0x90 on channel B
    // hands 16 bytes to ShowLeds, 0x9A hands over 6, and 0x8D uses data[0]. Commands not listed
    // take no data.
    switch (channel) {
    case A:
        return command == 0x80 || command == 0x81 ? 3 : 0;
    case B:
        switch (command) {
        case 0x8D:
            return 1;
        case 0x90:
            return 16;
        case 0x96:
            return 8;
        case 0x9A:
            return 6;
        default:
            return 0;
        }
    case C:
        return 0;
    default:
        if ((command >= 0x91 && command <= 0x93) || (command >= 0xB0 && command <= 0xB2) ||
            (command >= 0xC0 && command <= 0xC5))
            return 3;
        switch (command) {
        case 0xA1:
        case 0xA2:
        case 0xA4:
        case 0xA6:
        case 0xA7:
        case 0xE0:
        case 0xE1:
            return 3;
        default:
            return 0;
        }
    }
}

int CCdiIkatDevice::ExecuteCommand(int channel, uint8_t command, const uint8_t* data, int count) {
    TraceCommand(channel, command, data, count);
    // The result is 1 for the echo on channel B and 0 for every other command.
    switch (channel) {
    case A:
        switch (command) {
        case 0x80:
        case 0x81:
            return 0;
        case 0x90:
        case 0x96:
        case 0x9A:
            // The LED data follows on channel B.
            WriteChannel(B, command);
            return 0;
        default:
            TraceUnknown(A, command);
            return 0;
        }
    case B:
        switch (command) {
        case 0x8D:
            // The echo: every further byte on channel B comes back.
            QueueReply(B, 1, data[0]);
            return 1;
        case 0x90:
            ShowLeds(data, 16);
            return 0;
        // The eight data bytes are taken off the channel, but nothing is shown for them.
        case 0x96:
            return 0;
        case 0x9A:
            ShowLeds(data, 6);
            return 0;
        default:
            TraceUnknown(B, command);
            return 0;
        }
    case C:
        return ExecuteChannelC(command);
    default:
        return ExecuteChannelD(command, data);
    }
}

int CCdiIkatDevice::ExecuteChannelC(uint8_t command) {
    // Only the low byte is kept, so adding it can't disturb the reply's leading bytes: version
    // 0x52 makes the 0xF0 reply 0xA5F052.
    const uint32_t version = m_version & 0xFF;
    switch (command) {
    case 0x80:
        // KeyEvent drops keys until this command arrives.
        m_keyboardReports = true;
        return 0;
    case 0x84:
    case 0x85:
    case 0x86:
    case 0x8F:
    case 0xF9:
    case 0xFA:
        return 0;
    case 0x88:
        if (GetEmulator() != nullptr)
            GetEmulator()->RequestReset();
        return 0;
    case 0x8C:
    case 0x8D:
    case 0x8E:
        // The command byte is passed on as if it had been written to channel B, so 0x8D starts the
        // echo there and takes its data byte from that channel.
        WriteChannel(B, command);
        return 0;
    case 0xF0:
        QueueReply(C, 3, 0xA5F000u + version);
        return 0;
    case 0xF1:
        QueueReply(C, 3, 0xA5F100);
        return 0;
    case 0xF2:
        QueueReply(C, 3, 0xA5F200);
        return 0;
    case 0xF3:
        QueueReply(C, 4, 0xA5F34B4D);
        return 0;
    case 0xF4:
        QueueReply(C, 3, 0xA5F400u + m_testPlug);
        return 0;
    case 0xF6:
        // The video standard goes into the third byte, above the closing 0xFF: a value of 2 gives
        // 0xA5F602FF.
        QueueReply(C, 4, 0xA5F600FFu + (uint32_t(m_videoStandard) << 8));
        return 0;
    case 0xF7:
        QueueReply(C, 4, 0xA5F700FF);
        return 0;
    default:
        TraceUnknown(C, command);
        return 0;
    }
}

int CCdiIkatDevice::ExecuteChannelD(uint8_t command, const uint8_t* data) {
    switch (command) {
    case 0x91:
    case 0x92:
    case 0x93:
    case 0xA2:
    case 0xA4:
    case 0xA6:
    case 0xA7:
    case 0xC1:
    case 0xC2:
    case 0xC3:
    case 0xC4:
    case 0xC5:
        return 0;
    case 0xA1:
        // Only the players whose IKAT version is 5x ask for the disc type this way.
        if (((m_version >> 4) & 0x0F) == 5)
            RequestDiscStatus(DiscStatusBits::kDiscChanged, 1);
        return 0;
    case 0xB0: {
        // With a drive that isn't stopped, nothing is requested here; IkatReportDiscType can queue
        // the same kind of reply without a request.
        const CCdiDisc* drive = GetDisc();
        if (drive == nullptr || drive->GetMode() == CCdiDisc::kModeStopped)
            RequestDiscStatus(DiscStatusBits::kDiscChanged, 1);
        return 0;
    }
    case 0xB1:
        RequestDiscStatus(DiscStatusBits::kStartTimeQuery, 1);
        return 0;
    case 0xB2:
        RequestDiscStatus(DiscStatusBits::kDriveInfoQuery, 1);
        return 0;
    case 0xC0:
        // The table of contents needs no start position, so the three data bytes are ignored,
        // while 0xE0 and 0xE1 pass theirs on to the drive.
        StartDriveTransfer(CCdiDisc::kModeToc, nullptr);
        return 0;
    case 0xE0:
        StartDriveTransfer(CCdiDisc::kModeCdda, data);
        return 0;
    case 0xE1:
        StartDriveTransfer(CCdiDisc::kModeCdi, data);
        return 0;
    default:
        TraceUnknown(D, command);
        return 0;
    }
}

void CCdiIkatDevice::Attached() {
    if (CCdiDisc* drive = GetDisc())
        drive->SetDriveCode(uint16_t(0x300 | (m_version & 0xFF)));
}

void CCdiIkatDevice::ReceiveStatus(uint32_t bits) {
    const CCdiDisc* drive = GetDisc();
    if (drive == nullptr)
        return;
    // One call queues at most one reply, with the disc type first in line. The top byte names the
    // reply, 0xB0, 0xB1 or 0xB2, so the code added to it must fit in the lower 24 bits.
    if (bits & DiscStatusBits::kDiscChanged)
        QueueReply(D, 4, 0xB0000000 + drive->GetDiscTypeCode());
    else if (bits & DiscStatusBits::kStartTimeQuery)
        QueueReply(D, 4, 0xB1000000 + SectorToBcdMsf(drive->GetSectorOffset()));
    else if (bits & DiscStatusBits::kDriveInfoQuery)
        QueueReply(D, 4, 0xB2000000 + drive->GetDriveInfoCode());
}

void CCdiIkatDevice::IkatReportDiscType() {
    if (const CCdiDisc* drive = GetDisc())
        QueueReply(D, 4, 0xB0000000 + drive->GetDiscTypeCode());
}

// ---------------------------------------------------------------------------------------------
// Pointer and keys

void CCdiIkatDevice::SendPointer() {
    CPointer* pointer = GetPointerPort().GetPointer();
    if (!m_pointerReports || pointer == nullptr)
        return;
    const uint32_t buttons = pointer->GetState();
    // Bit 6 is set in both forms of the report. The first button adds 0x20 and the second 0x10, so
    // both together give 0x70.
    uint32_t top = (buttons & 0x1) ? 0x60 : 0x40;
    if (buttons & 0x2)
        top |= 0x10;
    // Bit 3 of the state asks for relative reports.
    const bool relative = (buttons & 0x8) != 0;
    // Absolute mode forgets the reference, so the first report after a change to relative mode is
    // again absolute and gives later differences a known start.
    if (!relative) {
        m_relativeValid = false;
        m_lastX = -1;
        m_lastY = -1;
    }
    const int32_t x = ScalePointerX(pointer->GetX());
    const int32_t y = ScalePointerY(pointer->GetY());
    const int32_t dx = x - m_lastX;
    const int32_t dy = y - m_lastY;
    uint32_t packet = 0;
    // The differences are meaningless while the reference is invalid, so the flag is tested first.
    // Each must fit in eight signed bits; a larger jump is sent as an absolute position.
    if (m_relativeValid && dx >= -128 && dx <= 127 && dy >= -128 && dy <= 127) {
        // Each difference is split into its upper two bits, kept in the first byte, and its lower
        // six. With no buttons, dx = -3 and dy = 5 give 0x43, 0x3D, 0x05 and a last byte of 0.
        packet = (top | uint32_t((dy >> 6) & 3) << 2 | uint32_t((dx >> 6) & 3)) << 24 |
                 uint32_t(dx & 0x3F) << 16 | uint32_t(dy & 0x3F) << 8;
    } else {
        // Each coordinate is sent as ten bits, four upper and six lower. With no buttons, x = 300
        // is 4 * 64 + 44 and y = 200 is 3 * 64 + 8, so the packet is 0x44032C88.
        packet = (top | (uint32_t(x) >> 6 & 0x0F)) << 24 |
                 (((buttons & 0x4) ? 0x10u : 0u) | (uint32_t(y) >> 6 & 0x0F)) << 16 |
                 (uint32_t(x) & 0x3F) << 8 | (0x80u | (uint32_t(y) & 0x3F));
    }
    // The reference moves after either form of packet, so a jump sent as an absolute position lets
    // the next small movement be relative again.
    if (relative) {
        m_relativeValid = true;
        m_lastX = x;
        m_lastY = y;
    }
    QueueReply(B, 4, packet);
}

void CCdiIkatDevice::KeyEvent(int keyFlags, int action) {
    uint32_t value = 0;
    if (!m_keyboardReports)
        return;
    // MapKey returns the number of reply bytes it put in value; 0 means the key event has nothing
    // to send.
    if (const int count = MapKey(keyFlags, action, &value); count != 0)
        QueueReply(C, count, value);
}
