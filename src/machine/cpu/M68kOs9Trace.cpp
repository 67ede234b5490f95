// OS-9 call tracing: every TRAP #n is recorded when it is raised and closed by the RTE that
// returns to the same stack level. With the "trp" category on, entry and return are traced
// from the static call descriptions, structures that a call hands over are watched for the
// firmware's writes, and signal values registered for signal sets are remembered so that later
// signals are named. F$Load and F$UnLoad keep the module table current whether or not the
// trace is on.
#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/ModuleEntry.h"

#include <cstdlib>
#include <cstring>

namespace {

// Keeps a fixed table of open TRAP calls and renders them through flat description tables, where
// sub-call, signal, structure, field and flag rows follow the call they belong to. EnterTrapCall
// fills a free slot and keeps the row that FormatOs9Call picked; LeaveTrapCall finds the slot by
// its stack pointer and formats the outputs from that same row. Structure rows become write
// watches whose user value leads WatchHit back to the row. Signal values live in a second fixed
// table, consulted when a row is only a placeholder. Formatting reads memory in peek mode and then
// restores the previous access mode.
constexpr uint32_t kTrapBase = 32;
constexpr uint32_t kTrapSystem = 0;
constexpr uint32_t kTrapCio = 13;
constexpr uint32_t kTrapMath = 15;
constexpr uint32_t kFreeVector = 0xFFFFFFFF;
constexpr uint16_t kCodeLoad = 0x01;
constexpr uint16_t kCodeUnload = 0x1D;
constexpr uint16_t kCodeRte = 0x1E;
// User values of the emulator's structure watches: this mark and the row's index in the
// system-call table.
constexpr uint32_t kStructureWatchMark = 0x80000000;

// Traps without a description table give null; their calls are still recorded and traced, but by
// number only.
const Os9TraceRow* TableOfTrap(uint32_t trap) {
    switch (trap) {
    case kTrapSystem:
        return GetOs9SystemCalls();
    case kTrapCio:
        return GetOs9CioCalls();
    case kTrapMath:
        return GetOs9MathCalls();
    default:
        return nullptr;
    }
}

bool HasText(const char* text) { return text != nullptr && *text != '\0'; }

bool IsNamedSignal(const Os9TraceRow* row) {
    return row != nullptr && row->kind == Os9RowKind::kSignal && HasText(row->text2);
}

// The first letter of text3 gives the item size: b is 1 byte, w is 2, and anything else, including
// no text, is 4.
int FieldSize(const Os9TraceRow* field) {
    switch (field->text3 != nullptr ? field->text3[0] : 'l') {
    case 'b':
        return 1;
    case 'w':
        return 2;
    default:
        return 4;
    }
}

// The length is decimal text in text1 and may differ from the item size. A field without it has
// length 0, so FindFieldAt never matches it.
int FieldLength(const Os9TraceRow* field) {
    return field->text1 != nullptr ? std::atoi(field->text1) : 0;
}

// The call row a row belongs to: rows of a higher kind follow their call.
const Os9TraceRow* CallRowOf(const Os9TraceRow* row) {
    // There is no lower bound: the row passed in must be a call row or have one before it in the
    // same table.
    while (row->kind != Os9RowKind::kCall)
        --row;
    return row;
}

// Removes a trailing blank, so that a trace line never ends in one.
CStr TrimmedText(CStringFormatter& text) {
    CStr line = text.GetText();
    int length = line.GetLength();
    while (length > 0 && line.GetText()[length - 1] == ' ')
        --length;
    // The copy keeps the source text apart from the string being assigned.
    if (length != line.GetLength())
        line.AssignSubstring(CStr(line), 0, length);
    return line;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Trap calls

bool CM68kEmulator::EnterTrapCall(uint32_t vector) {
    // Slots are reused in table order, so position says nothing about age; the sequence number
    // does.
    TrapCallEntry* entry = nullptr;
    for (int i = 0; i < kTrapCallSlots; ++i) {
        if (m_trapCalls[i].vector == kFreeVector) {
            entry = &m_trapCalls[i];
            break;
        }
    }
    // With the table full nothing is recorded and neither counter moves, so the return of this
    // call finds no entry of its own.
    if (entry == nullptr) {
        ErrorMessage("Out of trap call table entries");
        return false;
    }
    // TRAP #n raises vector 32 + n, so vector 45 becomes trap 13 and selects the CIO table.
    const uint32_t trap = vector - kTrapBase;
    entry->sequence = m_trapSequence++;
    entry->vector = vector;
    entry->pc = m_regs[kRegPc];
    // This is the supervisor stack pointer whichever mode the caller runs in: A7 in supervisor
    // mode, the inactive one in user mode. LeaveTrapCall compares it with A7, so it must run while
    // A7 is the supervisor stack pointer, at the level recorded here.
    entry->stackPointer = IsSupervisor() ? m_regs[kRegA7] : m_regs[kRegOtherSp];
    entry->row = nullptr;
    try {
        // The call code is the word at the recorded PC, behind the TRAP instruction. If it cannot
        // be read, the entry keeps 0xFFFF and the call is still tracked.
        entry->code =
            static_cast<uint16_t>(ReadWord(entry->pc, AccessFlags::kProgram | AccessFlags::kPeek));
    } catch (const CM68kException&) {
        entry->code = 0xFFFF;
    }
    m_currentTrap = entry;
    ++m_activeTrapCalls;
    // Unloading is handled on entry, while A0 still points to the module name; the call itself may
    // change the register.
    if (trap == kTrapSystem && entry->code == kCodeUnload) {
        const uint32_t savedMode = GetAccessMode();
        SetAccessMode(savedMode | AccessFlags::kPeek);
        try {
            UnloadModulesByName(m_regs[kRegA0]);
        } catch (const CM68kException&) {
            // the name ends at a bus error
        }
        SetAccessMode(savedMode);
    }
    if (IsTraceCategoryOn(kTraceTrp)) {
        CStringFormatter text;
        // The row may be a sub-call row. It stays null when the trace is off or the code is
        // unknown, and the return line then has no call text.
        if (const Os9TraceRow* table = TableOfTrap(trap))
            entry->row = FormatOs9Call(text, table, entry->pc, true, false);
        TraceTrapCall("TRAP[%d] #%d%s%s", entry->sequence, trap, text);
    }
    return true;
}

void CM68kEmulator::LeaveTrapCall() {
    // RTE also ends interrupts and other exceptions, so with no call open there is nothing to
    // search for.
    if (m_activeTrapCalls == 0)
        return;
    // The extra slot behind the regular ones is a sentinel: given the current A7, it ends the
    // search below without a bounds check. Reaching it means that this RTE closes no recorded
    // call.
    TrapCallEntry& terminator = m_trapCalls[kTrapCallSlots];
    terminator = TrapCallEntry{};
    terminator.stackPointer = m_regs[kRegA7];
    TrapCallEntry* entry = m_trapCalls;
    while (entry->stackPointer != m_regs[kRegA7])
        ++entry;
    if (entry == &terminator)
        return;
    const uint32_t trap = entry->vector - kTrapBase;
    // The module that F$Load returns in A2, and those that follow it, enter the module table.
    if (trap == kTrapSystem && entry->code == kCodeLoad && (m_regs[kRegSr] & 1) == 0)
        ScanModulesAt(m_regs[kRegA0 + 2], 0x7FFFFFFF);
    if (IsTraceCategoryOn(kTraceTrp)) {
        // With the "prf" category on, the prefix is set again from the current PC, so that the
        // return line shows this position, with the module name where one is known.
        if (IsTraceCategoryOn(kTracePrf)) {
            const uint32_t pc = m_regs[kRegPc];
            const ModuleEntry* module = FindModuleCached(pc);
            if (module != nullptr)
                SetLogPrefix("@%08X(%s) ", pc, module->name.GetText());
            else
                SetLogPrefix("@%08X ", pc, nullptr);
        }
        CStringFormatter text;
        if (entry->row != nullptr)
            FormatOs9Call(text, entry->row, entry->pc, false, true);
        TraceTrapCall("TRAP[%d] #%d%s%s", entry->sequence, trap, text);
    }
    // After a nested call returns, no call is current even if an outer one is still open;
    // GetTrapCallCode then finds the outer one by its sequence number.
    if (m_currentTrap == entry)
        m_currentTrap = nullptr;
    *entry = TrapCallEntry{};
    --m_activeTrapCalls;
}

void CM68kEmulator::TraceTrapCall(const char* format, uint32_t sequence, uint32_t trap,
                                  CStringFormatter& text) {
    // The separating blank is passed as its own argument, so a call without text ends right after
    // the trap number.
    const CStr line = TrimmedText(text);
    TraceMessage(kTraceTrp, format, static_cast<int>(sequence), static_cast<int>(trap),
                 line.IsEmpty() ? "" : " ", line.GetText());
}

// Clears the sentinel slot too, but leaves the sequence counter alone, so numbers in the trace go
// on rising.
void CM68kEmulator::ForgetTrapCalls() {
    for (TrapCallEntry& entry : m_trapCalls)
        entry = TrapCallEntry{};
    m_currentTrap = nullptr;
    m_activeTrapCalls = 0;
}

// The current trap is preferred if its vector matches. Otherwise the open call with the highest
// sequence number on that vector wins, and 0xFFFF means that there is none.
uint16_t CM68kEmulator::GetTrapCallCode(uint32_t vector) const {
    if (m_currentTrap != nullptr && m_currentTrap->vector == vector)
        return m_currentTrap->code;
    const TrapCallEntry* latest = nullptr;
    for (int i = 0; i < kTrapCallSlots; ++i) {
        const TrapCallEntry& entry = m_trapCalls[i];
        if (entry.vector == vector && (latest == nullptr || entry.sequence > latest->sequence))
            latest = &entry;
    }
    return latest != nullptr ? latest->code : 0xFFFF;
}

// The sentinel slot is out of range here. Free slots are returned like used ones, so a caller has
// to look at the vector.
const TrapCallEntry* CM68kEmulator::GetTrapCall(int index) const {
    return index >= 0 && index < kTrapCallSlots ? &m_trapCalls[index] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Call descriptions

const Os9TraceRow* CM68kEmulator::FormatOs9Call(CStringFormatter& out, const Os9TraceRow* rows,
                                                uint32_t codeAddress, bool inputs, bool outputs) {
    if (rows == nullptr)
        return nullptr;
    const uint32_t savedMode = GetAccessMode();
    SetAccessMode(savedMode | AccessFlags::kPeek);
    uint32_t code = 0xFFFF;
    try {
        code = ReadWord(codeAddress, AccessFlags::kProgram);
    } catch (const CM68kException&) {
        code = 0xFFFF;
    }
    const Os9TraceRow* row = rows;
    if (inputs) {
        row = FindDescription(rows, Os9RowKind::kCall, code);
        // An undescribed code is shown in hex, for example $00AB. The early return has to restore
        // the access mode itself.
        if (row == nullptr) {
            out.Printf("$%04X", code);
            SetAccessMode(savedMode);
            return nullptr;
        }
    }
    const Os9TraceRow* call = CallRowOf(row);
    out.Printf("%s", call->text1 != nullptr ? call->text1 : "");
    if (inputs) {
        MarkRegisterUsed(kRegD0 + 1);
        MarkRegisterUsed(kRegD0 + 2);
        // Only the low words of D1 and D2 select sub-calls: D1 = 0x00010002 looks for code 2. The
        // second level is searched only below a first-level match, and the deepest match supplies
        // the formats and the rows that follow.
        if (const Os9TraceRow* sub =
                FindDescription(call + 1, Os9RowKind::kSubCall1, m_regs[kRegD0 + 1] & 0xFFFF)) {
            row = sub;
            if (const Os9TraceRow* sub2 =
                    FindDescription(sub + 1, Os9RowKind::kSubCall2, m_regs[kRegD0 + 2] & 0xFFFF))
                row = sub2;
        }
        if (HasText(row->text2)) {
            out.Printf(" <= ");
            uint32_t structure = 0;
            const int kind = FormatRegisters(out, row->text2, row, nullptr, &structure);
            // Neither 0 nor 0xFFFFFFFF is taken as a structure address, so no watch is placed for
            // them.
            if (structure != 0 && structure != 0xFFFFFFFF)
                WatchStructure(row + 1, structure);
            // When the inputs were not formatted as a signal, values registered earlier under the
            // name in the next row are dropped.
            ForgetSignalSets(row + 1, kind);
        }
    }
    if (outputs) {
        // The name is compared as well because call codes are unique only within one table. Carry
        // is not read as an error for F$RTE.
        const bool rte = call->code == kCodeRte && std::strcmp(call->text1, "F$RTE") == 0;
        const bool error = (m_regs[kRegSr] & 1) != 0 && !rte;
        // An error return shows its error code whether or not the call has outputs.
        const char* format = error ? "cc.c d1.e" : row->text3;
        if (HasText(format)) {
            out.Printf(" => ");
            FormatRegisters(out, format, row, nullptr, nullptr);
        }
        // Runs for failed calls too, so an error return also releases the structure named behind
        // the row.
        UnwatchStructure(row + 1);
    }
    SetAccessMode(savedMode);
    return row;
}

// Kinds are ordered by nesting, so the search ends at the first row of a lower kind. Looking for a
// sub-call from call + 1 therefore stops at the next call row and cannot pick up another call's
// sub-call.
const Os9TraceRow* CM68kEmulator::FindDescription(const Os9TraceRow* rows, int kind,
                                                  uint32_t code) {
    if (rows == nullptr)
        return nullptr;
    for (const Os9TraceRow* row = rows; row->kind >= kind; ++row) {
        if (row->kind == kind && row->code == code)
            return row;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Signals

const Os9TraceRow* CM68kEmulator::FindSignalDescription(const Os9TraceRow* row,
                                                        uint32_t value) const {
    if (row == nullptr || row->kind != Os9RowKind::kSignal)
        return nullptr;
    // A row with its own name describes the signal by itself, and the value is not compared.
    if (HasText(row->text2))
        return row;
    // A placeholder: a value registered for a set, compared in the bits of the set's mask.
    for (const SignalSetEntry& entry : m_signalSets) {
        // With mask 0xFF00 and registered value 0x0100, the value 0x0104 matches, as the two
        // differ only in the low byte. Registered values are tried before the fixed signals below.
        if (entry.row != nullptr && ((entry.value ^ value) & entry.row->code) == 0)
            return entry.row;
    }
    for (const Os9TraceRow* next = row + 1; next->kind == Os9RowKind::kSignal; ++next) {
        if (HasText(next->text2) && next->code == (value & 0xFFFF))
            return next;
    }
    return nullptr;
}

// Returns whether the row itself has a name, not whether anything was written: an unnamed row can
// still print flag names.
bool CM68kEmulator::FormatSignal(CStringFormatter& out, const Os9TraceRow* row, uint32_t value) {
    if (row == nullptr)
        return false;
    const bool named = HasText(row->text2);
    CStringFormatter flags;
    FormatFlagNames(flags, row + 1, value);
    const CStr names = flags.GetText();
    if (named)
        out.Printf("%s%s", row->text2, names.IsEmpty() ? "" : " ");
    out.Printf("%s", names.GetText());
    return named;
}

void CM68kEmulator::FormatFlagNames(CStringFormatter& out, const Os9TraceRow* flags,
                                    uint32_t value) {
    const char* separator = "";
    for (const Os9TraceRow* row = flags; row != nullptr && row->kind == Os9RowKind::kFlag; ++row) {
        // A row with several bits matches if one of them is set. For value 5, flags 1 and 4 are
        // both listed, with a blank between them.
        if ((row->code & value) != 0) {
            out.Printf("%s%s", separator, row->text3 != nullptr ? row->text3 : "");
            separator = " ";
        }
    }
}

// The row needs a name in text2, because ForgetSignalSets compares it without a null check. Only
// the low word is kept, a repeated value takes another slot, and a value that finds no free slot
// is dropped with a message.
void CM68kEmulator::AddSignalSet(const Os9TraceRow* row, uint32_t value) {
    for (SignalSetEntry& entry : m_signalSets) {
        if (entry.row == nullptr) {
            entry.row = row;
            entry.value = static_cast<uint16_t>(value);
            return;
        }
    }
    ErrorMessage("Out of signal set table entries");
}

void CM68kEmulator::ForgetSignalSets(const Os9TraceRow* row, int kind) {
    if (!IsNamedSignal(row) || kind == Os9RowKind::kSignal)
        return;
    // Entries are matched by name rather than by row, so a signal described under another call is
    // found too. The loop runs through the whole table to clear repeated registrations.
    for (SignalSetEntry& entry : m_signalSets) {
        if (entry.row != nullptr && std::strcmp(entry.row->text2, row->text2) == 0)
            entry = SignalSetEntry{};
    }
}

const SignalSetEntry* CM68kEmulator::GetSignalSet(int index) const {
    return index >= 0 && index < kSignalSetSlots ? &m_signalSets[index] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Structures

const Os9TraceRow* CM68kEmulator::FindStructureByName(const char* name) {
    if (name == nullptr)
        return nullptr;
    // A structure row with a nonzero code is a definition and the code is its length; code 0 marks
    // a reference by name. Definitions are looked up in the system-call table only.
    for (const Os9TraceRow* row = GetOs9SystemCalls(); row->kind != Os9RowKind::kEnd; ++row) {
        if (row->kind == Os9RowKind::kStructure && row->code != 0 && HasText(row->text2) &&
            std::strcmp(row->text2, name) == 0)
            return row;
    }
    return nullptr;
}

const Os9TraceRow* CM68kEmulator::FindStructure(const Os9TraceRow* row) {
    if (row == nullptr || row->kind != Os9RowKind::kStructure)
        return nullptr;
    return row->code != 0 ? row : FindStructureByName(row->text2);
}

const Os9TraceRow* CM68kEmulator::FindFieldAt(const Os9TraceRow* structure, uint32_t offset) {
    if (structure == nullptr)
        return nullptr;
    for (const Os9TraceRow* row = structure + 1;
         row->kind == Os9RowKind::kField || row->kind == Os9RowKind::kFlag; ++row) {
        // A field at offset 4 with length 2 covers offsets 4 and 5. Flag rows between fields are
        // passed over, and any other kind ends the structure.
        if (row->kind == Os9RowKind::kField && offset >= row->code &&
            offset < row->code + static_cast<uint32_t>(FieldLength(row)))
            return row;
    }
    return nullptr;
}

void CM68kEmulator::FormatField(CStringFormatter& out, const Os9TraceRow* field, uint32_t value) {
    out.Printf("%s=", field->text2 != nullptr ? field->text2 : "");
    GetFormatter().FormatItem(out, FormatItemType::kNumber, value, FieldSize(field));
    // Flag names appear only if the low word is nonzero, so 0x00010000 prints as a plain number.
    if (field[1].kind == Os9RowKind::kFlag && (value & 0xFFFF) != 0) {
        out.Printf(" <");
        FormatFlagNames(out, field + 1, value);
        out.PutChar('>');
    }
}

void CM68kEmulator::FormatStructure(CStringFormatter& out, const Os9TraceRow* structure,
                                    uint32_t address) {
    out.Printf("%s{", structure->text2 != nullptr ? structure->text2 : "");
    const uint32_t savedMode = GetAccessMode();
    // Read errors are caught inside the loop, so the restore below it is reached even for a bad
    // address.
    SetAccessMode(savedMode | AccessFlags::kPeek);
    for (const Os9TraceRow* row = structure + 1;
         row->kind == Os9RowKind::kField || row->kind == Os9RowKind::kFlag; ++row) {
        if (row->kind != Os9RowKind::kField)
            continue;
        out.PutChar(' ');
        const uint32_t at = address + row->code;
        uint32_t value = 0;
        try {
            switch (FieldSize(row)) {
            case 1:
                value = ReadDataByte(at);
                break;
            case 2:
                value = ReadWord(at);
                break;
            default:
                value = ReadLong(at);
                break;
            }
        } catch (const CM68kException&) {
            // The walk stops at the first field it cannot read.
            out.Printf("%s=???", row->text2 != nullptr ? row->text2 : "");
            break;
        }
        FormatField(out, row, value);
    }
    SetAccessMode(savedMode);
    out.Printf(" }");
}

void CM68kEmulator::WatchStructure(const Os9TraceRow* row, uint32_t address) {
    if (row == nullptr || row->kind != Os9RowKind::kStructure || row->code == 0)
        return;
    // The index counts from the start of the system-call table, so the row must lie in that table.
    // Row 300 gives the user value 0x8000012C.
    const auto index = static_cast<uint32_t>(row - GetOs9SystemCalls());
    AddWatch(address, row->code, AccessFlags::kWrite, this, kStructureWatchMark | index);
}

void CM68kEmulator::UnwatchStructure(const Os9TraceRow* row) {
    for (; row != nullptr && row->kind == Os9RowKind::kStructure; ++row) {
        if (row->code != 0)
            continue; // only references name the structures a completion releases
        for (int i = 0; i < kWatchSlots; ++i) {
            WatchEntry* entry = GetWatch(i);
            const Os9TraceRow* watched = StructureOfWatch(entry);
            // The reference and the watched definition are different rows, so they are compared by
            // name. One watch is removed per call, the first with a matching name.
            if (watched != nullptr && HasText(row->text2) &&
                std::strcmp(watched->text2, row->text2) == 0) {
                RemoveWatch(entry);
                return;
            }
        }
    }
}

// Returns null for an unused entry, a watch with another handler or one without the mark, so that
// only the trace's own watches are taken as structures.
const Os9TraceRow* CM68kEmulator::StructureOfWatch(const WatchEntry* entry) const {
    if (entry == nullptr || entry->flags == 0 || entry->handler != this ||
        (entry->userValue & kStructureWatchMark) == 0)
        return nullptr;
    const Os9TraceRow* row = GetOs9SystemCalls() + (entry->userValue & ~kStructureWatchMark);
    return row->kind == Os9RowKind::kStructure ? row : nullptr;
}

// Structure watches of the OS-9 call trace never stop the run: they trace the write with the
// field it lands in and end when the structure reports itself done.
bool CM68kEmulator::WatchHit(WatchEntry* entry, uint32_t address, uint32_t flags, uint32_t value) {
    const Os9TraceRow* structure = StructureOfWatch(entry);
    // Watches that are not structure watches get true, which leaves them their normal effect.
    if (structure == nullptr)
        return true;
    CStringFormatter text;
    FormatAccess(text, nullptr, address, flags, value);
    const uint32_t offset = address - entry->address;
    const Os9TraceRow* field = FindFieldAt(structure, offset);
    const uint32_t fieldOffset = field != nullptr ? offset - field->code : offset;
    // The number is the distance into the field, or into the whole structure if no field covers
    // the address.
    if (field == nullptr || fieldOffset != 0)
        text.Printf(" +%d", static_cast<int>(fieldOffset));
    // Marks a write that does not end where the field ends. In a 4-byte field, a word written at
    // +2 passes since 2 + 2 = 4, while a byte at +0 is marked.
    if (field != nullptr &&
        fieldOffset + (flags & AccessFlags::kSizeMask) != static_cast<uint32_t>(FieldLength(field)))
        text.Printf(" XXX!");
    text.Printf(" %s", structure->text2);
    if (field != nullptr) {
        text.Printf("{ ");
        FormatField(text, field, value);
        text.Printf(" }");
    }
    const CStr line = text.GetText();
    TraceMessage(kTraceTrp, "%s", line.GetText());
    // The finished line is searched, so a flag name containing "done" ends the watch, as would
    // that text anywhere else in the line. Removal comes last because the entry's address is
    // needed above.
    if (std::strstr(line.GetText(), "done") != nullptr)
        RemoveWatch(entry);
    return false;
}
