/*
 * Emulates a CD interface that the CPU drives through byte registers: a command goes to the vector
 * register, and 24-bit words pass through three data bytes, of which the low one completes the
 * transfer. Counters and pointers in m_state decide whether a word belongs to the device's memory
 * or to a small reply or receive array. Sectors from the drive fill pairs of memory buffers in
 * turn, and audio buffers are played back in turn. Both set bits in one status word, which drives
 * the interrupt until command 0x93 reads and clears it.
 */
#include "cdi/cd/CdiDspDevice.h"

#include "cdi/cd/CdiDisc.h"
#include "cdi/cd/CdiDiscController.h"
#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/bus/M68kMemory.h"
#include "machine/cpu/M68kEmulator.h"

#include <cstring>

namespace {

// The registers sit at odd offsets. Any other offset, 0x09 included, ends in a bus error, and so
// does a write to ISR, which can only be read.
enum class Reg : uint32_t {
    ICR = 0x01,
    CVR = 0x03,
    ISR = 0x05,
    IVR = 0x07,
    HSB = 0x0B,
    MSB = 0x0D,
    LSB = 0x0F,
};

constexpr uint32_t At(Reg reg) { return static_cast<uint32_t>(reg); }

// The table is handed out as a bare pointer without a length, so the row of zeros and nulls must
// stay last.
const RegisterDescription kRegisters[] = {
    {At(Reg::ICR), 0x19, "ICR",   "Interrupt Control Register"},
    {At(Reg::CVR), 0x19, "CVR",   "Command Vector Register"   },
    {At(Reg::ISR), 0x19, "ISR",   "Interrupt Status Register" },
    {At(Reg::IVR), 0x19, "IVR",   "Interrupt Vector Register" },
    {At(Reg::HSB), 0x19, "HSB",   "High Byte Data Register"   },
    {At(Reg::MSB), 0x19, "MSB",   "Middle Byte Data Register" },
    {At(Reg::LSB), 0x19, "LSB",   "Low Byte Data Register"    },
    {0,            0,    nullptr, nullptr                     },
};

constexpr uint32_t kMemoryBytes = 32768;
// A 2352-byte sector without its first 12 bytes: (2352 - 12) / 2 = 1170 words.
constexpr uint16_t kBufferWords = 1170;
// The status bits that raise the interrupt. The data, subcode, 0x0100 and 0x8000 bits set below
// are among them; 0x0400 and 0x0800, set when an audio buffer has played, are not and wait for
// another event or a status read.
constexpr uint16_t kInterruptStatus = 0xB355;
constexpr uint32_t kNoValue = 0xFFFFFF;

// The data words a command takes after the command vector.
int DspCommandLength(uint8_t command) { return command == 0x9D || command == 0xF0 ? 4 : 0; }

// The commands that take the data word written before them as their value.
bool TakesValue(uint8_t command) {
    // These run at once on the value already in dataIn, whereas 0x9D and 0xF0 wait until four more
    // words have arrived.
    switch (command) {
    case 0x8E:
    case 0x94:
    case 0x95:
    case 0x97:
    case 0x98:
    case 0x9A:
    case 0x9B:
        return true;
    default:
        return false;
    }
}

CM68kHandler* CreateDsp() { return new CCdiDspDevice; }

} // namespace

ClassRecord CCdiDspDevice::s_classRecord = {CreateDsp, ClassKind::kDevice, "dsp", "CD-i DSP",
                                            nullptr,   {0xFFFFFC00}};

uint16_t* CDspDmaData::WordPointer() { return m_device->DmaWordPointer(); }

CCdiDspDevice::CCdiDspDevice() = default;

CCdiDspDevice::~CCdiDspDevice() {
    // Done here and not left to the base destructor, because virtual calls made during the removal
    // still reach this class now.
    if (CM68kEmulator* emulator = GetEmulator())
        emulator->RemoveDevice(this);
    m_dma.Disconnect();
}

const RegisterDescription* CCdiDspDevice::GetRegisterTable() { return kRegisters; }

// ---------------------------------------------------------------------------------------------
// Life cycle

bool CCdiDspDevice::Finalize() {
    // The memory is made once and kept when Finalize runs again. It is not installed on the bus
    // here: commands, sectors and DMA reach it through PeekWord, PokeWord and DmaWordPointer.
    if (!m_memory) {
        m_memory.reset(AllocateMemoryDevice(kMemoryBytes));
        if (!m_memory) {
            ErrorMessage("Cannot create %s memory", "dspram");
            return false;
        }
        m_memory->SetName("dspram");
        m_memory->SetRights(AccessFlags::kRead | AccessFlags::kWrite);
        TraceSystemBuilding("  Installed %s memory in dsp", "dspram");
    }
    return CreateDrive();
}

bool CCdiDspDevice::Remove() {
    m_dma.Disconnect();
    return CCdiDriveDevice::Remove();
}

void CCdiDspDevice::Reset() {
    CM68kEmulator* emulator = GetEmulator();
    CCdiDisc* drive = GetDrive();
    if (emulator != nullptr && drive != nullptr) {
        // AttachDisc leaves the old list before it joins, so repeating this at every reset does
        // not list the slave twice.
        if (CCdiDiscController* slave = FindDiscController(*emulator, "slave"))
            slave->AttachDisc(drive);
    }
    m_dma.Disconnect();
    m_dma.SetChannel(FindDmaChannel());
    if (drive != nullptr) {
        drive->Reset();
        SetDriveSelection(true);
    }
    // The negative delay only enables. None of the three is a query bit, so nothing becomes
    // pending or is reported from here.
    RequestDiscStatus(DiscStatusBits::kSectorTime | DiscStatusBits::kSectorDelivery |
                          DiscStatusBits::kAudioDone,
                      -1);
    m_state = State{};
    ClearDeviceInterrupt(kInterruptSlot);
    SetPollPeriod(kSectorClocks);
}

void CCdiDspDevice::SetDriveSelection(bool on) {
    if (CCdiDisc* drive = GetDrive()) {
        drive->SetFileSelect(on);
        drive->SetAudioSelect(on);
    }
}

// ---------------------------------------------------------------------------------------------
// Register access

uint8_t CCdiDspDevice::ReadByte(uint32_t offset) {
    const State& s = m_state;
    switch (Reg(offset)) {
    case Reg::ICR:
        return s.icr;
    case Reg::CVR:
        return s.cvr;
    case Reg::ISR:
        return s.isr;
    case Reg::IVR:
        return s.ivr;
    case Reg::HSB:
        // Reading the high or middle byte changes nothing; reading the low byte moves on to the
        // next word, so it has to be read last.
        return static_cast<uint8_t>(s.replyValue >> 16);
    case Reg::MSB:
        return static_cast<uint8_t>(s.replyValue >> 8);
    case Reg::LSB:
        return ReadLowByte();
    default:
        DspBusError("RD.B", offset);
    }
}

void CCdiDspDevice::WriteByte(uint32_t offset, uint8_t value) {
    State& s = m_state;
    switch (Reg(offset)) {
    case Reg::ICR:
        s.icr = value;
        Trace("DSP ICR %02X", value);
        return;
    case Reg::CVR:
        WriteCommandVector(value);
        return;
    case Reg::IVR:
        s.ivr = value;
        Trace("DSP IVR %02X", value);
        return;
    case Reg::HSB:
        // Each byte replaces its own part of dataIn and the others keep their old values: 0x12,
        // 0x34 and 0x56 written to HSB, MSB and LSB give 0x123456. Only the LSB write passes the
        // word on.
        s.dataIn = (s.dataIn & 0x00FFFF) | uint32_t{value} << 16;
        return;
    case Reg::MSB:
        s.dataIn = (s.dataIn & 0xFF00FF) | uint32_t{value} << 8;
        return;
    case Reg::LSB:
        WriteLowByte(value);
        return;
    default:
        DspBusError("WR.B", offset);
    }
}

uint16_t CCdiDspDevice::ReadWord(uint32_t offset) { DspBusError("RD.W", offset); }
uint32_t CCdiDspDevice::ReadLong(uint32_t offset) { DspBusError("RD.L", offset); }
void CCdiDspDevice::WriteWord(uint32_t offset, uint16_t) { DspBusError("WR.W", offset); }
void CCdiDspDevice::WriteLong(uint32_t offset, uint32_t) { DspBusError("WR.L", offset); }

void CCdiDspDevice::DspBusError(const char* access, uint32_t offset) {
    if (!IsPeek())
        TraceDeviceAccess("DSP BUS ERROR %s %08X", access, offset);
    // This must not return to the caller: the read functions that end in DspBusError have no value
    // to give.
    RaiseBusError();
}

// Returns the current word's low byte and loads the next word. replyCount holds the words still to
// come after the current one. After a two-word reply it is 1: the first read lowers it to 0 and
// loads replyWords[0], the second finds 0 and clears ISR bit 0.
uint8_t CCdiDspDevice::ReadLowByte() {
    State& s = m_state;
    const uint32_t value = s.replyValue;
    // A peek must not consume the word, so it leaves before any state changes.
    if (IsPeek())
        return static_cast<uint8_t>(value);
    TraceAccess("DSP => %06X", value);
    if (s.replyCount > 0) {
        s.isr |= 0x01;
        --s.replyCount;
    } else {
        s.isr &= static_cast<uint8_t>(~0x01);
        s.readPointer = kNoPointer;
    }
    if (s.readPointer != kNoPointer) {
        // The word is fetched one read ahead, so HSB and MSB already show it when the CPU comes
        // for it.
        s.replyValue = PeekWord(s.readPointer);
        ++s.readPointer;
        if (s.readPointer >= kMemoryWords)
            s.readPointer = kNoPointer;
    } else {
        s.replyValue = s.replyWords[s.replyCount & 3];
    }
    return static_cast<uint8_t>(value);
}

void CCdiDspDevice::WriteLowByte(uint8_t value) {
    State& s = m_state;
    s.dataIn = (s.dataIn & 0xFFFF00) | value;
    TraceAccess("DSP <= %06X", s.dataIn);
    // The count drops before the word is stored, so four words land in received[3], [2], [1] and
    // [0]. After a memory block the pointer lives on until the next low-byte write, which finds
    // the count at 0, drops the pointer and is taken as a plain value.
    if (s.receiveCount > 0)
        --s.receiveCount;
    else
        s.writePointer = kNoPointer;
    if (s.writePointer != kNoPointer) {
        PokeWord(s.writePointer, static_cast<uint16_t>(s.dataIn));
        ++s.writePointer;
        if (s.writePointer >= kMemoryWords)
            s.writePointer = kNoPointer;
    } else {
        s.received[s.receiveCount & 3] = s.dataIn;
    }
    // Bit 7 is still set only for a command that waits for its words. A memory block ends with the
    // bit clear and so starts nothing.
    if (s.receiveCount == 0 && (s.cvr & 0x80) != 0) {
        const uint8_t command = s.cvr;
        s.cvr &= 0x7F;
        ExecuteDspCommand(command);
    }
}

void CCdiDspDevice::WriteCommandVector(uint8_t value) {
    State& s = m_state;
    // Bit 7 was cleared when the earlier command ran; it is put back so that the warning shows the
    // number as written.
    const int previous = (s.cvr & 0x7F) | 0x80;
    // Only replies from replyWords are checked, so a memory block may be left half read without a
    // warning. 0x1C is command 0x9C without bit 7, whose second word may also stay unread.
    if (s.readPointer == kNoPointer && s.replyCount > 0 && (s.cvr & 0x7F) != 0x1C)
        WarningMessage("DSP CMD %02X ABORTS %02X READ %d", value, previous, s.replyCount);
    if (s.writePointer == kNoPointer && s.receiveCount > 0)
        WarningMessage("DSP CMD %02X ABORTS %02X WRITE %d", value, previous, s.receiveCount);
    s.cvr = value;
    s.receiveCount = static_cast<uint16_t>(DspCommandLength(value));
    if (s.receiveCount == 0 && (value & 0x80) != 0) {
        // Cleared before the call, because the command may set the register itself: 0x9B with
        // value 76 stores 0xF0 there, and clearing afterwards would lose it.
        s.cvr &= 0x7F;
        ExecuteDspCommand(value);
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

void CCdiDspDevice::ExecuteDspCommand(uint8_t command) {
    State& s = m_state;
    CCdiDisc* drive = GetDrive();
    if (IsTraceOn()) {
        CStringFormatter suffix;
        if (TakesValue(command))
            suffix.Printf("[%06X]", s.dataIn);
        const int words = DspCommandLength(command);
        for (int i = words - 1; i >= 0; --i)
            suffix.Printf(" %06X", s.received[i]);
        Trace("DSP CMD %02X%s", command, suffix.GetText().GetText());
    }
    const uint32_t v = TakesValue(command) ? s.dataIn : kNoValue;
    // The words of a multi-word command, in arrival order.
    const uint32_t w1 = s.received[3], w2 = s.received[2], w3 = s.received[1], w4 = s.received[0];
    // Every command discards the reply of the one before, so ISR bit 0 stays off unless this
    // command produces its own.
    s.isr &= static_cast<uint8_t>(~0x01);
    s.replyCount = 0;
    s.readPointer = kNoPointer;
    s.replyValue = kNoValue;
    switch (command) {
    case 0x88:
        Trace("DSP BUF4");
        s.bufferMask |= 0x10; // audio buffer 3670 ready
        break;
    case 0x89:
        Trace("DSP BUF6");
        s.bufferMask |= 0x40; // audio buffer 4840 ready
        break;
    case 0x8E:
        Trace("DSP MODE %d", v);
        s.mode = static_cast<uint16_t>(v);
        // The drive is not touched directly except for its selection. With keepRunning off, the
        // next sector-time report stops the transfer; selectNext delays turning the selection on
        // until one sector has been received.
        switch (v) {
        case 0:
            s.selectNext = false;
            s.keepRunning = false;
            break;
        case 1:
            s.selectNext = true;
            s.keepRunning = true;
            break;
        case 2:
        case 5:
            s.keepRunning = true;
            s.selectNext = false;
            SetDriveSelection(false);
            break;
        default:
            WarningMessage("UNKNOWN DSP MODE %d", v);
            break;
        }
        break;
    case 0x92:
        Trace("DSP ASTAT %06X", s.audioStatus);
        DspReply(1, s.audioStatus, kNoValue);
        UpdateDspInterrupt();
        break;
    case 0x93: {
        // Bits 8-11 go out as the second word and the rest as the first: 0x8401 is read as 0x8001
        // and 0x0400. Reading clears the whole status, which also drops the interrupt.
        const uint16_t events = s.status & 0xF0FF;
        const uint16_t audio = s.status & 0x0F00;
        Trace("DSP STAT %04X %04X", events, audio);
        DspReply(2, events, audio);
        s.status = 0;
        UpdateDspInterrupt();
        break;
    }
    case 0x94:
        Trace("DSP AUDIO1 %04X", v);
        if (v == 0x400 || v == 0x800 || v == 0x1000) {
            s.status = 0x0100;
            UpdateDspInterrupt();
        }
        break;
    case 0x95:
        Trace("DSP AUDIO2 %04X", v);
        if (v == 0x100) {
            s.status |= 0x0100;
            UpdateDspInterrupt();
        } else if (v == 0x1701) {
            if (drive != nullptr && !drive->IsAudioFed())
                drive->AudioStart();
            // With no last buffer, the next audio-done report sets no played bit and begins with
            // the 0x10 buffer, even when audio was already being fed.
            s.lastAudio = 0;
        }
        break;
    case 0x96:
        Trace("DSP STSEC");
        break;
    case 0x97:
    case 0x98:
        Trace(command == 0x97 ? "DSP DMARD @%04X" : "DSP DMAWR @%04X", v);
        // DmaWordPointer starts at this address and advances it, so it is set before the channel
        // is connected.
        s.dmaAddress = static_cast<uint16_t>(v);
        m_dma.Connect();
        break;
    case 0x99:
        Trace("DSP DMASTOP");
        m_dma.Disconnect();
        break;
    case 0x9A:
        Trace("DSP RDMEM @%04X", v);
        // Three addresses are answered from the live state and not from memory: 8 gives the audio
        // position, 64 the time of the next sector and 70 that of the last one received.
        if (v == 8)
            DspReply(1, s.audioAddress, kNoValue);
        else if (v == 64)
            DspReplyTime(s.nextSector);
        else if (v == 70)
            DspReplyTime(s.sector);
        else
            DspReadMemory(DspBufferLength(v), v);
        break;
    case 0x9B:
        Trace("DSP WRMEM @%04X", v);
        if (v == 76)
            DspReceive(4, 0xF0); // the next four words make the command 0xF0
        else
            DspWriteMemory(DspBufferLength(v), v);
        break;
    case 0x9C:
        Trace("DSP USTAT %06X %06X", 0, 0);
        DspReply(2, 0, 0);
        break;
    case 0x9D:
        Trace("DSP SELECT FILE %02X CHAN %08X ACHAN %04X", w1 >> 8 & 0xFF,
              (w2 & 0xFFFF) << 16 | (w3 & 0xFFFF), w4 & 0xFFFF);
        if (drive != nullptr) {
            // The file is the high byte of the first word; the channel mask takes its upper half
            // from the second. Words 0x0100, 0x0000, 0x0003 and 0x0001 select file 1, channels 0
            // and 1, and audio channel 0.
            drive->SetFile(static_cast<uint8_t>(w1 >> 8));
            drive->SetChannelMask((w2 & 0xFFFF) << 16 | (w3 & 0xFFFF));
            drive->SetAudioChannelMask(static_cast<uint16_t>(w4));
        }
        break;
    case 0x9F:
        Trace("DSP VOLSET %06X", s.dataIn);
        break;
    case 0xF0:
        Trace("DSP WRATTEN %06X %06X %06X %06X", w1, w2, w3, w4);
        break;
    default:
        WarningMessage("UNKNOWN DSP CMD %02X[%06X]", command, v);
        break;
    }
}

void CCdiDspDevice::DspReply(int count, uint32_t first, uint32_t second) {
    State& s = m_state;
    if (s.replyCount > 0 || s.readPointer != kNoPointer)
        WarningMessage("DSP OVERWRITE");
    if (count <= 0)
        Trace("DSP ==>");
    else if (count == 1)
        Trace("DSP ==> %06X", first);
    else
        Trace("DSP ==> %06X %06X", first, second);
    s.readPointer = kNoPointer;
    s.replyValue = first & 0xFFFFFF;
    s.replyWords[0] = second & 0xFFFFFF;
    // The first word is already in replyValue, so only the second counts as still to come.
    s.replyCount = static_cast<uint16_t>(count > 1 ? 1 : 0);
    if (count > 0)
        s.isr |= 0x01;
}

// Replies with the time in BCD, seconds and minutes in the first word and frames in the second.
// Sector 4663 is 01:02:13, which gives 0x020100 and 0x001300.
void CCdiDspDevice::DspReplyTime(int32_t sector) {
    const uint32_t msf = SectorToBcdMsf(sector);
    const uint32_t m = msf >> 16, sec = msf >> 8 & 0xFF, f = msf & 0xFF;
    Trace("DSP ==> %02X:%02X:%02X", m, sec, f);
    DspReply(2, sec << 16 | m << 8, f << 8);
}

void CCdiDspDevice::DspReadMemory(int count, uint32_t address) {
    State& s = m_state;
    if (s.replyCount > 0 || s.readPointer != kNoPointer)
        WarningMessage("DSP OVERWRITE");
    Trace("DSP ==> @%02X [%d]", address, count);
    if (count < 1)
        return; // an unknown buffer: no reply
    s.readPointer = address < kMemoryWords ? static_cast<uint16_t>(address) : kNoPointer;
    if (s.readPointer != kNoPointer) {
        s.replyValue = PeekWord(s.readPointer);
        ++s.readPointer;
        if (s.readPointer >= kMemoryWords)
            s.readPointer = kNoPointer;
    }
    // The first word is already loaded, so a whole buffer of 1170 words leaves 1169 to come.
    s.replyCount = static_cast<uint16_t>(count - 1);
    s.isr |= 0x01;
}

void CCdiDspDevice::DspWriteMemory(int count, uint32_t address) {
    State& s = m_state;
    if (s.receiveCount > 0 || s.writePointer != kNoPointer)
        WarningMessage("DSP OVERWRITE");
    Trace("DSP <== @%02X [%d]", address, count);
    // The full count, unlike in DspReadMemory, because WriteLowByte lowers it before it stores a
    // word.
    s.receiveCount = static_cast<uint16_t>(count);
    s.writePointer = address < kMemoryWords ? static_cast<uint16_t>(address) : kNoPointer;
}

void CCdiDspDevice::DspReceive(int count, uint8_t cvr) {
    State& s = m_state;
    if (s.receiveCount > 0 || s.writePointer != kNoPointer)
        WarningMessage("DSP OVERWRITE");
    Trace("DSP <== [%d]", count);
    s.receiveCount = static_cast<uint16_t>(count);
    s.writePointer = kNoPointer;
    // With bit 7 set in this value, WriteLowByte runs it as a command once the last word is in.
    s.cvr = cvr;
}

// Gives the words from the address to the end of its buffer. Each of the four buffers has 1170
// words, so 3670 gives 1170 and 3673 gives 1167. Addresses 7180 to 7228 lie between two buffers
// and give 0, as does anything outside them.
int CCdiDspDevice::DspBufferLength(uint32_t address) {
    if (address >= 3670 && address < 4840)
        return static_cast<int>(4840 - address);
    if (address >= 4840 && address < 6010)
        return static_cast<int>(6010 - address);
    if (address >= 6010 && address <= 7179)
        return static_cast<int>(7180 - address);
    if (address >= 7229 && address <= 8398)
        return static_cast<int>(8399 - address);
    WarningMessage("DCP UNKNOWN BUFFER @%04X", address);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Sectors and audio

uint16_t CCdiDspDevice::PeekWord(uint32_t address) const {
    // Outside the memory every word reads as 0xFFFF; taken as an audio coding, its low byte 0xFF
    // stops the playback.
    return m_memory && address < kMemoryWords ? m_memory->GetBuffer()[address] : 0xFFFF;
}

void CCdiDspDevice::PokeWord(uint32_t address, uint16_t value) {
    if (m_memory && address < kMemoryWords)
        m_memory->GetBuffer()[address] = value;
}

void CCdiDspDevice::ReceiveSector(const uint8_t* sector, const uint8_t* subcode) {
    State& s = m_state;
    CCdiDisc* drive = GetDrive();
    s.sector = drive != nullptr ? drive->GetAddress() : 0;
    s.nextSector = s.sector + 1;
    if ((s.mode == 1 || s.mode == 5) && sector != nullptr) {
        // The sector from its header on, one big-endian word per two bytes.
        const uint16_t target = (s.bufferMask & 0x0001) != 0 ? kDataBuffer1 : kDataBuffer4;
        for (uint16_t i = 0; i < kBufferWords; ++i)
            PokeWord(target + i,
                     static_cast<uint16_t>(sector[12 + 2 * i] << 8 | sector[13 + 2 * i]));
        // The bit of the buffer just filled is reported before the mask flips to the other one:
        // from 0x0001 the status gains 0x0001 and the mask becomes 0x0004. Exactly one of the two
        // bits has to be set for the buffers to alternate.
        s.status |= s.bufferMask & 5;
        s.bufferMask ^= 5;
    } else if (s.mode == 2 && subcode != nullptr) {
        const uint16_t target =
            (s.bufferMask & 0x1000) != 0 ? kSubcodeBuffer1000 : kSubcodeBuffer2000;
        // Ten subcode bytes from offset 12 on, each in the low half of its own word; an eleventh
        // word is set to 0.
        for (uint16_t i = 0; i < 10; ++i)
            PokeWord(target + i, subcode[12 + i]);
        PokeWord(target + 10, 0);
        s.status |= s.bufferMask & 0x3000;
        s.bufferMask ^= 0x3000;
    }
    UpdateDspInterrupt();
    if (s.selectNext) {
        Trace("DSP SELECTNEXT");
        // Cleared so that the selection is turned on once per mode 1 command, after the first
        // sector has been stored.
        s.selectNext = false;
        SetDriveSelection(true);
    }
}

void CCdiDspDevice::DspReceiveStatus(uint32_t bits) {
    State& s = m_state;
    if ((bits & DiscStatusBits::kSectorTime) == 0 || s.keepRunning)
        return;
    if (CCdiDisc* drive = GetDrive())
        drive->StopTransfer();
    // The stop is announced like a filled data buffer: the current buffer's bit is set, which
    // raises the interrupt, and the mask moves on although no sector was stored.
    s.status |= s.bufferMask & 5;
    s.bufferMask ^= 5;
    UpdateDspInterrupt();
}

// Reports the buffer that has played out and starts the other one. It runs once more for the first
// buffer, when lastAudio is still 0 and there is nothing to report.
void CCdiDspDevice::DspAudioDone() {
    State& s = m_state;
    CCdiDisc* drive = GetDrive();
    uint16_t next = 0x10;
    if (s.lastAudio != 0) {
        s.status |= s.lastAudio == 0x10 ? 0x0400 : 0x0800;
        UpdateDspInterrupt();
        // The exclusive or swaps the two buffer bits: 0x10 becomes 0x40 and 0x40 becomes 0x10.
        next = s.lastAudio ^ 0x50;
    }
    // Only the buffer whose turn it is counts. If 0x40 is due and just 0x10 is ready, playback
    // stops with status 0x8000.
    const uint16_t ready = s.bufferMask & next;
    const uint16_t buffer = (ready & 0x10) != 0   ? kAudioBuffer10
                            : (ready & 0x40) != 0 ? kAudioBuffer40
                                                  : kNoPointer;
    Trace("DSP AUDIO @%04X", buffer);
    if (buffer == kNoPointer) {
        s.status |= 0x8000;
        UpdateDspInterrupt();
        if (drive != nullptr)
            drive->AudioStop();
        return;
    }
    // The coding is the low byte of the buffer's fourth word (the subheader's coding byte).
    const uint8_t coding = static_cast<uint8_t>(PeekWord(buffer + 3));
    // A coding of 0xFF ends the audio from within the data: it stops the feed without setting
    // 0x8000.
    if (coding == 0xFF) {
        if (drive != nullptr)
            drive->AudioStop();
        return;
    }
    if (!m_audioSector) {
        m_audioSector = std::make_unique<uint8_t[]>(2352);
        // The loop below writes from byte 12 on, so the first 12 bytes keep this filling.
        std::memset(m_audioSector.get(), 0xFF, 2352);
    }
    for (uint16_t i = 0; i < kBufferWords; ++i) {
        const uint16_t word = PeekWord(buffer + i);
        m_audioSector[12 + 2 * i] = static_cast<uint8_t>(word >> 8);
        m_audioSector[13 + 2 * i] = static_cast<uint8_t>(word);
    }
    // The audio starts after 12 sync, 4 header and 8 subheader bytes and is 18 sound groups of 128
    // bytes, 2304 in all.
    if (drive != nullptr)
        drive->AudioPlay(coding, m_audioSector.get() + 24, 2304);
    s.lastAudio = next;
    // The buffer is used up: the CPU must send 0x88 or 0x89 again before it can be played another
    // time.
    s.bufferMask &= static_cast<uint16_t>(~next);
    s.audioAddress = static_cast<uint16_t>(buffer + 0x400);
}

void CCdiDspDevice::UpdateDspInterrupt() {
    const uint16_t status = m_state.status;
    // The interrupt follows the status word, so whoever changes the status calls this afterwards,
    // once the data it announces is in memory.
    if ((status & kInterruptStatus) != 0) {
        Trace("DSP INT %04X", status);
        AssertDeviceInterrupt(kInterruptSlot, 0x38 + m_level);
    } else {
        ClearDeviceInterrupt(kInterruptSlot);
    }
}

// Hands out one word per call and moves on. At the end of the memory it returns null and leaves
// the address there, so later calls get null too until a command sets a new address.
uint16_t* CCdiDspDevice::DmaWordPointer() {
    const uint32_t address = m_state.dmaAddress;
    if (!m_memory || address >= kMemoryWords)
        return nullptr;
    m_state.dmaAddress = static_cast<uint16_t>(address + 1);
    return m_memory->GetBuffer() + address;
}
