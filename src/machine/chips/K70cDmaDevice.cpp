/*
 * Emulates a two-channel DMA controller that moves bytes or words between memory and a device.
 * Register writes fill a DmaChannel, and a CCR write with bit 7 set calls Start, which runs a
 * burst to its end inside that write or leaves the channel active for a device to step through
 * TransferUnit. Each step has MoveUnit copy one unit, counts MTC down and ends the transfer
 * through Complete or Fail. A bus fault during a step becomes a channel error, whereas a register
 * access of the wrong size raises a bus error. End and error bits in CSR must be cleared before
 * the next start.
 */
#include "machine/chips/K70cDmaDevice.h"

#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/bus/RegisterTable.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

// Offsets within a channel's 64 bytes; channel 2 adds 0x40.
enum class Reg : uint32_t {
    CSR = 0x00,
    CER = 0x01,
    DCR = 0x04,
    OCR = 0x05,
    SCR = 0x06,
    CCR = 0x07,
    MTCH = 0x0A,
    MTCL = 0x0B,
    MACH = 0x0C,
    MACMH = 0x0D,
    MACML = 0x0E,
    MACL = 0x0F,
    DACH = 0x14,
    DACMH = 0x15,
    DACML = 0x16,
    DACL = 0x17,
    CPR = 0x2D,
};

// The access sizes of the rows; every row is read and written.
constexpr uint32_t kB = RegisterAccess::kByteRw;
constexpr uint32_t kBW = RegisterAccess::kByteWordRw;
constexpr uint32_t kBWL = RegisterAccess::kByteWordLongRw;
constexpr uint32_t kWL = RegisterAccess::kWordLongRw;
constexpr uint32_t kChannel2 = 0x40;

constexpr uint32_t R1(Reg reg) { return uint32_t(reg); }
// R2(Reg::MTCH) is 0x0A + 0x40 = 0x4A.
constexpr uint32_t R2(Reg reg) { return uint32_t(reg) + kChannel2; }

// The access methods below do not consult this table; they refuse sizes through IsWordBusError and
// IsLongBusError. The row with null names ends it.
const RegisterDescription kRegisters[] = {
    {R1(Reg::CSR),   kB,   "CSR1",   "Channel Status Register 1"                     },
    {R1(Reg::CER),   kB,   "CER1",   "Channel Error Register 1"                      },
    {R1(Reg::DCR),   kB,   "DCR1",   "Device Control Register 1"                     },
    {R1(Reg::OCR),   kB,   "OCR1",   "Operation Control Register 1"                  },
    {R1(Reg::SCR),   kB,   "SCR1",   "Sequence Control Register 1"                   },
    {R1(Reg::CCR),   kB,   "CCR1",   "Channel Control Register 1"                    },
    {R1(Reg::MTCH),  kBW,  "MTCH1",  "Memory Transfer Counter High 1"                },
    {R1(Reg::MTCL),  kB,   "MTCL1",  "Memory Transfer Counter Low 1"                 },
    {R1(Reg::MACH),  kBWL, "MACH1",  "Memory Address Counter High Register 1"        },
    {R1(Reg::MACMH), kB,   "MACMH1", "Memory Address Counter Middlle High Register 1"},
    {R1(Reg::MACML), kBW,  "MACML1", "Memory Address Counter Middle Low Register 1"  },
    {R1(Reg::MACL),  kB,   "MACL1",  "Memory Address Counter Low Register 1"         },
    {R1(Reg::CPR),   kB,   "CPR1",   "Channel Priority Register 1"                   },
    {R2(Reg::CSR),   kBW,  "CSR2",   "Channel Status Register 2"                     },
    {R2(Reg::CER),   kB,   "CER2",   "Channel Error Register 2"                      },
    {R2(Reg::DCR),   kBWL, "DCR2",   "Device Control Register 2"                     },
    {R2(Reg::OCR),   kB,   "OCR2",   "Operation Control Register 2"                  },
    {R2(Reg::SCR),   kBW,  "SCR2",   "Sequence Control Register 2"                   },
    {R2(Reg::CCR),   kB,   "CCR2",   "Channel Control Register 2"                    },
    {R2(Reg::MTCH),  kBW,  "MTCH2",  "Memory Transfer Counter High 2"                },
    {R2(Reg::MTCL),  kB,   "MTCL2",  "Memory Transfer Counter Low 2"                 },
    {R2(Reg::MACH),  kBWL, "MACH2",  "Memory Address Counter High Register 2"        },
    {R2(Reg::MACMH), kB,   "MACMH2", "Memory Address Counter Middlle High Register 2"},
    {R2(Reg::MACML), kBW,  "MACML2", "Memory Address Counter Middle Low Register 2"  },
    {R2(Reg::MACL),  kB,   "MACL2",  "Memory Address Counter Low Register 2"         },
    {R2(Reg::DACH),  kBWL, "DACH2",  "Device Address Counter High Register 2"        },
    {R2(Reg::DACMH), kB,   "DACMH2", "Device Address Counter Middlle High Register 2"},
    {R2(Reg::DACML), kWL,  "DACML2", "Device Address Counter Middle Low Register 2"  },
    {R2(Reg::DACL),  kB,   "DACL2",  "Device Address Counter Low Register 2"         },
    {R2(Reg::CPR),   kB,   "CPR2",   "Channel Priority Register 2"                   },
    {0,              0,    nullptr,  nullptr                                         },
};

CM68kHandler* CreateDma() { return new CK70cDmaDevice; }

// Offsets of the byte registers that word accesses fault on.
bool IsWordBusError(Reg reg) {
    switch (reg) {
    case Reg::CSR:
    case Reg::CER:
    case Reg::DCR:
    case Reg::OCR:
    case Reg::SCR:
    case Reg::CCR:
    case Reg::MTCL:
    case Reg::MACMH:
    case Reg::MACL:
    case Reg::DACMH:
    case Reg::DACL:
    case Reg::CPR:
        return true;
    // Besides the registers that can start a word, offsets without a register arrive here, so word
    // accesses to them do not fault: reads give 0xFFFF and writes are dropped.
    default:
        return false;
    }
}

// Of the named registers this leaves MACH and DACH, the starts of the two 32-bit counters. MTCH
// holds 16 bits, and MACML and DACML are the low halves of their counters.
bool IsLongBusError(Reg reg) {
    return IsWordBusError(reg) || reg == Reg::MTCH || reg == Reg::MACML || reg == Reg::DACML;
}

// The bus error of the links and of unserved transfer modes.
[[noreturn]] void ThrowBusError() {
    // This is the type that DmaTransferStep catches, so a missing link or an unserved mode ends as
    // a channel error and does not reach the processor as an exception.
    throw CM68kException{M68kVector::kBusError, 0, 0xFFFFFFFF, 0xFFFFFFFF};
}

// Byte n (0 most significant) of a 32-bit counter.
uint8_t CounterByte(uint32_t counter, uint32_t n) { return uint8_t(counter >> (24 - 8 * n)); }

// Replaces one byte and keeps the other three: with n = 1 the shift is 16, so writing 0xAB to
// 0x11223344 gives 0x11AB3344. n must be 0 to 3, since a larger value would wrap the unsigned
// shift.
void SetCounterByte(uint32_t& counter, uint32_t n, uint8_t value) {
    const uint32_t shift = 24 - 8 * n;
    counter = (counter & ~(0xFFu << shift)) | uint32_t(value) << shift;
}

} // namespace

// The mask leaves 256 bytes, which GetChannel divides into four blocks of 64.
ClassRecord CK70cDmaDevice::s_classRecord = {
    CreateDma, ClassKind::kDevice, "dma", "68070 Direct Memory Access", nullptr, {0xFFFFFF00}};

// Attaches the channels to this device from the start, before any register access.
CK70cDmaDevice::CK70cDmaDevice() { Reset(); }

const RegisterDescription* CK70cDmaDevice::GetRegisterTable() { return kRegisters; }

void CK70cDmaDevice::Reset() {
    for (DmaChannel& channel : m_channels)
        channel = DmaChannel{};
    // Must follow the loop, which overwrites whole channel records and with them whatever an
    // earlier attachment had set.
    AttachDmaChannels(m_channels, this);
}

// Bits 7 and 6 select the block: 0x4A belongs to the second channel, and its low six bits then
// give MTCH. Blocks 0x80 and 0xC0 have no channel; for them the callers return all ones on reads
// and drop writes.
DmaChannel* CK70cDmaDevice::GetChannel(uint32_t offset) {
    switch (offset & 0xC0) {
    case 0x00:
        return &m_channels[0];
    case kChannel2:
        return &m_channels[1];
    default:
        return nullptr;
    }
}

// Register access

uint8_t CK70cDmaDevice::ReadByte(uint32_t offset) {
    const DmaChannel* channel = GetChannel(offset);
    if (channel == nullptr)
        return 0xFF;
    const Reg reg = Reg(offset & 0x3F);
    switch (reg) {
    case Reg::CSR:
        return channel->csr;
    case Reg::CER:
        return channel->cer;
    case Reg::DCR:
        return channel->dcr;
    case Reg::OCR:
        return channel->ocr;
    case Reg::SCR:
        return channel->scr;
    case Reg::CCR:
        return channel->ccr;
    case Reg::MTCH:
        return uint8_t(channel->mtc >> 8);
    case Reg::MTCL:
        return uint8_t(channel->mtc);
    case Reg::MACH:
    case Reg::MACMH:
    case Reg::MACML:
    case Reg::MACL:
        // The distance from MACH is the byte number: MACML gives 0x0E - 0x0C = 2, so a MAC of
        // 0x00123456 reads as 0x34.
        return CounterByte(channel->mac, uint32_t(reg) - uint32_t(Reg::MACH));
    case Reg::DACH:
    case Reg::DACMH:
    case Reg::DACML:
    case Reg::DACL:
        return CounterByte(channel->dac, uint32_t(reg) - uint32_t(Reg::DACH));
    case Reg::CPR:
        return 0; // the priority is not modelled
    }
    // Offsets without a register read as all ones.
    return 0xFF;
}

uint16_t CK70cDmaDevice::ReadWord(uint32_t offset) {
    const DmaChannel* channel = GetChannel(offset);
    if (channel == nullptr)
        return 0xFFFF;
    const Reg reg = Reg(offset & 0x3F);
    // Offsets outside the two channels have already returned, so they do not fault even where the
    // low six bits match a byte register.
    if (IsWordBusError(reg))
        RaiseBusError();
    switch (reg) {
    case Reg::MTCH:
        return channel->mtc;
    case Reg::MACH:
        return uint16_t(channel->mac >> 16);
    case Reg::MACML:
        return uint16_t(channel->mac);
    case Reg::DACH:
        return uint16_t(channel->dac >> 16);
    case Reg::DACML:
        return uint16_t(channel->dac);
    default:
        return 0xFFFF;
    }
}

uint32_t CK70cDmaDevice::ReadLong(uint32_t offset) {
    const DmaChannel* channel = GetChannel(offset);
    if (channel == nullptr)
        return 0xFFFFFFFF;
    const Reg reg = Reg(offset & 0x3F);
    // A long access is served at MACH and DACH; the other named registers fault here, and unnamed
    // offsets read as all ones.
    if (IsLongBusError(reg))
        RaiseBusError();
    switch (reg) {
    case Reg::MACH:
        return channel->mac;
    case Reg::DACH:
        return channel->dac;
    default:
        return 0xFFFFFFFF;
    }
}

// Depends on both DCR and OCR, so it runs after a write to either and programs may set them in any
// order. With DCR at 0x30, writing 0x10 to OCR turns DCR into 0x38, and writing 0x00 to OCR brings
// it back to 0x30. When DCR does not select a linked device, bit 3 stays as the program wrote it.
void CK70cDmaDevice::ApplyDeviceSize(DmaChannel& channel) {
    // A device on the link is a word device when the operation moves words.
    if ((channel.dcr & 0x30) != 0x30)
        return;
    if ((channel.ocr & 0x30) != 0)
        channel.dcr |= 0x08;
    else
        channel.dcr &= uint8_t(~0x08);
}

void CK70cDmaDevice::WriteByte(uint32_t offset, uint8_t value) {
    DmaChannel* channel = GetChannel(offset);
    if (channel == nullptr)
        return;
    const Reg reg = Reg(offset & 0x3F);
    switch (reg) {
    case Reg::CSR:
        channel->csr &= uint8_t(~(value & 0xB0)); // write one to clear
        // Writes to CER itself are ignored; acknowledging the error in CSR is what empties it.
        if ((value & kCsrError) != 0)
            channel->cer = 0;
        return;
    case Reg::DCR:
        // Bits 7, 5, 4 and 3 can be written; the others keep their value.
        channel->dcr = uint8_t((channel->dcr & ~0xB8) | (value & 0xB8));
        ApplyDeviceSize(*channel);
        return;
    case Reg::OCR:
        channel->ocr = uint8_t((channel->ocr & ~0xB0) | (value & 0xB0));
        ApplyDeviceSize(*channel);
        return;
    case Reg::SCR:
        // Bits 3-2 control how MAC steps and bits 1-0 how DAC steps, as MoveUnit reads them.
        channel->scr = uint8_t((channel->scr & 0xF0) | (value & 0x0F));
        return;
    case Reg::CCR:
        // The interrupt enable (bit 3) and level (bits 2-0) must be stored before the start,
        // because a burst can finish inside Start and Complete reads them there. Bits 7 and 4 are
        // commands and are not stored. Writing 0x8D stores 0x0D and starts the channel, whose
        // completion then interrupts at level 5.
        channel->ccr = uint8_t((channel->ccr & 0xF0) | (value & 0x0F));
        if ((value & 0x80) != 0)
            Start(*channel);
        // The abort is tested after the start, so with both bits set it affects a transfer that
        // Start has left active, not a burst that has already ended.
        if ((value & 0x10) != 0 && (channel->csr & kCsrActive) != 0)
            Fail(*channel, kErrorAbort);
        return;
    case Reg::MTCH:
        channel->mtc = uint16_t((channel->mtc & 0x00FF) | value << 8);
        return;
    case Reg::MTCL:
        channel->mtc = uint16_t((channel->mtc & 0xFF00) | value);
        return;
    case Reg::MACH:
    case Reg::MACMH:
    case Reg::MACML:
    case Reg::MACL:
        SetCounterByte(channel->mac, uint32_t(reg) - uint32_t(Reg::MACH), value);
        return;
    case Reg::DACH:
    case Reg::DACMH:
    case Reg::DACML:
    case Reg::DACL:
        SetCounterByte(channel->dac, uint32_t(reg) - uint32_t(Reg::DACH), value);
        return;
    case Reg::CER:
    case Reg::CPR:
        return;
    }
}

void CK70cDmaDevice::WriteWord(uint32_t offset, uint16_t value) {
    DmaChannel* channel = GetChannel(offset);
    if (channel == nullptr)
        return;
    const Reg reg = Reg(offset & 0x3F);
    if (IsWordBusError(reg))
        RaiseBusError();
    // Each half of a counter is replaced separately, so a program can load MAC by two word writes
    // in either order.
    switch (reg) {
    case Reg::MTCH:
        channel->mtc = value;
        return;
    case Reg::MACH:
        channel->mac = (channel->mac & 0x0000FFFF) | uint32_t(value) << 16;
        return;
    case Reg::MACML:
        channel->mac = (channel->mac & 0xFFFF0000) | value;
        return;
    case Reg::DACH:
        channel->dac = (channel->dac & 0x0000FFFF) | uint32_t(value) << 16;
        return;
    case Reg::DACML:
        channel->dac = (channel->dac & 0xFFFF0000) | value;
        return;
    default:
        return;
    }
}

void CK70cDmaDevice::WriteLong(uint32_t offset, uint32_t value) {
    DmaChannel* channel = GetChannel(offset);
    if (channel == nullptr)
        return;
    const Reg reg = Reg(offset & 0x3F);
    if (IsLongBusError(reg))
        RaiseBusError();
    if (reg == Reg::MACH)
        channel->mac = value;
    else if (reg == Reg::DACH)
        channel->dac = value;
}

// Transfers

void CK70cDmaDevice::Start(DmaChannel& channel) {
    // A refused start sets the low four bits of CER to 1 and the error bit in CSR, but it does not
    // go through Complete and so raises no interrupt.
    if ((channel.csr & (kCsrComplete | kCsrDeviceEnd | kCsrError)) != 0) {
        // The end of an earlier transfer has not been cleared.
        channel.cer = uint8_t((channel.cer & 0xF1) | 0x01);
        channel.csr |= kCsrError;
        return;
    }
    // Must be set before RunBurst, since DmaTransferStep does nothing on an inactive channel.
    channel.csr |= kCsrActive;
    const char* direction = (channel.ocr & 0x80) != 0 ? "=>" : "<=";
    const int number = channel.number + 1;
    // Bit 3, the device size, is masked out, so byte and word devices take the same case and
    // MoveUnit tells them apart.
    switch (channel.dcr & 0xB0) {
    case 0x00:
        Trace("DMA%d BURST $%08X %s $%08X [$%04X]", number, channel.dac, direction, channel.mac,
              channel.mtc);
        RunBurst(channel);
        break;
    case 0x30:
        Trace("DMA%d BURST DEV %s $%08X [$%04X]", number, direction, channel.mac, channel.mtc);
        // Without a link the channel stays active until a device connects and steps it.
        if (channel.link != nullptr)
            RunBurst(channel);
        break;
    case 0x80:
        Trace("DMA%d CYCLE $%08X %s $%08X [$%04X] NOT IMPLEMENTED", number, channel.dac, direction,
              channel.mac, channel.mtc);
        break;
    case 0xB0:
        Trace("DMA%d CYCLE DEV %s $%08X [$%04X] NOT IMPLEMENTED", number, direction, channel.mac,
              channel.mtc);
        break;
    default:
        break;
    }
}

// With MTC at 3, three steps return true; the third completes the channel and clears its active
// bit, so the fourth call returns false and ends the loop.
void CK70cDmaDevice::RunBurst(DmaChannel& channel) {
    // Every step moves a unit and counts MTC down, or ends the transfer: at most 65,536 steps.
    while (DmaTransferStep(&channel)) {
    }
}

void CK70cDmaDevice::Complete(DmaChannel& channel) {
    channel.csr = uint8_t((channel.csr & ~kCsrActive) | kCsrComplete);
    // Level 0 means no interrupt even when bit 3 enables it. Level 3 gives vector 24 + 3 = 27, the
    // 68000 autovector of that level.
    const int level = channel.ccr & 7;
    if ((channel.ccr & 0x08) != 0 && level != 0)
        SetInterrupt(5, level, 24 + level); // an autovector; both channels share the slot
}

// An error ends the transfer like a normal completion, with the same interrupt. The error bit and
// the code are in place before Complete raises it, so the handler finds both.
void CK70cDmaDevice::Fail(DmaChannel& channel, uint8_t code) {
    channel.csr |= kCsrError;
    channel.cer = uint8_t((channel.cer & 0xF0) | (code & 0x0F));
    Complete(channel);
}

// The caller's pointer is looked up among this device's channels; if it is not one of them,
// nothing moves and the result is false.
bool CK70cDmaDevice::TransferUnit(M68kDmaChannel* channel) {
    DmaChannel* own = FindDmaChannel(m_channels, channel);
    return own != nullptr && DmaTransferStep(own);
}

// False means that there was nothing to do: no channel or emulator, an inactive channel or a zero
// count. True means that a step was taken, even if it ended the transfer or failed, so callers
// must read CSR to learn the outcome.
bool CK70cDmaDevice::DmaTransferStep(DmaChannel* channel) {
    CM68kEmulator* emulator = GetEmulator();
    if (channel == nullptr || emulator == nullptr || (channel->csr & kCsrActive) == 0 ||
        channel->mtc == 0)
        return false;
    DmaChannel& ch = *channel;
    const bool deviceMode = IsDeviceMode(ch);
    // Declared outside the try block so that the value MoveUnit left at the moment of a fault
    // survives into the handler. It starts false, which charges a missing link to the device side.
    bool atMemory = false;
    try {
        if (deviceMode) {
            if (ch.link == nullptr)
                ThrowBusError();
            // A device that is already at its end finishes the transfer before anything moves, and
            // MTC keeps the count of units not transferred.
            if (ch.link->AtEnd()) {
                ch.csr |= kCsrDeviceEnd;
                Complete(ch);
                return true;
            }
        }
        MoveUnit(ch, atMemory);
        ch.mtc = uint16_t(ch.mtc - 1);
        // An exhausted count takes precedence, so the device-end bit is not set when both ends
        // coincide. Otherwise the second look at the device ends the transfer right after its last
        // unit, without waiting for another step.
        if (ch.mtc == 0) {
            Complete(ch);
        } else if (deviceMode && ch.link->AtEnd()) {
            ch.csr |= kCsrDeviceEnd;
            Complete(ch);
        }
    } catch (const CM68kException&) {
        Fail(ch, atMemory ? kErrorMemory : kErrorDevice);
    }
    return true;
}

// Moves one unit by OCR and advances the counters; atMemory tells a fault at MAC from the others.
void CK70cDmaDevice::MoveUnit(DmaChannel& ch, bool& atMemory) {
    // The emulator is dereferenced unchecked: the one caller, DmaTransferStep, has already tested
    // it.
    CM68kEmulator& bus = *GetEmulator();
    // 0x00 and 0x08 are byte and word devices addressed through DAC; 0x30 and 0x38 are byte and
    // word devices on the link.
    const uint8_t deviceSize = ch.dcr & 0x38;
    uint32_t unit = 0;
    // Bit 7 gives the direction and bits 5-4 the size, of which 0 (byte) and 1 (word) are served.
    switch (ch.ocr & 0xB0) {
    case 0x00: { // byte from MAC
        atMemory = true;
        const uint32_t byte = bus.ReadDataByte(ch.mac);
        // Lowered as soon as the read is done, so that a fault while writing to the device side is
        // reported as a device error.
        atMemory = false;
        if (deviceSize == 0x00)
            bus.WriteDataByte(ch.dac, byte);
        else if (deviceSize == 0x30)
            ch.link->WriteByte(uint8_t(byte));
        else
            ThrowBusError();
        unit = 1;
        break;
    }
    case 0x10: { // word from MAC
        atMemory = true;
        const uint32_t word = bus.ReadWord(ch.mac);
        atMemory = false;
        if (deviceSize == 0x08) {
            bus.WriteWord(ch.dac, word);
        } else if (deviceSize == 0x30) {
            // The high byte goes first, in the 68000's byte order: 0x1234 is sent as 0x12, then
            // 0x34.
            ch.link->WriteByte(uint8_t(word >> 8));
            ch.link->WriteByte(uint8_t(word));
        } else if (deviceSize == 0x38) {
            ch.link->WriteWord(uint16_t(word));
        } else {
            ThrowBusError();
        }
        unit = 2;
        break;
    }
    case 0x80: { // byte to MAC
        uint32_t byte = 0;
        if (deviceSize == 0x00)
            byte = bus.ReadDataByte(ch.dac);
        else if (deviceSize == 0x30)
            byte = ch.link->ReadByte();
        else
            ThrowBusError();
        // Raised after the device side has been read, so that a fault from here on is charged to
        // the address in MAC.
        atMemory = true;
        bus.WriteDataByte(ch.mac, byte);
        unit = 1;
        break;
    }
    case 0x90: { // word to MAC
        uint32_t word = 0;
        if (deviceSize == 0x08) {
            word = bus.ReadWord(ch.dac);
        } else if (deviceSize == 0x30) {
            // The high byte is read in a statement of its own, because C++ does not fix the order
            // in which the operands of | are evaluated.
            const uint32_t high = ch.link->ReadByte();
            word = high << 8 | ch.link->ReadByte();
        } else if (deviceSize == 0x38) {
            word = ch.link->ReadWord();
        } else {
            ThrowBusError();
        }
        atMemory = true;
        bus.WriteWord(ch.mac, word);
        unit = 2;
        break;
    }
    default:
        ThrowBusError();
    }
    atMemory = false;
    // A field value of 1 advances the counter and the other values hold it: with SCR at 0x05, a
    // word at MAC 0x1000 moves both counters on by 2, MAC to 0x1002. A fault leaves the method
    // before this point, so MAC, DAC and MTC still describe the unit that failed.
    if ((ch.scr & 0x0C) == 0x04)
        ch.mac += unit;
    if ((ch.scr & 0x03) == 0x01)
        ch.dac += unit;
}
