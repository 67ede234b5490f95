/*
 * Models the initiator side of a SCSI bus behind eight byte registers. Register writes become bus
 * actions: arbitration through MR2, selection and hand-driven ACK through ICR, and DMA through the
 * three start registers. Status reads merge latched bits with the present bus lines. In DMA mode
 * the pump steps the DMA link, whose byte accesses come back through ReadIdr and WriteOdr and
 * acknowledge the target. The bus calls BusEvent when it changes, which lets a stalled pump go on.
 * A driver sets TCR before DMA mode, since the expected phase is checked against it from then on.
 */
#include "cdi/board/CdiScsiDevice.h"

#include "cdi/board/CdiScsiDmaDevice.h"
#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/chips/ScsiBus.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

enum class Reg : uint32_t {
    CSD = 0x00, // read; ODR written
    ICR = 0x02,
    MR2 = 0x04,
    TCR = 0x06,
    CSB = 0x08, // read; SER written
    BSR = 0x0A, // read; SDS written
    IDR = 0x0C, // read; SDT written
    RPI = 0x0E, // read; SDI written
};

constexpr uint32_t kByteRead = 0x09;
constexpr uint32_t kByteWrite = 0x11;
constexpr uint32_t kByteRw = 0x19;

// An offset has two rows where reading and writing it reach different registers. The row with null
// names ends the table.
const RegisterDescription kRegisters[] = {
    {uint32_t(Reg::CSD), kByteRead,  "CSD",   "Current SCSI Data"          },
    {uint32_t(Reg::CSD), kByteWrite, "ODR",   "Output Data Register"       },
    {uint32_t(Reg::ICR), kByteRw,    "ICR",   "Initator Command Register"  },
    {uint32_t(Reg::MR2), kByteRw,    "MR2",   "Mode Register 2"            },
    {uint32_t(Reg::TCR), kByteRw,    "TCR",   "Target Command Register"    },
    {uint32_t(Reg::CSB), kByteRead,  "CSB",   "Current SCSI Bus Status"    },
    {uint32_t(Reg::CSB), kByteWrite, "SER",   "Select Enable Register"     },
    {uint32_t(Reg::BSR), kByteRead,  "BSR",   "Bus and Status"             },
    {uint32_t(Reg::BSR), kByteWrite, "SDS",   "Start DMA Send"             },
    {uint32_t(Reg::IDR), kByteRead,  "IDR",   "Input Data Register"        },
    {uint32_t(Reg::IDR), kByteWrite, "SDT",   "Start DMA Target Receive"   },
    {uint32_t(Reg::RPI), kByteRead,  "RPI",   "Reset Parity/Interrupts"    },
    {uint32_t(Reg::RPI), kByteWrite, "SDI",   "Start DMA Initiator Receive"},
    {0,                  0,          nullptr, nullptr                      },
};

// Bit names for traces, bit 7 first.
using BitNames = const char* const[8];
// Index 0 is bit 7, so bit n is found at index 7 - n in each of these tables.
BitNames kIdNames = {"ID7", "ID6", "ID5", "ID4", "ID3", "ID2", "ID1", "ID0"};
BitNames kIcrNames = {"RST", "TEST", "DIFF", "ACK", "BSY", "SEL", "ATN", "DBUS"};
BitNames kMr2Names = {"BLK", "TARG", "PCHK", "PINT", "EOP", "BSY", "DMA", "ARB"};
BitNames kCsbNames = {"RST", "BSY", "REQ", "MSG", "CDN", "ION", "SEL", "DBP"};
BitNames kBsrNames = {"EDMA", "DRQ", "SPER", "INT", "PHSM", "BSY", "ATN", "ACK"};
BitNames kTcrNames = {"TCR7", "TCR6", "TCR5", "TCR4", "REQ", "MSG", "CDN", "ION"};

// The names of the set bits separated by one blank.
CStr NamesOf(uint8_t value, BitNames& names) {
    // 0x48 with the CSB names gives "BSY CDN": bit 6 is index 1 and bit 3 is index 4. Zero gives
    // an empty text.
    CStringFormatter out;
    const char* separator = "";
    for (int bit = 7; bit >= 0; --bit) {
        if (value & (1u << bit)) {
            out.Printf("%s%s", separator, names[7 - bit]);
            separator = " ";
        }
    }
    return out.GetText();
}

// The set bits of a written value, "+" before those newly set, and "-" before the names of
// bits that were set and are now clear (except the bits in `neverCleared`).
CStr ChangesOf(uint8_t old, uint8_t value, BitNames& names, uint8_t neverCleared = 0) {
    // With the ICR names, old 0x05 and value 0x06 give "SEL +ATN -DBUS": SEL stays, ATN is new and
    // DBUS is gone. A bit in `neverCleared` that is missing from the value is left out, since the
    // write does not clear it in the register.
    CStringFormatter out;
    const char* separator = "";
    for (int bit = 7; bit >= 0; --bit) {
        const uint8_t mask = uint8_t(1u << bit);
        const char* prefix = nullptr;
        if (value & mask)
            prefix = (old & mask) ? "" : "+";
        else if ((old & mask) && !(neverCleared & mask))
            prefix = "-";
        if (prefix != nullptr) {
            out.Printf("%s%s%s", separator, prefix, names[7 - bit]);
            separator = " ";
        }
    }
    return out.GetText();
}

CM68kHandler* CreateScsi() { return new CCdiScsiDevice; }

// The driver's command list: a pointer in its static storage to 12-byte entries.
constexpr uint32_t kCommandListOffset = 0xFA;
constexpr int kMaxListEntries = 16; // guest memory is not trusted to end the list
constexpr int kMaxCommandBytes = 10;
constexpr int kMaxPhaseBytes = 16;

// One entry as read from guest memory at offsets 0, 4 and 8. In `code`, bits 2-0 hold the phase in
// TCR's layout and a set bit 7 marks the end of the list.
struct ListEntry {
    uint32_t count;
    uint32_t code;
    uint32_t address;
};

} // namespace

// The DMA engine looks the controller up by the address of this record, so it must remain a single
// static object.
ClassRecord CCdiScsiDevice::s_classRecord = {CreateScsi, ClassKind::kDevice, "scsi", "CD-i SCSI",
                                             nullptr,    {0xFFFFFFF0}};

CCdiScsiDevice::CCdiScsiDevice() = default;

const RegisterDescription* CCdiScsiDevice::GetRegisterTable() { return kRegisters; }

// ---------------------------------------------------------------------------------------------
// Life cycle

void CCdiScsiDevice::FindDmaChannel() {
    // Runs at finalisation and again at each reset, so it does nothing once the engine is known.
    // Without an engine the link keeps no channel, and the registers still work for transfers by
    // hand.
    CM68kEmulator* emulator = GetEmulator();
    if (m_dma != nullptr || emulator == nullptr)
        return;
    m_dma = static_cast<CCdiScsiDmaDevice*>(
        emulator->FindDeviceByClass(&CCdiScsiDmaDevice::s_classRecord, 0));
    if (m_dma != nullptr)
        m_link.SetChannel(m_dma->GetChannel());
}

bool CCdiScsiDevice::Finalize() {
    FindDmaChannel();
    SetDescription("SCSI Host");
    // The result is kept so that Remove takes back only a port that was really registered. A
    // failed registration does not fail the device.
    m_portRegistered = RegisterPort(this, nullptr);
    return true;
}

bool CCdiScsiDevice::Remove() {
    if (m_portRegistered && GetEmulator() != nullptr)
        GetEmulator()->RemoveDataPort(this);
    m_portRegistered = false;
    // The link is disconnected while it still has its channel; only then is the channel taken
    // away. Clearing m_dma makes a later FindDmaChannel search again instead of keeping a pointer
    // to an engine that may be gone.
    m_link.Disconnect();
    m_link.SetChannel(nullptr);
    m_dma = nullptr;
    return CM68kDevice::Remove();
}

// The DMA engine may stand after the controller in the build file: it is looked for again.
void CCdiScsiDevice::Reset() {
    // A fresh State zeroes every register, the latched interrupt and the controller's own BSY and
    // SEL. The port registration and the engine pointer are not part of it and survive.
    m_state = State{};
    // Its cause, the interrupt bit of BSR, is cleared: a request not yet taken goes with it.
    ClearDeviceInterrupt(kInterruptSlot);
    FindDmaChannel();
}

// ---------------------------------------------------------------------------------------------
// Bus state

CScsiBus* CCdiScsiDevice::GetScsiBus() const { return dynamic_cast<CScsiBus*>(GetBus()); }

// Both lines are asked for and compared with REQ alone, so a byte already acknowledged does not
// count as a new request. Without a bus nothing is pending.
bool CCdiScsiDevice::IsRequestPending() const {
    const CScsiBus* bus = GetScsiBus();
    return bus != nullptr && bus->GetLines(this, ScsiLine::kReq | ScsiLine::kAck) == ScsiLine::kReq;
}

bool CCdiScsiDevice::IsAcknowledgeHeld() const {
    const CScsiBus* bus = GetScsiBus();
    return bus != nullptr && bus->GetLines(this, ScsiLine::kReq | ScsiLine::kAck) == ScsiLine::kAck;
}

// ownCsb carries what the controller itself asserts, the bus lines add the rest. With BSY, REQ,
// C/D and I/O on the bus and no ACK in ICR the result is 0x40 | 0x20 | 0x08 | 0x04 = 0x6C.
uint8_t CCdiScsiDevice::GetCsb() const {
    uint8_t csb = m_state.ownCsb;
    const CScsiBus* bus = GetScsiBus();
    if (bus == nullptr)
        return csb;
    const uint32_t lines = bus->GetLines(this, ScsiLine::kAll);
    if (lines & ScsiLine::kSel)
        csb |= kCsbSel;
    if (lines & ScsiLine::kBsy)
        csb |= kCsbBsy;
    // REQ is hidden while ICR holds ACK, so a program polling CSB does not take the byte being
    // acknowledged for another one.
    if ((lines & ScsiLine::kReq) && !(m_state.icr & kIcrAck))
        csb |= kCsbReq;
    if (lines & ScsiLine::kMsg)
        csb |= 0x10;
    if (lines & ScsiLine::kCmd)
        csb |= 0x08;
    if (lines & ScsiLine::kIn)
        csb |= 0x04;
    return csb;
}

// ownBsr holds the latched conditions; ATN, ACK and the phase match are worked out anew at each
// call. Without a bus the phase match bit stays clear, whatever TCR holds.
uint8_t CCdiScsiDevice::GetBsr() const {
    uint8_t bsr = m_state.ownBsr;
    const CScsiBus* bus = GetScsiBus();
    if (bus == nullptr)
        return bsr;
    const uint32_t lines = bus->GetLines(this, ScsiLine::kAll);
    if (lines & ScsiLine::kAtn)
        bsr |= 0x02;
    if (lines & ScsiLine::kAck)
        bsr |= 0x01;
    // The phase is built in TCR's bit order, MSG 4, C/D 2, I/O 1, so the two compare directly. C/D
    // with I/O gives 3 and matches a TCR of 3, but not one of 2.
    const uint8_t phase =
        uint8_t(((lines & ScsiLine::kMsg) ? 4 : 0) | ((lines & ScsiLine::kCmd) ? 2 : 0) |
                ((lines & ScsiLine::kIn) ? 1 : 0));
    if (phase == (m_state.tcr & 7))
        bsr |= kBsrPhaseMatch;
    return bsr;
}

// `cause` is only traced. Callers set the busy error or end of DMA bit in ownBsr themselves,
// before the call; a phase mismatch has no latch and shows as a clear phase match bit in BSR.
void CCdiScsiDevice::RaiseScsiInterrupt(uint8_t cause) {
    if (IsTraceCategoryOn(kTraceScsi))
        TraceScsi("SCSI INT %s", NamesOf(cause, kBsrNames).GetText());
    // One request stands for all causes until RPI is read: a second cause before that raises no
    // further device interrupt.
    if (m_state.ownBsr & kBsrInterrupt)
        return;
    m_state.ownBsr |= kBsrInterrupt;
    RaiseDeviceInterrupt(kInterruptSlot, 0);
}

void CCdiScsiDevice::AcknowledgeByte(uint8_t* in) {
    CScsiBus* bus = GetScsiBus();
    if (bus == nullptr)
        return;
    const uint32_t phase = bus->GetLines(this, ScsiLine::kPhase);
    // ACK enters ICR before the transfer, so GetCsb already hides REQ should the bus call back
    // during it. The phase decides the direction: with I/O set the byte goes to `in`, otherwise
    // ODR is sent and `in` is not used.
    m_state.icr |= kIcrAck;
    bus->AcknowledgeTransfer(this, phase, (phase & ScsiLine::kIn) ? in : &m_state.odr, 1);
}

// ---------------------------------------------------------------------------------------------
// Register access

uint8_t CCdiScsiDevice::ReadIdr(bool peek) {
    // In DMA mode the read itself fetches the byte and acknowledges it. Outside DMA mode, or with
    // no request pending, the last value of IDR is returned. A peek must not take a byte from the
    // target.
    if (!peek && (m_state.mr2 & kMr2Dma) && IsRequestPending())
        AcknowledgeByte(&m_state.idr);
    if (!peek && IsTraceCategoryOn(kTraceScsi))
        TraceScsi("SCSI IDR => %02X", m_state.idr);
    return m_state.idr;
}

void CCdiScsiDevice::WriteOdr(uint8_t value, bool peek) {
    if (peek)
        return;
    TraceScsi("SCSI ODR %02X", value);
    m_state.odr = value;
    // In DMA mode the write sends the byte at once. Otherwise it waits in ODR, where arbitration
    // and selection also find their ID bits, until WriteIcr or WriteMr2 uses it.
    if ((m_state.mr2 & kMr2Dma) && IsRequestPending())
        AcknowledgeByte(&m_state.idr);
}

// Reads of IDR and RPI can change state, so a peek must pass through without side effects or
// traces. An offset without a register reads as 0.
uint8_t CCdiScsiDevice::ReadByte(uint32_t offset) {
    const bool peek = IsPeek();
    const bool traced = !peek && IsTraceCategoryOn(kTraceScsi);
    switch (Reg(offset)) {
    case Reg::CSD:
        if (traced)
            TraceScsi("SCSI CSD => %02X %s", m_state.csd, NamesOf(m_state.csd, kIdNames).GetText());
        return m_state.csd;
    case Reg::ICR:
        return m_state.icr;
    case Reg::MR2:
        return m_state.mr2;
    case Reg::TCR:
        return m_state.tcr;
    case Reg::CSB: {
        const uint8_t csb = GetCsb();
        if (traced)
            TraceScsi("SCSI CSB => %02X %s", csb, NamesOf(csb, kCsbNames).GetText());
        return csb;
    }
    case Reg::BSR: {
        const uint8_t bsr = GetBsr();
        if (traced)
            TraceScsi("SCSI BSR => %02X %s", bsr, NamesOf(bsr, kBsrNames).GetText());
        return bsr;
    }
    case Reg::IDR:
        return ReadIdr(peek);
    case Reg::RPI:
        if (!peek) {
            TraceScsi("SCSI RPI => %02X", 0xFF);
            // Dropping the interrupt latch lets the next cause raise an interrupt again, and
            // clears the status that the DMA engine shows in its ISR. End of DMA is not touched
            // here: it goes when DMA mode is left or the target drops BSY.
            m_state.ownBsr &= uint8_t(~(kBsrParityError | kBsrInterrupt | kBsrBusyError));
        }
        return 0xFF;
    }
    if (!peek)
        TraceDeviceAccess("UNIMPLEMENTED SCSI RD.B %08X", offset);
    return 0;
}

void CCdiScsiDevice::WriteByte(uint32_t offset, uint8_t value) {
    if (IsPeek())
        return;
    switch (Reg(offset)) {
    case Reg::CSD:
        WriteOdr(value, false);
        return;
    case Reg::ICR:
        WriteIcr(value);
        return;
    case Reg::MR2:
        WriteMr2(value);
        return;
    case Reg::TCR:
        if (IsTraceCategoryOn(kTraceScsi))
            TraceScsi("SCSI TCR %02X %s", value,
                      ChangesOf(m_state.tcr, value, kTcrNames).GetText());
        m_state.tcr = value;
        return;
    case Reg::CSB:
        TraceScsi("SCSI SER %02X", value);
        m_state.ser = value;
        return;
    case Reg::BSR:
    case Reg::IDR:
    case Reg::RPI:
        TraceScsi(Reg(offset) == Reg::BSR   ? "SCSI SDS %02X"
                  : Reg(offset) == Reg::IDR ? "SCSI SDT %02X"
                                            : "SCSI SDI %02X",
                  value);
        // All three start registers act alike and the written value is only traced. The direction
        // follows from the bus phase and the engine's DIR register. The pump runs at once because
        // the target may already be asserting REQ, in which case no new bus event need follow.
        m_link.Connect();
        RunDmaPump();
        return;
    }
    TraceDeviceAccess("UNIMPLEMENTED SCSI WR.B %08X %02X", offset, value);
}

void CCdiScsiDevice::WriteIcr(uint8_t value) {
    const uint8_t old = m_state.icr;
    if (IsTraceCategoryOn(kTraceScsi))
        TraceScsi("SCSI ICR %02X %s", value,
                  ChangesOf(old, value, kIcrNames, kIcrAip | kIcrLa).GetText());
    // Bus actions hang on edges: writing the same value twice does not select or acknowledge a
    // second time.
    const uint8_t rising = uint8_t(value & ~old);
    const uint8_t falling = uint8_t(old & ~value);
    CScsiBus* bus = GetScsiBus();
    if (rising & kIcrBsy)
        m_state.ownCsb |= kCsbBsy;
    if (falling & kIcrBsy)
        m_state.ownCsb &= uint8_t(~kCsbBsy);
    if (rising & kIcrSel)
        m_state.ownCsb |= kCsbSel;
    if (falling & kIcrSel) {
        m_state.ownCsb &= uint8_t(~kCsbSel);
        if (bus != nullptr)
            bus->Release(this, ScsiLine::kSel);
    }
    // Selection starts when DBUS rises with SEL set in the same value, using the ID bits in ODR,
    // which must be written first. ATN counts only if ICR held it before this write: 0x07 over
    // 0x06 selects with ATN, 0x07 over 0x04 without.
    if ((rising & kIcrDbus) && (value & kIcrSel) && bus != nullptr)
        bus->Select(this, ScsiLine::kSel | ScsiLine::kOut | ((old & kIcrAtn) ? ScsiLine::kAtn : 0),
                    m_state.odr);
    // Bytes that the processor takes in by hand land in CSD, the current data, where it reads
    // them.
    if ((rising & kIcrAck) && IsRequestPending())
        AcknowledgeByte(&m_state.csd);
    // While the link is connected the pump releases ACK itself. By hand, ACK is released only
    // after the target has dropped REQ, as the handshake demands.
    if ((falling & kIcrAck) && IsAcknowledgeHeld() && !m_link.IsConnected() && bus != nullptr)
        bus->Release(this, ScsiLine::kAck);
    // AIP and LA report arbitration and belong to WriteMr2, so the written bits are dropped and
    // the old ones kept: 0x0C written over 0x60 leaves 0x6C.
    m_state.icr = uint8_t((value & ~(kIcrAip | kIcrLa)) | (old & (kIcrAip | kIcrLa)));
}

void CCdiScsiDevice::WriteMr2(uint8_t value) {
    const uint8_t old = m_state.mr2;
    if (IsTraceCategoryOn(kTraceScsi))
        TraceScsi("SCSI MR2 %02X %s", value, ChangesOf(old, value, kMr2Names).GetText());
    const uint8_t rising = uint8_t(value & ~old);
    const uint8_t falling = uint8_t(old & ~value);
    // Arbitration is settled within this write, so the driver finds the outcome in ICR on its next
    // read. ODR must already hold the controller's ID bit. Without a bus it always wins.
    if (rising & kMr2Arb) {
        if (IsTraceCategoryOn(kTraceScsi))
            TraceScsi("SCSI ARB %02X %s", m_state.odr, NamesOf(m_state.odr, kIdNames).GetText());
        m_state.icr |= kIcrAip;
        m_state.csd = m_state.odr;
        CScsiBus* bus = GetScsiBus();
        if (bus == nullptr || bus->Acquire(this, ScsiLine::kBsy, m_state.odr)) {
            m_state.ownCsb |= kCsbBsy;
            TraceDriverCommand();
        } else {
            // On a loss, CSD shows the bus's ID value together with the controller's own, so the
            // driver can see whom it competed with. A bus value of 0x01 and an ODR of 0x80 read as
            // 0x81.
            m_state.icr |= kIcrLa;
            m_state.csd = uint8_t(bus->GetId() | m_state.odr);
        }
    }
    if (falling & kMr2Arb) {
        m_state.icr &= uint8_t(~(kIcrAip | kIcrLa));
        m_state.ownCsb &= uint8_t(~kCsbBsy);
    }
    // Entering DMA mode in a phase other than the one in TCR interrupts at once. TCR must
    // therefore be set before this bit.
    if ((rising & kMr2Dma) && !(GetBsr() & kBsrPhaseMatch))
        RaiseScsiInterrupt(kBsrPhaseMatch);
    if (falling & kMr2Dma) {
        // Leaving DMA mode is how the driver ends a transfer: it clears the end of DMA flag and
        // detaches the link, after which ACK is the driver's to release through ICR.
        m_state.ownBsr &= uint8_t(~kBsrEndOfDma);
        m_link.Disconnect();
    }
    m_state.mr2 = value;
    // Checked at each write with the bit set, not just when it rises, so a bus that is already
    // free is reported at once; later losses of BSY are noticed by the pump. GetCsb includes the
    // controller's own BSY, which counts as busy here.
    if (value & kMr2MonitorBusy) {
        if (!(GetCsb() & kCsbBsy)) {
            m_state.ownBsr |= kBsrBusyError;
            RaiseScsiInterrupt(kBsrBusyError);
        }
    } else {
        // Only the error flag goes; an interrupt it raised stays latched until RPI is read.
        m_state.ownBsr &= uint8_t(~kBsrBusyError);
    }
}

// ---------------------------------------------------------------------------------------------
// DMA

void CCdiScsiDevice::BusEvent() { RunDmaPump(); }

void CCdiScsiDevice::RunDmaPump() {
    // Bus events that the pump's own steps cause come back here: the running pump sees their
    // effect when it checks the lines again.
    if (m_pumping)
        return;
    // This check stands before the test for a bus, so it also ends DMA when the port has none.
    // Clearing the DMA bit keeps later IDR and ODR accesses from acknowledging bytes.
    if ((m_state.mr2 & (kMr2Dma | kMr2MonitorBusy)) && !(GetCsb() & kCsbBsy)) {
        // The target dropped the bus.
        m_state.mr2 &= uint8_t(~kMr2Dma);
        m_state.ownBsr = uint8_t((m_state.ownBsr & ~kBsrEndOfDma) | kBsrBusyError);
        m_link.Disconnect();
        RaiseScsiInterrupt(kBsrBusyError);
    }
    CScsiBus* bus = GetScsiBus();
    if (bus == nullptr)
        return;
    m_pumping = true;
    // The loop ends quietly when the target has no request up. The link stays connected, and the
    // bus event of the next REQ resumes the transfer.
    while (IsRequestPending() && m_link.IsConnected()) {
        // Checked before each byte, so none is moved in a phase that the driver did not expect.
        // The target's REQ stays unanswered for the driver to handle.
        if (!(GetBsr() & kBsrPhaseMatch)) {
            m_link.Disconnect();
            RaiseScsiInterrupt(kBsrPhaseMatch);
            break;
        }
        // The engine also returns false for the step that moved the last byte, so the break leaves
        // that byte's ACK held. With the link disconnected, the driver releases it by clearing ACK
        // in ICR.
        if (!m_link.Step()) {
            m_link.Disconnect();
            m_state.ownBsr |= kBsrEndOfDma;
            if (m_state.mr2 & kMr2Eop)
                RaiseScsiInterrupt(kBsrEndOfDma);
            break;
        }
        if (IsAcknowledgeHeld() && m_link.IsConnected()) {
            // REQ has gone, so dropping ACK completes the handshake. ICR is cleared first: if the
            // target answers the release with a new REQ, CSB shows it straight away.
            m_state.icr &= uint8_t(~kIcrAck);
            bus->Release(this, ScsiLine::kAck);
        }
    }
    m_pumping = false;
}

// ---------------------------------------------------------------------------------------------
// Trace of the driver's command

void CCdiScsiDevice::TraceDriverCommand() {
    // Called when arbitration is won, when the driver has its command list ready but no byte has
    // moved. Guest memory is read with the peek flag so that tracing does not disturb the machine.
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr || !IsTraceOn())
        return;
    emulator->MarkRegisterUsed(kRegA0 + 2);
    constexpr uint32_t kPeek = AccessFlags::kPeek;
    try {
        const uint32_t storage = emulator->m_regs[kRegA0 + 2];
        // The list is reached through a pointer: with A2 at 0x1000, its address is read from
        // 0x10FA.
        uint32_t at = emulator->ReadLong(storage + kCommandListOffset, kPeek);
        ListEntry entries[kMaxListEntries];
        int count = 0;
        for (; count < kMaxListEntries; ++count, at += 12) {
            ListEntry& entry = entries[count];
            entry.count = emulator->ReadLong(at, kPeek);
            entry.code = emulator->ReadLong(at + 4, kPeek);
            entry.address = emulator->ReadLong(at + 8, kPeek);
            // The low byte is tested as a signed number, so 0x80 to 0xFF end the list and 0x02
            // does not. The end entry is not counted.
            if (int8_t(entry.code & 0xFF) < 0)
                break;
        }
        if (count == 0)
            return;
        // The first entry is the command and the second is taken as its data phase. With no second
        // entry, or one of count 0, the line says "EXEC"; otherwise bit 0 of the code, the I/O
        // bit, tells "READ" from "WRITE".
        const ListEntry data = count > 1 ? entries[1] : ListEntry{0, 0, 0};
        const char* kind = data.count == 0 ? "EXEC" : (data.code & 1) ? "READ" : "WRITE";
        CStringFormatter text;
        text.Printf("$%X [%X]", data.address, data.count);
        const ListEntry& command = entries[0];
        // The count comes from guest memory and can be any 32-bit value, so the dump stops after
        // ten bytes and " ..." marks the rest.
        for (uint32_t i = 0; i < command.count && i < uint32_t(kMaxCommandBytes); ++i)
            text.Printf(" %02X", emulator->ReadDataByte(command.address + i, kPeek));
        if (command.count > uint32_t(kMaxCommandBytes))
            text.Printf(" ...");
        Trace("SCSI %s %s", kind, text.GetText().GetText());
        if (!IsTraceCategoryOn(kTraceScsi))
            return;
        for (int n = 0; n < count; ++n) {
            const ListEntry& entry = entries[n];
            CStringFormatter phase;
            // The code shares the layout of TCR's low bits and so borrows its names: 3 prints as
            // "CDN ION".
            phase.Printf("%X $%X [%X] %s", entry.code & 7, entry.address, entry.count,
                         NamesOf(uint8_t(entry.code & 7), kTcrNames).GetText());
            // Contents are shown only for phases that send to the target. In the others the buffer
            // is still to be filled, and its present bytes would mislead.
            if (!(entry.code & 1)) {
                for (uint32_t i = 0; i < entry.count && i < uint32_t(kMaxPhaseBytes); ++i)
                    phase.Printf(" %02X", emulator->ReadDataByte(entry.address + i, kPeek));
                if (entry.count > uint32_t(kMaxPhaseBytes))
                    phase.Printf(" ...");
            }
            TraceScsi("SCSI PHASE %s", phase.GetText().GetText());
        }
    } catch (const CM68kException&) {
        // The list reaches unmapped memory: nothing more to show.
    }
}
