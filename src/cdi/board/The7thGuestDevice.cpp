/*
 * Traces one program from the outside, in two stages. ExecuteOpcode looks at each TRAP #0; a chain
 * to the module makes ArmT7gWatches look up its load address and version and place instruction
 * watches, and later seeks and plays from inside the module are traced. WatchHit then prints a
 * line for each watched instruction, naming script opcodes from a table built on first use. The
 * module base is the state that links the stages: while it is nonzero no new arming happens, and
 * Reset clears it together with the watches.
 */
#include "cdi/board/The7thGuestDevice.h"

#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/AccessFlags.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/ModuleEntry.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kModuleName = "cdi_t7g";
constexpr uint16_t kChain = 0x05;   // F$Chain
constexpr uint16_t kSeek = 0x88;    // I$Seek
constexpr uint16_t kSetStat = 0x8E; // I$SetStt
constexpr uint32_t kPlayStat = 0x2D;
constexpr int kVersionWatches = 3;

// Offsets count from the module's load address. Their index matters: it is passed on as the
// watch's user value and selects the line layout in WatchHit, so entries cannot be reordered
// freely.
struct Version {
    uint32_t crc;
    const char* message;
    int32_t offsets[kVersionWatches]; // -1: no watch
};

constexpr Version kVersions[] = {
    {0x9974E9, "The 7th Guest 1.13", {0xAD76, 0xAD96, 0xA0D8}},
    {0x10C764, "The 7th Guest 2.03", {-1, -1, -1}            },
};

// Names of the first opcodes of each group, in code order.
const char* const kFirstNames[] = {"DONE",      "NOP01",    "NOP02",    "SET2_2", "JUMP",
                                   "WRITECHAR", "WRITEHEX", "PUTVAR5A", "EXEC08", "EXEC09",
                                   "EXEC0A",    "EXEC0B",   "EXEC0C",   "EXEC0D", "EXEC0E",
                                   "JUMPZERO",  "JUMPZERO", "PUTCODE"};
// Indexed by code minus 0x100 for codes 0x100 to 0x11F, so each name must keep its place: CONST at
// index 20 is code 0x0114.
const char* const kEvalNames[] = {
    "EXIT",     "NOP01",  "OR",     "XOR",    "AND",    "EQ",     "NE",      "LT",
    "GT",       "LE",     "GE",     "NOP0B",  "NOP0C",  "ADD",    "SUB",     "MUL",
    "DIV",      "REM",    "NOP12",  "EVAL01", "CONST",  "EVAL15", "EVAL16",  "EVAL17",
    "GETVAR5A", "EVAL19", "EVAL1A", "EVAL1B", "EVAL1C", "EVAL1D", "GETCODE", "GET26"};

// The count tells WatchHit how many words after the opcode to print. A code missing here is still
// traced, but without its operands.
int OperandWords(uint16_t code) {
    switch (code) {
    case 0x0004:
    case 0x000B:
    case 0x000F:
    case 0x0010:
    case 0x0114:
        return 1;
    default:
        return 0;
    }
}

// The number printed in brackets after a name. The tests run from low codes to high, and 0x0100
// must be caught before the range that subtracts: 0x010D gives 13, while 0x0100 gives 1000 and not
// 0. Codes 0x5C to 0xFF would come out negative, but the table has no rows for them.
int ClassValue(uint16_t code) {
    if (code <= 0x005B)
        return 0;
    if (code == 0x0100)
        return 1000;
    if (code <= 0x011E)
        return code - 0x100;
    if (code == 0x0123)
        return 29;
    if (code == 0x0126)
        return 30;
    if (code == 0x0121 || code == 0x0122 || code == 0x0124 || code == 0x0125 || code == 0x0127 ||
        code == 0x0129 || code == 0x012A || (code >= 0x0143 && code <= 0x014E))
        return 28;
    return 20;
}

// The table, built once: names that follow a pattern are made here.
struct OpcodeTable {
    OpcodeTable() {
        auto add = [this](uint16_t code, const std::string& name) {
            names.push_back(name);
            codes.push_back(code);
        };
        for (uint16_t code = 0; code <= 0x11; ++code)
            add(code, kFirstNames[code]);
        for (uint16_t code = 0x12; code <= 0x5B; ++code) {
            const char* special = code == 0x27   ? "DSP_SWAP"
                                  : code == 0x2C ? "EVAL"
                                  : code == 0x51 ? "MVM_OFF"
                                  : code == 0x57 ? "MVM_ABORT"
                                                 : nullptr;
            char name[16];
            std::snprintf(name, sizeof name, "EXEC%02X", code);
            // The name is copied into a string, since the local buffer ends with this pass of the
            // loop.
            add(code, special != nullptr ? special : name);
        }
        for (uint16_t code = 0x100; code <= 0x11F; ++code)
            add(code, kEvalNames[code - 0x100]);
        for (uint16_t code = 0x120; code <= 0x14E; ++code) {
            const char* special = code == 0x120   ? "GET28"
                                  : code == 0x126 ? "TIMES2"
                                  : code == 0x14B ? "NVR_OPEN"
                                  : code == 0x14C ? "NVR_CLOSE"
                                  : code == 0x14D ? "NVR_READ"
                                  : code == 0x14E ? "NVR_WRITE"
                                                  : nullptr;
            char name[16];
            std::snprintf(name, sizeof name, "EVAL%02X", code & 0xFF);
            add(code, special != nullptr ? special : name);
        }
        // The end mark at which T7gOpcodeName stops; it must stay the last row.
        add(0xFFFF, "");
        // Rows are made only when all names are in. They hold pointers into the strings, and a
        // later push_back could move those strings and leave the pointers dangling.
        for (size_t i = 0; i < codes.size(); ++i)
            rows.push_back(
                {codes[i], names[i].c_str(), OperandWords(codes[i]), ClassValue(codes[i])});
    }
    // Owns the text that the rows point to, so it must live unchanged as long as they do.
    std::vector<std::string> names;
    std::vector<uint16_t> codes;
    std::vector<CThe7thGuestDevice::ScriptOpcode> rows;
};

const OpcodeTable& Table() {
    // Built on the first call and kept until the program ends, so row pointers handed out by
    // T7gOpcodeName stay valid.
    static const OpcodeTable table;
    return table;
}

CM68kHandler* CreateT7g() { return new CThe7thGuestDevice; }

} // namespace

ClassRecord CThe7thGuestDevice::s_classRecord = {
    CreateT7g, ClassKind::kProcessor, "t7guest", "The 7th Guest hack", nullptr, {0}};

const CThe7thGuestDevice::ScriptOpcode* CThe7thGuestDevice::T7gOpcodeName(uint16_t code) {
    for (const ScriptOpcode& row : Table().rows) {
        // Tested before the match, so looking up 0xFFFF itself gives null and not the end mark.
        if (row.code == 0xFFFF)
            return nullptr;
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

bool CThe7thGuestDevice::Install() {
    if (!CM68kProcessor::Install())
        return false;
    AddOpcode(kTrap0);
    return true;
}

bool CThe7thGuestDevice::Remove() {
    // The watches name this object as their handler, so they are taken out before the base class
    // removes the processor.
    RemoveOwnWatches();
    return CM68kProcessor::Remove();
}

// Watches of an earlier run go with the reset, so that the next chain arms them afresh.
void CThe7thGuestDevice::Reset() {
    RemoveOwnWatches();
    // Without this, ArmT7gWatches would return at once on the next chain.
    m_moduleBase = 0;
}

void CThe7thGuestDevice::RemoveOwnWatches() {
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr)
        return;
    for (int i = 0; i < ::kWatchSlots; ++i) {
        WatchEntry* entry = emulator->GetWatch(i);
        // The handler test leaves watches set by others in place.
        if (entry != nullptr && entry->flags != 0 && entry->handler == this)
            emulator->RemoveWatch(entry);
    }
}

bool CThe7thGuestDevice::ExecuteOpcode(uint16_t opcode) {
    CM68kEmulator* emulator = GetEmulator();
    if (opcode != kTrap0 || emulator == nullptr)
        return false;
    constexpr uint32_t kPeek = AccessFlags::kPeek;
    const uint32_t* regs = emulator->m_regs;
    try {
        // An OS-9 system call keeps its function code in the word after the trap, which is where
        // the program counter points here.
        const uint16_t function = uint16_t(emulator->ReadWord(regs[kRegPc], kPeek));
        if (function == kChain) {
            char name[16] = {};
            // At most 15 characters are read, and the zeroed last byte always ends the string. A
            // longer name is cut, which cannot make it equal to the 7-character module name.
            for (size_t i = 0; i + 1 < sizeof name; ++i) {
                name[i] = char(emulator->ReadDataByte(regs[kRegA0] + uint32_t(i), kPeek));
                if (name[i] == '\0')
                    break;
            }
            // If the module is not in the emulator's list at this moment, the base stays 0 and the
            // next chain tries again.
            if (std::strcmp(name, kModuleName) == 0)
                ArmT7gWatches();
            return false;
        }
        // Only calls made from code inside the module are traced; the same calls from other
        // programs are ignored.
        const ModuleEntry* module = emulator->FindModuleByAddress(regs[kRegPc]);
        if (module == nullptr || !(module->name == kModuleName))
            return false;
        const uint32_t d1 = regs[kRegD0 + 1];
        // D1 is taken as a byte position and shown in units of 2048: 0x8000 prints as #16.
        // Position 0 and positions between units are left out.
        if (function == kSeek && d1 != 0 && d1 % 2048 == 0)
            TraceTraps("T7GUEST SEEK #%d", int(d1 / 2048));
        else if (function == kSetStat && d1 == kPlayStat)
            TraceTraps("T7GUEST PLAY @%08X", regs[kRegA0]);
    } catch (const CM68kException&) {
        // The call's words are not readable: nothing to trace.
    }
    return false;
}

void CThe7thGuestDevice::ArmT7gWatches() {
    CM68kEmulator* emulator = GetEmulator();
    if (m_moduleBase != 0 || emulator == nullptr)
        return;
    const Version* found = nullptr;
    for (int i = 0; i < emulator->GetModuleCount(); ++i) {
        const ModuleEntry* entry = emulator->GetModule(i);
        if (entry == nullptr || entry->size == 0 || !(entry->name == kModuleName))
            continue;
        m_moduleBase = entry->address;
        // When several modules match, the last one counts. The version is cleared along with the
        // new base, so that offsets of one module are never added to the address of another.
        found = nullptr;
        for (const Version& version : kVersions) {
            if (version.crc == entry->crc)
                found = &version;
        }
        if (found != nullptr)
            WarningMessage("%s", found->message);
        else
            WarningMessage("The 7th Guest Unknown $%06X", entry->crc);
    }
    // The base stays set for an unknown version, so the warning is not repeated on each chain
    // before the next reset.
    if (found == nullptr)
        return;
    // With the module at 0x100000, the first version gets watches at 0x10AD76, 0x10AD96 and
    // 0x10A0D8, each covering one instruction word. A version whose offsets are all -1 is only
    // announced.
    for (uint32_t slot = 0; slot < uint32_t(kVersionWatches); ++slot) {
        if (found->offsets[slot] >= 0)
            emulator->AddWatch(m_moduleBase + uint32_t(found->offsets[slot]), 2,
                               AccessFlags::kProgram, this, slot);
    }
}

// The slot decides the line. All three show the stack pointer, the long on top of the stack and
// A3; slots 0 and 1 add the low word of D7. Slot 0 then prints the opcode with its class value,
// its operands and D0 after "<=", slot 1 only D0 after "=>", and slot 2 the opcode and operands
// without class value or D0.
bool CThe7thGuestDevice::WatchHit(WatchEntry* entry, uint32_t, uint32_t flags, uint32_t) {
    CM68kEmulator* emulator = GetEmulator();
    if (entry == nullptr || emulator == nullptr || !(flags & AccessFlags::kProgram) ||
        entry->handler != this || entry->userValue > 2 || !IsTraceCategoryOn(kTraceTrp))
        return false;
    const uint32_t u = entry->userValue;
    const uint32_t* regs = emulator->m_regs;
    constexpr uint32_t kPeek = AccessFlags::kPeek;
    const uint32_t a3 = regs[kRegA0 + 3];
    const uint32_t a7 = regs[kRegA7];
    // Declared outside the try block, so that the parts already printed survive a failed read.
    CStringFormatter line;
    try {
        const uint32_t ret = emulator->ReadLong(a7, kPeek);
        if (u == 2)
            line.Printf(">%08X ^%08X @%08X", a7, ret, a3);
        else
            line.Printf(">%08X ^%08X :%02X @%08X", a7, ret, regs[kRegD0 + 7] & 0xFFFF, a3);
        if (u == 1) {
            line.Printf(" => %04X", regs[kRegD0] & 0xFFFF);
        } else {
            // A3 is used as the script pointer, standing on the opcode. For 0x0114 at 0x2000 the
            // single operand is read from 0x2002, and slot 0 prints "CONST[14]" before it, 20
            // being 14 in hex.
            const uint16_t opcode = uint16_t(emulator->ReadWord(a3, kPeek));
            const ScriptOpcode* row = T7gOpcodeName(opcode);
            // An unknown opcode is shown as its bare number, and the operand loop is skipped
            // because its length is not known.
            if (row == nullptr)
                line.Printf(" %04X", opcode);
            else if (u == 2)
                line.Printf(" %s", row->name);
            else
                line.Printf(" %s[%02X]", row->name, row->classValue);
            for (int i = 0; row != nullptr && i < row->operandWords; ++i)
                line.Printf(" %04X", emulator->ReadWord(a3 + 2 + 2 * uint32_t(i), kPeek));
            if (u == 0)
                line.Printf(" <= %04X", regs[kRegD0] & 0xFFFF);
        }
    } catch (const CM68kException&) {
        // Part of the line could not be read: what was read is shown.
    }
    TraceTraps("T7GUEST %s", line.GetText().GetText());
    return false;
}
