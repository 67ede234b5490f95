/*
 * Puts the register face of a two-channel serial module in front of a shared DUART core. Byte
 * accesses are decoded in two stages: first the registers with a fixed offset, then those that
 * each channel has, with channel B folded onto A. Module settings live in m_state and the input
 * port in m_ip, while channel data, status and interrupt conditions belong to m_core. Finalize
 * registers the two ports with the machine, and both Remove and the destructor take them out
 * again.
 */
#include "machine/chips/K32cSerialDevice.h"

#include "foundation/Serial.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

// Channel B's $18 to $1B are channel A's $10 to $13 plus 8, and the folding in ChannelReg depends
// on that. MR2A and MR2B do not follow the pattern, so the switches name them separately.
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

// The read-write value is the read-only and write-only ones combined: 0x09 | 0x11 = 0x19. Word
// access adds 0x02.
constexpr uint32_t kByteRw = 0x19;
constexpr uint32_t kByteRo = 0x09;
constexpr uint32_t kByteWo = 0x11;
constexpr uint32_t kByteWordRw = 0x1B;

constexpr uint32_t R(Reg reg) { return static_cast<uint32_t>(reg); }

// An offset may have two rows where a read and a write reach different registers. The last row
// ends the table; its offset 0 is also MCR's, so only the zero access and null names set it apart.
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

// Channel A's registers have offset bit 3 clear, channel B's set; MR2A and MR2B go by bit 0.
int ChannelOf(uint32_t offset) { return (offset & 0x08) ? 1 : 0; }
// The channel register of an offset with channel B's folded onto A's.
Reg ChannelReg(uint32_t offset) { return Reg(offset & ~0x08u); }
// MR1x, SRx/CSRx, CRx and RBx/TBx: $10-$13 and $18-$1B.
bool IsChannelRegister(uint32_t offset) {
    // $1A folds to $12 and is a channel register; $1D folds to $15 and is not, although it has bit
    // 3 set.
    const uint32_t a = offset & ~0x08u;
    return offset <= R(Reg::RBB) && a >= R(Reg::MR1A) && a <= R(Reg::RBA);
}

CM68kHandler* CreateSerial() { return new CK32cSerialDevice; }

} // namespace

ClassRecord CK32cSerialDevice::s_classRecord = {
    CreateSerial, ClassKind::kDevice, "serial", "68341 Serial Module", nullptr, {0xFFFFFFC0}};

CK32cSerialDevice::CK32cSerialDevice() = default;

// Unregisters here as well, for a device that is destroyed without Remove having been called.
CK32cSerialDevice::~CK32cSerialDevice() { m_core.UnregisterPorts(GetEmulator()); }

// The ports leave the machine's data-port table with the device.
bool CK32cSerialDevice::Remove() {
    m_core.UnregisterPorts(GetEmulator());
    return true;
}

const RegisterDescription* CK32cSerialDevice::GetRegisterTable() { return kRegisters; }

bool CK32cSerialDevice::Finalize() {
    // Ports from an earlier Finalize go first, so that finalising again does not register them
    // twice.
    m_core.UnregisterPorts(GetEmulator());
    if (!m_core.RegisterPorts<CK32cSerialPort>(this, "CD-i Serial %c"))
        return false;
    // Kept outside m_state, so Reset leaves the input port value as it is.
    m_ip = 0;
    return true;
}

void CK32cSerialDevice::Reset() {
    // Takes back the request that RaiseDuartInterrupt made, which would otherwise outlive the
    // reset.
    ClearDeviceInterrupt(kInterruptSlot);
    m_state = State{};
    m_core.Reset();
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
        return m_core.GetChannel(0).registers.mr2;
    case Reg::MR2B:
        return m_core.GetChannel(1).registers.mr2;
    case Reg::ISR:
        return m_core.GetIsr();
    case Reg::IPCR:
        TraceEvent("SERIAL IPCR -> %02X", 0);
        // Reading this register acknowledges the input port change in ISR. A peek must not do
        // that, or looking at the registers would alter the machine.
        if (!IsPeek())
            m_core.ClearStatus(kIsrInputPortChange);
        return 0;
    case Reg::IP:
        TraceEvent("SERIAL IP -> %02X", m_ip);
        return m_ip;
    default:
        break;
    }
    if (IsChannelRegister(offset)) {
        CDuartChannel& channel = m_core.GetChannel(ChannelOf(offset));
        switch (ChannelReg(offset)) {
        case Reg::MR1A:
            return channel.registers.mr1;
        case Reg::SRA:
            return channel.registers.sr;
        case Reg::RBA: {
            // The peek flag goes along so that the channel can tell an inspection from a real
            // read.
            const uint8_t byte = channel.ReadReceiver(IsPeek());
            TraceEvent("SERIAL => $%02X", byte);
            return byte;
        }
        // The command register has no read side here: $12 and $1A fall through to the bus error.
        default:
            break;
        }
    }
    TraceUnimplemented("UNIMPLEMENTED SERIAL READ");
    // Does not return, which is why no value follows on this path.
    RaiseBusError();
}

// Every word read faults, whatever the offset, while word writes are let through.
uint16_t CK32cSerialDevice::ReadWord(uint32_t) {
    TraceUnimplemented("UNIMPLEMENTED SERIAL READ");
    RaiseBusError();
}

void CK32cSerialDevice::WriteByte(uint32_t offset, uint8_t value) {
    switch (Reg(offset)) {
    case Reg::MCRH:
        // MCR is written in halves, each keeping the other: $80 written to $00 turns $0001 into
        // $8001.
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
        m_core.GetChannel(0).registers.mr2 = value;
        return;
    case Reg::MR2B:
        m_core.GetChannel(1).registers.mr2 = value;
        return;
    case Reg::IPCR: // ACR: traced, not stored
        TraceEvent("SERIAL ACR %02X", value);
        return;
    case Reg::ISR: // IER
        // The conditions are passed unchanged with the new enable mask, so the core gets both
        // together when only the mask changes.
        m_core.UpdateInterrupt(m_core.GetIsr(), value);
        return;
    case Reg::OPCR:
        TraceEvent("SERIAL OPCR %02X", value);
        return;
    case Reg::IP:
        TraceEvent("SERIAL IP %02X", value);
        // The written value is what later reads of IP return; no outside signal feeds it here.
        m_ip = value;
        return;
    case Reg::SOP:
        // SOP and ROP touch only the bits written as 1. From OPR $01, SOP $02 gives $03, and ROP
        // $01 then gives $02.
        m_state.opr |= value;
        TraceEvent("SERIAL SOP %02X -> OPR=%02X", value, m_state.opr);
        // Has to follow the change, because the lines are derived from the stored OPR.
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
    // Offsets that were not matched above and are not channel registers go straight to the bus
    // error.
    if (IsChannelRegister(offset)) {
        CDuartChannel& channel = m_core.GetChannel(ChannelOf(offset));
        switch (ChannelReg(offset)) {
        case Reg::MR1A:
            channel.registers.mr1 = value;
            return;
        case Reg::SRA: // CSR
            channel.registers.csr = value;
            return;
        case Reg::CRA:
            Command(channel, value);
            return;
        case Reg::RBA: // TB
            channel.Transmit(value);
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

// ---------------------------------------------------------------------------------------------
// Channels

// Only conditions that become pending raise the request; nothing withdraws it.
void CK32cSerialDevice::RaiseDuartInterrupt() {
    // Only the low three bits count: ILR $0C asks for level 4. Level 0 means no interrupt, so the
    // condition then shows only in ISR.
    const int level = m_state.ilr & 7;
    if (level != 0)
        SetInterrupt(kInterruptSlot, level, m_state.ivr);
}

// The enable bits, then the command in bits 7-4.
void CK32cSerialDevice::Command(CDuartChannel& channel, uint8_t value) {
    // One write can carry both parts: $25 applies the enables in its low bits first, and the
    // receiver reset (2) then acts on the result.
    channel.ApplyEnables(value);
    switch (value >> 4) {
    case 0x2:
        channel.ResetReceiver();
        break;
    case 0x3:
        channel.ResetTransmitter();
        break;
    case 0x4:
        channel.ResetErrorStatus();
        break;
    case 0x5:
        channel.ResetBreakChange();
        break;
    // These codes are accepted silently; only the enable bits of the write take effect.
    case 0x0:
    case 0x1:
    case 0x6:
    case 0x7:
    case 0x8:
    case 0x9:
        break;
    // Codes $A to $F are traced but do not fault, unlike a write to an unknown offset.
    default:
        TraceUnimplemented("UNIMPLEMENTED SERIAL CMD %02X", value & 0xF0);
        break;
    }
}

// OPR bit 0 drives control line 1 of channel A's stream, bit 1 that of channel B's.
void CK32cSerialDevice::DriveControlLines() {
    // Both lines are set on every call, whichever bit changed: OPR $02 sends 0 to channel A and 1
    // to channel B. A channel without a stream is skipped.
    for (int channel = 0; channel < kChannels; ++channel) {
        if (CSerial* stream = m_core.GetChannel(channel).GetStream())
            stream->SetControlLine(1, (m_state.opr >> channel) & 1);
    }
}
