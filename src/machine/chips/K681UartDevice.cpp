/*
 * Maps byte accesses at register offsets onto the two serial channels and the interrupt logic of
 * the shared DUART core. The device itself holds just the input port, the interrupt vector and the
 * output port bits; received and sent bytes, channel status and the interrupt status and mask live
 * in m_core. Finalize has to run before the channels have ports, and it also computes the input
 * port that the ROM later reads. Requests travel the other way: the core calls
 * RaiseDuartInterrupt, which adds the vector held here.
 */
#include "machine/chips/K681UartDevice.h"

#include "foundation/Serial.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/build/CurrentSettings.h"
#include "machine/cpu/M68kEmulator.h"

#include <cstdarg>

namespace {

// Register n sits at offset 2n on one byte lane; channel B's registers are A's plus $10.
enum class Reg : uint32_t {
    MRA = 0x00,
    SRA = 0x02,  // CSRA when written
    BRG = 0x04,  // CRA when written
    RHRA = 0x06, // THRA when written
    IPCR = 0x08, // ACR when written
    ISR = 0x0A,  // IMR when written
    CTU = 0x0C,  // CTUR when written
    CTL = 0x0E,  // CTLR when written
    MRB = 0x10,
    SRB = 0x12,
    X16 = 0x14, // CRB when written
    RHRB = 0x16,
    IVR = 0x18,
    IPR = 0x1A,  // OPCR when written
    STAC = 0x1C, // SOPB when written
    STOC = 0x1E, // ROPB when written
};

constexpr uint32_t kRead = 0x09;
constexpr uint32_t kWrite = 0x11;
// The union of the two masks above: 0x09 | 0x11 = 0x19.
constexpr uint32_t kReadWrite = 0x19;

constexpr uint32_t R(Reg reg) { return static_cast<uint32_t>(reg); }

// Bit-field rows below their register: the low bit in bits 16 and up, the width below.
const RegisterDescription kRegisters[] = {
    {R(Reg::MRA),  kReadWrite, "MRA",     "Mode Register A"                   },
    {0x70001,      0,          "RXRTSC",  "RxRTS Control"                     },
    {0x60001,      0,          "RXINTS",  "RxINT Select"                      },
    {0x50001,      0,          "ERRMODE", "Error Mode"                        },
    {0x30002,      0,          "PARMODE", "Parity Mode"                       },
    {0x20001,      0,          "PARTYPE", "Parity Type"                       },
    {0x00002,      0,          "BITS",    "Bits Per Character"                },
    {R(Reg::SRA),  kRead,      "SRA",     "Status Register A"                 },
    {R(Reg::SRA),  kWrite,     "CSRA",    "Clock Select Register A"           },
    {R(Reg::BRG),  kRead,      "BRG",     "Baud Rate Generator Test"          },
    {R(Reg::BRG),  kWrite,     "CRA",     "Command Register A"                },
    {R(Reg::RHRA), kRead,      "RHRA",    "Rx Holding Register A"             },
    {R(Reg::RHRA), kWrite,     "THRA",    "Tx Holding Register A"             },
    {R(Reg::IPCR), kRead,      "IPCR",    "Input Port Change Register"        },
    {R(Reg::IPCR), kWrite,     "ACR",     "Aux. Control Register"             },
    {R(Reg::ISR),  kRead,      "ISR",     "Interrupt Status Register"         },
    {R(Reg::ISR),  kWrite,     "IMR",     "Interrupt Mask Register"           },
    {R(Reg::CTU),  kRead,      "CTU",     "Counter/Timer Upper Value"         },
    {R(Reg::CTU),  kWrite,     "CTUR",    "Counter/Timer Upper Preset Value"  },
    {R(Reg::CTL),  kRead,      "CTL",     "Counter/Timer Lower Value"         },
    {R(Reg::CTL),  kWrite,     "CTLR",    "Counter/Timer Lower Preset Value"  },
    {R(Reg::MRB),  kReadWrite, "MRB",     "Mode Register B"                   },
    {R(Reg::SRB),  kRead,      "SRB",     "Status Register B"                 },
    {R(Reg::SRB),  kWrite,     "CSRB",    "Clock Select Register B"           },
    {R(Reg::X16),  kRead,      "X16",     "1x/16x Test"                       },
    {R(Reg::X16),  kWrite,     "CRB",     "Command Register B"                },
    {R(Reg::RHRB), kRead,      "RHRB",    "Rx Holding Register B"             },
    {R(Reg::RHRB), kWrite,     "THRB",    "Tx Holding Register B"             },
    {R(Reg::IVR),  kReadWrite, "IVR",     "Interrupt Vector Register"         },
    {R(Reg::IPR),  kRead,      "IPR",     "Input Port Register"               },
    {R(Reg::IPR),  kWrite,     "OPCR",    "Output Port Configuration Register"},
    {R(Reg::STAC), kRead,      "STAC",    "Start Counter Command"             },
    {R(Reg::STAC), kWrite,     "SOPB",    "Set Output Port Bits"              },
    {R(Reg::STOC), kRead,      "STOC",    "Stop Counter Command"              },
    {R(Reg::STOC), kWrite,     "ROPB",    "Reset Output Port Bits"            },
    {0,            0,          nullptr,   nullptr                             },
};

// The ISR bit that a read of IPCR clears.
constexpr uint8_t kIsrInputPortChange = 0x80;

// The input port after finalisation, before the start-up options apply.
constexpr uint8_t kInputPortDefault = 0x90;

CM68kHandler* CreateDuart() { return new CK681UartDevice; }

} // namespace

// The mask is the complement of 0x1E, the offset bits that ReadByte and WriteByte decode, so the
// register select bits are exactly those left out of the address comparison.
ClassRecord CK681UartDevice::s_classRecord = {
    CreateDuart, ClassKind::kDevice, "duart", "68681 Dual UART", nullptr, {0xFFFFFFE1}};

CK681UartDevice::CK681UartDevice() = default;

// The ports hold a plain pointer to this device, so they are withdrawn before it goes away. The
// emulator can be null when the device was not installed.
CK681UartDevice::~CK681UartDevice() {
    m_core.UnregisterPorts(GetEmulator());
    if (CM68kEmulator* emulator = GetEmulator())
        emulator->RemoveDevice(this);
}

const RegisterDescription* CK681UartDevice::GetRegisterTable() { return kRegisters; }

bool CK681UartDevice::Finalize() {
    // Drops ports left by an earlier finalisation before new ones are registered.
    m_core.UnregisterPorts(GetEmulator());
    if (!m_core.RegisterPorts<CK681UartSerialPort>(this, "CD-i DUART %c"))
        return false;
    // Input port bits the ROM reads its start-up options from: bit 0 silent boot, bit 4 clear
    // for the shell, bit 5 NTSC (a "pal" option wins over "ntsc").
    m_ipr = kInputPortDefault;
    // The default 0x90 has bits 7 and 4 set. "bootshell" alone gives 0x80 and "ntsc" alone 0xB0;
    // with "ntsc" and "pal" together bit 5 is set and then cleared, which ends at 0x90 again, so
    // the order of these tests matters. Without settings the default stands.
    if (GetCurrentSettings() != nullptr) {
        if (HasCurrentSetting("bootsilent"))
            m_ipr |= 0x01;
        if (HasCurrentSetting("bootshell"))
            m_ipr &= static_cast<uint8_t>(~0x10);
        if (HasCurrentSetting("ntsc"))
            m_ipr |= 0x20;
        if (HasCurrentSetting("pal"))
            m_ipr &= static_cast<uint8_t>(~0x20);
    }
    return true;
}

// Withdraws the ports and leaves the register state and the input port as they are.
bool CK681UartDevice::Remove() {
    m_core.UnregisterPorts(GetEmulator());
    return true;
}

// Takes back a pending request, then returns IVR to 0x0F and the output port bits to 0. The input
// port keeps its value, because the start-up options are applied in Finalize and must outlive a
// processor reset.
void CK681UartDevice::Reset() {
    ClearDeviceInterrupt(kInterruptSlot);
    m_state = State{};
    m_core.Reset();
}

// ---------------------------------------------------------------------------------------------
// Register access

uint8_t CK681UartDevice::ReadByte(uint32_t offset) {
    const uint32_t reg = offset & 0x1E; // bit 0 of the offset is not decoded
    // Bit 4 picks the channel: offset 0x13 becomes 0x12, which is SRB on channel B. Registers that
    // belong to neither channel, such as IVR at 0x18, also pass through here but do not use the
    // channel.
    CDuartChannel& channel = m_core.GetChannel((reg & 0x10) ? 1 : 0);
    CDuartChannel::Registers& ch = channel.registers;
    switch (Reg(reg)) {
    case Reg::MRA:
    case Reg::MRB:
        // MR1 and MR2 share one offset. The first read gives MR1 and moves the pointer; later
        // reads give MR2 until command 0x10 moves it back. A peek leaves the pointer alone, so
        // that inspecting the register does not change what the program reads next.
        if (ch.mrPointer)
            return ch.mr2;
        if (!IsPeek())
            ch.mrPointer = true;
        return ch.mr1;
    case Reg::SRA:
    case Reg::SRB:
        return ch.sr;
    case Reg::RHRA:
    case Reg::RHRB:
        // The peek flag is handed on so that the channel can tell an inspection from a read by the
        // program.
        return channel.ReadReceiver(IsPeek());
    case Reg::IPCR:
        // Reading acknowledges the input port change, so a peek must skip it. The value is 0
        // either way, as the input lines do not change at run time.
        if (!IsPeek()) {
            Trace("K681 IPCR -> %02X", 0);
            m_core.ClearStatus(kIsrInputPortChange);
        }
        return 0;
    case Reg::ISR:
        return m_core.GetIsr();
    case Reg::IVR:
        return m_state.ivr;
    case Reg::IPR:
        return m_ipr;
    default:
        if (!IsPeek())
            Trace("UNIMPLEMENTED K681 READ");
        return 0;
    }
}

void CK681UartDevice::WriteByte(uint32_t offset, uint8_t value) {
    const uint32_t reg = offset & 0x1E;
    CDuartChannel& channel = m_core.GetChannel((reg & 0x10) ? 1 : 0);
    CDuartChannel::Registers& ch = channel.registers;
    switch (Reg(reg)) {
    case Reg::MRA:
    case Reg::MRB:
        (ch.mrPointer ? ch.mr2 : ch.mr1) = value;
        // After a write to MR1 the pointer moves on to MR2, and after a write to MR2 it stays
        // there.
        ch.mrPointer = true;
        break;
    case Reg::SRA: // CSR
    case Reg::SRB:
        ch.csr = value;
        break;
    case Reg::BRG: // CR
    case Reg::X16:
        Command(channel, value);
        break;
    case Reg::RHRA: // THR
    case Reg::RHRB:
        channel.Transmit(value);
        break;
    case Reg::IPCR: // ACR
        Trace("K681 ACR %02X", value);
        break;
    case Reg::ISR: // IMR
        // The status goes in unchanged beside the new mask, so that unmasking a bit which is
        // already pending can assert it.
        m_core.UpdateInterrupt(m_core.GetIsr(), value);
        break;
    case Reg::IVR:
        m_state.ivr = value;
        Trace("K681 IVR %02X", value);
        break;
    case Reg::IPR: // OPCR
        Trace("K681 OPCR %02X", value);
        break;
    case Reg::STAC: // SOPB
        // One bits set and zero bits leave alone: from 0x00, SOPB 0x05 gives 0x05, and ROPB 0x01
        // then gives 0x04.
        m_state.opr |= value;
        Trace("K681 SOPB %02X -> OPR=%02X", value, m_state.opr);
        break;
    case Reg::STOC: // ROPB
        m_state.opr &= static_cast<uint8_t>(~value);
        Trace("K681 ROPB %02X -> OPR=%02X", value, m_state.opr);
        break;
    default: // the counter presets CTUR and CTLR
        Trace("UNIMPLEMENTED K681 WRITE");
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Channels

// Only bits that become asserted raise the request; bits that stay asserted raise nothing.
void CK681UartDevice::RaiseDuartInterrupt() { RaiseDeviceInterrupt(kInterruptSlot, m_state.ivr); }

// The enable bits, then the command in bits 6-4.
void CK681UartDevice::Command(CDuartChannel& channel, uint8_t value) {
    // The enables take effect before the command. A value of 0x25 first applies its enable bits,
    // then 0x25 & 0x70 = 0x20 resets the receiver.
    channel.ApplyEnables(value);
    switch (value & 0x70) {
    case 0x10: // reset the MR pointer
        channel.registers.mrPointer = false;
        break;
    case 0x20:
        channel.ResetReceiver();
        break;
    case 0x30:
        channel.ResetTransmitter();
        break;
    case 0x40:
        channel.ResetErrorStatus();
        break;
    case 0x50:
        channel.ResetBreakChange();
        break;
    // Commands 0x00, 0x60 and 0x70 change nothing beyond the enables.
    default:
        break;
    }
}
