#include "machine/chips/K32cSerialDevice.h"

#include "foundation/Serial.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"

#include <cstdio>

namespace {

enum class Reg : uint32_t {
    MCRH = 0x00,
    MCRL = 0x01,
    ILR = 0x04,
    IVR = 0x05,
    MR1A = 0x10,
    SRA = 0x11, // CSRA when written
    CRA = 0x12,
    RBA = 0x13,  // TBA when written
    IPCR = 0x14, // ACR when written
    ISR = 0x15,  // IER when written
    MR1B = 0x18,
    SRB = 0x19,
    CRB = 0x1A,
    RBB = 0x1B,
    OPCR = 0x1C,
    IP = 0x1D,
    SOP = 0x1E,
    ROP = 0x1F,
    MR2A = 0x20,
    MR2B = 0x21,
};

constexpr uint32_t kByteRw = 0x19;
constexpr uint32_t kByteRo = 0x09;
constexpr uint32_t kByteWo = 0x11;
constexpr uint32_t kByteWordRw = 0x1B;

constexpr uint32_t R(Reg reg) { return static_cast<uint32_t>(reg); }

const RegisterDescription kRegisters[] = {
    {R(Reg::MCRH), kByteWordRw, "MCR",   "SERIAL Module Configuration Register"     },
    {R(Reg::ILR),  kByteRw,     "ILR",   "SERIAL Interrupt Level Register"          },
    {R(Reg::IVR),  kByteRw,     "IVR",   "SERIAL Interrupt Vector Register"         },
    {R(Reg::MR1A), kByteRw,     "MR1A",  "SERIAL Mode Register 1 A"                 },
    {R(Reg::SRA),  kByteRw,     "CSRA",  "SERIAL Clock Select Register A"           },
    {R(Reg::SRA),  kByteRw,     "SRA",   "SERIAL Status Register A"                 },
    {R(Reg::CRA),  kByteRw,     "CRA",   "SERIAL Command Register A"                },
    {R(Reg::RBA),  kByteWo,     "TBA",   "SERIAL Tx Buffer Register A"              },
    {R(Reg::RBA),  kByteRo,     "RBA",   "SERIAL Rx Buffer Register A"              },
    {R(Reg::IPCR), kByteRw,     "ACR",   "SERIAL Aux. Control Register"             },
    {R(Reg::IPCR), kByteRw,     "IPCR",  "SERIAL Input Port Change Register"        },
    {R(Reg::ISR),  kByteWo,     "IER",   "SERIAL Interrupt Enable Register"         },
    {R(Reg::ISR),  kByteRo,     "ISR",   "SERIAL Interrupt State Register"          },
    {R(Reg::MR1B), kByteRw,     "MR1B",  "SERIAL Mode Register 1 B"                 },
    {R(Reg::SRB),  kByteRw,     "CSRB",  "SERIAL Clock Select Register B"           },
    {R(Reg::SRB),  kByteRw,     "SRB",   "SERIAL Status Register B"                 },
    {R(Reg::CRB),  kByteRw,     "CRB",   "SERIAL Command Register B"                },
    {R(Reg::RBB),  kByteWo,     "TBB",   "SERIAL Tx Buffer Register B"              },
    {R(Reg::RBB),  kByteRo,     "RBB",   "SERIAL Rx Buffer Register B"              },
    {R(Reg::OPCR), kByteRw,     "OPCR",  "SERIAL Output Port Configuration Register"},
    {R(Reg::IP),   kByteRw,     "IP",    "SERIAL Input Port Register"               },
    {R(Reg::SOP),  kByteRw,     "SOP",   "SERIAL Set Output Port Bits"              },
    {R(Reg::ROP),  kByteRw,     "ROP",   "SERIAL Reset Output Port Bits"            },
    {R(Reg::MR2A), kByteRw,     "MR2A",  "SERIAL Mode Register 2 A"                 },
    {R(Reg::MR2B), kByteRw,     "MR2B",  "SERIAL Mode Register 2 B"                 },
    {0,            0,           nullptr, nullptr                                    },
};

constexpr uint8_t kIsrInputPortChange = 0x80;
constexpr int kBreak = -4;

// Channel A's registers have offset bit 3 clear, channel B's set; MR2A and MR2B go by bit 0.
int ChannelOf(uint32_t offset) { return (offset & 0x08) ? 1 : 0; }
// The channel register of an offset with channel B's folded onto A's.
Reg ChannelReg(uint32_t offset) { return Reg(offset & ~0x08u); }
// MR1x, SRx/CSRx, CRx and RBx/TBx: $10-$13 and $18-$1B.
bool IsChannelRegister(uint32_t offset) {
    const uint32_t a = offset & ~0x08u;
    return offset <= R(Reg::RBB) && a >= R(Reg::MR1A) && a <= R(Reg::RBA);
}

CM68kHandler* CreateSerial() { return new CK32cSerialDevice; }

} // namespace

ClassRecord CK32cSerialDevice::s_classRecord = {
    CreateSerial, ClassKind::kDevice, "serial", "68341 Serial Module", nullptr, {0xFFFFFFC0}};

void CK32cSerialPort::HostStreamChanged() { m_device->CheckReceiver(m_channel); }

void CK32cSerialPort::NotifyInput() { m_device->CheckReceiver(m_channel); }

CK32cSerialDevice::CK32cSerialDevice() = default;

CK32cSerialDevice::~CK32cSerialDevice() {
    UnregisterPorts();
    for (auto& port : m_ports) {
        if (port != nullptr)
            port->SetSerial(nullptr);
    }
}

// The ports leave the machine's data-port table with the device.
bool CK32cSerialDevice::Remove() {
    UnregisterPorts();
    return true;
}

void CK32cSerialDevice::UnregisterPorts() {
    CM68kEmulator* emulator = GetEmulator();
    for (auto& port : m_ports) {
        if (port != nullptr && emulator != nullptr)
            emulator->RemoveDataPort(port.get());
    }
}

const RegisterDescription* CK32cSerialDevice::GetRegisterTable() { return kRegisters; }

bool CK32cSerialDevice::Finalize() {
    static const char* const kSuffixes[kChannels] = {"a", "b"};
    static const char* const kDescriptions[kChannels] = {"CD-i Serial A", "CD-i Serial B"};
    UnregisterPorts();
    for (int channel = 0; channel < kChannels; ++channel) {
        if (m_ports[channel] == nullptr) {
            m_ports[channel] = std::make_unique<CK32cSerialPort>(this, channel);
            m_ports[channel]->SetDescription(kDescriptions[channel]);
        }
        if (!RegisterPort(m_ports[channel].get(), kSuffixes[channel]))
            return false;
    }
    m_ip = 0;
    return true;
}

void CK32cSerialDevice::Reset() {
    ClearDeviceInterrupt(kInterruptSlot);
    m_state = State{};
}

CSerial* CK32cSerialDevice::StreamOf(int channel) const {
    const CK32cSerialPort* port = m_ports[channel & 1].get();
    return port != nullptr ? port->GetSerial() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Register access

uint8_t CK32cSerialDevice::ReadByte(uint32_t offset) {
    switch (Reg(offset)) {
    case Reg::ILR:
        return m_state.ilr;
    case Reg::IVR:
        return m_state.ivr;
    case Reg::MR2A:
        return m_state.channels[0].mr2;
    case Reg::MR2B:
        return m_state.channels[1].mr2;
    case Reg::ISR:
        return m_state.isr;
    case Reg::IPCR:
        TraceEvent("SERIAL IPCR -> %02X", 0);
        if (!IsPeek())
            m_state.isr &= static_cast<uint8_t>(~kIsrInputPortChange);
        return 0;
    case Reg::IP:
        TraceEvent("SERIAL IP -> %02X", m_ip);
        return m_ip;
    default:
        break;
    }
    if (IsChannelRegister(offset)) {
        const int channel = ChannelOf(offset);
        switch (ChannelReg(offset)) {
        case Reg::MR1A:
            return m_state.channels[channel].mr1;
        case Reg::SRA:
            return m_state.channels[channel].sr;
        case Reg::RBA:
            return ReadReceiver(channel);
        default:
            break;
        }
    }
    TraceUnimplemented("UNIMPLEMENTED SERIAL READ");
    RaiseBusError();
}

uint16_t CK32cSerialDevice::ReadWord(uint32_t) {
    TraceUnimplemented("UNIMPLEMENTED SERIAL READ");
    RaiseBusError();
}

void CK32cSerialDevice::WriteByte(uint32_t offset, uint8_t value) {
    switch (Reg(offset)) {
    case Reg::MCRH:
        m_state.mcr = static_cast<uint16_t>((m_state.mcr & 0x00FF) | (value << 8));
        TraceEvent("SERIAL MCR %04X", m_state.mcr);
        return;
    case Reg::MCRL:
        m_state.mcr = static_cast<uint16_t>((m_state.mcr & 0xFF00) | value);
        TraceEvent("SERIAL MCR %04X", m_state.mcr);
        return;
    case Reg::ILR:
        TraceEvent("SERIAL ILR %02X", value);
        m_state.ilr = value;
        return;
    case Reg::IVR:
        TraceEvent("SERIAL IVR %02X", value);
        m_state.ivr = value;
        return;
    case Reg::MR2A:
        m_state.channels[0].mr2 = value;
        return;
    case Reg::MR2B:
        m_state.channels[1].mr2 = value;
        return;
    case Reg::IPCR: // ACR: traced, not stored
        TraceEvent("SERIAL ACR %02X", value);
        return;
    case Reg::ISR: // IER
        UpdateInterrupt(m_state.isr, value);
        return;
    case Reg::OPCR:
        TraceEvent("SERIAL OPCR %02X", value);
        return;
    case Reg::IP:
        TraceEvent("SERIAL IP %02X", value);
        m_ip = value;
        return;
    case Reg::SOP:
        m_state.opr |= value;
        TraceEvent("SERIAL SOP %02X -> OPR=%02X", value, m_state.opr);
        DriveControlLines();
        return;
    case Reg::ROP:
        m_state.opr &= static_cast<uint8_t>(~value);
        TraceEvent("SERIAL ROP %02X -> OPR=%02X", value, m_state.opr);
        DriveControlLines();
        return;
    default:
        break;
    }
    if (IsChannelRegister(offset)) {
        const int channel = ChannelOf(offset);
        switch (ChannelReg(offset)) {
        case Reg::MR1A:
            m_state.channels[channel].mr1 = value;
            return;
        case Reg::SRA: // CSR
            m_state.channels[channel].csr = value;
            return;
        case Reg::CRA:
            Command(channel, value);
            return;
        case Reg::RBA: // TB
            Transmit(channel, value);
            return;
        default:
            break;
        }
    }
    TraceUnimplemented("UNIMPLEMENTED SERIAL WRITE");
    RaiseBusError();
}

// Word writes are traced and ignored; they do not fault.
void CK32cSerialDevice::WriteWord(uint32_t, uint16_t) {
    TraceUnimplemented("UNIMPLEMENTED SERIAL WRITE");
}

uint8_t CK32cSerialDevice::ReadReceiver(int channel) {
    Channel& ch = m_state.channels[channel];
    if (ch.receiverEnabled && !IsPeek()) {
        ch.sr &= static_cast<uint8_t>(~kSrReceiverReady);
        m_state.isr &= static_cast<uint8_t>(~(IsrBits(channel) & 0x22));
        CSerial* stream = StreamOf(channel);
        if (stream != nullptr && stream->ReadAvailable() > 0) {
            const int byte = stream->ReadByte();
            if (byte >= 0)
                m_rb[channel] = static_cast<uint8_t>(byte);
        }
        CheckReceiver(channel);
    }
    TraceEvent("SERIAL => $%02X", m_rb[channel]);
    return m_rb[channel];
}

// ---------------------------------------------------------------------------------------------
// Channels

// Only conditions that become pending raise the request; nothing withdraws it.
void CK32cSerialDevice::UpdateInterrupt(uint8_t isr, uint8_t ier) {
    const uint8_t before = m_state.isr & m_state.ier;
    m_state.isr = isr;
    m_state.ier = ier;
    const uint8_t rising = static_cast<uint8_t>(isr & ier & ~before);
    const int level = m_state.ilr & 7;
    if (rising != 0 && level != 0)
        SetInterrupt(kInterruptSlot, level, m_state.ivr);
}

void CK32cSerialDevice::CheckReceiver(int channel) {
    CSerial* stream = StreamOf(channel);
    if (stream == nullptr)
        return;
    Channel& ch = m_state.channels[channel & 1];
    const uint8_t receiverBit = IsrBits(channel) & 0x22;
    const int available = stream->ReadAvailable();
    if (ch.receiverEnabled && available > 0) {
        if ((ch.sr & kSrReceiverReady) == 0) {
            ch.sr |= kSrReceiverReady;
            UpdateInterrupt(static_cast<uint8_t>(m_state.isr | receiverBit), m_state.ier);
        }
    } else {
        ch.sr &= static_cast<uint8_t>(~kSrReceiverReady);
        m_state.isr &= static_cast<uint8_t>(~receiverBit);
    }
    if (available == kBreak) {
        stream->ReadByte();
        if (CM68kEmulator* emulator = GetEmulator())
            emulator->RequestReset();
    }
}

void CK32cSerialDevice::Transmit(int channel, uint8_t value) {
    Channel& ch = m_state.channels[channel];
    if (!ch.transmitterEnabled)
        return;
    if (CSerial* stream = StreamOf(channel)) {
        stream->WriteByte(value);
    } else {
        std::fputc(value, stdout);
        std::fflush(stdout);
    }
    ch.sr |= kSrTransmitterReady | kSrTransmitterEmpty;
    UpdateInterrupt(static_cast<uint8_t>(m_state.isr | (IsrBits(channel) & 0x11)), m_state.ier);
}

void CK32cSerialDevice::Command(int channel, uint8_t value) {
    Channel& ch = m_state.channels[channel];
    constexpr uint8_t kTransmitterBits = kSrTransmitterReady | kSrTransmitterEmpty;
    if (value & 0x08) {
        ch.sr &= static_cast<uint8_t>(~kTransmitterBits);
        ch.transmitterEnabled = false;
    }
    if (value & 0x04) {
        ch.sr |= kSrTransmitterReady;
        ch.transmitterEnabled = true;
        UpdateInterrupt(static_cast<uint8_t>(m_state.isr | (IsrBits(channel) & 0x11)), m_state.ier);
    }
    if (value & 0x02) {
        ch.sr &= kTransmitterBits;
        ch.receiverEnabled = false;
    }
    if (value & 0x01) {
        ch.receiverEnabled = true;
        CheckReceiver(channel);
    }
    switch (value >> 4) {
    case 0x2: // reset receiver
        ch.sr &= kTransmitterBits;
        ch.receiverEnabled = false;
        break;
    case 0x3: // reset transmitter
        ch.sr &= static_cast<uint8_t>(~kTransmitterBits);
        ch.transmitterEnabled = false;
        break;
    case 0x4: // reset error status
        ch.sr &= 0x0F;
        break;
    case 0x5: // reset break change
        m_state.isr &= static_cast<uint8_t>(~(IsrBits(channel) & 0x44));
        break;
    case 0x0:
    case 0x1:
    case 0x6:
    case 0x7:
    case 0x8:
    case 0x9:
        break;
    default:
        TraceUnimplemented("UNIMPLEMENTED SERIAL CMD %02X", value & 0xF0);
        break;
    }
}

// OPR bit 0 drives control line 1 of channel A's stream, bit 1 that of channel B's.
void CK32cSerialDevice::DriveControlLines() {
    for (int channel = 0; channel < kChannels; ++channel) {
        if (CSerial* stream = StreamOf(channel))
            stream->SetControlLine(1, (m_state.opr >> channel) & 1);
    }
}
