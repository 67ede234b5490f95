/*
 * Parses and runs the debugger's built-in commands. The table at the end ties each name to a
 * handler, which is entered with the debugger's cursor just behind that name. A handler takes its
 * option letters, then its arguments, from the cursor, works on the emulator or the system
 * builder, and builds its output in the debugger's single output line or prints it directly. User
 * errors leave a handler as an exception thrown by Fail, while a false result marks a failed
 * command. Between commands the command set remembers where the last memory listing ended.
 */
#include "machine/debug/M68kDebuggerCoreCmds.h"

#include "foundation/Filer.h"
#include "foundation/Serial.h"
#include "foundation/Timing.h"
#include "foundation/Trace.h"
#include "foundation/Wildcard.h"
#include "machine/build/ClassRecord.h"
#include "machine/build/M68kSystemBuilder.h"
#include "machine/bus/M68kDevice.h"
#include "machine/bus/M68kMemory.h"
#include "machine/bus/M68kProcessor.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/ModuleEntry.h"
#include "machine/debug/InstructionTiming.h"
#include "machine/debug/M68kDebuggerTypes.h"
#include "machine/debug/SymbolTable.h"
#include "machine/ports/Port.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Go runs the machine in slices of this many instructions, because it can look for typed input and
// stop conditions only between two calls of Run.
constexpr uint32_t kSliceInstructions = 100000;
// The largest value that still fits a signed 32-bit number, used as the clock budget when the user
// gives no limit.
constexpr uint32_t kUnlimitedClocks = 0x7FFFFFFF;
constexpr int kInstructionColumn = 19;
constexpr int kClocksColumn = 64;
constexpr int kDefaultDumpLines = 16;
// A level counts as on when the global trace level is at least as high. With a global level of 2,
// the value 2 is on and 3 is off.
constexpr int kTraceLevelOn = 2;
constexpr int kTraceLevelOff = 3;

// The cast is unchecked. It holds because handlers that use it are reached through the table that
// this class itself returns.
CM68kDebuggerCoreCmds& Core(CM68kDebuggerCmds& set) {
    return static_cast<CM68kDebuggerCoreCmds&>(set);
}

// A null cursor reads as the end of the text, so letter and digit tests on it simply fail.
char At(CM68kDebugger& d) {
    const char* cursor = d.GetCursor();
    return cursor != nullptr ? *cursor : '\0';
}

// Consumes the letter at the cursor when it is the one given.
bool Take(CM68kDebugger& d, char letter) {
    // At the end of the text the character is '\0', which matches no option letter, so the cursor
    // does not step past the terminator.
    if (At(d) != letter)
        return false;
    d.SetCursor(d.GetCursor() + 1);
    return true;
}

// Being noreturn, it lets callers use a parsed value right after the check without a further
// return.
[[noreturn]] void BadSyntax() { CM68kDebugger::Fail("Bad syntax"); }

// Handlers call this before they act wherever trailing text must not be ignored, so that a
// mistyped line is refused with the machine unchanged.
void ExpectEnd(CM68kDebugger& d) {
    if (!d.IsAtEnd())
        BadSyntax();
}

// A blank and an argument; "Bad syntax" when either is missing or the argument does not
// evaluate.
uint32_t BlankAndArgument(CM68kDebugger& d) {
    // The argument ends at the next white space, so a second call picks up the next one: for "d
    // 100 20" the first call yields the address and the second the length.
    if (!d.SkipBlanks())
        BadSyntax();
    uint32_t value = 0;
    if (!d.ParseArgument(value))
        BadSyntax();
    return value;
}

// A decimal count directly at the cursor; -1 when there is none.
int64_t DecimalCount(CM68kDebugger& d) {
    // The -1 keeps a missing count apart from a typed 0, a difference that Dump and Trace both
    // use.
    if (!std::isdigit(static_cast<unsigned char>(At(d))))
        return -1;
    int64_t count = 0;
    while (std::isdigit(static_cast<unsigned char>(At(d)))) {
        // Clamping at each digit keeps the 64-bit product far from overflow, however many digits
        // follow. "16" gives 1, then 1 * 10 + 6 = 16.
        count = std::min<int64_t>(count * 10 + (At(d) - '0'), 0x7FFFFFFF);
        d.SetCursor(d.GetCursor() + 1);
    }
    return count;
}

// The input check of the long-running commands: typed input or an abort stops them.
bool InputWaiting(CM68kDebugger& d) {
    // Without a terminal nothing can interrupt a command, so the answer is then false.
    CSerial* terminal = d.GetTerminal();
    return terminal != nullptr && (terminal->ReadAvailable() > 0 || terminal->IsAborted());
}

// Unlike InputWaiting, typed characters do not count here; callers use it to drop their final
// output once the terminal is gone.
bool Aborted(CM68kDebugger& d) {
    CSerial* terminal = d.GetTerminal();
    return terminal != nullptr && terminal->IsAborted();
}

// There is no null check, so the creator must have set the emulator before a command runs.
CM68kEmulator& Emu(CM68kDebugger& d) { return *d.GetEmulator(); }

// ---------------------------------------------------------------------------------------------
// . (registers)

void PrintRegisterLine(CM68kDebugger& d, CM68kDevice* device, const RegisterDescription* row,
                       bool listing) {
    d.ClearLine();
    if (device != nullptr)
        d.Printf("%s.", device->GetName().GetText());
    d.Printf("%s: ", row->name);
    // The low three bits of the flags hold the register's size in bytes; a size of zero cannot be
    // shown and ends the command.
    const int size = static_cast<int>(row->flags & 7);
    if (size == 0)
        CM68kDebugger::Fail("Bad register size");
    uint32_t value = 0;
    // The value appears in hex and then as a signed number of the register's own width: a one-byte
    // 0xFE prints as "0xFE (-2)". Sizes 2 and 3 share the 16-bit form.
    if (d.GetRegisterValue(device, row, value)) {
        if (size == 1)
            d.Printf("0x%02X (%d) ", value, static_cast<int8_t>(value));
        else if (size <= 3)
            d.Printf("0x%04X (%d) ", value, static_cast<int16_t>(value));
        else
            d.Printf("0x%08X (%d) ", value, static_cast<int32_t>(value));
        d.FormatSymbolicAddress(value);
    } else if (listing) {
        // While a whole device is listed, an unreadable register takes just its own line and the
        // rest still appear. Asked for alone, it is an error.
        d.Printf("Cannot read");
    } else {
        CM68kDebugger::Fail("Cannot get register value");
    }
    d.Printf(" (%s)", row->description != nullptr ? row->description : "");
    d.PrintLine();
}

// Handles four forms: no argument shows the CPU registers, "r" the relocation registers, a device
// name all registers of that device, and a register name one register, which a further argument
// changes first.
bool Registers(CM68kDebuggerCmds&, CM68kDebugger& d) {
    if (d.IsAtEnd()) {
        d.ShowRegisters();
        return true;
    }
    d.SkipBlanks();
    CStr word;
    if (!d.ReadWord(word))
        BadSyntax();
    // The word counts as the relocation listing only when nothing follows it; otherwise it goes
    // through the normal register lookup.
    if (word == "r" && d.IsAtEnd()) {
        d.ShowRelocations();
        return true;
    }
    CM68kDevice* device = nullptr;
    const RegisterDescription* row = d.LookupRegister(word.GetText(), &device);
    // The lookup has two results. A row without a device is a register printed with no device
    // prefix, a device without a row means the device as a whole, and neither means the name is
    // unknown.
    if (row == nullptr && device == nullptr)
        CM68kDebugger::Fail("Unknown device/register");
    if (!d.IsAtEnd()) {
        // A value needs a single register to go to, so a device name alone cannot be assigned.
        if (row == nullptr)
            CM68kDebugger::Fail("Unknown device/register");
        const uint32_t value = BlankAndArgument(d);
        ExpectEnd(d);
        // After a successful change the code falls through to the display below, which reads the
        // register again and so shows what it now holds, not what was typed.
        if (!d.SetRegisterValue(device, row, value))
            CM68kDebugger::Fail("Cannot set register value");
    }
    if (row == nullptr) {
        const ClassRecord* record = device->GetClass();
        d.Print("%s: %s at $%08x (%s)", device->GetName().GetText(),
                record != nullptr ? record->shortName : "", device->GetBase(),
                record != nullptr && record->description != nullptr ? record->description : "");
        const RegisterDescription* table = device->GetRegisterTable();
        // Passing a null name to FindRegister gives the starting row of the walk, and NextRegister
        // returns null after the last one.
        for (const RegisterDescription* r = CM68kDevice::FindRegister(table, nullptr); r != nullptr;
             r = CM68kDevice::NextRegister(r))
            PrintRegisterLine(d, device, r, true);
        return true;
    }
    PrintRegisterLine(d, device, row, false);
    return true;
}

// ---------------------------------------------------------------------------------------------
// @ (default relocation)

bool Relocation(CM68kDebuggerCmds&, CM68kDebugger& d) {
    // One decimal digit directly behind the name selects the new default, as in "@3". With or
    // without a change, the current default and its value are printed.
    if (!d.IsAtEnd()) {
        const char c = At(d);
        if (!std::isdigit(static_cast<unsigned char>(c)))
            BadSyntax();
        d.SetCursor(d.GetCursor() + 1);
        if (!d.SetDefaultRelocation(c - '0'))
            CM68kDebugger::Fail("Bad reloc number");
        d.SkipBlanks();
        ExpectEnd(d);
    }
    d.Print("Default relocation is .r%d %08x", d.GetDefaultRelocation(),
            d.GetRelocation(d.GetDefaultRelocation()));
    return true;
}

// ---------------------------------------------------------------------------------------------
// d (memory listing)

bool Dump(CM68kDebuggerCmds& set, CM68kDebugger& d) {
    // The parts are taken in a fixed order: type letter, 'f', line count, then address and length.
    // FindDataType consumes the letter only when it belongs to an installed type and otherwise
    // falls back to 'u'.
    CM68kDebuggerType* type = d.FindDataType('u');
    if (type == nullptr)
        BadSyntax();
    const bool following = Take(d, 'f');
    int64_t lines = DecimalCount(d);
    // Without an address the listing goes on where the previous one ended, so repeated plain "d"
    // commands page through memory.
    uint32_t address = Core(set).GetNextListingAddress();
    int64_t length = -1;
    if (!d.IsAtEnd()) {
        address = BlankAndArgument(d);
        if (!d.IsAtEnd())
            length = BlankAndArgument(d);
        ExpectEnd(d);
    }
    // A negative count or length means no limit. The default of 16 lines applies only when the
    // user gave neither, so a length alone is listed in full however many lines it takes.
    if (lines < 0 && length < 0)
        lines = kDefaultDumpLines;
    const bool instructions = type->GetKey() == 'i';
    // A limit that reaches exactly zero ends the loop, so "d0" prints nothing. Typed input or an
    // abort also ends it before the next line.
    while ((lines < 0 || lines > 0) && (length < 0 || length > 0) && !InputWaiting(d)) {
        const uint32_t remaining =
            length < 0 ? 0x7FFFFFFFu : static_cast<uint32_t>(std::min<int64_t>(length, 0x7FFFFFFF));
        d.ClearLine();
        int consumed = 0;
        bool faulted = false;
        try {
            // The type writes its text into the shared output line and returns how many bytes that
            // line covers.
            consumed = type->Format(d, address, remaining);
        } catch (const CM68kException&) {
            // Text written before the fault is thrown away, so the line shows "exception" alone.
            d.ClearLine();
            d.Printf("exception");
            consumed = static_cast<int>(remaining);
            faulted = true;
        }
        // A type that consumed nothing would keep the loop on the same address forever.
        if (consumed < 1)
            break;
        // The label stands left of the data but needs the byte count that formatting returns. So
        // the text is formatted first, copied out, and put back after the label.
        const CStr text = d.GetText();
        d.ClearLine();
        if (!type->Label(d, address, static_cast<uint32_t>(consumed)))
            d.FormatSymbolicAddress(address);
        d.PadTo(kInstructionColumn);
        // The extra blank keeps label and text apart even when the label already reaches the
        // column.
        d.PutChar(' ');
        if (!instructions)
            d.Printf(" - ");
        d.Printf("%s", text.GetText());
        d.PrintLine();
        // The fault counts the rest as shown: the listing ends with it.
        if (faulted)
            break;
        // With 'f' the type decides where the next line starts and may end the listing by
        // returning false. Otherwise the next line starts right behind the bytes just shown.
        if (following) {
            bool advanced = false;
            try {
                advanced = type->Advance(d, address, static_cast<uint32_t>(consumed));
            } catch (const CM68kException&) {
                d.Print("exception");
                advanced = false;
            }
            if (!advanced)
                break;
        } else {
            address += static_cast<uint32_t>(consumed);
        }
        // The result is held at zero because a negative length would mean no limit. If an item
        // took 4 bytes with 1 left, 1 - 4 becomes 0 and the listing ends.
        if (length >= 0)
            length = std::max<int64_t>(0, length - consumed);
        if (lines > 0)
            --lines;
    }
    // This is also reached when input stopped the listing, so the next "d" continues with the
    // first line not yet shown.
    Core(set).SetNextListingAddress(address);
    return true;
}

// ---------------------------------------------------------------------------------------------
// eb (bus)

bool Bus(CM68kDebuggerCmds&, CM68kDebugger& d) {
    CM68kSystemBuilder* builder = d.GetSystemBuilder();
    if (builder == nullptr)
        CM68kDebugger::Fail("No system builder");
    if (!d.IsAtEnd())
        CM68kDebugger::Fail("Not implemented");
    // One row of the bus listing; exactly one of the two pointers is set, and the printing loop
    // chooses the builder's method by it.
    struct Line {
        uint32_t base;
        int order; // devices before memories at one address
        CM68kDevice* device;
        CM68kMemory* memory;
    };
    std::vector<Line> lines;
    CM68kEmulator& emu = Emu(d);
    for (int i = 0; i < kDeviceSlots; ++i) {
        if (CM68kDevice* device = emu.GetDevice(i))
            lines.push_back({device->GetBase(), 0, device, nullptr});
    }
    for (int i = 0; i < kMemorySlots; ++i) {
        if (CM68kMemory* memory = emu.GetMemory(i))
            lines.push_back({memory->GetBase(), 1, nullptr, memory});
    }
    // Slots are in no address order, hence the sort. A device and a memory that both start at
    // 0x400000 come out device first, and entries equal in both keys keep their slot order.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.base != b.base ? a.base < b.base : a.order < b.order;
    });
    for (const Line& line : lines) {
        CStringFormatter text;
        if (line.device != nullptr)
            builder->WriteDeviceLine(text, line.device);
        else
            builder->WriteMemoryLine(text, line.memory);
        d.Print("%s", text.GetText().GetText());
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// ed (OS-9 device table)

CStr ModuleName(CM68kDebugger& d, uint32_t module) {
    // A zero pointer gives an empty name, which leaves the table column blank and avoids reading
    // at address 12.
    if (module == 0)
        return CStr();
    // The long at offset 12 of a module is the distance from the module's start to its name. For a
    // module at 0x1000 that holds 0x48 there, the text is read at 0x1048.
    return d.ReadText(module + d.PeekLong(module + 12), 255);
}

// Walks structures in the emulated memory: the long at address 0 leads to the system globals,
// these lead to the init module and the device table, and each table row leads to its modules.
bool DeviceTable(CM68kDebuggerCmds&, CM68kDebugger& d) {
    if (!d.IsAtEnd())
        return false;
    try {
        const uint32_t globals = d.PeekLong(0);
        // All ones at address 0, or a zero init pointer below, means there is no table to show.
        // The command then succeeds without output.
        if (globals == 0xFFFFFFFF)
            return true;
        const uint32_t init = d.PeekLong(globals + 32);
        if (init == 0)
            return true;
        // The word at offset 54 of the init module is the number of rows. The strings printed next
        // are found through words in the same module that hold offsets from its start.
        const uint32_t count = d.PeekWord(init + 54);
        d.Print(
            "%s  %s.%d  (%d devices max)", d.ReadText(init + d.PeekWord(init + 80), 255).GetText(),
            d.ReadText(init + d.PeekWord(init + 90), 255).GetText(), d.PeekByte(init + 89), count);
        d.Print();
        d.Print("  Device     Driver    File Mgr   Data Ptr  Links");
        d.Print("%10.10s %10.10s %10.10s %9.9s %6.6s", "----------", "----------", "----------",
                "----------", "----------");
        const uint32_t table = d.PeekLong(globals + 128);
        for (uint32_t i = 0; i < count; ++i) {
            // A row is 18 bytes: driver at 0, data pointer at 4, descriptor at 8, file manager at
            // 12 and the link count as a word at 16. Row 2 therefore starts 36 bytes into the
            // table.
            const uint32_t row = table + 18 * i;
            const uint32_t storage = d.PeekLong(row + 4);
            // A zero data pointer marks a row that is not in use.
            if (storage == 0)
                continue;
            d.Print("%-10.10s %-10.10s %-10.10s $%08lX %6d",
                    ModuleName(d, d.PeekLong(row + 8)).GetText(),
                    ModuleName(d, d.PeekLong(row)).GetText(),
                    ModuleName(d, d.PeekLong(row + 12)).GetText(),
                    static_cast<unsigned long>(storage), static_cast<int>(d.PeekWord(row + 16)));
        }
        d.Print();
    } catch (const CM68kException& fault) {
        // Any peek above may fault. The machine exception becomes a user error here that names the
        // address, and lines already printed stay on the terminal.
        CM68kDebugger::Fail("Cannot read memory at $%x", fault.address);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// em (modules)

bool Modules(CM68kDebuggerCmds&, CM68kDebugger& d) {
    CM68kSystemBuilder* builder = d.GetSystemBuilder();
    if (builder == nullptr)
        CM68kDebugger::Fail("No system builder");
    // By default only modules with an owner are listed; 'r' directly behind the name adds those
    // without one.
    const bool all = Take(d, 'r');
    CStr pattern("*");
    if (!d.IsAtEnd()) {
        if (!d.SkipBlanks() || !d.ReadWord(pattern))
            CM68kDebugger::Fail("Not implemented");
        if (!d.IsAtEnd())
            CM68kDebugger::Fail("Not implemented");
    }
    CM68kEmulator& emu = Emu(d);
    std::vector<const ModuleEntry*> rows;
    for (int i = 0; i < emu.GetModuleCount(); ++i) {
        const ModuleEntry* entry = emu.GetModule(i);
        // An entry with neither size nor owner is skipped even with 'r'. One with a size but no
        // owner shows only with 'r', and one with an owner shows either way.
        if (entry == nullptr || (entry->size == 0 && entry->owner == nullptr))
            continue;
        if (!all && entry->owner == nullptr)
            continue;
        if (MatchWildcard(pattern.GetText(), entry->name.GetText()))
            rows.push_back(entry);
    }
    // Module slots are in no address order; modules at the same address keep the order of their
    // slots.
    std::stable_sort(rows.begin(), rows.end(), [](const ModuleEntry* a, const ModuleEntry* b) {
        return a->address < b->address;
    });
    for (const ModuleEntry* entry : rows) {
        CStringFormatter text;
        builder->WriteModuleLine(text, entry);
        d.Print("%s", text.GetText().GetText());
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// et (trace levels)

bool IsOn(int level) { return GetTraceLevel() >= level; }

// Flips between the two levels: at a global level of 2, a category at 2 is on and goes to 3, and
// the next call brings it back to 2.
int Toggled(int level) { return IsOn(level) ? kTraceLevelOff : kTraceLevelOn; }

void PrintCategory(CM68kDebugger& d, int category) {
    d.Print("%s tracing is %s (%s)", GetTraceCategoryTitle(category),
            IsOn(GetTraceCategoryLevel(category)) ? "on" : "off", GetTraceCategoryName(category));
}

// A handler has two levels of its own: the function category uses its trace level, while devices
// and modules both use its access trace level.
void PrintHandlerLevel(CM68kDebugger& d, int category, CM68kHandler& handler) {
    const int level =
        category == kTraceFun ? handler.GetTraceLevel() : handler.GetAccessTraceLevel();
    d.Print("%s %s tracing is %s (%s %s)", GetTraceCategoryTitle(category),
            handler.GetName().GetText(), IsOn(level) ? "on" : "off", GetTraceCategoryName(category),
            handler.GetName().GetText());
}

// The handlers a category lists: devices for dev, module owners for mod, both for fun.
std::vector<CM68kHandler*> TracedHandlers(CM68kEmulator& emu, int category) {
    // The pointers are borrowed from the emulator, so the list is good only for the running
    // command.
    std::vector<CM68kHandler*> handlers;
    if (category == kTraceDev || category == kTraceFun) {
        for (int i = 0; i < kDeviceSlots; ++i) {
            if (CM68kDevice* device = emu.GetDevice(i))
                handlers.push_back(device);
        }
    }
    if (category == kTraceMod || category == kTraceFun) {
        for (int i = 0; i < emu.GetModuleCount(); ++i) {
            const ModuleEntry* entry = emu.GetModule(i);
            // One owner can hold several modules, and for the function category a device may
            // already be in the list. The search keeps each handler in it once.
            if (entry != nullptr && entry->owner != nullptr &&
                std::find(handlers.begin(), handlers.end(), entry->owner) == handlers.end())
                handlers.push_back(entry->owner);
        }
    }
    return handlers;
}

bool TraceLevels(CM68kDebuggerCmds&, CM68kDebugger& d) {
    if (d.IsAtEnd()) {
        // Categories are numbered from 1, which leaves 0 free as the lookup's answer for an
        // unknown name.
        for (int category = 1; category <= kTraceCategoryCount; ++category)
            PrintCategory(d, category);
        return true;
    }
    CStr name;
    if (!d.SkipBlanks() || !d.ReadWord(name))
        BadSyntax();
    const int category = FindTraceCategory(name.GetText());
    if (category == 0)
        CM68kDebugger::Fail("Bad level");
    // Only these three categories have handlers that can be switched one by one; a second word
    // after any other is an error.
    const bool perHandler = category == kTraceDev || category == kTraceFun || category == kTraceMod;
    CStr word;
    if (!d.IsAtEnd()) {
        if (!perHandler)
            BadSyntax();
        if (!d.SkipBlanks() || !d.ReadWord(word))
            CM68kDebugger::Fail("Bad device or module");
        ExpectEnd(d);
    }
    // With no second word the category as a whole is switched, and the levels of the handlers are
    // left alone.
    if (word.IsEmpty()) {
        SetTraceCategoryLevel(category, Toggled(GetTraceCategoryLevel(category)));
        PrintCategory(d, category);
        return true;
    }
    const std::vector<CM68kHandler*> handlers = TracedHandlers(Emu(d), category);
    // The question mark only reports: it prints each handler's state and changes none.
    if (word == "?") {
        for (CM68kHandler* handler : handlers)
            PrintHandlerLevel(d, category, *handler);
        return true;
    }
    for (CM68kHandler* handler : handlers) {
        // Names must match exactly. The first handler of that name is switched and the command
        // ends there.
        if (!(handler->GetName() == word))
            continue;
        if (category == kTraceFun)
            handler->SetTraceLevel(Toggled(handler->GetTraceLevel()));
        else
            handler->SetAccessTraceLevel(Toggled(handler->GetAccessTraceLevel()));
        PrintHandlerLevel(d, category, *handler);
        return true;
    }
    CM68kDebugger::Fail("Unknown device or module");
}

// ---------------------------------------------------------------------------------------------
// ef (trace file)

bool TraceFile(CM68kDebuggerCmds&, CM68kDebugger& d) {
    // The name is parsed in full before the current file is touched, so a syntax error leaves a
    // running redirection as it was.
    CStr name;
    if (!d.IsAtEnd()) {
        if (!d.SkipBlanks() || !d.ReadWord(name))
            BadSyntax();
        ExpectEnd(d);
    }
    FILE* current = GetLogFile();
    // The standard streams belong to the whole program and must stay open; any other log file is
    // closed here before it is replaced.
    if (current != nullptr && current != stdin && current != stdout && current != stderr)
        std::fclose(current);
    // The log pointer is cleared right after the close, so that it does not refer to a closed file
    // while, or after, opening the new one fails.
    SetLogFile(nullptr);
    if (name.IsEmpty()) {
        d.Print("Trace redirection stopped");
        return true;
    }
    // Mode "w" empties an existing file of that name. If the file cannot be created, tracing stays
    // without a redirection and the command still counts as done.
    FILE* file = std::fopen(name.GetText(), "w");
    if (file == nullptr) {
        d.Print("Cannot create trace file '%s'", name.GetText());
        return true;
    }
    SetLogFile(file);
    d.Print("Trace redirected to file '%s'", name.GetText());
    return true;
}

// ---------------------------------------------------------------------------------------------
// ew (watches)

bool Watches(CM68kDebuggerCmds&, CM68kDebugger& d) {
    uint32_t kinds = 0;
    // The letters may come in any order and repeat, since each only sets its bit. They end at
    // white space or at the end of the line.
    while (!d.IsAtEnd() && !std::isspace(static_cast<unsigned char>(At(d)))) {
        switch (At(d)) {
        case 'r':
            kinds |= AccessFlags::kRead;
            break;
        case 'w':
            kinds |= AccessFlags::kWrite;
            break;
        case 's':
            kinds |= AccessFlags::kSupervisor;
            break;
        case 'p':
            kinds |= AccessFlags::kProgram;
            break;
        default:
            BadSyntax();
        }
        d.SetCursor(d.GetCursor() + 1);
    }
    // With no letters, a new watch catches program accesses, which makes it a breakpoint.
    if (kinds == 0)
        kinds = AccessFlags::kProgram;
    CM68kEmulator& emu = Emu(d);
    // An address adds a watch of one byte; without one the existing watches are listed and the
    // letters have no effect.
    if (!d.IsAtEnd()) {
        const uint32_t address = BlankAndArgument(d);
        ExpectEnd(d);
        if (!emu.AddWatch(address, 1, kinds, nullptr, 0))
            return false;
        d.ClearLine();
        d.Printf("Watch ");
        d.FormatSymbolicAddress(address);
        d.PrintLine();
        return true;
    }
    for (int i = 0; i < kWatchSlots; ++i) {
        const WatchEntry* entry = emu.GetWatch(i);
        // The address 0xFFFFFFFF marks a slot that holds no watch.
        if (entry == nullptr || entry->address == 0xFFFFFFFF)
            continue;
        d.ClearLine();
        d.Printf("Watch ");
        d.FormatSymbolicAddress(entry->address);
        d.Printf(" [%s%s%s%s]", (entry->flags & AccessFlags::kRead) ? "r" : "",
                 (entry->flags & AccessFlags::kWrite) ? "w" : "",
                 (entry->flags & AccessFlags::kSupervisor) ? "s" : "",
                 (entry->flags & AccessFlags::kProgram) ? "p" : "");
        d.PrintLine();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// g (go), er (reset), t (trace)

// The last instruction executed: its address and text.
void PrintLastInstruction(CM68kDebugger& d) {
    d.ClearLine();
    d.FormatSymbolicAddress(Emu(d).m_instrAddress);
    d.PadTo(kInstructionColumn);
    d.PutChar(' ');
    // Flag 1 asks for the instruction just executed, which is why no real address is passed.
    d.FormatInstructionText(1, 0);
    d.PrintLine();
}

bool Go(CM68kDebuggerCmds&, CM68kDebugger& d) {
    // The letters are taken only in the order 's', 'e'. Text after them is read as an address.
    const bool temporary = Take(d, 's');
    const bool stopAtExceptions = Take(d, 'e');
    d.SkipBlanks();
    CM68kEmulator& emu = Emu(d);
    bool hasAddress = false;
    uint32_t address = 0;
    // A colon starts the clock limit, so "g :5000" has no address. An address runs up to white
    // space, so a blank must stand between it and the colon.
    if (!d.IsAtEnd() && At(d) != ':') {
        if (!d.ParseArgument(address))
            BadSyntax();
        hasAddress = true;
        d.SkipBlanks();
    }
    bool hasClocks = false;
    uint32_t clocks = 0;
    if (Take(d, ':')) {
        if (!std::isdigit(static_cast<unsigned char>(At(d))))
            BadSyntax();
        while (std::isdigit(static_cast<unsigned char>(At(d)))) {
            // The limit is decimal and is compared with the machine's clock counter itself, so it
            // names a point in time and not a duration.
            clocks = clocks * 10 + static_cast<uint32_t>(At(d) - '0');
            d.SetCursor(d.GetCursor() + 1);
        }
        hasClocks = true;
    }
    ExpectEnd(d);
    uint32_t breakpoint = 0;
    // With 's' the address is where to stop; without it, the address becomes the new PC and the
    // run starts there.
    if (temporary) {
        if (hasAddress) {
            breakpoint = address;
        } else {
            CStringFormatter ignored;
            // With no address given, the stop is right behind the instruction at PC, so a
            // subroutine call is stepped over. The instruction is formatted only for its length: 4
            // bytes at 0x1000 put the stop at 0x1004.
            breakpoint =
                emu.m_regs[kRegPc] +
                static_cast<uint32_t>(emu.FormatInstruction(ignored, M68kFormatFlags::kAtPc, 0));
        }
        if (!emu.AddWatch(breakpoint, 1, AccessFlags::kProgram, nullptr, 0))
            return false;
    } else if (hasAddress) {
        emu.m_regs[kRegPc] = address;
    }
    const int startMs = GetMsClock();
    const uint32_t startClock = emu.m_clock;
    bool resume = true;
    for (;;) {
        uint32_t budget = kUnlimitedClocks;
        if (hasClocks) {
            // The signed difference stays right when the 32-bit counter wraps. With the clock at
            // 1000 and a limit of 1500 the budget is 499; at 1500 the result is -1 and the loop
            // ends, so a limit already reached runs nothing.
            const auto left = static_cast<int32_t>(clocks - emu.m_clock - 1);
            if (left < 0)
                break;
            budget = static_cast<uint32_t>(left);
        }
        const uint32_t used = emu.Run(kSliceInstructions, budget, resume);
        // Only the first slice is told that it resumes; later slices belong to the same run.
        resume = false;
        if (InputWaiting(d) || (emu.m_slowFlags & M68kSlow::kWatchHit) ||
            (hasClocks && static_cast<int32_t>(emu.m_clock - clocks) >= 0) ||
            (stopAtExceptions && (emu.m_slowFlags & M68kSlow::kExceptionTaken)))
            break;
        // A processor stopped with no device event to wake it would never move again.
        if (emu.IsStopped() && used == 0)
            break;
    }
    // Each exit from the loop above leads here, so the temporary stop does not outlive the
    // command. It is found again by its address, the only thing kept about it.
    if (temporary) {
        for (int i = 0; i < kWatchSlots; ++i) {
            WatchEntry* entry = emu.GetWatch(i);
            if (entry != nullptr && entry->flags != 0 && entry->address == breakpoint)
                emu.RemoveWatch(entry);
        }
    }
    if (Aborted(d))
        return true;
    // Unsigned subtraction gives the right count even if the clock counter wrapped once during the
    // run.
    const uint32_t ran = emu.m_clock - startClock;
    const int ms = ElapsedMs(startMs);
    // A run shorter than a millisecond has no usable rate, and dividing by its zero time must be
    // avoided.
    if (ms >= 1) {
        const int perMs = static_cast<int>(ran / static_cast<uint32_t>(ms));
        // 15 MHz is 15000 clocks per millisecond, so dividing by 150 gives the percentage. 3000000
        // clocks in 400 ms are 7500 per millisecond, or 50%.
        d.Print("%d clocks in %d msecs = %d clocks/msec = %d%% of 15Mhz", static_cast<int>(ran), ms,
                perMs, perMs / 150);
    } else {
        d.Print("%d clocks", static_cast<int>(ran));
    }
    PrintLastInstruction(d);
    d.ShowRegisters();
    return true;
}

bool Reset(CM68kDebuggerCmds& set, CM68kDebugger& d) {
    const bool go = Take(d, 'g');
    ExpectEnd(d);
    Emu(d).ResetCpu();
    // "erg" goes straight on into Go, with no address and no clock limit, so the machine runs from
    // its reset state until one of Go's stop conditions ends it.
    if (go) {
        d.SetCursor("");
        return Go(set, d);
    }
    return true;
}

bool Trace(CM68kDebuggerCmds&, CM68kDebugger& d) {
    const int64_t count = DecimalCount(d);
    const bool quiet = Take(d, 'n');
    ExpectEnd(d);
    // A typed count asks for a line per instruction, so "t5" prints five lines and the registers,
    // and "t5n" only the registers. Plain "t" also shows only the registers.
    const bool printed = !quiet && count >= 0;
    CM68kEmulator& emu = Emu(d);
    // At least one instruction is run, also when the count is missing or 0.
    const int64_t total = std::max<int64_t>(count, 1);
    for (int64_t i = 0; i < total; ++i) {
        // Run is limited to a single instruction, and its result is the clocks that instruction
        // took, printed in brackets at the end of the line.
        const uint32_t clocks = emu.Run(1, kUnlimitedClocks, true);
        if (printed) {
            d.ClearLine();
            d.FormatSymbolicAddress(emu.m_instrAddress);
            d.PadTo(kInstructionColumn);
            d.PutChar(' ');
            d.FormatInstructionText(1, 0);
            d.PadTo(kClocksColumn);
            d.Printf(" [%d]", static_cast<int>(clocks));
            d.PrintLine();
        }
        // Typed input is looked for only after every 1000th instruction, while an exception or an
        // abort ends the trace after the step where it occurs.
        if (((i + 1) % 1000 == 0 && InputWaiting(d)) ||
            (emu.m_slowFlags & M68kSlow::kExceptionTaken) || Aborted(d))
            break;
    }
    if (!Aborted(d))
        d.ShowRegisters();
    return true;
}

// ---------------------------------------------------------------------------------------------
// ep (ports)

bool Ports(CM68kDebuggerCmds&, CM68kDebugger& d) {
    ExpectEnd(d);
    CM68kEmulator& emu = Emu(d);
    for (int i = 0; i < kDataPortSlots; ++i) {
        CPort* port = emu.GetDataPort(i);
        if (port == nullptr)
            continue;
        d.ClearLine();
        d.Printf("%s", port->GetName().GetText());
        // Name, type and description are lined up at columns 0, 8 and 20.
        d.PadTo(8);
        d.Printf("%s", port->GetPortType()->name);
        d.PadTo(20);
        d.Printf("%s", port->GetDescription().GetText());
        d.PrintLine();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// l (link), a (attach symbols), s (symbols)

bool Link(CM68kDebuggerCmds&, CM68kDebugger& d) {
    CStr name;
    if (!d.SkipBlanks() || !d.ReadWord(name))
        BadSyntax();
    const ModuleEntry* module = Emu(d).FindModuleByName(name.GetText());
    if (module == nullptr) {
        d.Print("Module not found");
        return true;
    }
    d.Print("Found %s at $%x (%d bytes)", module->name.GetText(), module->address,
            static_cast<int>(module->size));
    // Relocation register 7 takes the module's address, so later commands can address memory
    // relative to it. When no module is found the register keeps its old value.
    d.SetRelocation(7, module->address);
    return true;
}

void AttachSymbolFile(CM68kDebugger& d, const CStr& word) {
    const CFormatStr path("%s.stb", word.GetText());
    CFiler* filer = CFiler::GetCurrent();
    // Existence is tested on the resolved path before any open. A missing filer also makes this
    // false, which keeps the next line from using a null pointer.
    const bool exists = filer != nullptr && FileExists(filer->Resolve(path.GetText()).GetText());
    std::unique_ptr<CFileSerial> file(exists ? filer->OpenFile(path.GetText(), "rb") : nullptr);
    if (!file || file->GetInput() == nullptr || file->GetSize() < 0) {
        d.Print("Cannot open symbol file '%s'", path.GetText());
        return;
    }
    // The module belongs to this function until Add takes it over, so an early return frees it.
    auto module = std::make_unique<SymbolModule>(word.GetText());
    const int count = LoadSymbolFile(*module, *file, file->GetSize());
    file.reset();
    // A result of -2 rejects the file before the symbol table has been touched.
    if (count == -2) {
        d.Print("Symbol file '%s' is unusable", path.GetText());
        return;
    }
    CStr name = module->GetName();
    // The name inside the file may carry the ending, but the emulator's modules are matched
    // without it: "kernel.stb" becomes "kernel". A name of just ".stb" is left alone. The copy
    // keeps source and target of the assignment apart.
    if (name.GetLength() > 4 && std::strcmp(name.GetText() + name.GetLength() - 4, ".stb") == 0)
        name.AssignSubstring(CStr(name), 0, name.GetLength() - 4);
    CM68kEmulator& emu = Emu(d);
    CM68kFormatter& formatter = emu.GetFormatter();
    if (formatter.GetSymbolTable() == nullptr)
        formatter.SetSymbolTable(d.GetSymbolTable());
    SymbolTable* table = formatter.GetSymbolTable();
    // The CRC must be read before the move below, which leaves this pointer empty.
    const uint32_t crc = module->GetCrc();
    const int index = table->Add(std::move(module));
    // The module of that name with the highest revision (255, unknown, counts as highest).
    const ModuleEntry* best = nullptr;
    for (int i = 0; i < emu.GetModuleCount(); ++i) {
        const ModuleEntry* entry = emu.GetModule(i);
        if (entry == nullptr || entry->size == 0 || !(entry->name == name) || entry->revision == 0)
            continue;
        // The strict comparison keeps the first of several modules with equal revisions.
        if (best == nullptr || entry->revision > best->revision)
            best = entry;
    }
    // Without a matching module the symbols are placed at 0x8000 with a size of 0x8000, so they
    // can be used before the module is in the machine. The substitute CRC of all ones normally
    // adds the "bad crc" note.
    const uint32_t address = best != nullptr ? best->address : 0x8000;
    const uint32_t size = best != nullptr ? best->size : 0x8000;
    const int revision = best != nullptr ? best->revision : 0;
    const uint32_t moduleCrc = best != nullptr ? best->crc : 0xFFFFFFFF;
    d.Print("Loaded %d symbols for '%s' at $%x (%d bytes, revision %d%s)", count, name.GetText(),
            address, static_cast<int>(size), revision, crc != moduleCrc ? ", bad crc" : "");
    SymbolTableEntry* entry = table->GetEntry(index);
    // The code range ties the file's symbols to where the module lies now; a module that moves
    // later needs the file attached again.
    entry->codeBase = address;
    entry->codeSize = size;
}

bool Attach(CM68kDebuggerCmds&, CM68kDebugger& d) {
    // Files are attached one at a time, and one that cannot be opened only prints its message, so
    // the remaining names are still tried.
    while (!d.IsAtEnd()) {
        if (!d.SkipBlanks())
            BadSyntax();
        CStr word;
        if (!d.ReadWord(word))
            BadSyntax();
        AttachSymbolFile(d, word);
    }
    return true;
}

char KindLetter(int kind) {
    if (kind <= SymbolKind::kData2)
        return 'D';
    if (kind == SymbolKind::kCode)
        return 'C';
    if (kind == SymbolKind::kAbsolute)
        return 'A';
    // Kinds without a letter show as a digit. The caller masks the kind with 7, which keeps this
    // to a single character.
    return static_cast<char>('0' + kind);
}

bool Symbols(CM68kDebuggerCmds&, CM68kDebugger& d) {
    CStr modulePattern("*");
    CStr symbolPattern("*");
    if (!d.IsAtEnd()) {
        if (!d.SkipBlanks())
            BadSyntax();
        const char* start = d.GetCursor();
        // The first colon separates the patterns. "s kernel:ma*" limits both, "s kernel:" lists
        // all symbols of that module, and "s :main" looks in all modules, as an empty pattern
        // becomes "*" below.
        const char* colon = std::strchr(start, ':');
        if (colon != nullptr) {
            modulePattern.AssignBytes(start, static_cast<int>(colon - start));
            d.SetCursor(colon + 1);
            if (!d.IsAtEnd() && !d.ReadWord(symbolPattern))
                BadSyntax();
        } else {
            // Without a colon the whole rest of the line is the symbol pattern, blanks included.
            symbolPattern = start;
            d.SetCursor(start + std::strlen(start));
        }
        if (modulePattern.IsEmpty())
            modulePattern = "*";
        if (symbolPattern.IsEmpty())
            symbolPattern = "*";
        ExpectEnd(d);
    }
    SymbolTable* table = Emu(d).GetFormatter().GetSymbolTable();
    // No table exists until symbols have been attached, and then an empty listing is the correct
    // answer.
    if (table == nullptr)
        return true;
    // The output line collects up to three symbols across loop passes and module boundaries, so it
    // must start empty.
    d.ClearLine();
    int onLine = 0;
    for (int i = 0; i < table->GetCount(); ++i) {
        const SymbolTableEntry* entry = table->GetEntry(i);
        if (entry == nullptr || entry->module == nullptr ||
            !MatchSymbolPattern(entry->module->GetName().GetText(), modulePattern.GetText()))
            continue;
        for (int n = 0; n < entry->module->GetCount(); ++n) {
            const SymbolEntry* symbol = entry->module->GetSymbolAt(n);
            if (!MatchSymbolPattern(symbol->name.GetText(), symbolPattern.GetText()))
                continue;
            // The name is cut to 19 characters in a field of 20, which keeps the columns aligned
            // and leaves a blank before the kind letter.
            d.Printf("%-20.19s %c %08X   ", symbol->name.GetText(), KindLetter(symbol->kind & 7),
                     SymbolTable::GetSymbolValue(*entry, *symbol));
            if (++onLine == 3) {
                d.PrintLine();
                onLine = 0;
            }
        }
    }
    // Prints the last row when it is not full: seven symbols give two full lines and one with a
    // single symbol.
    if (onLine > 0)
        d.PrintLine();
    return true;
}

// ---------------------------------------------------------------------------------------------
// q (quit), r (run file), v (value), i (clocks)

bool Quit(CM68kDebuggerCmds&, CM68kDebugger& d) {
    const bool statistics = Take(d, 'm');
    const bool source = Take(d, 'o');
    ExpectEnd(d);
    // The optional reports come first, while the emulator still exists.
    if (statistics)
        Emu(d).PrintModeStatistics();
    if (source)
        Emu(d).GenerateExecutionSource();
    std::fflush(stdout);
    d.Print("Quitting emulator");
    // This only sets a request. The handler returns normally and the owner of the debugger ends
    // the program afterwards.
    d.RequestQuit();
    return true;
}

bool RunFile(CM68kDebuggerCmds&, CM68kDebugger& d) {
    CStr name;
    if (!d.SkipBlanks() || !d.ReadWord(name))
        BadSyntax();
    ExpectEnd(d);
    // A dot anywhere in the word counts as an extension: "boot" becomes "boot.run", while
    // "boot.txt" stays as typed.
    if (std::strchr(name.GetText(), '.') == nullptr)
        name.AppendText(".run");
    CFiler* filer = CFiler::GetCurrent();
    const bool exists = filer != nullptr && FileExists(filer->Resolve(name.GetText()).GetText());
    std::unique_ptr<CFileSerial> file(exists ? filer->OpenFile(name.GetText(), "r") : nullptr);
    if (!file || file->GetInput() == nullptr) {
        d.Print("Cannot open run file '%s'", name.GetText());
        // A file that cannot be opened makes the command fail, so a command file that tries to run
        // it fails too.
        return false;
    }
    d.Print("Running %s...", name.GetText());
    // A failure inside the file is reported here but not passed on: the command itself succeeds
    // and a calling command file continues.
    if (!d.RunCommandFile(*file))
        d.Print("Aborted!");
    return true;
}

bool ValueOf(CM68kDebuggerCmds&, CM68kDebugger& d) {
    const uint32_t value = BlankAndArgument(d);
    ExpectEnd(d);
    d.ClearLine();
    // The same value is shown three ways: hex, signed decimal and symbolic address. 0xFFFFFFFE
    // prints -2 in the parentheses.
    d.Printf("0x%08X (%d) ", value, static_cast<int32_t>(value));
    d.FormatSymbolicAddress(value);
    d.PrintLine();
    return true;
}

bool Clocks(CM68kDebuggerCmds&, CM68kDebugger& d) {
    const bool report = Take(d, 't');
    // The 'h' is looked for only behind a 't', so "ih" ends as bad syntax.
    const bool html = report && Take(d, 'h');
    CStr table;
    if (report) {
        // The table name is optional; with none given, an empty name is passed to the report
        // writer.
        d.SkipBlanks();
        if (!d.IsAtEnd())
            d.ReadWord(table);
    }
    ExpectEnd(d);
    if (report) {
        WriteInstructionReports(table.GetText(), html);
        return true;
    }
    d.Print("%d clocks", static_cast<int>(Emu(d).m_clock));
    return true;
}

// FindCommand takes the first row whose name begins the text, with no delimiter needed. No name
// here is the start of another, so the order is free for now, but a new "go" placed below "g"
// would never be found. The null row must stay last, since it ends the search.
const CommandRow kCommands[] = {
    {".",     "[DEV.][REG] [VALUE]",        Registers,   "Displays/changes register(s)"       },
    {"@",     "[NUM]",                      Relocation,  "Displays/changes default relocation"},
    {"d",     "[f][F][N] [ADDR] [LEN]",     Dump,        "Dumps memory"                       },
    {"eb",    " [BUSCMD]",                  Bus,         "Displays/changes emulator bus"      },
    {"ed",    "",                           DeviceTable, "Displays OS-9 device table"         },
    {"em",    "[r] [PATTERN]",              Modules,     "Displays emulator modules"          },
    {"et",    " [LEVEL] [DEVICE|MODULE|?]", TraceLevels, "Toggles emulator trace level"       },
    {"ef",    " [FILE]",                    TraceFile,   "Redirects emulator trace to file"   },
    {"ew",    "[rwsp] [ADDR]",              Watches,     "Adds emulator watch address"        },
    {"er",    "[g]",                        Reset,       "Resets emulator"                    },
    {"ep",    "",                           Ports,       "Displays emulator ports"            },
    {"g",     "[s][e] [ADDR] [:CLOCKS]",    Go,          "Resumes emulation"                  },
    {"l",     " MODULE",                    Link,        "Links to module"                    },
    {"a",     " MODULE...",                 Attach,      "Attaches symbol modules"            },
    {"s",     " [MODULE:][SYMBOL]",         Symbols,     "Displays symbols"                   },
    {"q",     "[m][o]",                     Quit,        "Quits emulator"                     },
    {"t",     "[N][n]",                     Trace,       "Traces instruction(s)"              },
    {"r",     " FILE",                      RunFile,     "Runs commands from file"            },
    {"v",     " EXPR",                      ValueOf,     "Displays expression value"          },
    {"i",     "[t][h] [TABLE]",             Clocks,      "Displays processor clocks"          },
    {nullptr, nullptr,                      nullptr,     nullptr                              },
};

} // namespace

// The table is constant and lives as long as the program, so callers may keep the pointer.
const CommandRow* CM68kDebuggerCoreCmds::GetCommandTable() { return kCommands; }
