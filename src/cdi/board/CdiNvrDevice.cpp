#include "cdi/board/CdiNvrDevice.h"

#include "cdi/board/CdiClock.h"
#include "foundation/Filer.h"
#include "foundation/HostFile.h"
#include "foundation/Serial.h"
#include "foundation/Str.h"
#include "foundation/StringScanner.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/build/CurrentSettings.h"
#include "machine/bus/M68kMemory.h"
#include "machine/cpu/AccessFlags.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/sinks/HostClock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

enum class Reg : uint32_t {
    CTL = 0x0,
    SECS = 0x2,
    MINS = 0x4,
    HOUR = 0x6,
    DAY = 0x8,
    DATE = 0xA,
    MONTH = 0xC,
    YEAR = 0xE,
};

constexpr uint32_t kByteRw = 0x19;

const RegisterDescription kRegisters[] = {
    {uint32_t(Reg::CTL),   kByteRw, "CTL",   "Control Register"},
    {uint32_t(Reg::SECS),  kByteRw, "SECS",  "Seconds Register"},
    {uint32_t(Reg::MINS),  kByteRw, "MINS",  "Minutes Register"},
    {uint32_t(Reg::HOUR),  kByteRw, "HOUR",  "Hour Register"   },
    {uint32_t(Reg::DAY),   kByteRw, "DAY",   "Day Register"    },
    {uint32_t(Reg::DATE),  kByteRw, "DATE",  "Date Register"   },
    {uint32_t(Reg::MONTH), kByteRw, "MONTH", "Month Register"  },
    {uint32_t(Reg::YEAR),  kByteRw, "YEAR",  "Year Register"   },
    {0,                    0,       nullptr, nullptr           },
};

// Index of a register in the state: offset / 2.
constexpr int Index(Reg reg) { return int(uint32_t(reg) / 2); }

// Bits of each register that keep their value when the time is loaded: the control bits, STOP,
// the unused bits and FTEST. Every bit of YEAR is a year digit: keeping bit 7 of a year of 80
// or more that the player wrote would turn the host's year into a number that is no BCD.
constexpr uint8_t kKeptBits[CCdiNvrDevice::kClockRegisters] = {0xFF, 0x80, 0x80, 0xC0,
                                                               0xF8, 0xC0, 0xE0, 0x00};

// The RAM's reads are served directly, its writes through the memory's device path, which sets
// the dirty mark.
constexpr uint32_t kMemoryRights = AccessFlags::kDeviceWrite | AccessFlags::kRead;

// NVRAM bytes a player's boot code reads to stop at its prompt.
constexpr uint32_t kBootPromptOffset = 0x1FF0;
constexpr uint32_t kBootPromptMemory = 0x3FF0; // RAM bytes of the bus the bytes need
constexpr uint8_t kBootPromptBytes[] = {0x00, 0x07, 0x00, 0x02};

CM68kHandler* CreateNvr() { return new CCdiNvrDevice; }

} // namespace

ClassRecord CCdiNvrDevice::s_classRecord = {CreateNvr, ClassKind::kDevice, "nvr", "CD-i NVR",
                                            nullptr,   {0xFFFFFFF0}};

CCdiNvrDevice::CCdiNvrDevice() = default;

// A device still installed leaves the machine with its RAM and port.
CCdiNvrDevice::~CCdiNvrDevice() {
    if (GetEmulator() != nullptr)
        GetEmulator()->RemoveDevice(this);
}

const RegisterDescription* CCdiNvrDevice::GetRegisterTable() { return kRegisters; }

// ---------------------------------------------------------------------------------------------
// Attributes

bool CCdiNvrDevice::ParseAttribute(CStringScanner& scanner) {
    const char* start = scanner.GetCursor();
    if (scanner.MatchKeyword("size=", "")) {
        // Whole kilobytes only: an NVRAM of less than 1 KB has no room for its clock, and a
        // size above 1 MB is no NVRAM chip and would not leave the bus room for anything else.
        int kiloBytes = 0;
        if (!scanner.Scan("%dKB", &kiloBytes) || kiloBytes < 1 || kiloBytes > kMaxSizeKb) {
            ErrorMessage("Bad NVRAM size: 1KB to %dKB", kMaxSizeKb);
            scanner.SetCursor(start);
            return false;
        }
        m_sizeBytes = uint32_t(kiloBytes) * 1024;
        return true;
    }
    if (scanner.MatchKeyword("file=", "")) {
        CStr name;
        if (!scanner.ReadWord(name)) {
            scanner.SetCursor(start);
            return false;
        }
        SetFileName(name);
        return true;
    }
    if (scanner.MatchKeyword("save")) {
        SetSave(true);
        return true;
    }
    return CM68kDevice::ParseAttribute(scanner);
}

const char* CCdiNvrDevice::FormatAttributes(CStringFormatter& out, const char* separator) {
    const char* sep = CM68kDevice::FormatAttributes(out, separator);
    out.Printf("%ssize=%dKB", sep, int(m_sizeBytes / 1024));
    sep = " ";
    if (!GetFileName().IsEmpty())
        out.Printf("%sfile=%s", sep, GetFileName().GetText());
    if (GetSave())
        out.Printf("%ssave", sep);
    return sep;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

bool CCdiNvrDevice::Finalize() {
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr)
        return false;
    // The register window moves above the RAM; the configured base becomes the RAM's.
    const uint32_t ramBase = GetBase();
    const uint32_t ramBytes = 2 * m_sizeBytes - 16;
    if (!emulator->RemoveDevice(this))
        return false;
    SetBase(ramBase + ramBytes);
    if (!emulator->InstallDevice(this))
        return false;

    m_memory.reset(AllocateMemoryDevice(ramBytes));
    if (!m_memory) {
        ErrorMessage("Cannot create %s memory", "nvram");
        return false;
    }
    m_memory->SetName("nvram");
    m_memory->SetRights(kMemoryRights);
    m_memory->SetBase(ramBase);
    uint64_t window = 1;
    while (window < 2 * uint64_t{m_sizeBytes})
        window <<= 1;
    m_memory->SetMask(static_cast<uint32_t>(0 - window));
    m_memory->SetModifiedFlag(GetModifiedMark());
    if (!emulator->InstallMemory(m_memory.get())) {
        ErrorMessage("Cannot install %s memory at $%x", "nvram", ramBase);
        m_memory.reset();
        return false;
    }
    TraceSystemBuilding(" Installed %s memory at $%x", "nvram", ramBase);

    if (HasCurrentSetting("bootprompt") && m_memory->GetSize() >= kBootPromptMemory) {
        for (uint32_t i = 0; i < sizeof kBootPromptBytes; ++i)
            PokeNvram(kBootPromptOffset + i, kBootPromptBytes[i]);
    }
    if (!LoadNvram())
        ErrorMessage("Cannot load %s into NVRAM", GetFileName().GetText());

    SetDescription("CD-i NVRAM");
    m_portRegistered = RegisterPort(this, nullptr);
    return m_portRegistered;
}

bool CCdiNvrDevice::Remove() {
    CM68kEmulator* emulator = GetEmulator();
    if (emulator != nullptr) {
        if (m_memory && m_memory->GetEmulator() == emulator)
            emulator->RemoveMemory(m_memory.get());
        if (m_portRegistered)
            emulator->RemoveDataPort(this);
        m_portRegistered = false;
    }
    return CM68kDevice::Remove();
}

void CCdiNvrDevice::Reset() {
    m_state = State{};
    LoadTime();
    if (GetSave() && IsModified())
        SaveNvram();
    SetPollPeriod(kPollClocks);
}

void CCdiNvrDevice::Poll() {
    // While the player neither reads nor sets the clock it follows the host's time; a time the
    // player wrote gives way to it at the first poll after WRITE is cleared.
    if (m_state.regs[Index(Reg::CTL)] < kCtlRead)
        LoadTime();
}

void CCdiNvrDevice::LoadTime() {
    HostLocalTime time;
    GetHostLocalTime(&time);
    // CTL is not part of the time; the day of the week counts from 1, Sunday.
    const int values[kClockRegisters] = {0,
                                         time.second,
                                         time.minute,
                                         time.hour,
                                         time.weekday + 1,
                                         time.day,
                                         time.month,
                                         (time.year - 1900) % 100};
    for (int i = 1; i < kClockRegisters; ++i) {
        const uint8_t value = CCdiClock::ToBcd(values[i]);
        m_state.regs[i] = uint8_t((m_state.regs[i] & kKeptBits[i]) | (value & ~kKeptBits[i]));
    }
}

// ---------------------------------------------------------------------------------------------
// Clock registers

void CCdiNvrDevice::RaiseTracedBusError(const char* access, uint32_t offset) {
    if (!IsPeek())
        TraceDeviceAccess("NVR BUS ERROR %s %08X", access, offset);
    RaiseBusError();
}

uint8_t CCdiNvrDevice::ReadByte(uint32_t offset) {
    if (offset > uint32_t(Reg::YEAR) || (offset & 1))
        RaiseTracedBusError("RD.B", offset);
    return m_state.regs[offset / 2];
}

uint16_t CCdiNvrDevice::ReadWord(uint32_t offset) { RaiseTracedBusError("RD.W", offset); }

uint32_t CCdiNvrDevice::ReadLong(uint32_t offset) { RaiseTracedBusError("RD.L", offset); }

void CCdiNvrDevice::WriteByte(uint32_t offset, uint8_t value) {
    if (offset > uint32_t(Reg::YEAR) || (offset & 1))
        RaiseTracedBusError("WR.B", offset);
    uint8_t& reg = m_state.regs[offset / 2];
    const uint8_t* r = m_state.regs;
    switch (Reg(offset)) {
    case Reg::CTL:
        if ((value & kCtlWrite) && !(reg & kCtlWrite))
            Trace("NVR WRITE %02x/%02x/%02x %x %02x:%02x:%02x", r[Index(Reg::YEAR)] & 0x7F,
                  r[Index(Reg::MONTH)] & 0x1F, r[Index(Reg::DATE)] & 0x3F, r[Index(Reg::DAY)] & 7,
                  r[Index(Reg::HOUR)] & 0x3F, r[Index(Reg::MINS)] & 0x7F,
                  r[Index(Reg::SECS)] & 0x7F);
        break;
    case Reg::SECS:
        if ((value ^ reg) & 0x80)
            Trace("NVR STOP=%d", (value >> 7) & 1);
        break;
    case Reg::DAY:
        if ((value ^ reg) & 0x40)
            Trace("NVR FTEST=%d", (value >> 6) & 1);
        break;
    default:
        break;
    }
    reg = value;
}

void CCdiNvrDevice::WriteWord(uint32_t offset, uint16_t) { RaiseTracedBusError("WR.W", offset); }

void CCdiNvrDevice::WriteLong(uint32_t offset, uint32_t) { RaiseTracedBusError("WR.L", offset); }

// ---------------------------------------------------------------------------------------------
// RAM and image file

uint8_t CCdiNvrDevice::PeekNvram(uint32_t n) const {
    return m_memory && n < GetNvramBytes() ? m_memory->PeekByte(2 * n) : 0xFF;
}

void CCdiNvrDevice::PokeNvram(uint32_t n, uint8_t value) {
    if (m_memory && n < GetNvramBytes())
        m_memory->PokeByte(2 * n, value);
}

bool CCdiNvrDevice::LoadNvram() {
    CFiler* filer = CFiler::GetCurrent();
    if (GetFileName().IsEmpty() || filer == nullptr || !m_memory)
        return false;
    std::unique_ptr<CFileSerial> file(filer->OpenFile(GetFileName().GetText(), "rb"));
    if (!file || file->GetInput() == nullptr)
        return false;
    TraceSystemBuilding("Loading %s...", GetFileName().GetText());
    uint16_t* cells = m_memory->GetBuffer();
    for (uint32_t i = 0; i < m_memory->GetAllocatedSize() / 2; ++i)
        cells[i] = 0xFFFF;
    // A shorter file leaves the rest 0xFF; a longer one fills the RAM.
    std::vector<uint8_t> bytes(GetNvramBytes());
    const int got = file->Read(bytes.data(), int(bytes.size()));
    for (int n = 0; n < got; ++n)
        PokeNvram(uint32_t(n), bytes[size_t(n)]);
    SetModified(false);
    return true;
}

bool CCdiNvrDevice::SaveNvram() {
    CFiler* filer = CFiler::GetCurrent();
    if (GetFileName().IsEmpty() || filer == nullptr || !m_memory)
        return false;
    const CStr path = filer->Resolve(GetFileName().GetText());
    if (!(path == GetFileName()))
        SetFileName(path);
    SetModified(false);

    std::vector<uint8_t> bytes(GetNvramBytes());
    for (uint32_t n = 0; n < GetNvramBytes(); ++n)
        bytes[n] = PeekNvram(n);
    TraceSystemBuilding("Saving %s...", path.GetText());
    // The bytes go to a temporary file that replaces the image only once it is complete.
    const int error = ReplaceHostFile(path.GetText(), [&](FILE* file) {
        return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() ? 0 : EIO;
    });
    if (error != 0) {
        ErrorMessage("Cannot save NVRAM to %s: %s; the file is unchanged", path.GetText(),
                     std::strerror(error));
        return false;
    }
    return true;
}
