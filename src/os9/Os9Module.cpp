/*
 * Builds a replacement copy of an OS-9 module in the hook's image and routes calls through stubs
 * emitted behind it. EmitModule drives the work: CopyModule brings over the original without its
 * CRC, the virtual EmitCode adds stubs and, for drivers and file managers, a new offset table, and
 * FinishModule closes the copy with name, size, parity and CRC. These steps share m_start, the
 * image position of the copy, from which module offsets are counted. At run time the pass-through
 * handlers let a call go on to the routine that LocateEntry found in the module's table. For UCM
 * drivers, routine pointers kept in static storage are redirected to the stubs as well.
 */
#include "os9/Os9Module.h"

#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/bus/M68kMemory.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/ModuleEntry.h"

#include <cstring>

namespace {

constexpr uint32_t kTextLimit = 0xFFFF;  // printable characters counted for a jump area
constexpr int32_t kJumpBytes = 6;        // JMP abs.l
constexpr uint32_t kStubReach = 0xFFFF;  // highest offset a table word reaches
constexpr uint32_t kTableRowLimit = 256; // codes that may have an entry in a table

bool IsPrintable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

} // namespace

// Feeds one byte, highest bit first, into the 24-bit module CRC. The byte enters at bits 16 to 23,
// and a bit shifted out into bit 24 folds the polynomial back in, which also clears bit 24. For
// example, CRC 0 with byte 1 gives $010000, seven shifts make it $800000, and the eighth gives
// $1000000 xor $1800063 = $800063.
uint32_t Os9::UpdateCrc(uint32_t crc, uint8_t byte) {
    crc ^= uint32_t{byte} << 16;
    for (int bit = 0; bit < 8; ++bit) {
        crc <<= 1;
        if ((crc & 0x1000000) != 0)
            crc ^= 0x1800063;
    }
    return crc & 0xFFFFFF;
}

uint32_t Os9::UpdateCrc(uint32_t crc, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        crc = UpdateCrc(crc, bytes[i]);
    return crc;
}

// ---------------------------------------------------------------------------------------------
// Registers

uint32_t COs9Module::Register(int reg) const { return GetEmulator()->m_regs[reg]; }

void COs9Module::SetRegister(int reg, uint32_t value) { GetEmulator()->m_regs[reg] = value; }

// Replaces the low word and keeps the high one, as a word move to a data register does: $12345678
// with value $ABCD becomes $1234ABCD.
void COs9Module::SetWordRegister(int reg, uint32_t value) {
    uint32_t& r = GetEmulator()->m_regs[reg];
    r = (r & 0xFFFF0000) | (value & 0xFFFF);
}

// Carry is bit 0 of the status register. OS-9 services report failure with carry set and the error
// code in d1.w, so the other status bits must stay as they are.
void COs9Module::SetCarry(bool set) {
    uint32_t& sr = GetEmulator()->m_regs[kRegSr];
    sr = set ? (sr | 1) : (sr & ~uint32_t{1});
}

// ---------------------------------------------------------------------------------------------
// Installation and emission

bool COs9Module::Install() {
    // The trace levels are set after the base class has installed the module; if that fails, they
    // are left alone.
    if (!CM68kModule::Install())
        return false;
    const int level = GetTraceCategoryLevel(kTraceMod);
    SetTraceLevel(level);
    SetAccessTraceLevel(level);
    return true;
}

// Runs copy, code and finish in that order. The failure flag is cleared first so that an earlier
// attempt cannot spoil this one, and FinishModule is reached only when a copy exists and the code
// was emitted whole, because it would otherwise seal a broken module with a valid CRC.
void COs9Module::EmitModule() {
    m_emissionFailed = false;
    m_start = CopyModule(nullptr, true);
    if (m_start < 0) {
        // Stubs after a failed copy would finish a module that does not exist.
        Abandon();
        return;
    }
    EmitCode();
    if (m_emissionFailed || GetPosition() < 0) {
        ErrorMessage("CANNOT EMIT %s MODULE", GetName().GetText());
        Abandon();
        return;
    }
    FinishModule(m_start);
}

void COs9Module::EmitCode() {
    if (EmitCallStubs() < 0)
        FailEmission();
}

// Copies the named module, or this hook's own module when name is null, to the current image
// position and returns that position, or -1 on failure. With patch set, it also changes the
// original in memory so that its entry jumps to the code emitted next.
int32_t COs9Module::CopyModule(const char* name, bool patch) {
    const CStr moduleName = name != nullptr ? CStr(name) : GetName();
    CM68kEmulator* emulator = GetEmulator();
    const ModuleEntry* entry =
        emulator != nullptr ? emulator->FindModuleByName(moduleName.GetText()) : nullptr;
    CM68kMemory* memory =
        entry != nullptr ? emulator->FindMemoryByAddress(entry->address) : nullptr;
    if (memory == nullptr || memory->GetBuffer() == nullptr) {
        ErrorMessage("CANNOT FIND %s MODULE", moduleName.GetText());
        return -1;
    }
    const uint32_t offset = entry->address - memory->GetBase();
    const uint32_t size = entry->size;
    // The sum is taken in 64 bits so that a huge size cannot wrap around and pass the check.
    if (uint64_t{offset} + size > memory->GetSize()) {
        ErrorMessage("MODULE %s DOES NOT FIT ITS MEMORY", moduleName.GetText());
        return -1;
    }
    // A module without a whole header up to the exec offset, or of odd size, has no table
    // and no CRC position that a copy could keep.
    if (size < Os9::kMinModuleSize || (size & 1) != 0) {
        ErrorMessage("MODULE %s HAS A BAD SIZE OF %u BYTES", moduleName.GetText(), size);
        return -1;
    }

    Align();
    const int32_t start = GetPosition();
    if (start < 0)
        return -1;
    // Stops four bytes before the end, leaving out the old CRC, which FinishModule replaces. A
    // module of 100 bytes is copied from offset 0 up to 95, and new code follows directly at
    // offset 96.
    for (uint32_t i = 0; i + 4 < size; i += 2) {
        const uint16_t word = static_cast<uint16_t>(memory->PeekByte(offset + i) << 8 |
                                                    memory->PeekByte(offset + i + 1));
        if (EmitWord(word) < 0) {
            ErrorMessage("MODULE %s DOES NOT FIT THE IMAGE", moduleName.GetText());
            return -1;
        }
    }
    // OS-9 prefers the higher revision among modules of the same name, so the copy is raised one
    // above the original. The header parity and CRC are stale from here until FinishModule
    // recomputes them.
    PokeByte(start + Os9::kRevisionField,
             static_cast<uint8_t>(PeekByte(start + Os9::kRevisionField) + 1));

    const uint8_t type = PeekByte(start + Os9::kTypeField);
    if (patch &&
        (type == Os9::kTypeProgram || type == Os9::kTypeTrapLibrary || type == Os9::kTypeSystem)) {
        // The target is the bus address just behind the copied body, so the caller must emit its
        // entry code there first. The jump goes into the original, not the copy, whose entry code
        // stays intact.
        const uint32_t target = GetBusAddress() + static_cast<uint32_t>(GetPosition());
        const uint32_t exec = PeekLong(start + Os9::kExecField) & ~uint32_t{1};
        // The jump replaces the module's own entry, so it must lie inside the module.
        if (uint64_t{exec} + kJumpBytes <= size) {
            const uint32_t at = offset + exec;
            const uint8_t jump[kJumpBytes] = {0x4E,
                                              0xF9,
                                              static_cast<uint8_t>(target >> 24),
                                              static_cast<uint8_t>(target >> 16),
                                              static_cast<uint8_t>(target >> 8),
                                              static_cast<uint8_t>(target)};
            for (int i = 0; i < kJumpBytes; ++i)
                memory->PokeByte(at + static_cast<uint32_t>(i), jump[i]);
        } else {
            ErrorMessage("MODULE %s ENTRY $%X LIES OUTSIDE THE MODULE", moduleName.GetText(), exec);
        }
    }
    return start;
}

// Reads the exec offset from the copy's header, relative to the module start. It gives $FFFF while
// fewer than 52 bytes, the header up to the end of this field, have been emitted.
uint32_t COs9Module::GetExecOffset() const {
    if (GetPosition() < m_start + 52)
        return 0xFFFF;
    return PeekLong(m_start + Os9::kExecField);
}

// Emits a table of 16-bit routine offsets and returns its image position, not its module offset,
// or -1. Offsets count from the table itself if fromTable is set, otherwise from the module start.
// Codes without a stub lead to a shared routine that returns errorCode, except fixedEntry, whose
// word becomes 0. Call it after the stubs are emitted, since their positions are looked up here.
int32_t COs9Module::EmitOffsetTable(int count, bool fromTable, int fixedEntry, uint16_t errorCode) {
    const CStr nameText = GetName();
    const char* name = nameText.GetText();
    int n = count;
    if (const ModCallDesc* table = GetCallTable()) {
        // The table grows to cover the highest code that has a call row: with a count of 7 and a
        // row for code 9 it gets 10 entries. Codes from 256 up, such as a driver's interrupt
        // routines, have no place in it.
        for (const ModCallDesc* row = table; row->name != nullptr; ++row) {
            if ((row->kind & ModCall::kKindMask) == 0 && row->code < kTableRowLimit &&
                row->code + 1 > n)
                n = row->code + 1;
        }
    }
    WarningMessage("EMITTING %s OFFSET TABLE WITH %d ENTRIES", name, n);

    Align();
    int32_t tableStart = GetPosition();
    if (tableStart < 0)
        return -1;
    bool reuse = false;
    // A table that would end too far out is not emitted. The module's own table, found through the
    // exec offset, is then overwritten in place, so nothing may be placed behind it.
    if (uint32_t(tableStart) + 2 * n > kStubReach) {
        WarningMessage("REUSING EXISTING %s OFFSET TABLE", name);
        tableStart = static_cast<int32_t>(GetExecOffset()) + m_start;
        reuse = true;
    }
    const int32_t base = fromTable ? tableStart : m_start;

    // Targets past 64 KB go through jumps placed in the text after the module's own table.
    int32_t jumpArea = -1;
    if (GetPosition() > static_cast<int32_t>(kStubReach)) {
        const int32_t text = m_start + static_cast<int32_t>(GetExecOffset()) + 2 * n;
        uint32_t run = 0;
        // Measures the printable text behind the module's own table. A full stop ends the run
        // unless a space follows it. The text is used only if it could hold a six-byte jump for
        // every entry, so 7 entries need 42 characters.
        for (int32_t at = text; run < kTextLimit && IsEmitted(at, 1); ++at) {
            const uint8_t c = PeekByte(at);
            if (!IsPrintable(c))
                break;
            ++run;
            if (c == '.' && !(IsEmitted(at + 1, 1) && PeekByte(at + 1) == ' '))
                break;
        }
        if (run >= static_cast<uint32_t>(kJumpBytes * n)) {
            WarningMessage("USING TEXT AREA FOR %s JUMP TABLE", name);
            jumpArea = text;
        }
    }

    bool errorPlanned = false;
    bool failed = false;
    // The error routine's position is fixed before it exists: it comes right after the n words, so
    // entries can point to it while the table is still being written. This holds only if nothing
    // else is emitted in between.
    const int32_t errorRoutine = tableStart + 2 * n;
    int32_t jump = jumpArea;
    for (int i = 0; i < n; ++i) {
        const ModCallDesc* row = FindCallRow(0, i);
        int32_t target = row != nullptr ? LocateStub(row, 0) : -1;
        bool reachable = true;
        if (target < 0) {
            if (i == fixedEntry) {
                target = base;
            } else if (errorPlanned) {
                target = errorRoutine;
            } else if (reuse) {
                WarningMessage("CANNOT GENERATE ERROR ENTRY WHEN REUSING EXISTING OFFSET TABLE");
                reachable = false;
            } else {
                errorPlanned = true;
                target = errorRoutine;
            }
        }
        // The value 2 is only a filler for failed entries. The loop carries on after a failure so
        // that each bad entry is reported, and the function returns -1 at the end.
        uint16_t word = 2;
        // The unsigned cast also rejects targets in front of the module. The word is cut to 16
        // bits, so a stub $200 bytes before a table-relative base is stored as $FE00, which the
        // file manager's LocateEntry reads back as -$200.
        if (reachable && static_cast<uint32_t>(target - m_start) <= kStubReach) {
            word = static_cast<uint16_t>(target - base);
        } else if (jump < 0) {
            WarningMessage("MODULE %s IS >64KB; EMITTING INVALID OFFSET TABLE ENTRY %d", name, i);
            // An entry of 2 would point into the header: the module cannot be used.
            ErrorMessage("MODULE %s ENTRY %d HAS NO REACHABLE ROUTINE", name, i);
            failed = true;
        } else if (!reachable) {
            // A jump with no routine behind it would run into whatever follows.
            ErrorMessage("MODULE %s ENTRY %d HAS NO ROUTINE", name, i);
            failed = true;
        } else {
            // The entry points to a jump in the text area, within reach, and the jump holds the
            // full bus address of the distant stub.
            PokeWord(jump, CM68kModule::kJmpLong);
            PokeLong(jump + 2, GetBusAddress() + static_cast<uint32_t>(target));
            word = static_cast<uint16_t>(jump - base);
            jump += kJumpBytes;
        }
        if (reuse)
            PokeWord(tableStart + 2 * i, word);
        else
            EmitWord(word);
    }

    // Clears what is left of the text after the last jump, up to and including the first full stop
    // and a space after it, so no cut-off sentence remains.
    if (jumpArea >= 0) {
        for (int32_t at = jump; IsEmitted(at, 1) && IsPrintable(PeekByte(at)); ++at) {
            const bool stop = PeekByte(at) == '.';
            PokeByte(at, 0);
            if (stop) {
                if (IsEmitted(at + 1, 1) && PeekByte(at + 1) == ' ')
                    PokeByte(at + 1, 0);
                break;
            }
        }
    }

    if (errorPlanned) {
        EmitWord(0x323C); // move.w #code,d1
        EmitWord(errorCode);
        EmitWord(0x003C); // ori #1,ccr
        EmitWord(0x0001);
        EmitWord(CM68kModule::kRts);
    }
    if (failed || GetPosition() < 0)
        return -1;
    return tableStart;
}

// Keeps the name string in the copy if the header already points to a matching one inside the
// emitted bytes. Otherwise it appends the name and redirects the header field. The result is an
// offset from start, or -1.
int32_t COs9Module::EmitModuleName(int32_t start) {
    const CStr name = GetName();
    const uint32_t offset = PeekLong(start + Os9::kNameField);
    if (uint64_t{offset} + start < static_cast<uint64_t>(GetPosition()) &&
        ReadString(start + static_cast<int32_t>(offset)) == name)
        return static_cast<int32_t>(offset);
    const int32_t at = EmitString(name.GetText());
    if (at < 0)
        return -1;
    PokeLong(start + Os9::kNameField, static_cast<uint32_t>(at - start));
    return at - start;
}

// The order matters: the name may lengthen the module, the size is part of the header that the
// parity covers, and the CRC covers all of these. Anything changed in the module after this call
// makes the CRC wrong.
void COs9Module::FinishModule(int32_t start) {
    EmitModuleName(start);
    const int32_t crcAt = EmitLong(0xFFFFFFFF);
    if (crcAt < 0)
        return;
    const uint32_t size = static_cast<uint32_t>(crcAt + 4 - start);
    if (size > 7)
        PokeLong(start + Os9::kSizeField, size);
    uint16_t parity = 0;
    for (uint32_t i = 0; i < Os9::kHeaderWords; ++i)
        parity ^= PeekWord(start + static_cast<int32_t>(2 * i));
    // Storing the complement makes the header words summed above and the parity word xor to $FFFF.
    PokeWord(start + Os9::kParityField, static_cast<uint16_t>(~parity));
    uint32_t crc = 0xFFFFFF;
    for (int32_t at = start; at < crcAt; ++at)
        crc = Os9::UpdateCrc(crc, PeekByte(at));
    // The CRC field is a longword whose top byte is 0. That byte counts towards the CRC, while the
    // three bytes behind it receive the complemented result, high byte first.
    crc = Os9::UpdateCrc(crc, uint8_t{0});
    crc = ~crc & 0xFFFFFF;
    PokeByte(crcAt, 0);
    PokeByte(crcAt + 1, static_cast<uint8_t>(crc >> 16));
    PokeByte(crcAt + 2, static_cast<uint8_t>(crc >> 8));
    PokeByte(crcAt + 3, static_cast<uint8_t>(crc));
}

// ---------------------------------------------------------------------------------------------
// Pass-through handlers

const ModCallDesc* COs9Module::FindParentCallRow(const ModCallDesc* row) const {
    // Rows of another kind follow the call row they belong to, so walking backwards finds it.
    // Reaching the first row without a match gives null instead of running off the front of the
    // table.
    const ModCallDesc* table = GetCallTable();
    while (row != nullptr && (row->kind & ModCall::kKindMask) != 0) {
        if (row == table)
            return nullptr;
        --row;
    }
    return row;
}

int32_t COs9Module::LocateEntry(const ModCallDesc*) { return -1; }

// State 0 continues and records nothing. For other states the row's stateBase is set once, with 0
// meaning not yet set, so a later pass keeps the first number; the state then moves to bound.
ModCallResult COs9Module::GenerateSingle(ModCallContext& context, int number, uint16_t bound) {
    if (context.state == 0)
        return ModCall::kContinue;
    if (context.row->stateBase == 0)
        context.row->stateBase = number;
    context.state = bound;
    return ModCall::kNone;
}

// Default handler that leaves a call's behaviour unchanged. Locate answers with the address of the
// original routine, taken from the parent call row, or -1 if there is none; Run continues at state
// 0 and does nothing at later states.
ModCallResult COs9Module::PassThrough(ModCallContext& context, int number) {
    switch (context.mode) {
    case ModCallMode::Locate: {
        const ModCallDesc* callRow = FindParentCallRow(context.row);
        context.value = callRow != nullptr ? LocateEntry(callRow) : -1;
        return ModCall::kCall;
    }
    case ModCallMode::Generate:
        return GenerateSingle(context, number);
    case ModCallMode::Run:
        break;
    }
    return context.state == 0 ? ModCall::kContinue : ModCall::kNone;
}

// ---------------------------------------------------------------------------------------------
// Device drivers and file managers

int32_t COs9DeviceDriverModule::LocateEntry(const ModCallDesc* callRow) {
    if (callRow->code >= 0x100)
        return -1; // an interrupt routine, captured when the driver registers it
    const uint32_t exec = GetExecOffset();
    const uint32_t entry =
        PeekWord(GetModuleStart() + static_cast<int32_t>(exec + 2 * callRow->code));
    return static_cast<int32_t>(GetBusAddress() + GetModuleStart() + entry);
}

void COs9DeviceDriverModule::EmitCode() {
    if (EmitCallStubs() < 0) {
        FailEmission();
        return;
    }
    const int32_t table = EmitOffsetTable(7, false, 6, Os9::kErrUnknownService);
    if (table < 0) {
        FailEmission();
        return;
    }
    // The exec field is redirected last, because LocateEntry and the reuse of the old table both
    // find that table through it.
    if (GetPosition() > GetModuleStart() + 51)
        PokeLong(GetModuleStart() + Os9::kExecField,
                 static_cast<uint32_t>(table - GetModuleStart()));
}

int32_t COs9FileManagerModule::LocateEntry(const ModCallDesc* callRow) {
    const uint32_t exec = GetExecOffset();
    // Offsets from the table start may point back in front of it, as the tables that the hooks
    // emit after their stubs do: they are signed.
    const auto entry = static_cast<uint32_t>(static_cast<int16_t>(
        PeekWord(GetModuleStart() + static_cast<int32_t>(exec + 2 * callRow->code))));
    return static_cast<int32_t>(GetBusAddress() + GetModuleStart() + exec + entry);
}

void COs9FileManagerModule::EmitCode() {
    if (EmitCallStubs() < 0) {
        FailEmission();
        return;
    }
    // File managers get at least 13 entries, counted from the table rather than the module start,
    // and no fixed entry, so every code without a stub reports an unknown service.
    const int32_t table = EmitOffsetTable(13, true, -1, Os9::kErrUnknownService);
    if (table < 0) {
        FailEmission();
        return;
    }
    if (GetPosition() > GetModuleStart() + 51)
        PokeLong(GetModuleStart() + Os9::kExecField,
                 static_cast<uint32_t>(table - GetModuleStart()));
}

// ---------------------------------------------------------------------------------------------
// UCM static-storage entries

namespace {
// Pairs a pointer slot in the driver's static storage with the index of its routine in the offset
// table. SetStat is entry 4 and GetStat entry 3.
struct StaticSlot {
    uint32_t offset;
    int entry;
};
constexpr StaticSlot kStaticSlots[] = {
    {COs9UcmDriverModule::kReadSlot,    1},
    {COs9UcmDriverModule::kWriteSlot,   2},
    {COs9UcmDriverModule::kSetStatSlot, 4},
    {COs9UcmDriverModule::kGetStatSlot, 3}
};
} // namespace

// Stores the absolute address of a table routine in static storage. It reads the header and table
// through emulated memory at the image's bus address, so the module must already be in place
// there.
void COs9UcmDriverModule::SetStaticEntry(uint32_t statics, uint32_t offset, int entry) {
    const uint32_t image = GetBusAddress() + static_cast<uint32_t>(GetModuleStart());
    const uint32_t exec = ReadMemoryLong(image + Os9::kExecField);
    const uint32_t word = ReadMemoryWord(image + exec + 2 * static_cast<uint32_t>(entry));
    WriteMemoryLong(statics + offset, image + word);
}

void COs9UcmDriverModule::SetStaticEntries(uint32_t statics) {
    for (const StaticSlot& slot : kStaticSlots)
        SetStaticEntry(statics, slot.offset, slot.entry);
}

// Puts the stub's address into a static-storage slot. A pointer that differs from the routine the
// stub calls brings a warning but is replaced all the same; without a stub the slot stays
// untouched.
void COs9UcmDriverModule::ReplaceStaticEntry(uint32_t statics, uint32_t offset, int entry) {
    const ModCallDesc* row = FindCallRow(0, entry);
    const int32_t stub = row != nullptr ? LocateStub(row, 0) : -1;
    if (stub < 0)
        return;
    const uint32_t found = ReadMemoryLong(statics + offset);
    const uint32_t target = GetJumpStubTarget(row, stub);
    const CStr name = GetName();
    if (found != target)
        WarningMessage("EXISTING %s:%s STATIC STORAGE ENTRY %08X DOES NOT MATCH OFFSET TABLE",
                       name.GetText(), row->name, found);
    const uint32_t address = GetBusAddress() + static_cast<uint32_t>(stub);
    TraceModules("REPLACING %s:%s ENTRY %08X WITH %08X", name.GetText(), row->name, found, address);
    WriteMemoryLong(statics + offset, address);
}

void COs9UcmDriverModule::ReplaceStaticEntries(uint32_t statics) {
    for (const StaticSlot& slot : kStaticSlots)
        ReplaceStaticEntry(statics, slot.offset, slot.entry);
}

// Waits until the call has returned, so that the pointers are replaced after the driver's own
// routine has run. Register a2 must hold the static storage address at that point. Everything else
// is handled as a plain pass-through.
ModCallResult COs9UcmDriverModule::InitAndReplace(ModCallContext& context, int number) {
    if (context.mode == ModCallMode::Run && context.state == ModCall::kReturnState) {
        ReplaceStaticEntries(Register(kRegA0 + 2));
        return ModCall::kContinue;
    }
    return PassThrough(context, number);
}
