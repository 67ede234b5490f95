/*
 * Writes line-A stubs for the rows of a call table, finds and patches them in the emitted image,
 * and runs native handlers when the emulated CPU reaches them. EmitCallStubs comes first: it gives
 * rows their opcodes, asks handlers what code to write, and sets the offset from which WalkStubs
 * later decodes the image. At run time ExecuteOpcode checks that the instruction lies in this
 * image, and ExecuteStub runs the handler and turns its result into a new program counter. State 0
 * opens a call and a return stub closes it, paired by a number on the guest stack. Opcodes are
 * shared through the static table; call slots belong to one instance.
 */
#include "machine/native/M68kModule.h"

#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/bus/RegisterFormat.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/ModuleEntry.h"

#include <cstring>

namespace {

constexpr int kFirstSubRowKind = 16;
constexpr int kLastSubRowKind = 31;
constexpr int kFrameRegisterLongs = 15; // D0-D7, A0-A6
// The 15 register longs fill bytes 0 to 59 of the frame. SR does not follow at 60 but at 64, and
// the PC comes right after that single word, at 66.
constexpr uint32_t kFrameSrOffset = 64;
constexpr uint32_t kFramePcOffset = 66;

// Flag bits must be masked off before kinds are compared: a sub-row of kind 16 that carries
// kNoReturn is stored as 0x2010 and still has to count as 16.
int RowKind(const ModCallDesc* row) { return row->kind & ModCall::kKindMask; }

bool IsSubRowKind(int kind, int level) { return kind >= level && kind <= kLastSubRowKind; }

} // namespace

// The record holds the table as an untyped pointer, so the cast relies on it pointing at
// ModCallDesc rows that end with a nameless one. A class without a record or table gives null,
// which callers have to expect.
ModCallDesc* CM68kModule::GetCallTable() const {
    const ClassRecord* record = GetClass();
    if (record == nullptr || record->extra.callTable == nullptr)
        return nullptr;
    // The rows are static data of the hook class; emission fills in their opcodes.
    return static_cast<ModCallDesc*>(const_cast<void*>(record->extra.callTable));
}

int CM68kModule::CountRows() const {
    int count = 0;
    if (const ModCallDesc* table = GetCallTable()) {
        while (table[count].name != nullptr)
            ++count;
    }
    return count;
}

// The handler pointer was cast from a derived class to the base, so it may only be called on an
// object of the class whose table holds it; taking rows from GetCallTable keeps this true. Only
// value is copied back. A state changed by the handler is lost here, which is why the generate
// loop in EmitCallStubs builds its own context.
ModCallResult CM68kModule::CallHandler(ModCallHandler handler, ModCallDesc* row, uint16_t state,
                                       ModCallMode mode, int32_t& value) {
    ModCallContext context{row, state, mode, value};
    const ModCallResult result = (this->*handler)(context);
    value = context.value;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Processor operations

void CM68kModule::RegisterOpcodes() {
    // Rows still at opcode 0 have not been through an emission yet and are passed over;
    // EmitCallStubs registers their opcodes itself once it has assigned them.
    ModCallDesc* table = GetCallTable();
    if (table == nullptr)
        return;
    for (ModCallDesc* row = table; row->name != nullptr; ++row) {
        if (row->opcode != 0)
            AddOpcode(row->opcode);
    }
}

// Expects the program counter to stand on the state word, just behind the opcode. The peek leaves
// execution undisturbed, and an unreadable state word makes the result false instead of letting
// the exception out.
bool CM68kModule::FormatOpcode(CStringFormatter& out, uint16_t opcode) {
    const ModCallDesc* row = FindRowByOpcode(opcode);
    CM68kEmulator* emulator = GetEmulator();
    if (row == nullptr || emulator == nullptr)
        return false;
    // The state word follows the opcode; it is read without moving the program counter, which
    // may belong to an instruction about to run.
    uint16_t state = 0;
    try {
        state = static_cast<uint16_t>(emulator->ReadWord(
            emulator->m_regs[kRegPc], AccessFlags::kProgram | AccessFlags::kPeek));
    } catch (const CM68kException&) {
        return false;
    }
    FormatCall(out, row, state, -1, false, false);
    return true;
}

// A negative call number is left out of the text. For state 3 of a row with stateBase 10 the text
// ends in ":3 @13"; state 0 shows no base, and a return stub shows "$". Without an emulator the
// text stops there, as no registers can be printed.
void CM68kModule::FormatCall(CStringFormatter& out, const ModCallDesc* row, uint16_t state,
                             int32_t callNumber, bool withInputs, bool withOutputs) {
    out.Printf("MODCALL");
    if (callNumber >= 0)
        out.Printf("[%d]", callNumber);
    out.Printf(" %s:%s", GetName().GetText(), row->name != nullptr ? row->name : "");
    if (state == ModCall::kReturnState) {
        out.Printf(":$");
    } else {
        out.Printf(":%d", state);
        if (state != 0)
            out.Printf(" @%d", state + row->stateBase);
    }
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr)
        return;
    // The frame at A5 is read only if the format mentions a "u_" register, because A5 need not
    // point at a frame otherwise. If the read faults, null is passed on, so a trace line cannot
    // turn into a guest exception. The format must not be null; both uses below test that first.
    auto formatRegisters = [&](const char* format) {
        uint32_t frame[kRegisterCount] = {};
        bool haveFrame = false;
        if (std::strstr(format, "u_") != nullptr) {
            try {
                ReadUserRegisters(frame, emulator->m_regs[kRegA0 + 5]);
                haveFrame = true;
            } catch (const CM68kException&) {
                haveFrame = false;
            }
        }
        FormatRegisters(out, format, *emulator, haveFrame ? frame : nullptr);
    };
    if (withInputs && row->inFormat != nullptr && row->inFormat[0] != '\0') {
        out.Printf(" <= ");
        formatRegisters(row->inFormat);
    }
    if (withOutputs) {
        // A set carry is an OS-9 error return: show the error code instead of the outputs.
        const char* format = (emulator->m_regs[kRegSr] & 1) != 0 ? "cc.c d1.e" : row->outFormat;
        if (format != nullptr && format[0] != '\0') {
            out.Printf(" => ");
            formatRegisters(format);
        }
    }
}

CStr CM68kModule::FormatCallText(const ModCallDesc* row, uint16_t state) {
    CStringFormatter text;
    FormatCall(text, row, state, -1, false, false);
    return text.GetText();
}

void CM68kModule::ReportNotImplemented(const ModCallDesc* row, const char* what) {
    WarningMessage("%s:%s %s not implemented", GetName().GetText(),
                   row != nullptr && row->name != nullptr ? row->name : "",
                   what != nullptr ? what : "");
}

// ---------------------------------------------------------------------------------------------
// Memory access for handlers

uint32_t CM68kModule::ReadMemoryByte(uint32_t address, uint32_t extra) {
    // These accessors use the emulator without a null test, so they need a module that is attached
    // to one. A CM68kException from the bus is not caught here: it leaves the handler and is dealt
    // with in ExecuteStub, which undoes the opening of the call.
    return GetEmulator()->ReadDataByte(address, extra);
}

uint32_t CM68kModule::ReadMemoryWord(uint32_t address, uint32_t extra) {
    return GetEmulator()->ReadWord(address, extra);
}

uint32_t CM68kModule::ReadMemoryLong(uint32_t address, uint32_t extra) {
    return GetEmulator()->ReadLong(address, extra);
}

void CM68kModule::WriteMemoryByte(uint32_t address, uint32_t value, uint32_t extra) {
    GetEmulator()->WriteDataByte(address, value, extra);
}

void CM68kModule::WriteMemoryWord(uint32_t address, uint32_t value, uint32_t extra) {
    GetEmulator()->WriteWord(address, value, extra);
}

void CM68kModule::WriteMemoryLong(uint32_t address, uint32_t value, uint32_t extra) {
    GetEmulator()->WriteLong(address, value, extra);
}

uint32_t CM68kModule::ReadMemoryLongAt(uint32_t base, uint32_t offset, uint32_t extra) {
    return ReadMemoryLong(base + offset, extra);
}

void CM68kModule::WriteMemoryLongAt(uint32_t base, uint32_t offset, uint32_t value,
                                    uint32_t extra) {
    WriteMemoryLong(base + offset, value, extra);
}

// The image must have room for kRegisterCount entries. It is cleared first, so registers the frame
// does not hold read as 0, apart from A7. Index and frame position run in step: A5 is entry 13 and
// comes from frame + 52. A fault part way leaves the image half filled and passes to the caller.
void CM68kModule::ReadUserRegisters(uint32_t* image, uint32_t frame) {
    CM68kEmulator* emulator = GetEmulator();
    for (int i = 0; i < kRegisterCount; ++i)
        image[i] = 0;
    for (int i = 0; i < kFrameRegisterLongs; ++i)
        image[i] = emulator->ReadLong(frame + 4 * static_cast<uint32_t>(i), AccessFlags::kPeek);
    image[kRegA7] = 0xFFFFFFFF;
    image[kRegSr] = emulator->ReadWord(frame + kFrameSrOffset, AccessFlags::kPeek);
    image[kRegPc] = emulator->ReadLong(frame + kFramePcOffset, AccessFlags::kPeek);
}

// ---------------------------------------------------------------------------------------------
// Rows

ModCallDesc* CM68kModule::FindCallRow(int kind, int code) const {
    ModCallDesc* table = GetCallTable();
    if (table == nullptr)
        return nullptr;
    for (ModCallDesc* row = table; row->name != nullptr; ++row) {
        if (RowKind(row) == kind && row->code == code)
            return row;
    }
    return nullptr;
}

ModCallDesc* CM68kModule::FindRowByOpcode(uint16_t opcode) const {
    ModCallDesc* table = GetCallTable();
    // An opcode outside this instance's range is refused without a scan. Where neighbouring rows
    // share an opcode, the scan below returns the first of them, and SelectSubRow has to refine
    // the choice.
    if (table == nullptr || opcode < m_firstOpcode || opcode > m_lastOpcode)
        return nullptr;
    for (ModCallDesc* row = table; row->name != nullptr; ++row) {
        if (row->opcode == opcode)
            return row;
    }
    return nullptr;
}

int CM68kModule::FindRowIndexByHandler(ModCallHandler handler) const {
    const ModCallDesc* table = GetCallTable();
    // A null handler is refused because it would otherwise match the first row that merely has
    // none.
    if (table == nullptr || handler == nullptr)
        return -1;
    for (int i = 0; table[i].name != nullptr; ++i) {
        if (table[i].handler == handler)
            return i;
    }
    return -1;
}

ModCallDesc* CM68kModule::FindRowByHandler(ModCallHandler handler) const {
    const int index = FindRowIndexByHandler(handler);
    if (index < 0) {
        WarningMessage("MOD FUNCTION NOT FOUND");
        return nullptr;
    }
    return GetCallTable() + index;
}

// Sub-rows follow their parent in the table, and a higher kind means a deeper level. Take kinds 0,
// 16 (code 1), 24 (code 5), 16 (code 2) with D0.W = 2: the first 16 fails, its child 24 is skipped
// with it, and the last row matches. With no match the starting row itself is returned.
ModCallDesc* CM68kModule::SelectSubRow(ModCallDesc* row, int level) {
    CM68kEmulator* emulator = GetEmulator();
    ModCallDesc* current = row;
    ModCallDesc* next = row + 1;
    while (next->name != nullptr) {
        const int kind = RowKind(next);
        if (!IsSubRowKind(kind, level))
            break;
        uint32_t selector = 0x10000; // matches no code when it cannot be read
        // Kinds 16 to 23 test the low word of the live D0 to D7. Kinds 24 to 31 test the same
        // registers in the saved frame, where + 2 reaches the low word of a big-endian long: kind
        // 25 reads A5 + 6, the low half of D1.
        if ((kind & 8) == 0) {
            selector = emulator->m_regs[kRegD0 + kind - 16] & 0xFFFF;
        } else {
            // The caller's saved data register in the OS-9 register frame at A5.
            const uint32_t address = emulator->m_regs[kRegA0 + 5] + (kind - 24) * 4 + 2;
            try {
                selector = emulator->ReadWord(address, AccessFlags::kPeek);
            } catch (const CM68kException&) {
                selector = 0x10000;
            }
        }
        if (selector == next->code) {
            current = next;
            // Raising the level past this kind means that only children of the match are
            // considered next. A sibling of the same kind then ends the loop, so the first
            // matching sibling wins.
            level = kind + 1;
            ++next;
            continue;
        }
        // Skip this sub-row together with its own sub-rows.
        ++next;
        while (next->name != nullptr && RowKind(next) > kind && RowKind(next) <= kLastSubRowKind)
            ++next;
    }
    return current;
}

// ---------------------------------------------------------------------------------------------
// Stub emission

void CM68kModule::EmitReturnStub(const ModCallDesc* row) {
    // These six bytes close a call: the opcode with kReturnState makes ExecuteStub pop the call
    // number, which leaves the guest's return address on top of the stack for the RTS.
    EmitWord(row->opcode);
    EmitWord(ModCall::kReturnState);
    EmitWord(kRts);
}

int32_t CM68kModule::EmitCallStubs() {
    ModCallDesc* table = GetCallTable();
    Align();
    m_stubOffset = GetPosition();
    // The offset counts bytes while the buffer is addressed in 16-bit words, hence the division by
    // 2. A negative position means that emission has failed, and then there is no stub code to
    // point at.
    m_stubCode = m_stubOffset >= 0 ? GetBuffer() + m_stubOffset / 2 : nullptr;
    bool placeholders = false;
    for (ModCallDesc* row = table; row != nullptr && row->name != nullptr; ++row) {
        if (row->opcode == 0) {
            // Neighbouring rows of one handler share an opcode; the state word tells their
            // stubs apart.
            const ModCallDesc* previous = row != table ? row - 1 : nullptr;
            if (previous != nullptr && previous->opcode != 0 && previous->handler == row->handler)
                row->opcode = previous->opcode;
            else
                row->opcode = AllocateOpcode();
        }
        if (row->opcode == 0) {
            // The line-A opcodes are used up: the stubs cannot be told apart, so the image fails.
            Abandon();
            return -1;
        }
        // Done also for rows that emit nothing below and for opcodes that an earlier instance
        // assigned, since the registration is made on this instance.
        AddOpcode(row->opcode);
        if (row->handler == nullptr || (row->kind & ModCall::kDescribedOnly) != 0)
            continue;

        int32_t target = -1;
        // The locate call comes before the state stubs, but its answer is used only after them, as
        // the code that follows the last state. A handler that leaves target alone leaves -1, so a
        // jump without a known target is emitted as 0xFFFFFFFF, the mark SetJumpStubTarget looks
        // for.
        const ModCallResult located =
            CallHandler(row->handler, row, ModCall::kLocateState, ModCallMode::Locate, target);

        // States 0, 1, 2, ... until the handler ends the enumeration: a 0 result sets the bound
        // to the state it left in the record.
        uint32_t bound = 0xFFFF;
        // A 0 result emits nothing for its own state. If the handler leaves the state unchanged,
        // the loop ends there; if at state 2 it sets the state to 5, then 3 and 4 are still asked
        // for and the loop ends after 4. A failed emission ends it as well.
        for (uint32_t state = 0; state < 0xFFFF && GetPosition() >= 0; ++state) {
            ModCallContext context{row, static_cast<uint16_t>(state), ModCallMode::Generate, -1};
            const ModCallResult result = (this->*row->handler)(context);
            if (result == ModCall::kNone) {
                bound = context.state;
            } else {
                if (result == ModCall::kTrap) {
                    // A value of 0x20005 gives TRAP #2 (0x4E42) followed by the word 5. The number
                    // has to stay within 0 to 15, or the sum is no longer a TRAP and WalkStubs
                    // would not recognise it.
                    EmitWord(static_cast<uint16_t>(kTrap + ((context.value >> 16) & 0xFF)));
                    EmitWord(static_cast<uint16_t>(context.value));
                } else if (result == ModCall::kBranch) {
                    EmitWord(kBsrWord);
                    // The target row may not have been emitted yet, so its index is stored for
                    // now: row 3 becomes 0x8007. A negative value becomes 0xFFFF, which decodes to
                    // index 16383 and ends in the out of range warning unless the table is that
                    // long.
                    EmitWord(context.value < 0
                                 ? 0xFFFF
                                 : static_cast<uint16_t>(kPlaceholder + 2 * context.value));
                    placeholders = true;
                }
                EmitWord(row->opcode);
                EmitWord(static_cast<uint16_t>(state));
            }
            if (state + 1 >= bound)
                break;
        }

        // What follows the last state stub depends on where the original routine is. A jump never
        // comes back here, so it gets no return stub; a call gets JSR and then the return stub, so
        // the handler runs again after the routine; without a routine the return stub follows
        // directly.
        switch (located) {
        case ModCall::kJump:
            EmitWord(kJmpLong);
            EmitLong(static_cast<uint32_t>(target));
            break;
        case ModCall::kCall:
            EmitWord(kJsrLong);
            EmitLong(static_cast<uint32_t>(target));
            EmitReturnStub(row);
            break;
        case ModCall::kNone:
        case ModCall::kContinue:
        case ModCall::kReturn:
            EmitReturnStub(row);
            break;
        default:
            WarningMessage("INVALID MOD_NATIVE %s:%s", GetName().GetText(), row->name);
            break;
        }
    }
    // The zero word ends the walk in WalkStubs, so it has to be in place before the placeholders
    // are resolved.
    EmitWord(0);
    if (placeholders)
        LocateStub(nullptr, 0);
    return m_stubOffset;
}

// ---------------------------------------------------------------------------------------------
// Stub lookup

int32_t CM68kModule::WalkStubs(const ModCallDesc* row, uint16_t state, bool withTrap) {
    // Decodes the image from the first stub on, stepping by the length of what it meets. It stays
    // in step only while it knows the length of everything EmitCallStubs can write, so a new kind
    // of instruction there needs a branch here as well. The result is a byte offset in the region,
    // or -1 if the pair is not found.
    const int32_t end = GetPosition();
    if (m_stubOffset < 0 || end < 0)
        return -1;
    const ModCallDesc* table = GetCallTable();
    const int rows = CountRows();
    int32_t offset = m_stubOffset;
    bool afterTrap = false;
    while (IsEmitted(offset, 2)) {
        const uint16_t word = PeekWord(offset);
        if (word == 0)
            break;
        // Entry lookups want the TRAP in front of a stub, because the guest has to execute it
        // first. ExecuteStub passes false, since it needs the offset of the opcode itself to set
        // the program counter.
        if (row != nullptr && word == row->opcode && IsEmitted(offset + 2, 2) &&
            PeekWord(offset + 2) == state)
            return withTrap && afterTrap ? offset - 4 : offset;
        if ((word & 0xFFF0) == kTrap) {
            offset += 4;
            afterTrap = true;
            continue;
        }
        afterTrap = false;
        if (word == kRts || word == kRte) {
            offset += 2;
        } else if (word == kJsrLong || word == kJmpLong) {
            offset += 6;
        } else if (word == kBsrWord || word == kBraWord) {
            const uint16_t displacement = PeekWord(offset + 2);
            // Stubs lie on even offsets, so a finished displacement is even; a set low bit
            // together with the top bit marks a placeholder. Only the walk without a row resolves
            // them. The nested walk has a row, so it goes no deeper.
            if (row == nullptr && (displacement & 0x8001) == 0x8001) {
                const int index = (displacement - kPlaceholder) / 2;
                const int32_t stub = index < rows ? WalkStubs(&table[index], 0, true) : -1;
                // The 68000 counts a word displacement from the extension word, not from the
                // opcode: a BSR at offset 0x10 to a stub at 0x30 gets 0x30 - 0x12 = 0x1E.
                const int32_t distance = stub - (offset + 2);
                if (stub >= 0 && distance >= -32768 && distance <= 32766)
                    PokeWord(offset + 2, static_cast<uint16_t>(distance));
                else
                    WarningMessage("FUNCTION ENTRY OUT OF RANGE");
            }
            offset += 4;
        } else if (word >= 0xA000) {
            // Opcode and state word take four bytes. A JMP, JSR or return sequence behind them is
            // met as separate words on the next turns.
            offset += 4; // a state stub
        } else {
            WarningMessage("UNKNOWN MOD INS $%04X", word);
            offset += 4;
        }
    }
    return -1;
}

// With a null row this returns -1 and serves only to resolve the branch placeholders, which is how
// EmitCallStubs uses it.
int32_t CM68kModule::LocateStub(const ModCallDesc* row, uint16_t state) {
    return WalkStubs(row, state, true);
}

int32_t CM68kModule::LocateStubByHandler(ModCallHandler handler, uint16_t state) {
    const ModCallDesc* row = FindRowByHandler(handler);
    return row != nullptr ? LocateStub(row, state) : -1;
}

uint32_t CM68kModule::GetStubAddress(const ModCallDesc* row, uint16_t state) {
    const int32_t offset = LocateStub(row, state);
    return offset >= 0 ? GetBusAddress() + static_cast<uint32_t>(offset) : 0xFFFFFFFF;
}

// Matches opcode, state 0, then JMP or JSR with a long target, 10 bytes in all. An odd offset is
// rounded up first. A row with a second state does not match, because its next stub stands where
// the jump would be.
int CM68kModule::MatchJumpStub(const ModCallDesc* row, int32_t offset) const {
    const int32_t at = (offset + 1) & ~1;
    if (row == nullptr || !IsEmitted(at, 6) || PeekWord(at) != row->opcode || PeekWord(at + 2) != 0)
        return -1;
    const uint16_t jump = PeekWord(at + 4);
    return jump == kJsrLong || jump == kJmpLong ? 10 : -1;
}

uint32_t CM68kModule::GetJumpStubTarget(const ModCallDesc* row, int32_t offset) const {
    if (MatchJumpStub(row, offset) < 0)
        return 0xFFFFFFFF;
    const int32_t at = (offset + 1) & ~1;
    return IsEmitted(at + 6, 4) ? PeekLong(at + 6) : 0xFFFF;
}

uint32_t CM68kModule::SetJumpStubTarget(const ModCallDesc* row, int32_t offset, uint32_t target) {
    const int32_t at = (offset + 1) & ~1;
    if (MatchJumpStub(row, offset) < 0 || !IsEmitted(at + 6, 4))
        return 0xFFFFFFFF;
    // Only an open target (0xFFFFFFFF) may be filled in. Setting the same address again succeeds,
    // while a different one is refused, so a routine already located is not replaced. On success
    // the result is the bus address of the stub, not the target.
    const uint32_t current = PeekLong(at + 6);
    if (current != 0xFFFFFFFF && current != target)
        return 0xFFFFFFFF;
    PokeLong(at + 6, target);
    return GetBusAddress() + static_cast<uint32_t>(at);
}

int CM68kModule::MatchReturnStub(const ModCallDesc* row, int32_t offset) const {
    const int32_t at = (offset + 1) & ~1;
    if (row == nullptr || !IsEmitted(at, 6))
        return -1;
    return PeekWord(at) == row->opcode && PeekWord(at + 2) == ModCall::kReturnState &&
                   PeekWord(at + 4) == kRts
               ? 6
               : -1;
}

// Works for rows whose state 0 stub leads straight into JMP or JSR. If a TRAP stands in front,
// LocateStub returns the offset of the TRAP, the match fails and the result is 0xFFFFFFFF.
uint32_t CM68kModule::RedirectCallStub(const ModCallDesc* row, uint32_t target) {
    const int32_t offset = LocateStub(row, 0);
    return offset >= 0 ? SetJumpStubTarget(row, offset, target) : 0xFFFFFFFF;
}

// The length covers the whole patched area including the first four bytes, which are written
// whatever it says. A length of 10 puts NOPs at + 4, + 6 and + 8; a last odd byte is left as it
// was.
void CM68kModule::PatchCallStub(int32_t offset, uint16_t opcode, uint16_t state, int32_t length) {
    PokeWord(offset, opcode);
    PokeWord(offset + 2, state);
    for (int32_t at = 4; at + 2 <= length; at += 2)
        PokeWord(offset + at, kNop);
}

// ---------------------------------------------------------------------------------------------
// Running a stub

void CM68kModule::RecordCall(int32_t callNumber, uint32_t address, uint32_t stackPointer,
                             ModCallDesc* row) {
    // A slot is free while its call number is negative. ExecuteStub frees it when the return stub
    // runs or when the entry is declined or faults, so only calls still open take up space.
    CallSlot* free = nullptr;
    for (CallSlot& slot : m_callSlots) {
        if (slot.callNumber < 0) {
            free = &slot;
            break;
        }
    }
    if (free == nullptr) {
        // Calls that never returned fill the table: show them and start afresh.
        ErrorMessage("Out of module call table entries");
        CM68kEmulator* emulator = GetEmulator();
        for (CallSlot& slot : m_callSlots) {
            CStringFormatter text;
            text.Printf("MODCALLTABLE: @%08X", slot.stubAddress);
            if (const ModuleEntry* module = emulator->FindModuleByAddress(slot.stubAddress))
                text.Printf("(%s)", module->name.GetText());
            text.PutChar(' ');
            FormatCall(text, slot.row, 0, slot.callNumber, false, false);
            WarningMessage("%s", text.GetText().GetText());
        }
        // Open calls are forgotten here, not ended. When one of them reaches its return stub
        // later, no slot matches, and the handler runs with the row found by opcode and without a
        // call number.
        for (CallSlot& slot : m_callSlots)
            slot = CallSlot{};
        free = &m_callSlots[0];
    }
    *free = CallSlot{callNumber, address, stackPointer, row};
}

bool CM68kModule::ExecuteOpcode(uint16_t opcode) {
    CM68kEmulator* emulator = GetEmulator();
    ModCallDesc* found = FindRowByOpcode(opcode);
    if (emulator == nullptr || found == nullptr)
        return false;
    // Instances of one class share their opcodes; each runs only the stubs of its own image.
    const uint32_t offset = emulator->m_instrAddress - GetBusAddress();
    // The subtraction is unsigned, so an address below the image wraps to a large offset and fails
    // the same test as one past its end. Without a buffer or emitted code there is nothing to
    // compare with and the test is left out.
    if (GetBuffer() != nullptr && GetPosition() > 0 &&
        offset >= static_cast<uint32_t>(GetPosition()))
        return false;
    return ExecuteStub(*emulator, found);
}

bool CM68kModule::ExecuteStub(CM68kEmulator& emulator, ModCallDesc* found) {
    uint32_t& pc = emulator.m_regs[kRegPc];
    // The program counter stands on the state word here. Moving it past that word makes "continue"
    // need no further work, since it then points at whatever was emitted behind the stub.
    const auto state = static_cast<uint16_t>(emulator.ReadWord(pc, AccessFlags::kProgram));
    pc += 2;

    ModCallDesc* row = found;
    int32_t callNumber = -1;
    CallSlot* recorded = nullptr;
    bool pushed = false;
    const uint32_t stackAtEntry = emulator.m_regs[kRegA7];
    if (state == 0) {
        row = SelectSubRow(found, kFirstSubRowKind);
        if (row->handler == nullptr && found->handler == nullptr)
            return false;
        if (row != found) {
            // A sub-row has its own stub, and execution goes on behind it: + 4 skips that stub's
            // opcode and state word, which must not trap a second time. A sub-row without a stub
            // stays with the code of the entry row.
            const int32_t stub = WalkStubs(row, 0, false);
            if (stub >= 0)
                pc = GetBusAddress() + static_cast<uint32_t>(stub) + 4;
        }
        callNumber = m_callCounter++;
        if ((found->kind & ModCall::kNoReturn) == 0) {
            RecordCall(callNumber, emulator.m_instrAddress, stackAtEntry, row);
            // RecordCall does not report which slot it took, so the slot is found again by its
            // number. The pointer is kept so that a decline or a fault can release it.
            for (CallSlot& slot : m_callSlots) {
                if (slot.callNumber == callNumber)
                    recorded = &slot;
            }
        }
        if (IsAccessTraceOn()) {
            CStringFormatter text;
            FormatCall(text, row, 0, callNumber, true, false);
            TraceAccess("%s", text.GetText().GetText());
        }
        // The call number is paired with the return stub through the stack, except in front of
        // a jump that never comes back.
        if (emulator.ReadWord(pc, AccessFlags::kProgram | AccessFlags::kPeek) != kJmpLong) {
            // The push comes before the handler runs, so a state 0 handler finds A7 lower than the
            // guest left it. The stack pointer saved at entry lets the push be undone.
            emulator.PushWord(static_cast<uint32_t>(callNumber) & 0xFFFF);
            pushed = true;
        }
    } else if (state == ModCall::kReturnState) {
        // Only 16 bits of the number travel on the stack, so the slots are compared by their low
        // word: call 65537 is pushed as 1. The pop happens even if no slot matches, as the return
        // address lies beneath.
        const uint32_t number = emulator.PopWord();
        for (CallSlot& slot : m_callSlots) {
            if (slot.callNumber >= 0 &&
                (static_cast<uint32_t>(slot.callNumber) & 0xFFFF) == number) {
                row = slot.row;
                callNumber = slot.callNumber;
                slot = CallSlot{};
                break;
            }
        }
    }

    // A sub-row may exist only for its name and formats; it then runs the handler of the entry
    // row, which can tell the cases apart by the row in its context.
    const ModCallHandler handler = row->handler != nullptr ? row->handler : found->handler;
    if (handler == nullptr)
        return false;
    int32_t value = -1;
    ModCallResult result = ModCall::kNone;
    try {
        result = CallHandler(handler, row, state, ModCallMode::Run, value);
    } catch (const CM68kException&) {
        // A handler's bus access through a guest register faulted: the call never happened, so
        // its slot and pushed number go, and the fault is taken at the stub like any other.
        if (pushed)
            emulator.m_regs[kRegA7] = stackAtEntry;
        if (recorded != nullptr)
            *recorded = CallSlot{};
        throw;
    }
    // The return is traced after the handler has run, so that the outputs shown include the
    // registers it changed.
    if (state == ModCall::kReturnState && IsAccessTraceOn()) {
        CStringFormatter text;
        FormatCall(text, row, state, callNumber, false, true);
        TraceAccess("%s", text.GetText().GetText());
    }

    // A declined entry leaves the stack and the call table as they were, so that the line-A
    // exception the CPU takes instead sees the caller's stack.
    auto decline = [&]() {
        if (pushed)
            emulator.m_regs[kRegA7] = stackAtEntry;
        if (recorded != nullptr)
            *recorded = CallSlot{};
        return false;
    };

    switch (result) {
    case ModCall::kNone:
        // At a return stub a handler may have nothing to do, so 0 is accepted there and the RTS
        // follows. At other states it means that the handler does not know the entry.
        if (state != ModCall::kReturnState) {
            WarningMessage("MISSING %s ENTRY", FormatCallText(row, state).GetText());
            return decline();
        }
        return true;
    case ModCall::kContinue:
        return true;
    case ModCall::kReturn: {
        // The row's return stub, else the one of the stub that trapped, else an emulated RTS.
        int32_t stub = WalkStubs(row, ModCall::kReturnState, false);
        if (stub < 0 && row != found)
            stub = WalkStubs(found, ModCall::kReturnState, false);
        if (stub >= 0)
            pc = GetBusAddress() + static_cast<uint32_t>(stub);
        else
            pc = emulator.PopLong();
        return true;
    }
    case ModCall::kJump:
        TraceAccess("MOD_JUMP $%X", static_cast<uint32_t>(value));
        pc = static_cast<uint32_t>(value);
        return true;
    case ModCall::kCall:
        // The routine returns to the word after the stub, like a JSR placed there.
        TraceAccess("MOD_CALL $%X", static_cast<uint32_t>(value));
        emulator.PushLong(pc);
        pc = static_cast<uint32_t>(value);
        return true;
    case ModCall::kTrap: {
        const uint32_t number = (static_cast<uint32_t>(value) >> 16) & 0xFF;
        const uint32_t code = static_cast<uint32_t>(value) & 0xFFFF;
        // The TRAP emitted in front of state n + 1 is the one that follows the stub of state n.
        // The program counter is left on it, so the CPU executes it next; these peeks only check
        // that it matches, and a mismatch is reported without stopping the call.
        const uint32_t trap = emulator.ReadWord(pc, AccessFlags::kProgram | AccessFlags::kPeek);
        const uint32_t next = emulator.ReadWord(pc + 2, AccessFlags::kProgram | AccessFlags::kPeek);
        if (trap != kTrap + number || next != code)
            WarningMessage("MISSING %s TRAP CALL #%d, $%X AT $%X",
                           FormatCallText(row, state).GetText(), number, code, pc);
        return true;
    }
    case ModCall::kFunction:
        TraceAccess("MOD_FUNCTION");
        return true;
    default:
        WarningMessage("BAD %s RETURN", FormatCallText(row, state).GetText());
        return decline();
    }
}
