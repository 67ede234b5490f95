/*
 * Runs two channels that copy memory over the emulated bus, one unit at a time. A register write
 * that turns on a channel's start bit runs the first step of a burst at once, and Poll carries on
 * with whatever is left. Both paths, and the requests that arrive through a DMA link, end in
 * DmaTransferUnit, which checks the settings, moves one unit and advances the registers. Every
 * stop goes through SetStatus, which clears the start bit, so that bit tells whether a channel is
 * still running.
 */
#include "machine/chips/K32cDmaDevice.h"

#include "machine/build/ClassRecord.h"
#include "machine/bus/RegisterTable.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"

#include <algorithm>

namespace {

// Offsets within a channel's 32 bytes; channel 2 is at + $20.
enum class Reg : uint32_t {
    MCR = 0x00,
    INTR = 0x04,
    CCR = 0x08,
    CCRB = 0x09, // low byte of CCR
    FCR = 0x0A,
    CSR = 0x0B,
    SAR = 0x0C,
    DAR = 0x10,
    BTC = 0x14,
};

// Equals 1 << 5, the offset bit by which ChannelOf picks the channel.
constexpr uint32_t kChannel2 = 0x20;

constexpr uint32_t R(Reg reg) { return static_cast<uint32_t>(reg); }

// Channel 1's rows, then channel 2's at + $20.
const RegisterDescription* RegisterRows() {
    // Built once, on the first call; the table inside is static too, so the returned rows stay
    // valid for later callers.
    static const RegisterDescription* const rows = [] {
        using namespace RegisterAccess;
        static CRegisterTable table;
        table.AddPerUnit(
            {
                {R(Reg::MCR),  kWordRw,     "MCR%d",  "Module Configuration Register %d" },
                {R(Reg::INTR), kWordRw,     "INTR%d", "Interrupt Register %d"            },
                {R(Reg::CCR),  kByteWordRw, "CCR%d",  "Channel Control Register %d"      },
                {R(Reg::CCRB), kByteRw,     "CCR%dB", "Channel Control Register %d"      },
                {R(Reg::FCR),  kByteRw,     "FCR%d",  "Function Code Register %d"        },
                {R(Reg::CSR),  kByteRw,     "CSR%d",  "Channel Status Register %d"       },
                {R(Reg::SAR),  kLongRw,     "SAR%d",  "Source Address Register %d"       },
                {R(Reg::DAR),  kLongRw,     "DAR%d",  "Destination Address Register %d"  },
                {R(Reg::BTC),  kLongRw,     "BTC%d",  "Byte Transfer Counter Register %d"},
        },
            2, kChannel2, 1);
        return table.GetRows();
    }();
    return rows;
}

constexpr uint16_t kCcrStart = 0x0001;
// Bits 5, 4 and 1. Masking with it strips sizes, increments and the start bit, so DmaStartChannel
// can switch on the mode alone.
constexpr uint16_t kCcrRequestMode = 0x0032; // request generation and single address
constexpr uint16_t kCcrSourceIncrement = 0x0800;
constexpr uint16_t kCcrDestinationIncrement = 0x0400;
constexpr uint8_t kStatusCauses = 0x7C; // bits 6 to 2: any of them makes bit 7

// Drops the channel bit: offset $2C becomes $0C, the source address, while ChannelOf picks channel
// 2 from the same offset.
Reg RegOf(uint32_t offset) { return Reg(offset & 0x1F); }

// Unit size of a size field (CCR bits 9-8 or 7-6): 01 byte, 10 word, 00 long; 0 for 11.
uint32_t UnitSize(uint32_t field) {
    // Callers pass CCR merely shifted, and the mask removes the higher bits. CCR $0281 gives 2 for
    // >> 8 and $0A for >> 6, which masks to 2 as well: words on both sides.
    static const uint32_t kSizes[4] = {4, 1, 2, 0};
    return kSizes[field & 3];
}

CM68kHandler* CreateDma() { return new CK32cDmaDevice; }

} // namespace

ClassRecord CK32cDmaDevice::s_classRecord = {
    CreateDma, ClassKind::kDevice, "dma", "68341 DMA Controller Module", nullptr, {0xFFFFFFC0}};

CK32cDmaDevice::CK32cDmaDevice() = default;

const RegisterDescription* CK32cDmaDevice::GetRegisterTable() { return RegisterRows(); }

void CK32cDmaDevice::Reset() {
    AttachDmaChannels(m_channels, this);
    for (K32cDmaChannel& channel : m_channels) {
        channel.mcr = 0x0080;
        channel.intr = 0x000F;
        channel.csr = 0x00;
        // A burst cut short by the reset ends as a finished one would: not started.
        if (channel.bursting)
            channel.ccr &= static_cast<uint16_t>(~kCcrStart);
        channel.bursting = false;
    }
}

void CK32cDmaDevice::Poll() {
    // Collected over both channels, so one channel finishing does not slow down the other's burst.
    bool going = false;
    for (K32cDmaChannel& channel : m_channels) {
        if (channel.bursting) {
            // False here means that the channel has stopped, for whatever reason; its status has
            // been left in CSR by then unless the start bit was cleared from outside.
            channel.bursting = RunBurstStep(channel);
            going = going || channel.bursting;
        }
    }
    // Re-arming sets the next due clock from now, so the loop of polls ends after one step and
    // the processor runs between the steps.
    SetPollPeriod(going ? kStepPeriod : kIdlePeriod);
}

// False is also the answer for the last unit of a block, which has been moved by then. It means
// that the channel has stopped, or is not one of this device's, and not that nothing was
// transferred.
bool CK32cDmaDevice::TransferUnit(M68kDmaChannel* channel) {
    K32cDmaChannel* own = FindDmaChannel(m_channels, channel);
    return own != nullptr && DmaTransferUnit(*own);
}

// ---------------------------------------------------------------------------------------------
// Register access

uint8_t CK32cDmaDevice::ReadByte(uint32_t offset) {
    const K32cDmaChannel& channel = ChannelOf(offset);
    switch (RegOf(offset)) {
    case Reg::CCR:
        return static_cast<uint8_t>(channel.ccr >> 8);
    case Reg::CCRB:
        return static_cast<uint8_t>(channel.ccr);
    case Reg::FCR:
        return channel.fcr;
    case Reg::CSR:
        return channel.csr;
    // Unserved reads answer all ones without a fault, whereas unserved writes raise a bus error.
    default:
        TraceUnimplemented("UNIMPLEMENTED DMA RD.B %02X", offset);
        return 0xFF;
    }
}

uint16_t CK32cDmaDevice::ReadWord(uint32_t offset) {
    const K32cDmaChannel& channel = ChannelOf(offset);
    switch (RegOf(offset)) {
    case Reg::MCR:
        return channel.mcr;
    case Reg::INTR:
        return channel.intr;
    case Reg::CCR:
        return channel.ccr;
    case Reg::FCR:
        // A word at $0A spans two byte registers: FCR $55 and CSR $C0 read as $55C0.
        return static_cast<uint16_t>((channel.fcr << 8) | channel.csr);
    default:
        TraceUnimplemented("UNIMPLEMENTED DMA RD.W %02X", offset);
        return 0xFFFF;
    }
}

// Addresses and the byte count are served only as longs; a word read of them ends in ReadWord's
// default and gives $FFFF.
uint32_t CK32cDmaDevice::ReadLong(uint32_t offset) {
    const K32cDmaChannel& channel = ChannelOf(offset);
    switch (RegOf(offset)) {
    case Reg::SAR:
        return channel.sar;
    case Reg::DAR:
        return channel.dar;
    case Reg::BTC:
        return channel.btc;
    default:
        TraceUnimplemented("UNIMPLEMENTED DMA RD.L %02X", offset);
        return 0xFFFFFFFF;
    }
}

void CK32cDmaDevice::WriteByte(uint32_t offset, uint8_t value) {
    K32cDmaChannel& channel = ChannelOf(offset);
    // Kept so that CheckStart can see the start bit change. Writing 1 over a 1 does not start the
    // channel again.
    const uint16_t ccrBefore = channel.ccr;
    switch (RegOf(offset)) {
    case Reg::CCR:
        channel.ccr = static_cast<uint16_t>((channel.ccr & 0x00FF) | (value << 8));
        break;
    case Reg::CCRB:
        channel.ccr = static_cast<uint16_t>((channel.ccr & 0xFF00) | value);
        break;
    case Reg::FCR:
        channel.fcr = value;
        break;
    case Reg::CSR:
        // A write to CSR acknowledges bits and stores nothing, unlike FCR beside it.
        ClearStatus(channel, value);
        break;
    default:
        TraceUnimplemented("UNIMPLEMENTED DMA WR.B %02X", offset);
        RaiseBusError();
    }
    CheckStart(channel, ccrBefore);
}

void CK32cDmaDevice::WriteWord(uint32_t offset, uint16_t value) {
    K32cDmaChannel& channel = ChannelOf(offset);
    const uint16_t ccrBefore = channel.ccr;
    switch (RegOf(offset)) {
    case Reg::MCR:
        channel.mcr = value;
        break;
    case Reg::INTR:
        channel.intr = value;
        break;
    case Reg::CCR:
        channel.ccr = value;
        break;
    case Reg::FCR:
        // The two halves behave differently: the high byte replaces FCR, the low byte clears the
        // CSR bits it has set.
        channel.fcr = static_cast<uint8_t>(value >> 8);
        ClearStatus(channel, static_cast<uint8_t>(value));
        break;
    default:
        TraceUnimplemented("UNIMPLEMENTED DMA WR.W %02X", offset);
        RaiseBusError();
    }
    CheckStart(channel, ccrBefore);
}

// No start check is needed here, because a long write never changes CCR.
void CK32cDmaDevice::WriteLong(uint32_t offset, uint32_t value) {
    K32cDmaChannel& channel = ChannelOf(offset);
    switch (RegOf(offset)) {
    case Reg::SAR:
        channel.sar = value;
        break;
    case Reg::DAR:
        channel.dar = value;
        break;
    case Reg::BTC:
        channel.btc = value;
        break;
    default:
        TraceUnimplemented("UNIMPLEMENTED DMA WR.L %02X", offset);
        RaiseBusError();
    }
}

// ---------------------------------------------------------------------------------------------
// Transfers

// Bit 7 is recomputed from the causes; a status stops the channel.
void CK32cDmaDevice::SetStatus(K32cDmaChannel& channel, uint8_t bits) {
    // Causes add up until software clears them. Done ($40) on an empty CSR gives $C0, with bit 7
    // following the cause.
    channel.csr |= bits;
    channel.csr =
        static_cast<uint8_t>((channel.csr & kStatusCauses) != 0 ? channel.csr | kStatusPending
                                                                : channel.csr & ~kStatusPending);
    channel.ccr &= static_cast<uint16_t>(~kCcrStart);
}

// Writing CSR clears the bits written as 1; bit 7 follows the causes left.
void CK32cDmaDevice::ClearStatus(K32cDmaChannel& channel, uint8_t bits) {
    // With CSR at $C0, writing $40 removes the only cause and leaves $00. Writing $80 alone
    // changes nothing, since the cause $40 sets bit 7 again.
    channel.csr &= static_cast<uint8_t>(~bits);
    channel.csr =
        static_cast<uint8_t>((channel.csr & kStatusCauses) != 0 ? channel.csr | kStatusPending
                                                                : channel.csr & ~kStatusPending);
}

// A start is bit 0 of CCR going from 0 to 1. Unless a burst goes on in the polls, the channel
// is stopped again afterwards.
void CK32cDmaDevice::CheckStart(K32cDmaChannel& channel, uint16_t ccrBefore) {
    if ((ccrBefore & kCcrStart) != 0 || (channel.ccr & kCcrStart) == 0)
        return;
    DmaStartChannel(channel);
    // No status bits are added here; the call only clears the start bit, so that the next write of
    // 1 counts as a new start.
    if (!channel.bursting)
        SetStatus(channel, 0);
}

void CK32cDmaDevice::DmaStartChannel(K32cDmaChannel& channel) {
    const int n = channel.number + 1;
    const char* kind = (channel.ccr & 0x0002) ? "SINGLE" : "DUAL";
    switch (channel.ccr & kCcrRequestMode) {
    case 0x20:
    case 0x22:
        // Single-address mode moves the block exactly as dual-address mode does.
        TraceEvent("DMA%d BURST %s $%08X => $%08X [$%08X]", n, kind, channel.sar, channel.dar,
                   channel.btc);
        // The first step runs inside the register write. A block of exactly kUnitsPerStep units
        // finishes here: $20000 bytes in words are done at once, while $20002 leave one word for
        // the polls.
        channel.bursting = RunBurstStep(channel);
        if (channel.bursting)
            ArmBurstPoll();
        break;
    case 0x00:
    case 0x02:
        TraceUnimplemented("DMA%d RATE %s $%08X => $%08X [$%08X] NOT IMPLEMENTED", n, kind,
                           channel.sar, channel.dar, channel.btc);
        // A mode that is not served stops with the configuration status instead of staying
        // started, so software waiting on CSR sees $08 and the pending bit.
        SetStatus(channel, kStatusConfiguration);
        break;
    case 0x30:
    case 0x32:
        TraceUnimplemented("DMA%d CYCLE %s $%08X => $%08X [$%08X] NOT IMPLEMENTED", n, kind,
                           channel.sar, channel.dar, channel.btc);
        SetStatus(channel, kStatusConfiguration);
        break;
    default: // the invalid request coding 01
        SetStatus(channel, kStatusConfiguration);
        break;
    }
}

bool CK32cDmaDevice::RunBurstStep(K32cDmaChannel& channel) {
    for (uint32_t i = 0; i < kUnitsPerStep; ++i) {
        if (!DmaTransferUnit(channel))
            return false;
    }
    // Reached only when the full number of units moved and the count is not used up. The start bit
    // is read again because a unit's own write may have landed on CCR.
    return (channel.ccr & kCcrStart) != 0;
}

// Replaces the long idle period, with which the rest of the burst would wait up to 15000000
// clocks. Poll restores it when no burst is left.
void CK32cDmaDevice::ArmBurstPoll() { SetPollPeriod(kStepPeriod); }

bool CK32cDmaDevice::DmaTransferUnit(K32cDmaChannel& channel) {
    // A channel that is not started is left alone, without any status.
    if ((channel.ccr & kCcrStart) == 0)
        return false;
    const uint32_t s = UnitSize(channel.ccr >> 8);
    const uint32_t d = UnitSize(channel.ccr >> 6);
    // Words and longs need even addresses only: a long at $1002 passes, one at $1001 does not. A
    // size of 0 is the invalid coding and must be caught here, before it can become a divisor
    // below.
    if (s == 0 || d == 0 || (s > 1 && (channel.sar & 1)) || (d > 1 && (channel.dar & 1))) {
        SetStatus(channel, kStatusConfiguration);
        return false;
    }
    const uint32_t unit = std::max(s, d);
    // The count is in bytes and must be a whole number of units. A count of 6 with long units
    // leaves 2 over, so the channel stops before moving anything. As these checks run for each
    // unit, registers rewritten during a burst are checked too.
    if (channel.btc == 0 || channel.btc % unit != 0) {
        SetStatus(channel, kStatusConfiguration);
        return false;
    }
    // Differing sizes, such as bytes to words, are refused; from here on the unit is the size on
    // both sides.
    if (s != d) {
        TraceUnimplemented("PACKING/UNPACKING DMA NOT IMPLEMENTED");
        SetStatus(channel, kStatusConfiguration);
        return false;
    }
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr) {
        SetStatus(channel, kStatusSourceFault);
        return false;
    }
    uint32_t data = 0;
    try {
        data = unit == 1   ? emulator->ReadDataByte(channel.sar)
               : unit == 2 ? emulator->ReadWord(channel.sar)
                           : emulator->ReadLong(channel.sar);
    } catch (const CM68kException&) {
        // A failed read leaves SAR, DAR and BTC at the unit that failed.
        SetStatus(channel, kStatusSourceFault);
        return false;
    }
    if (channel.ccr & kCcrSourceIncrement)
        channel.sar += unit;
    try {
        if (unit == 1)
            emulator->WriteDataByte(channel.dar, data);
        else if (unit == 2)
            emulator->WriteWord(channel.dar, data);
        else
            emulator->WriteLong(channel.dar, data);
    } catch (const CM68kException&) {
        // By now an incrementing SAR has moved past this unit, while DAR and BTC still stand at
        // it.
        SetStatus(channel, kStatusDestinationFault);
        return false;
    }
    if (channel.ccr & kCcrDestinationIncrement)
        channel.dar += unit;
    // Decided before the subtraction. With words and a count of 4, the first unit leaves 2 and
    // returns true; the second leaves 0, sets done and returns false.
    const bool last = channel.btc == unit;
    channel.btc -= unit;
    if (last) {
        SetStatus(channel, kStatusDone);
        return false;
    }
    return true;
}
