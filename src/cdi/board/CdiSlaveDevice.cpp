/*
 * Decodes the commands that the player writes to four byte ports and queues the answers. WriteByte
 * hands each byte to the base's WriteChannel; CommandLength and ExecuteCommand supply what each
 * port knows, namely how many data bytes follow a command and what it does. Replies wait per
 * channel, and one interrupt is shared by all four. A command may pass its work to another port or
 * be answered on one, and the drive's status comes back later through ReceiveStatus.
 */
#include "cdi/board/CdiSlaveDevice.h"

#include "cdi/cd/CdiDisc.h"
#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/sinks/Pointer.h"

#include <algorithm>

namespace {

// The offset shifted right by one gives the channel: 5 becomes 2, which is port C.
enum class Reg : uint32_t {
    PA = 1,
    PB = 3,
    PC = 5,
    PD = 7,
};

constexpr uint32_t kByteRw = 0x19;

// The table is handed out without a count, so the row with the null name marks its end.
const RegisterDescription kRegisters[] = {
    {uint32_t(Reg::PA), kByteRw, "PA",    "Port A Register"},
    {uint32_t(Reg::PB), kByteRw, "PB",    "Port B Register"},
    {uint32_t(Reg::PC), kByteRw, "PC",    "Port C Register"},
    {uint32_t(Reg::PD), kByteRw, "PD",    "Port D Register"},
    {0,                 0,       nullptr, nullptr          },
};

constexpr int A = 0, B = 1, C = 2, D = 3;

CM68kHandler* CreateSlave() { return new CCdiSlaveDevice; }

} // namespace

ClassRecord CCdiSlaveDevice::s_classRecord = {
    CreateSlave, ClassKind::kDevice, "slave", "CD-i slave", nullptr, {0xFFFFFFF8}};

const RegisterDescription* CCdiSlaveDevice::GetRegisterTable() { return kRegisters; }

const char* CCdiSlaveDevice::FormatAttributes(CStringFormatter& out, const char* separator) {
    const char* sep = CCdiInputController::FormatAttributes(out, separator);
    out.Printf("%sver=%04x", sep, m_version);
    return " ";
}

void CCdiSlaveDevice::Reset() {
    CCdiInputController::Reset();
    // Status from the drive is dropped after a reset until port D receives 0xFA.
    m_discReplies = false;
    // The replies are gone: a request held for one of them would stay on with nothing to read.
    ClearDeviceInterrupt(kInterruptSlot);
}

// ---------------------------------------------------------------------------------------------
// Registers: one byte per port at the odd offsets

uint8_t CCdiSlaveDevice::ReadByte(uint32_t offset) {
    if ((offset & 1) == 0 || offset > uint32_t(Reg::PD))
        RaiseBusError();
    return ReadChannel(int(offset >> 1), IsPeek());
}

void CCdiSlaveDevice::WriteByte(uint32_t offset, uint8_t value) {
    if ((offset & 1) == 0 || offset > uint32_t(Reg::PD))
        RaiseBusError();
    // A peek must not start or feed a command, so its byte is dropped.
    if (!IsPeek())
        WriteChannel(int(offset >> 1), value);
}

void CCdiSlaveDevice::UpdateInterrupt() {
    // The first channel with a waiting reply settles the matter; the request falls only after all
    // four were found empty.
    for (int channel = 0; channel < kChannels; ++channel) {
        if (GetReplyCount(channel) != 0) {
            AssertDeviceInterrupt(kInterruptSlot, 0);
            return;
        }
    }
    ClearDeviceInterrupt(kInterruptSlot);
}

// ---------------------------------------------------------------------------------------------
// Commands

int CCdiSlaveDevice::CommandLength(int channel, uint8_t command) const {
    // The result counts the data bytes behind the command byte, and the port methods index their
    // data relying on it. Port A reads data[0] and data[1] for 0xC0 and above, hence the 2. A
    // command that starts to use data needs its length here as well.
    switch (channel) {
    case A:
        return command >= 0xC0 ? 2 : 0;
    case B:
        return command == 0x80                      ? 1
               : command == 0xF0                    ? 16
               : command == 0xF2 || command == 0xF6 ? 8
                                                    : 0;
    case C:
        return command >= 0xC0 && command <= 0xCF ? 4 : 0;
    default:
        switch (command) {
        case 0x80:
        case 0x81:
        case 0xA3:
        case 0xA4:
        case 0xB0:
        case 0xB1:
        case 0xC0:
        case 0xC1:
        case 0xC2:
        case 0xC3:
        case 0xE0:
        case 0xE1:
            return 3;
        default:
            return 0;
        }
    }
}

int CCdiSlaveDevice::ExecuteCommand(int channel, uint8_t command, const uint8_t* data, int count) {
    TraceCommand(channel, command, data, count);
    switch (channel) {
    case A:
        return ExecutePortA(command, data);
    case B:
        return ExecutePortB(command, data);
    case C:
        return ExecutePortC(command, data);
    default:
        return ExecutePortD(command, data);
    }
}

int CCdiSlaveDevice::ExecutePortA(uint8_t command, const uint8_t* data) {
    if (command >= 0xC0) {
        // The player places the host pointer.
        if (CPointer* pointer = GetPointerPort().GetPointer()) {
            // The ten bits of x are split into 3 and 7, those of y into 4 and 6, with the low part
            // of y in the command itself. Command 0xC5 with data 0x23 and 0x10 gives x = 2 << 7 |
            // 0x10 = 272 and y = 3 << 6 | 5 = 197.
            const int32_t x = int32_t(((data[0] >> 4) & 7) << 7 | (data[1] & 0x7F));
            const int32_t y = int32_t((data[0] & 0x0F) << 6 | (command & 0x3F));
            pointer->MoveTo(x, y);
        }
        return 0;
    }
    switch (command) {
    case 0x80:
    case 0x81:
        // Port B goes on as if the command byte had been written to it.
        WriteChannel(B, command);
        return 0;
    case 0x83:
        m_pointerReports = true;
        // The flag has to be set first, because SendPointer returns at once without it. This
        // packet tells the player the position before the pointer has moved.
        SendPointer();
        return 0;
    case 0x84:
        m_pointerReports = false;
        return 0;
    case 0x85:
    case 0x86:
    case 0x8B:
    case 0x8E:
        return 0;
    case 0x89:
        if (m_bootVerbose && GetEmulator() != nullptr) {
            try {
                GetEmulator()->WriteLong(kVerboseMarkerAddress, kVerboseMarker);
            } catch (const CM68kException&) {
                // Nothing answers at the marker's address.
            }
        }
        return 0;
    default:
        TraceUnknown(A, command);
        return 0;
    }
}

int CCdiSlaveDevice::ExecutePortB(uint8_t command, const uint8_t* data) {
    switch (command) {
    case 0x80:
        // The echo: every further byte on port B comes back.
        QueueReply(B, 1, data[0]);
        // The 1 asks for one more data byte under the same command, which keeps the echo going;
        // the other commands return 0 and are finished.
        return 1;
    case 0xF0:
        ShowLeds(data, 16);
        return 0;
    case 0xF2:
    case 0xF6:
        return 0;
    default:
        TraceUnknown(B, command);
        return 0;
    }
}

int CCdiSlaveDevice::ExecutePortC(uint8_t command, const uint8_t* data) {
    if (command >= 0xC0 && command <= 0xCF) {
        SetAttenuation(command, data);
        return 0;
    }
    switch (command) {
    // These are accepted without effect or reply; listing them keeps them out of the trace of
    // unknown commands.
    case 0x81:
    case 0x82:
    case 0x83:
    case 0x88:
    case 0x89:
    case 0x8B:
    case 0x8C:
    case 0x8E:
    case 0x92:
    case 0x93:
        return 0;
    case 0x8A:
        if (GetEmulator() != nullptr)
            GetEmulator()->RequestReset();
        return 0;
    case 0x8D:
        // KeyEvent queues nothing until this flag is on.
        m_keyboardReports = true;
        return 0;
    // Port B sees the command byte first, so CommandLength makes it collect 16 data bytes for 0xF0
    // and 8 for the other two.
    case 0xF0:
    case 0xF2:
    case 0xF6:
        // The LED data follows on port B.
        WriteChannel(B, command);
        return 0;
    default:
        TraceUnknown(C, command);
        return 0;
    }
}

int CCdiSlaveDevice::ExecutePortD(uint8_t command, const uint8_t* data) {
    switch (command) {
    case 0x80:
    case 0x81:
    case 0xC1:
    case 0xC2:
    case 0xC3:
    case 0xF1:
    case 0xF7:
    case 0xF8:
    case 0xF9:
    case 0xFC:
    case 0xFD:
    case 0xFE:
        return 0;
    case 0xA3:
        QueueReply(D, 4, 0xA3770000);
        return 0;
    case 0xA4:
        // The three data bytes come back behind the command's code: 0x01, 0x02 and 0x03 give
        // 0xA4010203.
        QueueReply(D, 4, 0xA4u << 24 | uint32_t(data[0]) << 16 | uint32_t(data[1]) << 8 | data[2]);
        return 0;
    // No reply is queued here: the answer arrives through ReceiveStatus, which passes it on only
    // while the disc replies are on.
    case 0xB0:
        // The disc type, one sector time later.
        RequestDiscStatus(DiscStatusBits::kDiscChanged, 1);
        return 0;
    case 0xB1:
        // The start time, one sector time later.
        RequestDiscStatus(DiscStatusBits::kStartTimeQuery, 1);
        return 0;
    case 0xC0:
        StartDriveTransfer(CCdiDisc::kModeToc, nullptr);
        return 0;
    case 0xE0:
        StartDriveTransfer(CCdiDisc::kModeCdda, data);
        return 0;
    case 0xE1:
        StartDriveTransfer(CCdiDisc::kModeCdi, data);
        return 0;
    // This query and the three below come in on port D but are answered on port C. The query's
    // code leads the reply, so version 0x1234 is sent as 0xF01234.
    case 0xF0:
        QueueReply(C, 3, 0xF00000u + m_version);
        return 0;
    case 0xF3:
        QueueReply(C, 2, 0xF305);
        return 0;
    case 0xF4:
        QueueReply(C, 2, 0xF400u + m_testPlug);
        return 0;
    case 0xF6:
        QueueReply(C, 2, 0xF600u + m_videoStandard);
        return 0;
    case 0xFA:
        m_discReplies = true;
        return 0;
    case 0xFB:
        m_discReplies = false;
        return 0;
    default:
        TraceUnknown(D, command);
        return 0;
    }
}

// A data byte carries only seven bits of a level, so the eighth comes from the command. Command
// 0xC5 with data 0x10, 0x20, 0x30 and 0x40 sets the top bit of LR and RL, and the drive gets
// 0x10A030C0.
void CCdiSlaveDevice::SetAttenuation(uint8_t command, const uint8_t* data) {
    // Bits 3 to 0 of the command are the top bits of LL, LR, RR and RL.
    const uint32_t ll = uint32_t((command >> 3) & 1) << 7 | (data[0] & 0x7F);
    const uint32_t lr = uint32_t((command >> 2) & 1) << 7 | (data[1] & 0x7F);
    const uint32_t rr = uint32_t((command >> 1) & 1) << 7 | (data[2] & 0x7F);
    const uint32_t rl = uint32_t(command & 1) << 7 | (data[3] & 0x7F);
    Trace("SetAtten $%02x:$%02x:$%02x:$%02x", ll, lr, rr, rl);
    if (CCdiDisc* drive = GetDisc())
        drive->SetAttenuation(ll << 24 | lr << 16 | rr << 8 | rl);
}

void CCdiSlaveDevice::Attached() {
    // Only the high byte of the version goes into the code: version 0x1234 gives 0x212.
    if (CCdiDisc* drive = GetDisc())
        drive->SetDriveCode(uint16_t(0x200 | (m_version >> 8)));
}

void CCdiSlaveDevice::ReceiveStatus(uint32_t bits) {
    CCdiDisc* drive = GetDisc();
    if (drive == nullptr)
        return;
    uint32_t value = 0;
    // One call gives at most one reply: with both bits set, the disc type goes out and the start
    // time does not.
    if (bits & DiscStatusBits::kDiscChanged)
        value = 0xB0000000 + drive->GetDiscTypeCode();
    else if (bits & DiscStatusBits::kStartTimeQuery)
        value = 0xB1000000 + SectorToBcdMsf(drive->GetSectorOffset());
    else
        return;
    if (m_discReplies)
        QueueReply(D, 4, value);
}

void CCdiSlaveDevice::SlaveTransmit(uint32_t value) {
    // The top byte of the value is replaced by 0xA4, the code that also leads the reply to port
    // D's command 0xA4: 0x12345678 goes out as 0xA4345678.
    QueueReply(D, 4, (value & 0xFFFFFF) | 0xA4000000);
}

// ---------------------------------------------------------------------------------------------
// Pointer and keys

void CCdiSlaveDevice::SendPointer() {
    CPointer* pointer = GetPointerPort().GetPointer();
    if (!m_pointerReports || pointer == nullptr)
        return;
    // Each coordinate has ten bits in the packet.
    const uint32_t x = uint32_t(std::clamp<int32_t>(pointer->GetX(), 0, 1023));
    const uint32_t y = uint32_t(std::clamp<int32_t>(pointer->GetY(), 0, 1023));
    const uint32_t buttons = pointer->GetState();
    // The first byte holds the buttons around the top three bits of x, and the other bytes keep
    // their bit 7 clear. With x = 300, y = 200 and state bit 0 set, top is 0x12 and the packet is
    // 0x122C0148.
    uint32_t top = (x >> 7) & 7;
    if (buttons & 0x1)
        top |= 0x10;
    if (buttons & 0x2)
        top |= 0x20;
    if (buttons & 0x4)
        top |= 0x08;
    SetReply(A, 4, top << 24 | (x & 0x7F) << 16 | ((y >> 7) & 7) << 8 | (y & 0x7F));
    RaiseDeviceInterrupt(kInterruptSlot, 0);
}

void CCdiSlaveDevice::KeyEvent(int keyFlags, int action) {
    uint32_t value = 0;
    if (!m_keyboardReports)
        return;
    // MapKey fills in the value and returns its length in bytes; 0 means that this key event sends
    // nothing.
    if (const int count = MapKey(keyFlags, action, &value); count != 0)
        QueueReply(B, count, value);
}
