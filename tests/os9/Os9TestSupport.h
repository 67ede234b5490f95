// Helpers of the OS-9 hook tests: an independent module checker (header parity and the 24-bit
// module CRC, written here from the module format), message capture, the synthetic player
// built from the kit's build files, and a way to call a stub as 68000 code would.
#pragma once

#include "foundation/Filer.h"
#include "foundation/Trace.h"
#include "foundation/Values.h"
#include "machine/build/ClassRecord.h"
#include "machine/build/M68kSystemBuilder.h"
#include "machine/bus/M68kMemory.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/ModuleEntry.h"
#include "os9/Os9Classes.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace os9test {

// The CRC by a byte table: generator $800063, 24 bits, most significant bit first.
inline uint32_t ModuleCrc(const std::vector<uint8_t>& bytes, size_t count) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 16;
            for (int b = 0; b < 8; ++b)
                r = (r & 0x800000) != 0 ? ((r << 1) ^ 0x800063) & 0xFFFFFF : (r << 1) & 0xFFFFFF;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFF;
    for (size_t i = 0; i < count && i < bytes.size(); ++i)
        crc = ((crc << 8) & 0xFFFFFF) ^ table[((crc >> 16) ^ bytes[i]) & 0xFF];
    return crc;
}

inline uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
    return at + 1 < b.size() ? uint32_t{b[at]} << 8 | b[at + 1] : 0xFFFF;
}
inline uint32_t Long(const std::vector<uint8_t>& b, size_t at) {
    return Word(b, at) << 16 | Word(b, at + 2);
}

struct ModuleCheck {
    bool sync = false;
    bool parity = false;
    bool crc = false; // the accumulator over the whole module ends at $800FE3
    uint32_t size = 0;
};

inline ModuleCheck CheckModule(const std::vector<uint8_t>& module) {
    ModuleCheck check;
    check.sync = Word(module, 0) == 0x4AFC;
    uint32_t parity = 0;
    for (size_t i = 0; i < 48; i += 2)
        parity ^= Word(module, i);
    check.parity = parity == 0xFFFF;
    check.size = Long(module, 4);
    check.crc = check.size <= module.size() && ModuleCrc(module, check.size) == 0x800FE3;
    return check;
}

// Every message line to a temporary file while alive.
class MessageCapture {
  public:
    MessageCapture() : m_previous(GetLogFile()), m_file(std::tmpfile()) { SetLogFile(m_file); }
    ~MessageCapture() {
        SetLogFile(m_previous);
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    std::string Text() const {
        std::string text;
        if (m_file == nullptr)
            return text;
        std::fflush(m_file);
        std::rewind(m_file);
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            text.append(buffer, n);
        std::fseek(m_file, 0, SEEK_END);
        return text;
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(Text());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

  private:
    FILE* m_previous;
    FILE* m_file;
};

// Level-2 messages on, the "mod" category on (so hooks trace), every other category off; the
// old levels come back when it goes.
class HookTraceLevels {
  public:
    explicit HookTraceLevels(bool modOn = true) : m_threshold(GetTraceLevel()) {
        for (int c = 1; c <= kTraceCategoryCount; ++c)
            m_levels[c] = GetTraceCategoryLevel(c);
        SetTraceLevel(2);
        for (int c = 1; c <= kTraceCategoryCount; ++c)
            SetTraceCategoryLevel(c, 3);
        SetTraceCategoryLevel(kTraceMod, modOn ? 2 : 3);
    }
    ~HookTraceLevels() {
        SetTraceLevel(m_threshold);
        for (int c = 1; c <= kTraceCategoryCount; ++c)
            SetTraceCategoryLevel(c, m_levels[c]);
    }
    HookTraceLevels(const HookTraceLevels&) = delete;
    HookTraceLevels& operator=(const HookTraceLevels&) = delete;

  private:
    int m_threshold;
    int m_levels[kTraceCategoryCount + 1] = {};
};

inline std::string FixtureDir() { return ORVANE_OS9_FIXTURE_DIR; }

// A module made here: header with its parity, the entry table at the exec offset, each entry a
// routine that leaves `mark` + its entry number in DRVMARK, the name, and a valid CRC.
struct ModuleSpec {
    std::string name;
    uint8_t type = 14;
    uint8_t revision = 1;
    uint32_t size = 0x100;
    uint32_t nameOffset = 0xF0;
    uint32_t exec = 0x40;
    int entries = 7; // the last one is 0 for drivers (the exception handler)
    uint16_t mark = 0;
};

inline void PutWord(std::vector<uint8_t>& b, size_t at, uint32_t value) {
    if (at + 1 < b.size()) {
        b[at] = static_cast<uint8_t>(value >> 8);
        b[at + 1] = static_cast<uint8_t>(value);
    }
}
inline void PutLong(std::vector<uint8_t>& b, size_t at, uint32_t value) {
    PutWord(b, at, value >> 16);
    PutWord(b, at + 2, value & 0xFFFF);
}

inline std::vector<uint8_t> MakeModule(const ModuleSpec& layout) {
    std::vector<uint8_t> b(layout.size, 0);
    PutWord(b, 0, 0x4AFC);
    PutWord(b, 2, 1);
    PutLong(b, 4, layout.size);
    PutLong(b, 0x0C, layout.nameOffset);
    PutWord(b, 0x10, 0x0555);
    b[0x12] = layout.type;
    b[0x13] = 1;
    b[0x14] = 0x80;
    b[0x15] = layout.revision;
    PutLong(b, 0x30, layout.exec);
    // Routines after the table: move.w #n,$8022.l; moveq #0,d1; rts.
    const uint32_t code = (layout.exec + 2 * static_cast<uint32_t>(layout.entries) + 15) & ~15u;
    for (int i = 0; i < layout.entries; ++i) {
        const bool none = layout.type == 14 && i == layout.entries - 1;
        const uint32_t routine = code + 12 * static_cast<uint32_t>(i);
        const uint32_t base = layout.type == 13 ? layout.exec : 0;
        PutWord(b, layout.exec + 2 * static_cast<uint32_t>(i), none ? 0 : routine - base);
        if (none)
            continue;
        uint32_t at = routine;
        for (uint32_t w : {0x33FCu, uint32_t{layout.mark} + static_cast<uint32_t>(i), 0x0000u,
                           0x8022u, 0x7200u, 0x4E75u}) {
            PutWord(b, at, w);
            at += 2;
        }
    }
    for (size_t i = 0; i < layout.name.size() + 1; ++i) {
        if (layout.nameOffset + i < b.size())
            b[layout.nameOffset + i] =
                i < layout.name.size() ? static_cast<uint8_t>(layout.name[i]) : 0;
    }
    // The parity last: in a module too small for both, the header wins.
    if (layout.size >= 4) {
        const uint32_t crc = ~ModuleCrc(b, layout.size - 3) & 0xFFFFFF;
        b[layout.size - 3] = static_cast<uint8_t>(crc >> 16);
        b[layout.size - 2] = static_cast<uint8_t>(crc >> 8);
        b[layout.size - 1] = static_cast<uint8_t>(crc);
    }
    uint32_t parity = 0;
    for (size_t i = 0; i < 46; i += 2)
        parity ^= Word(b, i);
    PutWord(b, 0x2E, ~parity & 0xFFFF);
    return b;
}

// Addresses of the kit's system (see os9_rom.s).
constexpr uint32_t kHooksBase = 0x100000;
constexpr uint32_t kRomBase = 0x180000;
constexpr uint32_t kBigBase = 0x200000;
constexpr uint32_t kGlobals = 0x1000;
constexpr uint32_t kSysTable = 0x2000;
constexpr uint32_t kUsrTable = 0x2400;
constexpr uint32_t kIrqTable = 0x2800;
constexpr uint32_t kStatics = 0x3000; // + $400 per driver: cd, nv, kb, pt, vd
constexpr uint32_t kFctTable = 0x6000;
constexpr uint32_t kReleases = 0x8004;
constexpr uint32_t kExitCode = 0x8008;
constexpr uint32_t kBootDone = 0x800C;
constexpr uint32_t kIrqCount = 0x8010;
constexpr uint32_t kFmMark = 0x8020;
constexpr uint32_t kDrvMark = 0x8022;
constexpr uint32_t kIrqMark = 0x8024;
constexpr uint32_t kPtRom = 0x8026;
constexpr uint32_t kReleaseLog = 0x8100;
constexpr uint32_t kScratch = 0x9000; // where a called stub returns to: STOP
constexpr uint32_t kCallStack = 0x70000;

// The kit's player, built from a build file in the fixture folder (or in `extraDir`, searched
// first) and reset.
class Os9Machine {
  public:
    // `before` runs on the empty machine, before the build (to add a board's ports).
    explicit Os9Machine(const char* buildFile = "os9.bld", const std::string& extraDir = {},
                        const std::function<void(CM68kEmulator&)>& before = {}) {
        RegisterOs9Classes();
        if (before)
            before(emu);
        RegisterMachineClasses();
        if (!extraDir.empty())
            m_filer.AddSearchPath("*", extraDir.c_str());
        m_filer.AddSearchPath("*", FixtureDir().c_str());
        m_filer.MakeCurrent();
        builder = std::make_unique<CM68kSystemBuilder>(&emu, &values);
        built = builder->ReadSystemFile(buildFile);
        reset = emu.ResetCpu();
    }
    ~Os9Machine() { builder.reset(); }
    Os9Machine(const Os9Machine&) = delete;
    Os9Machine& operator=(const Os9Machine&) = delete;

    // Runs until the CPU stops or the instruction budget is used up; true when it stopped.
    bool RunUntilStopped(uint64_t maxInstructions = 5000000) {
        uint64_t done = 0;
        bool first = true;
        while (done < maxInstructions && !emu.IsStopped()) {
            const uint64_t before = emu.GetInstructionCount();
            emu.Run(100000, 0x7FFFFFFF, first);
            first = false;
            done += emu.GetInstructionCount() - before;
            if ((emu.m_slowFlags & M68kSlow::kStopRequest) != 0 && !emu.IsStopped())
                break;
        }
        return emu.IsStopped();
    }

    uint32_t Peek(uint32_t address, int size = 4) {
        if (size == 1)
            return emu.ReadDataByte(address, AccessFlags::kPeek);
        if (size == 2)
            return emu.ReadWord(address, AccessFlags::kPeek);
        return emu.ReadLong(address, AccessFlags::kPeek);
    }
    void Poke(uint32_t address, uint32_t value, int size = 4) {
        CM68kMemory* memory = emu.FindMemoryByAddress(address);
        for (int i = 0; i < size; ++i)
            memory->PokeByte(address - memory->GetBase() + static_cast<uint32_t>(i),
                             static_cast<uint8_t>(value >> (8 * (size - 1 - i))));
    }
    std::vector<uint8_t> Bytes(uint32_t address, uint32_t count) {
        std::vector<uint8_t> bytes(count);
        for (uint32_t i = 0; i < count; ++i)
            bytes[i] = static_cast<uint8_t>(Peek(address + i, 1));
        return bytes;
    }
    // The module-table entry of the hook's copy (owned by a hook) or the ROM's (no owner).
    const ModuleEntry* FindModule(const char* name, bool copy) {
        for (int i = 0; i < emu.GetModuleCount(); ++i) {
            const ModuleEntry* entry = emu.GetModule(i);
            if (entry->size != 0 && entry->name == name && (entry->owner != nullptr) == copy)
                return entry;
        }
        return nullptr;
    }
    template <class T> T* Hook(const char* name) {
        const ModuleEntry* entry = FindModule(name, true);
        return entry != nullptr ? dynamic_cast<T*>(entry->owner) : nullptr;
    }
    std::vector<uint8_t> ModuleBytes(const char* name, bool copy) {
        const ModuleEntry* entry = FindModule(name, copy);
        return entry != nullptr ? Bytes(entry->address, entry->size) : std::vector<uint8_t>{};
    }

    // Calls the code at the address as a subroutine (supervisor state, the stack at kCallStack)
    // and runs until it returns to a STOP; true when it came back there.
    // The condition codes it returned with are kept (the STOP would replace them).
    bool Call(uint32_t address, uint64_t maxInstructions = 200000) {
        Poke(kScratch, 0x40F90000);     // move.w sr,kScratch+16
        Poke(kScratch + 4, 0x90104E72); // stop #$2700
        Poke(kScratch + 8, 0x2700, 2);
        emu.SetSr(0x2700 | (emu.m_regs[kRegSr] & 0x1F));
        emu.LeaveStoppedState();
        emu.m_regs[kRegA7] = kCallStack;
        emu.PushLong(kScratch);
        emu.m_regs[kRegPc] = address;
        RunUntilStopped(maxInstructions);
        emu.m_regs[kRegSr] = Peek(kScratch + 16, 2);
        return emu.m_regs[kRegPc] == kScratch + 10;
    }

    CM68kEmulator emu;
    CValues values;
    std::unique_ptr<CM68kSystemBuilder> builder;
    bool built = false;
    bool reset = false;

  private:
    CDirFiler m_filer;
};

} // namespace os9test
