/*
 * Serves the CIAP's 16-bit registers and moves sectors, subcode and ADPCM between the drive model
 * and ciapram. Register writes set the drive's file and channel masks or change m_state. The drive
 * calls back at sector times, with sectors and when audio has finished, and the callbacks fill or
 * empty the buffers that BMAN selects. Events collect in ISR, and UpdateCiapInterrupt has to
 * follow a change to ISR or IER so that the interrupt matches them. Reset comes before use: it
 * finds the DMA channel, subscribes to the drive's reports and attaches the drive to the IKAT.
 */
#include "cdi/cd/CdiCiapDevice.h"

#include "cdi/cd/CdiDisc.h"
#include "cdi/cd/CdiDiscController.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/bus/M68kMemory.h"
#include "machine/cpu/M68kEmulator.h"

#include <cstring>

namespace {

// Byte offsets within the moved window. The access methods cast an offset straight to Reg, so a
// value without an enumerator simply reaches their default case.
enum class Reg : uint32_t {
    UNK00 = 0x00,
    UNK02 = 0x02,
    IER = 0x04,
    ISR = 0x06,
    TACS = 0x08,
    AACS = 0x0A,
    TCM = 0x0C,
    ACM1 = 0x0E,
    ACM2 = 0x10,
    FILE = 0x12,
    BMAN = 0x14,
    CCR = 0x16,
    UNK18 = 0x18,
    ASHDW = 0x1A,
    UNK1C = 0x1C,
    UNK1E = 0x1E,
    APLEFT = 0x20,
    APRIGHT = 0x22,
    APVOL = 0x24,
    APCR = 0x26,
    ACONF = 0x28,
    ASTAT = 0x2A,
    APTR = 0x34,
    ICR = 0x40,
    DMACTL = 0x42,
    ID = 0x44,
    ID_LOW = 0x45, // the second byte of ID
    TEST = 0x46,
    DLOAD = 0x7E,
};

constexpr uint32_t At(Reg reg) { return static_cast<uint32_t>(reg); }

const RegisterDescription kRegisters[] = {
    {At(Reg::UNK00),   0x1A, "UNK00",   "CIAP Unknown 00 Register"                   },
    {At(Reg::UNK02),   0x1A, "UNK02",   "CIAP Unknown 02 Register"                   },
    {At(Reg::IER),     0x1A, "IER",     "CIAP Interrupt Enable Register"             },
    {At(Reg::ISR),     0x1A, "ISR",     "CIAP Interrupt Status Register"             },
    {At(Reg::TACS),    0x1A, "TACS",    "CIAP Temporal Audio Channel Select Register"},
    {At(Reg::AACS),    0x1A, "AACS",    "CIAP Actual Audio Channel Select Register"  },
    {At(Reg::TCM),     0x1A, "TCM",     "CIAP Temporal Channel Mask Register"        },
    {At(Reg::ACM1),    0x1A, "ACM1",    "CIAP Actual Channel Mask 1 Register"        },
    {At(Reg::ACM2),    0x1A, "ACM2",    "CIAP Actual Channel Mask 2 Register"        },
    {At(Reg::FILE),    0x1A, "FILE",    "CIAP File Selection Register"               },
    {At(Reg::BMAN),    0x1A, "BMAN",    "CIAP Buffer Management Register"            },
    {At(Reg::CCR),     0x1A, "CCR",     "CIAP Control Register"                      },
    {At(Reg::UNK18),   0x1A, "UNK18",   "CIAP Unknown 18 Register"                   },
    {At(Reg::ASHDW),   0x1A, "ASHDW",   "CIAP ADPCM Shadow Register"                 },
    {At(Reg::UNK1C),   0x1A, "UNK1C",   "CIAP Unknown 1C Register"                   },
    {At(Reg::UNK1E),   0x1A, "UNK1E",   "CIAP Unknown 1E Register"                   },
    {At(Reg::APLEFT),  0x1A, "APLEFT",  "CIAP Audio Processor Left Register"         },
    {At(Reg::APRIGHT), 0x1A, "APRIGHT", "CIAP Audio Processor Right Register"        },
    {At(Reg::APVOL),   0x1A, "APVOL",   "CIAP Audio Processor Volume Register"       },
    {At(Reg::APCR),    0x1A, "APCR",    "CIAP Audio Processor Control Register"      },
    {At(Reg::ACONF),   0x1A, "ACONF",   "CIAP Audio Configuration Register"          },
    {At(Reg::ASTAT),   0x1A, "ASTAT",   "CIAP Audio Status Register"                 },
    {At(Reg::APTR),    0x1A, "APTR",    "CIAP Audio Pointer Register"                },
    {At(Reg::ICR),     0x1A, "ICR",     "CIAP Interrupt Control Register"            },
    {At(Reg::DMACTL),  0x1A, "DMACTL",  "CIAP DMA Control Register"                  },
    {At(Reg::ID),      0x1A, "ID",      "CIAP Identification Register"               },
    {At(Reg::TEST),    0x1A, "TEST",    "CIAP Test Register"                         },
    {At(Reg::DLOAD),   0x1A, "DLOAD",   "CIAP Download Register"                     },
    {0,                0,    nullptr,   nullptr                                      },
};

// 0x2580 is 9600, the size of ciapram, so the registers begin right behind it. Their 128 bytes end
// at 0x2600, where the first program area starts.
constexpr uint32_t kRegisterOffset = 0x2580;
// The areas adjoin: 0x2600 + 512 = 0x2800, 0x2800 + 2048 = 0x3000. Sizes have to be powers of two,
// because Finalize derives the address mask from them.
const struct {
    const char* name;
    uint32_t offset;
    uint32_t size;
} kPrograms[3] = {
    {"ciapprog1", 0x2600, 512 },
    {"ciapprog2", 0x2800, 2048},
    {"ciapprog3", 0x3000, 4096},
};
constexpr uint32_t kBufferBytes = 2340; // a data buffer: the sector from its header on
// The sound data of one ADPCM sector: 18 sound groups of 128 bytes.
constexpr uint32_t kAudioBytes = 2304;

CM68kHandler* CreateCiap() { return new CCdiCiapDevice; }

} // namespace

ClassRecord CCdiCiapDevice::s_classRecord = {CreateCiap, ClassKind::kDevice, "ciap", "CD-i CIAP",
                                             nullptr,    {0xFFFFFF80}};

uint16_t* CCiapDmaData::WordPointer() { return m_device->DmaWordPointer(); }

CCdiCiapDevice::CCdiCiapDevice() = default;

CCdiCiapDevice::~CCdiCiapDevice() {
    if (CM68kEmulator* emulator = GetEmulator())
        emulator->RemoveDevice(this);
    m_dma.Disconnect();
}

const RegisterDescription* CCdiCiapDevice::GetRegisterTable() { return kRegisters; }

// ---------------------------------------------------------------------------------------------
// Life cycle

bool CCdiCiapDevice::Finalize() {
    // Read before MoveWindow shifts the window, because ciapram and the program areas are placed
    // relative to the original base.
    const uint32_t base = GetBase();
    if (!MoveWindow(base + kRegisterOffset))
        return false;
    if (!m_memory) {
        m_memory = CreateBufferMemory("ciapram", kMemoryBytes, base);
        if (!m_memory)
            return false;
    }
    CM68kEmulator* emulator = GetEmulator();
    for (int i = 0; i < 3; ++i) {
        if (m_programs[i])
            continue;
        const uint32_t address = base + kPrograms[i].offset;
        std::unique_ptr<CM68kMemory> program(static_cast<CM68kMemory*>(
            CreateDevice(&CM68kNullDevice::s_classRecord, kPrograms[i].name)));
        if (!program || !program->Allocate(kPrograms[i].size)) {
            ErrorMessage("Cannot create %s memory", kPrograms[i].name);
            return false;
        }
        program->SetBase(address);
        // For a power of two this clears the offset bits: 512 gives 0xFFFFFE00.
        program->SetMask(~(kPrograms[i].size - 1));
        program->SetRights(AccessFlags::kRead | AccessFlags::kWrite);
        if (emulator == nullptr || !emulator->InstallDevice(program.get())) {
            ErrorMessage("Cannot install %s program at $%x", kPrograms[i].name, address);
            return false;
        }
        // The slot takes ownership after the installation has succeeded; on the failure paths
        // above, the local pointer frees the area.
        m_programs[i] = std::move(program);
    }
    return CreateDrive();
}

// Takes ciapram and the program areas out of the emulator before freeing them, so that it is not
// left with devices that no longer exist. The base class goes last.
bool CCdiCiapDevice::Remove() {
    m_dma.Disconnect();
    if (m_memory && m_memory->GetEmulator() != nullptr)
        m_memory->GetEmulator()->RemoveMemory(m_memory.get());
    m_memory.reset();
    for (auto& program : m_programs) {
        if (program && program->GetEmulator() != nullptr)
            program->GetEmulator()->RemoveDevice(program.get());
        program.reset();
    }
    return CCdiDriveDevice::Remove();
}

void CCdiCiapDevice::Reset() {
    CM68kEmulator* emulator = GetEmulator();
    CCdiDisc* drive = GetDrive();
    // The IKAT starts the transfers, so it has to work on the same drive object as this device.
    if (emulator != nullptr && drive != nullptr) {
        if (CCdiDiscController* ikat = FindDiscController(*emulator, "ikat"))
            ikat->AttachDisc(drive);
    }
    m_dma.Disconnect();
    m_dma.SetChannel(FindDmaChannel());
    if (drive != nullptr)
        drive->Reset();
    // These three reports drive CiapReceiveStatus, ReceiveSector and CiapAudioDone; the drive
    // skips a link that has not enabled them.
    RequestDiscStatus(DiscStatusBits::kSectorTime | DiscStatusBits::kSectorDelivery |
                          DiscStatusBits::kAudioDone,
                      -1);
    // The defaults matter: BMAN 0x0054 has bits 2 and 4 set, which directs the first sector to
    // kDataBuffer4 and its subcode to kSubcodeBuffer10, and keepRunning is false, so a transfer
    // ends at its next sector time unless CCR is given a start command.
    m_state = State{};
    ClearDeviceInterrupt(kInterruptSlot);
    SetPollPeriod(kSectorClocks);
}

// Switches both filters together: file selection decides which sectors are delivered, audio
// selection which of them the drive plays by itself.
void CCdiCiapDevice::SetDriveSelection(bool on) {
    if (CCdiDisc* drive = GetDrive()) {
        drive->SetFileSelect(on);
        drive->SetAudioSelect(on);
    }
}

// ---------------------------------------------------------------------------------------------
// Register access

// An access the CIAP does not serve: traced; reads answer 0 and no exception is raised.
void CCdiCiapDevice::CiapUnserved(const char* access, uint32_t offset) {
    if (!IsPeek())
        TraceDeviceAccess("CIAP BUS ERROR %s %08X", access, offset);
}

// The identification is the one register that can be read by bytes: 0xCD at 0x44 and 0x02 at 0x45.
uint8_t CCdiCiapDevice::ReadByte(uint32_t offset) {
    switch (Reg(offset)) {
    case Reg::ID:
        return static_cast<uint8_t>(kId >> 8);
    case Reg::ID_LOW:
        return static_cast<uint8_t>(kId);
    default:
        CiapUnserved("RD.B", offset);
        return 0;
    }
}

void CCdiCiapDevice::WriteByte(uint32_t offset, uint8_t) { CiapUnserved("WR.B", offset); }

// Long accesses end in a bus error, unlike unserved bytes and words, which read as 0 or are
// dropped. There is no return value because RaiseBusError does not come back.
uint32_t CCdiCiapDevice::ReadLong(uint32_t offset) {
    CiapUnserved("RD.L", offset);
    RaiseBusError();
}

void CCdiCiapDevice::WriteLong(uint32_t offset, uint32_t) {
    CiapUnserved("WR.L", offset);
    RaiseBusError();
}

uint16_t CCdiCiapDevice::ReadWord(uint32_t offset) {
    State& s = m_state;
    switch (Reg(offset)) {
    case Reg::IER:
        return s.ier;
    case Reg::ISR: {
        const uint16_t old = s.isr;
        // Reading ISR acknowledges all its bits at once and drops the interrupt. A peek has to
        // leave them set, or looking at the register would lose events for the player.
        if (!IsPeek()) {
            Trace("CIAP ISR %04X => 0000", old);
            s.isr = 0;
            UpdateCiapInterrupt();
        }
        return old;
    }
    case Reg::BMAN:
        return s.bman;
    case Reg::ASTAT:
        return s.astat;
    case Reg::APTR:
        if (!IsPeek())
            Trace("CIAP APTR => %04X", s.aptr);
        return s.aptr;
    case Reg::ID:
        return kId;
    case Reg::TEST:
        if (!IsPeek())
            Trace("CIAP TEST => %04X", s.test);
        return s.test;
    default:
        CiapUnserved("RD.W", offset);
        return 0;
    }
}

void CCdiCiapDevice::WriteWord(uint32_t offset, uint16_t value) {
    State& s = m_state;
    CCdiDisc* drive = GetDrive();
    switch (Reg(offset)) {
    case Reg::IER:
        s.ier = value;
        Trace("CIAP IER %04X", value);
        // Enabling a bit whose event is already held in ISR raises the interrupt immediately.
        UpdateCiapInterrupt();
        return;
    case Reg::TACS:
        s.tacs = value;
        Trace("CIAP TACS %04X", value);
        if (drive != nullptr)
            drive->SetAudioChannelMask(value);
        return;
    case Reg::AACS:
        s.aacs = value;
        Trace("CIAP AACS %04X", value);
        return;
    case Reg::TCM:
        // Held back from the drive until ACM2 is written, so that both halves of the channel mask
        // change together.
        s.tcm = value;
        Trace("CIAP TCM %04X", value);
        return;
    case Reg::ACM1:
        s.acm1 = value;
        Trace("CIAP ACM1 %04X", value);
        return;
    case Reg::ACM2:
        s.acm2 = value;
        Trace("CIAP ACM2 %04X", value);
        if (drive != nullptr)
            drive->SetChannelMask(uint32_t{s.acm2} << 16 | s.tcm);
        return;
    case Reg::FILE:
        s.file = value;
        Trace("CIAP FILE %04X", value);
        if (drive != nullptr)
            drive->SetFile(static_cast<uint8_t>(value));
        return;
    case Reg::BMAN:
        WriteBufferManagement(value);
        return;
    case Reg::CCR:
        WriteControl(value);
        return;
    case Reg::ASHDW:
        s.ashdw = value;
        Trace("CIAP ASHDW %04X", value);
        return;
    case Reg::APLEFT:
        Trace("CIAP APLEFT %04X", value);
        return;
    case Reg::APRIGHT:
        Trace("CIAP ARIGHT %04X", value);
        return;
    case Reg::APVOL:
        Trace("CIAP APVOL %04X", value);
        return;
    case Reg::APCR:
        WriteAudioControl(value);
        return;
    case Reg::ACONF:
        Trace("CIAP ACONF %04X", value);
        return;
    case Reg::ICR:
        Trace("CIAP ICR %04X", value);
        return;
    case Reg::DMACTL:
        // Stored before the transfer starts, because DmaWordPointer takes its address from here
        // and advances it.
        s.dmactl = value;
        Trace("CIAP DMACTL $%04X = DMA %s @%04X", value, (value & 0x2000) != 0 ? "<=" : "=>",
              (value & 0x1FFF) * 2);
        if ((value & 0x4000) != 0)
            m_dma.RunTransfer();
        return;
    case Reg::TEST:
        Trace("CIAP TEST %04X", value);
        s.test = value == 2 ? 3185 : 0xFFFF;
        return;
    case Reg::DLOAD:
        Trace("CIAP DLOAD %04X", value);
        return;
    default:
        CiapUnserved("WR.W", offset);
        return;
    }
}

void CCdiCiapDevice::WriteBufferManagement(uint16_t value) {
    State& s = m_state;
    // BMAN is written as a toggle mask: 0x01 turns 0x54 into 0x55, and a second 0x01 turns it
    // back.
    s.bman ^= value;
    Trace("CIAP BMAN %04X => %04X", value, s.bman);
    // The coding of an audio buffer made ready is latched from the ADPCM shadow register.
    const uint8_t coding = static_cast<uint8_t>((s.ashdw >> 11 & 1) | (s.ashdw >> 12 & 1) << 2 |
                                                (s.ashdw >> 13 & 1) << 4 | (s.ashdw >> 3 & 1) << 6);
    // Keeps the bits that this write has just set. A bit toggled off is 0 in the new BMAN, so
    // releasing a buffer does not latch a coding.
    const uint16_t ready = value & s.bman;
    if ((ready & 1) != 0)
        s.coding1 = coding;
    if ((ready & 2) != 0)
        s.coding2 = coding;
}

// Matches whole command values, not single bits. The start commands merely let the transfer
// survive its sector times; the drive itself is started elsewhere.
void CCdiCiapDevice::WriteControl(uint16_t value) {
    State& s = m_state;
    switch (value) {
    case 0x0008:
        Trace("CIAP ASEL");
        // Takes effect in ReceiveSector once the next sector has been stored, so that sector still
        // arrives unfiltered.
        s.selectNext = true;
        break;
    case 0x0094:
        Trace("CIAP STARTA");
        s.keepRunning = true;
        break;
    case 0x00C4:
        Trace("CIAP STARTD");
        s.keepRunning = true;
        break;
    case 0x0100:
        Trace("CIAP RESET");
        s.selectNext = false;
        s.keepRunning = false;
        SetDriveSelection(false);
        break;
    case 0x3000:
        Trace("CIAP PREPA");
        break;
    case 0x7000:
        Trace("CIAP PREPD");
        break;
    default:
        ErrorMessage("UNKNOWN CIAP CCR %04X", value);
        break;
    }
}

void CCdiCiapDevice::WriteAudioControl(uint16_t value) {
    State& s = m_state;
    Trace("CIAP APCR %04X", value);
    // 0x0020 reports at once when neither audio buffer is marked ready in BMAN; 0x00A0 reports
    // whatever their state.
    if ((value == 0x0020 && (s.bman & 3) == 0) || value == 0x00A0) {
        s.isr |= 0x08;
        s.astat |= 0x80;
        UpdateCiapInterrupt();
    } else if (value == 0x0140) {
        CCdiDisc* drive = GetDrive();
        // AudioStart makes the drive's next tick ask for a buffer through CiapAudioDone. A feed
        // already running keeps its timing.
        if (drive != nullptr && !drive->IsAudioFed())
            drive->AudioStart();
        // With no buffer played last, CiapAudioDone begins at audio buffer 1.
        s.lastAudio = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Sectors and audio

void CCdiCiapDevice::PokeWord(uint32_t address, uint16_t value) {
    // The memory is an array of 16-bit words, hence the halved index. Odd addresses, and words
    // that would reach past the end, are ignored.
    if (m_memory && (address & 1) == 0 && address + 1 < m_memory->GetSize())
        m_memory->GetBuffer()[address / 2] = value;
}

// Either pointer may be null; an unreadable sector brings subcode alone. Storing leaves BMAN
// unchanged, so until the player toggles the bit the next sector lands in the same buffer.
void CCdiCiapDevice::ReceiveSector(const uint8_t* sector, const uint8_t* subcode) {
    State& s = m_state;
    if (sector != nullptr) {
        const uint32_t target = (s.bman & 0x04) != 0 ? kDataBuffer4 : kDataBuffer8;
        // Skips the 12 sync bytes and takes the rest of the raw sector, 12 + 2340 = 2352, high
        // byte first. A data buffer ends where its subcode buffer begins: 4608 + 2340 = 6948 and
        // 7106 + 2340 = 9446.
        for (uint32_t i = 0; i < kBufferBytes; i += 2)
            PokeWord(target + i, static_cast<uint16_t>(sector[12 + i] << 8 | sector[13 + i]));
        s.isr |= 0x01;
    }
    if (subcode != nullptr) {
        const uint32_t target = (s.bman & 0x10) != 0 ? kSubcodeBuffer10 : kSubcodeBuffer20;
        // Takes the ten Q bytes at 12 to 21 and leaves out the two checksum bytes behind them.
        for (uint32_t i = 0; i < 10; i += 2)
            PokeWord(target + i, static_cast<uint16_t>(subcode[12 + i] << 8 | subcode[13 + i]));
        s.isr |= 0x04;
    }
    UpdateCiapInterrupt();
    if (s.selectNext) {
        Trace("CIAP SELECTNEXT");
        s.selectNext = false;
        SetDriveSelection(true);
    }
}

// The drive reports the sector time before it requests the sector, so stopping here prevents that
// read. Unless STARTA or STARTD has set keepRunning, the transfer ends and the IKAT is told to
// report the disc type instead.
void CCdiCiapDevice::CiapReceiveStatus(uint32_t bits) {
    if ((bits & DiscStatusBits::kSectorTime) == 0 || m_state.keepRunning)
        return;
    if (CCdiDisc* drive = GetDrive())
        drive->StopTransfer();
    if (CM68kEmulator* emulator = GetEmulator()) {
        if (CCdiDiscController* ikat = FindDiscController(*emulator, "ikat"))
            ikat->IkatReportDiscType();
    }
}

// Runs when the drive wants the next audio buffer. The buffers strictly alternate: after buffer 1,
// with BMAN 0x56, the mask is 2, buffer 2 plays from 2304, BMAN falls to 0x54 and APTR becomes
// 2304 + 2048 = 4352. If the buffer whose turn it is has not been made ready, the feed stops, even
// when the other one is.
void CCdiCiapDevice::CiapAudioDone() {
    State& s = m_state;
    CCdiDisc* drive = GetDrive();
    const uint16_t mask = s.lastAudio != 0 ? s.lastAudio ^ 3 : 1;
    // 0xFF means that nothing is ready. It cannot clash with a latched coding, which uses bits 0,
    // 2, 4 and 6 and so is at most 0x55.
    uint8_t coding = 0xFF;
    uint32_t buffer = kAudioBuffer1;
    if ((s.bman & mask & 1) != 0) {
        coding = s.coding1;
        s.coding1 = 0xFF;
        buffer = kAudioBuffer1;
    } else if ((s.bman & mask & 2) != 0) {
        coding = s.coding2;
        s.coding2 = 0xFF;
        buffer = kAudioBuffer2;
    }
    Trace("CIAP AUDIO DONE APTR=%04X BMAN=%04X MASK=%04X CODING=%02X", s.aptr, s.bman, mask,
          coding);
    if (coding == 0xFF) {
        if (drive != nullptr)
            drive->AudioStop();
        return;
    }
    Trace("CIAP AUDIO @%04X", buffer);
    if (!m_audioSector) {
        m_audioSector = std::make_unique<uint8_t[]>(kAudioBytes);
        std::memset(m_audioSector.get(), 0xFF, kAudioBytes);
    }
    for (uint32_t i = 0; i < kAudioBytes; ++i)
        m_audioSector[i] = m_memory ? m_memory->PeekByte(buffer + i) : 0xFF;
    if (drive != nullptr)
        drive->AudioPlay(coding, m_audioSector.get(), static_cast<int>(kAudioBytes));
    s.isr |= 0x02;
    s.lastAudio = mask;
    // Releases the buffer, so the player can refill it and mark it ready with the next toggle.
    s.bman &= static_cast<uint16_t>(~mask);
    s.aptr = static_cast<uint16_t>(buffer + 2048);
    UpdateCiapInterrupt();
}

// Recomputes the interrupt from the current registers. Events masked by IER stay in ISR and count
// as soon as they are enabled.
void CCdiCiapDevice::UpdateCiapInterrupt() {
    const uint16_t pending = m_state.ier & m_state.isr;
    if (pending != 0) {
        Trace("CIAP INT %02X", pending);
        AssertDeviceInterrupt(kInterruptSlot, 0x38 + m_level);
    } else {
        ClearDeviceInterrupt(kInterruptSlot);
    }
}

uint16_t* CCdiCiapDevice::DmaWordPointer() {
    // DMACTL counts words: 0x0900 addresses byte 4608, the start of kDataBuffer4.
    const uint32_t address = (m_state.dmactl & 0x1FFF) * 2u;
    if (!m_memory || address >= m_memory->GetSize())
        return nullptr;
    // The end check above keeps the address below 4800, so the increment cannot carry into the
    // direction and start bits.
    m_state.dmactl = static_cast<uint16_t>(m_state.dmactl + 1);
    return m_memory->GetBuffer() + address / 2;
}
