/*
 * Emulates a CD controller between a 68k program and the disc drive: a buffer memory with a
 * register window directly behind it. The program sets command, time and selection registers, then
 * writes DBUF with bit 15 set, which makes ExecuteCommand act on the drive. Sectors come back
 * through ReceiveSector, which fills two buffers in turn and raises the interrupt. For sound,
 * NextAudioSector takes the audio buffers in turn and hands their contents to the drive. These
 * paths meet in m_state, and Reset looks up the slave controller, whose version decides which flag
 * signals a sector.
 */
#include "cdi/cd/CdiCdicDevice.h"

#include "cdi/cd/CdiDisc.h"
#include "cdi/cd/CdiDiscController.h"
#include "foundation/Str.h"
#include "foundation/StringScanner.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/bus/M68kMemory.h"
#include "machine/cpu/M68kEmulator.h"

#include <cstring>

namespace {

// CHAN answers only to long accesses, TIME to both widths and the others to words. DSEL can only
// be read and IVEC only written; an access outside these rules ends in a bus error.
enum class Reg : uint32_t {
    CMD = 0x000,
    TIME = 0x002,
    TIME_LOW = 0x004, // the low word of TIME
    FILE = 0x006,
    CHAN = 0x008,
    ACHAN = 0x00C,
    DSEL = 0x080,
    ABUF = 0x3F4,
    XBUF = 0x3F6,
    DMACTL = 0x3F8,
    AUDCTL = 0x3FA,
    IVEC = 0x3FC,
    DBUF = 0x3FE,
};

constexpr uint32_t At(Reg reg) { return static_cast<uint32_t>(reg); }

// The row with null names ends the table. TIME_LOW has no row because it is half of TIME.
const RegisterDescription kRegisters[] = {
    {At(Reg::CMD),    0x1A, "CMD",    "Command Register"         },
    {At(Reg::TIME),   0x16, "TIME",   "Time Register"            },
    {At(Reg::FILE),   0x18, "FILE",   "File Register"            },
    {At(Reg::CHAN),   0x1C, "CHAN",   "Channel Register"         },
    {At(Reg::ACHAN),  0x1A, "ACHAN",  "Audio Channel Register"   },
    {At(Reg::DSEL),   0x0A, "DSEL",   "Data Select Register"     },
    {At(Reg::ABUF),   0x1A, "ABUF",   "Audio Buffer Register"    },
    {At(Reg::XBUF),   0x1A, "XBUF",   "X Buffer Register"        },
    {At(Reg::DMACTL), 0x1A, "DMACTL", "DMA Control Register"     },
    {At(Reg::AUDCTL), 0x1A, "AUDCTL", "Audio Control Register"   },
    {At(Reg::IVEC),   0x12, "IVEC",   "Interrupt Vector Register"},
    {At(Reg::DBUF),   0x1A, "DBUF",   "Data Buffer Register"     },
    {0,               0,    nullptr,  nullptr                    },
};

// Buffer layout: the header and first subheader copy, then the sector from its byte 20, then
// the twelve Q bytes of the subcode one per word.
constexpr uint32_t kSectorPart = 0x008;
// Directly behind the sector part: 8 + 2332 = 2340 = 0x924. The twelve subcode words end at 0x93C,
// inside the stride of 0x0A00.
constexpr uint32_t kSubcodePart = 0x924;
constexpr uint32_t kSectorPartBytes = 2332;
constexpr uint32_t kAudioCopyBytes = 2340; // an audio buffer from its header on
constexpr uint32_t kBufferStride = 0x0A00;
// An exclusive or with this value leads from one buffer to the other and back: 0x2800 becomes
// 0x3200, which is one stride higher, and 0x3200 becomes 0x2800 again.
constexpr uint32_t kAudioSwap = 0x1A00; // alternates the two audio buffers
// From this slave version on, a waiting sector is signalled by bit 15 of XBUF; below it, by bit 14
// of DBUF.
constexpr uint16_t kSlaveVersion2 = 0x2000;

CM68kHandler* CreateCdic() { return new CCdiCdicDevice; }

} // namespace

ClassRecord CCdiCdicDevice::s_classRecord = {CreateCdic, ClassKind::kDevice, "cdic", "CD-i CDIC",
                                             nullptr,    {0xFFFFFC00}};

// Each word of a DMA transfer asks the device for its place, so the address in DMACTL advances as
// the transfer goes on.
uint16_t* CCdicDmaData::WordPointer() { return m_device->DmaWordPointer(); }

CCdiCdicDevice::CCdiCdicDevice() = default;

CCdiCdicDevice::~CCdiCdicDevice() {
    if (CM68kEmulator* emulator = GetEmulator())
        emulator->RemoveDevice(this);
    m_dma.Disconnect();
}

const RegisterDescription* CCdiCdicDevice::GetRegisterTable() { return kRegisters; }

// ---------------------------------------------------------------------------------------------
// Attributes

bool CCdiCdicDevice::ParseAttribute(CStringScanner& scanner) {
    // With this attribute set, selected audio sectors land in the data buffers like any other
    // sector, and bit 2 of DBUF stays clear.
    if (scanner.MatchKeyword("noforceaudio")) {
        m_noForceAudio = true;
        return true;
    }
    return CCdiDriveDevice::ParseAttribute(scanner);
}

const char* CCdiCdicDevice::FormatAttributes(CStringFormatter& out, const char* separator) {
    const char* sep = CCdiDriveDevice::FormatAttributes(out, separator);
    if (m_noForceAudio) {
        out.Printf("%snoforceaudio", sep);
        // Whatever a caller prints next needs a space in front once something has been written
        // here.
        sep = " ";
    }
    return sep;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

bool CCdiCdicDevice::Finalize() {
    // The base is read before the window moves: the buffer memory takes this address and the
    // registers follow right after its last byte.
    const uint32_t base = GetBase();
    if (!MoveWindow(base + kMemoryBytes))
        return false;
    // Memory that already exists is kept, so a repeated call does not create a second one.
    if (!m_memory) {
        m_memory = CreateBufferMemory("cdicram", kMemoryBytes, base);
        if (!m_memory)
            return false;
    }
    return CreateDrive();
}

bool CCdiCdicDevice::Remove() {
    m_dma.Disconnect();
    // The emulator is given a plain pointer to the memory, so it has to let go of it before the
    // reset below destroys the object.
    if (m_memory && m_memory->GetEmulator() != nullptr)
        m_memory->GetEmulator()->RemoveMemory(m_memory.get());
    m_memory.reset();
    return CCdiDriveDevice::Remove();
}

void CCdiCdicDevice::Reset() {
    CM68kEmulator* emulator = GetEmulator();
    CCdiDisc* drive = GetDrive();
    // Without a slave controller or a drive the version stays 0, which selects the DBUF way of
    // signalling sectors.
    m_slaveVersion = 0;
    if (emulator != nullptr && drive != nullptr) {
        if (CCdiDiscController* slave = FindDiscController(*emulator, "slave")) {
            slave->AttachDisc(drive);
            m_slaveVersion = slave->GetControllerVersion();
        }
    }
    m_dma.Disconnect();
    m_dma.SetChannel(FindDmaChannel());
    if (drive != nullptr) {
        drive->Reset();
        drive->SetFileSelect(true);
        drive->SetAudioSelect(true);
    }
    RequestDiscStatus(DiscStatusBits::kSectorDelivery | DiscStatusBits::kAudioDone, -1);
    // Registers return to their defaults only after the drive has been reset; the contents of the
    // buffer memory are left alone.
    m_state = State{};
    ClearDeviceInterrupt(kInterruptSlot);
    SetPollPeriod(kSectorClocks);
}

// ---------------------------------------------------------------------------------------------
// Register access

uint16_t CCdiCdicDevice::ReadWord(uint32_t offset) {
    State& s = m_state;
    // A peek returns the same register contents but acknowledges nothing, toggles nothing and
    // leaves the interrupt as it is.
    const bool peek = IsPeek();
    switch (Reg(offset)) {
    case Reg::CMD:
        return s.cmd;
    case Reg::TIME:
        return static_cast<uint16_t>(s.time >> 16);
    case Reg::TIME_LOW:
        return static_cast<uint16_t>(s.time);
    case Reg::FILE:
        return s.file;
    case Reg::ACHAN:
        return s.achan;
    case Reg::DSEL:
        // DSEL has no storage of its own. It shows two bits of DBUF: bit 0, the buffer last
        // filled, and bit 2, set when that sector went to an audio buffer.
        return s.dbuf & 5;
    case Reg::ABUF: {
        // The caller gets the flag as it was before the read cleared it, so bit 15 is seen once
        // per event. The interrupt drops only if no sector is waiting either.
        const uint16_t old = s.abuf;
        if (!peek) {
            if ((old & 0x8000) != 0)
                Trace("CDIC ABUF DEC");
            s.abuf &= 0x7FFF;
            UpdateCdicInterrupt();
        }
        return old;
    }
    case Reg::XBUF: {
        const uint16_t old = s.xbuf;
        if (!peek) {
            s.xbuf &= 0x7FFF;
            UpdateCdicInterrupt();
        }
        return old;
    }
    case Reg::DMACTL:
        return s.dmactl;
    case Reg::AUDCTL:
        if (!peek) {
            // Bit 0 toggles while the drive plays no controller-fed audio.
            const CCdiDisc* drive = GetDrive();
            if (drive == nullptr || !drive->IsAudioFed())
                s.audctl ^= 1;
            Trace("CDIC AUDCTL => %04X", s.audctl);
        }
        return s.audctl;
    case Reg::DBUF: {
        const uint16_t old = s.dbuf;
        // Only older slave versions acknowledge a sector here; for newer ones reading XBUF does it
        // and bit 14 stays set.
        if (m_slaveVersion < kSlaveVersion2 && !peek) {
            s.dbuf &= static_cast<uint16_t>(~0x4000);
            UpdateCdicInterrupt();
        }
        return old;
    }
    default:
        CdicBusError("RD.W", offset);
    }
}

uint32_t CCdiCdicDevice::ReadLong(uint32_t offset) {
    switch (Reg(offset)) {
    case Reg::TIME:
        return m_state.time;
    case Reg::CHAN:
        return m_state.chan;
    default:
        CdicBusError("RD.L", offset);
    }
}

void CCdiCdicDevice::WriteWord(uint32_t offset, uint16_t value) {
    State& s = m_state;
    CCdiDisc* drive = GetDrive();
    switch (Reg(offset)) {
    case Reg::CMD:
        s.cmd = value;
        return;
    case Reg::TIME:
        s.time = (s.time & 0x0000FFFF) | uint32_t{value} << 16;
        return;
    case Reg::TIME_LOW:
        s.time = (s.time & 0xFFFF0000) | value;
        return;
    case Reg::FILE:
        s.file = value;
        Trace("CDIC FILE $%04X", value);
        if (drive != nullptr)
            drive->SetFile(static_cast<uint8_t>(value >> 8));
        return;
    case Reg::ACHAN:
        s.achan = value;
        Trace("CDIC ACHAN $%04X", value);
        if (drive != nullptr)
            drive->SetAudioChannelMask(value);
        return;
    case Reg::ABUF:
        s.abuf = value;
        return;
    case Reg::XBUF:
        s.xbuf = value;
        return;
    case Reg::DMACTL:
        s.dmactl = value;
        Trace("CDIC DMACTL $%04X = DMA @%04X", value, value & 0x3FFF);
        // DMACTL must be stored before this call, because DmaWordPointer takes the buffer address
        // from it.
        m_dma.RunTransfer();
        return;
    case Reg::AUDCTL:
        s.audctl = value;
        Trace("CDIC AUDCTL $%04X = AUDIO @%04X", value, value & 0x3A00);
        if (drive == nullptr)
            return;
        if ((value & 0x2000) != 0) {
            // While audio is already being fed, a write with bit 13 set changes neither the
            // address nor the playback, so a program can rewrite AUDCTL without starting over.
            if (!drive->IsAudioFed()) {
                s.audioAddress = value & 0x3A00;
                RequestDiscStatus(DiscStatusBits::kAudioDone, -1);
                drive->AudioStart();
            }
        } else {
            // Clearing the address as well makes a later NextAudioSector stop at once instead of
            // playing an old buffer.
            s.audioAddress = kNoAudioBuffer;
            drive->AudioStop();
        }
        return;
    case Reg::IVEC:
        s.ivec = static_cast<uint8_t>(value);
        return;
    case Reg::DBUF:
        s.dbuf = value;
        // Both tests use the written value, since ExecuteCommand clears bit 15 of the register.
        // Writing 0xC000 starts a command and lets it run, while 0x4000 starts nothing and stops
        // nothing.
        if ((value & 0x8000) != 0)
            ExecuteCommand();
        // A command runs on only when it is written together with bit 14.
        if ((value & 0x4000) == 0 && drive != nullptr)
            drive->StopTransfer();
        return;
    default:
        CdicBusError("WR.W", offset);
    }
}

void CCdiCdicDevice::WriteLong(uint32_t offset, uint32_t value) {
    switch (Reg(offset)) {
    case Reg::TIME:
        m_state.time = value;
        return;
    case Reg::CHAN:
        m_state.chan = value;
        Trace("CDIC CHAN $%08X", value);
        if (CCdiDisc* drive = GetDrive())
            drive->SetChannelMask(value);
        return;
    default:
        CdicBusError("WR.L", offset);
    }
}

// ReadWord and ReadLong return no value after calling this, so control must not come back from it.
// A peek leaves out the trace but still gets the bus error.
void CCdiCdicDevice::CdicBusError(const char* access, uint32_t offset) {
    if (!IsPeek())
        TraceDeviceAccess("CDIC BUS ERROR %s %08X", access, offset);
    RaiseBusError();
}

// ---------------------------------------------------------------------------------------------
// Commands

int32_t CCdiCdicDevice::TimeToSector() const {
    // The bytes from the top are minutes, seconds and frames in BCD; the lowest is ignored.
    // 0x02034500 gives (2 * 60 + 3) * 75 + 45 = 9270. With bit 15 set the frames are left out, and
    // all ones yields -1 for no position.
    const uint32_t time = m_state.time;
    if (time == 0xFFFFFFFF)
        return -1;
    // The time is taken as it stands: no 150-sector offset is subtracted.
    const int32_t minutes = static_cast<int32_t>(BcdToBinary(time >> 24 & 0xFF));
    const int32_t seconds = static_cast<int32_t>(BcdToBinary(time >> 16 & 0xFF));
    int32_t sector = (minutes * 60 + seconds) * 75;
    if ((time & 0x8000) == 0)
        sector += static_cast<int32_t>(BcdToBinary(time >> 8 & 0xFF));
    return sector;
}

void CCdiCdicDevice::EnableSectorDelivery() {
    RequestDiscStatus(DiscStatusBits::kSectorDelivery, -1);
}

// Runs to its end inside the DBUF write. Bit 15 is cleared for unknown commands too, so a program
// waiting for it is not left hanging. Commands that start a transfer request sector delivery
// first.
void CCdiCdicDevice::ExecuteCommand() {
    State& s = m_state;
    CCdiDisc* drive = GetDrive();
    switch (s.cmd) {
    case 0x23:
        Trace("CDIC RESET1");
        // The first sector that arrives stops the transfer again.
        if (drive != nullptr && drive->GetMode() == CCdiDisc::kModeStopped) {
            EnableSectorDelivery();
            drive->StartTransfer(CCdiDisc::kModeData, TimeToSector());
        }
        break;
    case 0x24:
        Trace("CDIC RESET2");
        if (drive != nullptr)
            drive->StopTransfer();
        break;
    case 0x27:
        Trace("CDIC TOC");
        EnableSectorDelivery();
        if (drive != nullptr)
            drive->StartTransfer(CCdiDisc::kModeToc, -1);
        break;
    case 0x28:
        Trace("CDIC CDDA %08X", s.time);
        EnableSectorDelivery();
        if (drive != nullptr)
            drive->StartTransfer(CCdiDisc::kModeCdda, TimeToSector());
        break;
    case 0x29:
        Trace("CDIC MODE1 %08X", s.time);
        EnableSectorDelivery();
        if (drive != nullptr)
            drive->StartTransfer(CCdiDisc::kModeData, TimeToSector());
        break;
    case 0x2A:
        Trace("CDIC MODE2 %08X", s.time);
        // ReceiveSector checks for this command in the CMD register itself, not in a saved copy,
        // so a later write to CMD changes where audio sectors go even before it is executed.
        EnableSectorDelivery();
        if (drive != nullptr)
            drive->StartTransfer(CCdiDisc::kModeCdi, TimeToSector());
        break;
    case 0x2C:
        Trace("CDIC SEEK %08X", s.time);
        EnableSectorDelivery();
        if (drive != nullptr)
            drive->StartTransfer(CCdiDisc::kModeData, TimeToSector());
        break;
    case 0x2D:
        Trace("CDIC TRANS");
        if (CM68kEmulator* emulator = GetEmulator()) {
            if (CCdiDiscController* slave = FindDiscController(*emulator, "slave")) {
                // The two bytes of each half change places.
                const uint32_t swapped = (s.time & 0xFF00FF00) >> 8 | (s.time & 0x00FF00FF) << 8;
                // A time of 0x12345678 goes out as 0x34127856.
                slave->SlaveTransmit(swapped);
            }
        }
        break;
    case 0x2E:
        Trace("CDIC ABORT");
        if (drive != nullptr)
            drive->StopTransfer();
        break;
    default:
        Trace("UNIMPLEMENTED CDIC CMD $%02X", s.cmd);
        break;
    }
    s.dbuf &= 0x7FFF;
}

// ---------------------------------------------------------------------------------------------
// Sectors and audio

void CCdiCdicDevice::WriteBufferWord(uint32_t address, uint16_t value) {
    // The cells of the memory hold its big-endian words.
    if (m_memory && (address & 1) == 0 && address + 1 < m_memory->GetSize())
        m_memory->GetBuffer()[address / 2] = value;
}

// Reads outside the memory, or without one, give 0xFF, which NextAudioSector takes as the end of
// the audio.
uint8_t CCdiCdicDevice::ReadBufferByte(uint32_t address) const {
    return m_memory && address < m_memory->GetSize() ? m_memory->PeekByte(address) : 0xFF;
}

void CCdiCdicDevice::ReceiveSector(const uint8_t* sector, const uint8_t* subcode) {
    State& s = m_state;
    // Each arrival moves to the other buffer and forgets the previous sector's audio mark, even
    // when no sector data comes with it.
    s.dbuf = static_cast<uint16_t>((s.dbuf ^ 1) & ~4);
    const uint32_t number = s.dbuf & 1;
    uint32_t target = number * kBufferStride;
    if (sector != nullptr && m_memory) {
        for (uint32_t i = 0; i < 8; i += 2)
            WriteBufferWord(target + i,
                            static_cast<uint16_t>(sector[12 + i] << 8 | sector[13 + i]));
        CCdiDisc* drive = GetDrive();
        // The switch to an audio buffer comes after the header copy, so the header and first
        // subheader always go to the data buffer. An audio buffer receives only the part from
        // sector byte 20 on, and its first eight bytes are not written here.
        if (s.cmd == 0x2A && drive != nullptr && drive->IsAudioSectorSelected(sector) &&
            !m_noForceAudio) {
            s.dbuf |= 4;
            target = kAudioBuffer0 + number * kBufferStride;
        }
        for (uint32_t i = 0; i < kSectorPartBytes; i += 2)
            WriteBufferWord(target + kSectorPart + i,
                            static_cast<uint16_t>(sector[20 + i] << 8 | sector[21 + i]));
    }
    if (subcode != nullptr) {
        for (uint32_t i = 0; i < 12; ++i)
            WriteBufferWord(target + kSubcodePart + 2 * i, subcode[12 + i]);
    }
    // The flags are raised only after the buffer is filled, so a program answering the interrupt
    // finds the complete sector.
    s.xbuf |= 0x8000;
    s.dbuf |= 0x4000;
    if (m_slaveVersion < kSlaveVersion2)
        s.dbuf |= 0x0800;
    UpdateCdicInterrupt();
    if (s.cmd == 0x23) {
        if (CCdiDisc* drive = GetDrive())
            drive->StopTransfer();
    }
}

void CCdiCdicDevice::NextAudioSector() {
    State& s = m_state;
    CCdiDisc* drive = GetDrive();
    const uint32_t current = s.audioAddress;
    Trace("CDIC AUDIO @%04X", current);
    // An address whose copy would leave the buffer memory counts as no audio buffer.
    if (drive == nullptr || current == kNoAudioBuffer || current + kAudioCopyBytes > kMemoryBytes) {
        if (drive != nullptr)
            drive->AudioStop();
        return;
    }
    // Taken before AudioPlay runs, so the ABUF flag below depends on the drive's state on entry
    // and not on what this sector changes.
    const bool paced = drive->GetAudioPeriod() > 0;
    s.audioAddress = static_cast<uint16_t>(current ^ kAudioSwap);
    // Offset 11 is sector byte 23, the coding byte in the second subheader copy. The first copy
    // cannot serve, because ReceiveSector does not store it in audio buffers.
    const uint8_t coding = ReadBufferByte(current + 11);
    if (coding == 0xFF) {
        // A coding of 0xFF marks the end: nothing is played, and the next call finds no buffer and
        // stops the drive's audio. If audio is paced, ABUF is still flagged for this buffer.
        s.audioAddress = kNoAudioBuffer;
    } else {
        if (!m_audioSector) {
            m_audioSector = std::make_unique<uint8_t[]>(2352);
            std::memset(m_audioSector.get(), 0xFF, 2352);
        }
        // Rebuilds the sector layout from byte 12 up to 2352; the twelve bytes in front keep their
        // 0xFF. The sound data then starts at byte 24, behind both subheader copies, and its 2304
        // bytes are 18 sound groups of 128.
        for (uint32_t i = 0; i < kAudioCopyBytes; ++i)
            m_audioSector[12 + i] = ReadBufferByte(current + i);
        drive->AudioPlay(coding, m_audioSector.get() + 24, 2304);
    }
    if (paced) {
        s.abuf |= 0x8000;
        UpdateCdicInterrupt();
    }
}

// One interrupt slot serves both sources, so it is cleared only when neither a sector nor an audio
// buffer is waiting. Code that sets or acknowledges a flag calls this afterwards.
void CCdiCdicDevice::UpdateCdicInterrupt() {
    const State& s = m_state;
    const bool data =
        m_slaveVersion >= kSlaveVersion2 ? (s.xbuf & 0x8000) != 0 : (s.dbuf & 0x4000) != 0;
    if (data || (s.abuf & 0x8000) != 0)
        AssertDeviceInterrupt(kInterruptSlot, s.ivec);
    else
        ClearDeviceInterrupt(kInterruptSlot);
}

// Returns the cell for the next DMA word and moves DMACTL on by two bytes: 0x8A00 gives address
// 0x0A00, cell 0x500, and leaves 0x8A02. An odd or outside address returns null and leaves the
// register unchanged.
uint16_t* CCdiCdicDevice::DmaWordPointer() {
    const uint32_t address = m_state.dmactl & 0x3FFF;
    if (!m_memory || (address & 1) != 0 || address >= m_memory->GetSize())
        return nullptr;
    m_state.dmactl = static_cast<uint16_t>(m_state.dmactl + 2);
    return m_memory->GetBuffer() + address / 2;
}
