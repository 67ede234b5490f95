// Machine container: construction, the registration tables and the out-of-line bus paths.
#include "machine/cpu/M68kEmulator.h"

#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/bus/M68kDevice.h"
#include "machine/bus/M68kMemory.h"
#include "machine/bus/M68kProcessor.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/ModuleEntry.h"

#include <algorithm>
#include <cstring>

namespace {

// One past the last installable slot, so loops bounded by kMemorySlots never hand it out. Page
// lookups dereference the map without a null test, which is why an unmapped page must point here
// instead of holding null.
constexpr int kEmptyMemoryEntry = kMemorySlots; // target of every unmapped page
// Entry after the last installable slot. The constructor gives it base 0 and mask 0, so it matches
// every address and ends the search in DispatchDeviceAccess, which has no bound of its own.
constexpr int kDeviceTerminator = kDeviceSlots;

// Leaves the rights that an access must bring along itself, once the direction bits and the
// ignored ones are taken out. RefreshPlainPages and RefillFetchWindow accept only memories for
// which this is 0.
uint32_t RequiredRights(uint32_t rights) {
    return rights & ~(AccessFlags::kDirectionBits | AccessFlags::kIgnoredRights);
}

// A device window that matches no address (base bits outside the mask, as for a device whose
// base is still -1) takes part in no conflict test.
bool HasWindow(uint32_t base, uint32_t mask) { return (base & mask) == base; }

} // namespace

CM68kEmulator::CM68kEmulator() {
    // Every register starts as all ones; the status register is then cleared separately, since its
    // bits steer the bus and must not start as set.
    for (uint32_t& reg : m_regs)
        reg = 0xFFFFFFFF;
    m_regs[kRegSr] = 0;
    // With mask 0, (address & 0) == 0 holds for any address, and the null device then leads to the
    // bus error path.
    m_devices[kDeviceTerminator] = DeviceEntry{nullptr, 0, 0, 0};
    // Must be done before any memory is installed or any bus access runs, because neither tests a
    // page entry for null.
    for (const MemoryEntry*& page : m_pageMap)
        page = &m_memories[kEmptyMemoryEntry];
    m_modules.reserve(kModuleTableGrowth);
}

CM68kEmulator::~CM68kEmulator() = default;

// ---------------------------------------------------------------------------------------------
// Status register

uint32_t CM68kEmulator::GetSrMask() const {
    // T1 T0 S M I2-I0 X N Z V C as far as the model has them.
    if (m_modelFlags & (M68kModel::k68020 | M68kModel::k68040))
        return 0xF71F;
    // The three masks differ in the top four bits only: F keeps T1 T0 S M, E drops M, A drops T0
    // and M. The low part 71F, interrupt mask and X N Z V C, is common to all.
    if (m_modelFlags & M68kModel::k68341)
        return 0xE71F;
    return 0xA71F;
}

// Bits the model lacks are dropped on the way in, so they always read back as 0: writing FFFF
// stores A71F when none of the model flags tested in GetSrMask is set.
void CM68kEmulator::SetSr(uint32_t value) {
    // Only the first change since kSrChanged was last cleared saves the old value. A second change
    // must not overwrite it, or the comparison would start from an intermediate value.
    if (!(m_slowFlags & M68kSlow::kSrChanged))
        m_srAtStart = static_cast<uint16_t>(m_regs[kRegSr]); // for the mask comparison after it
    m_regs[kRegSr] = value & GetSrMask();
    MarkRegisterUsed(kRegSr);
    SetSlowFlags(M68kSlow::kSrChanged);
}

// ---------------------------------------------------------------------------------------------
// Handlers

bool CM68kEmulator::InstallHandler(CM68kHandler* handler) {
    // The scan goes on after a free slot is found, because the same handler may sit in a later
    // slot; stopping early would register it twice.
    int freeSlot = -1;
    for (int i = 0; i < kHandlerSlots; ++i) {
        if (m_handlers[i] == handler) {
            ErrorMessage("Handler %s already installed", handler->GetName().GetText());
            return false;
        }
        if (m_handlers[i] == nullptr && freeSlot < 0)
            freeSlot = i;
    }
    if (freeSlot < 0) {
        ErrorMessage("Out of handler table entries");
        return false;
    }
    m_handlers[freeSlot] = handler;
    // The handler is in the table and knows its emulator before Install runs, so Install can use
    // both. The slot stays filled whatever Install returns; RemoveHandler is what empties it.
    handler->SetEmulator(this);
    return handler->Install();
}

bool CM68kEmulator::RemoveHandler(CM68kHandler* handler) {
    for (CM68kHandler*& slot : m_handlers) {
        // The null test matters because empty slots hold null: without it, a null argument would
        // match the first empty slot and be dereferenced.
        if (slot == handler && handler != nullptr) {
            // A handler may refuse to go. Its slot and its emulator pointer are then untouched,
            // and it goes on as installed.
            if (!handler->Remove())
                return false;
            handler->SetEmulator(nullptr);
            slot = nullptr;
            return true;
        }
    }
    return false;
}

// An index out of range and an empty slot both give null, so a caller cannot tell them apart by
// the result.
CM68kHandler* CM68kEmulator::GetHandler(int index) const {
    return index >= 0 && index < kHandlerSlots ? m_handlers[index] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Processors

bool CM68kEmulator::InstallProcessor(CM68kProcessor* processor) {
    int freeSlot = -1;
    for (int i = 0; i < kProcessorSlots; ++i) {
        if (m_processors[i].processor == processor) {
            ErrorMessage("Processor %s already installed", processor->GetName().GetText());
            return false;
        }
        if (m_processors[i].processor == nullptr && freeSlot < 0)
            freeSlot = i;
    }
    if (freeSlot < 0) {
        ErrorMessage("Out of processor table entries");
        return false;
    }
    ProcessorEntry& entry = m_processors[freeSlot];
    // The opcode range is copied here. A processor that later changes its range has to be passed
    // to UpdateProcessor, or dispatch keeps using the old limits.
    entry = {processor, processor->GetFirstOpcode(), processor->GetLastOpcode()};
    // The overall range spans all processors including the gaps between them. With A000-A0FF and
    // F200-F3FF installed it is A000-F3FF, so C000 passes the quick test and is rejected only by
    // the search of the entries.
    m_processorFirst = std::min(m_processorFirst, entry.firstOpcode);
    m_processorLast = std::max(m_processorLast, entry.lastOpcode);
    processor->SetEmulator(this);
    return processor->Install();
}

bool CM68kEmulator::RemoveProcessor(CM68kProcessor* processor) {
    for (ProcessorEntry& entry : m_processors) {
        if (entry.processor == processor && processor != nullptr) {
            if (!processor->Remove())
                return false;
            processor->SetEmulator(nullptr);
            // The overall range is not narrowed here. It may stay too wide for a while, which
            // costs only a search, until a miss in FindProcessorForOpcode recomputes it.
            entry = ProcessorEntry{};
            return true;
        }
    }
    return false;
}

CM68kProcessor* CM68kEmulator::GetProcessor(int index) const {
    return index >= 0 && index < kProcessorSlots ? m_processors[index].processor : nullptr;
}

// Rereads the opcode range of an installed processor. The overall range can only grow here; after
// a narrowing it is left too wide and FindProcessorForOpcode corrects it on the next miss.
bool CM68kEmulator::UpdateProcessor(CM68kProcessor* processor) {
    for (ProcessorEntry& entry : m_processors) {
        if (entry.processor == processor && processor != nullptr) {
            entry.firstOpcode = processor->GetFirstOpcode();
            entry.lastOpcode = processor->GetLastOpcode();
            m_processorFirst = std::min(m_processorFirst, entry.firstOpcode);
            m_processorLast = std::max(m_processorLast, entry.lastOpcode);
            return true;
        }
    }
    return false;
}

// The lookup first rejects opcodes nobody covers and refreshes a stale range. Then every processor
// whose range holds the opcode is asked in slot order until one executes it, since ranges may
// overlap and a processor may decline. False means nobody took the opcode.
bool CM68kEmulator::OfferOpcode(uint16_t opcode) {
    if (FindProcessorForOpcode(opcode) == nullptr)
        return false;
    for (const ProcessorEntry& entry : m_processors) {
        if (entry.processor != nullptr && opcode >= entry.firstOpcode &&
            opcode <= entry.lastOpcode && entry.processor->ExecuteOpcode(opcode))
            return true;
    }
    return false;
}

// Returns the lowest slot whose range holds the opcode. The overall range must never be narrower
// than the union of the entries, because an opcode outside it is rejected without looking at them.
CM68kProcessor* CM68kEmulator::FindProcessorForOpcode(uint16_t opcode) {
    if (opcode < m_processorFirst || opcode > m_processorLast)
        return nullptr;
    for (const ProcessorEntry& entry : m_processors) {
        if (entry.processor != nullptr && opcode >= entry.firstOpcode && opcode <= entry.lastOpcode)
            return entry.processor;
    }
    // A miss inside the overall range: the range has gone stale (a processor was removed or
    // narrowed), so recompute it.
    m_processorFirst = 0xFFFF;
    // First FFFF with last 0 is an empty range: with no processor left, every opcode fails one of
    // the two limits and the search is skipped from then on.
    m_processorLast = 0;
    for (const ProcessorEntry& entry : m_processors) {
        if (entry.processor == nullptr)
            continue;
        m_processorFirst = std::min(m_processorFirst, entry.firstOpcode);
        m_processorLast = std::max(m_processorLast, entry.lastOpcode);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Devices

bool CM68kEmulator::InstallDevice(CM68kDevice* device) {
    const uint32_t base = device->GetBase();
    const uint32_t mask = device->GetMask();
    int freeSlot = -1;
    for (int i = 0; i < kDeviceSlots; ++i) {
        const DeviceEntry& entry = m_devices[i];
        if (entry.device == nullptr) {
            if (freeSlot < 0)
                freeSlot = i;
            continue;
        }
        // Tested before the window comparison, so a device without a window, which skips that
        // comparison, still cannot be installed twice.
        if (entry.device == device) {
            ErrorMessage("Conflict with device %s at $%x", device->GetName().GetText(), entry.base);
            return false;
        }
        if (!HasWindow(base, mask) || !HasWindow(entry.base, entry.mask))
            continue;
        // Two windows share an address exactly when their bases agree on the bits both masks test.
        // Example: entry base 300800, mask FFFF00; new base 300000, mask FFF000. Here common is
        // 300000, which is not the entry's base, but 300800 & FFF000 is also 300000, so the second
        // test reports the conflict.
        const uint32_t common = entry.mask & base;
        if (common == entry.base || (entry.base & mask) == common) {
            ErrorMessage("Conflict with device %s at $%x", entry.device->GetName().GetText(),
                         entry.base);
            return false;
        }
    }
    if (freeSlot < 0) {
        ErrorMessage("Out of device table entries");
        return false;
    }
    // Bus lookups select a device by these copies of base, mask and rights, not by the device's
    // own values, while DispatchToDevice computes the register offset from the device's current
    // base. The two must agree.
    m_devices[freeSlot] = {device, base, mask, device->GetRights()};
    device->SetEmulator(this);
    return device->Install();
}

bool CM68kEmulator::RemoveDevice(CM68kDevice* device) {
    for (int i = 0; i < kDeviceSlots; ++i) {
        DeviceEntry& entry = m_devices[i];
        if (entry.device == device && device != nullptr) {
            // If the device refuses, the entry stays and the device keeps answering on the bus.
            if (!device->Remove())
                return false;
            device->SetEmulator(nullptr);
            entry = DeviceEntry{};
            return true;
        }
    }
    return false;
}

CM68kDevice* CM68kEmulator::GetDevice(int index) const {
    return index >= 0 && index < kDeviceSlots ? m_devices[index].device : nullptr;
}

// Compares the base exactly as it was copied at installation. An address further inside the window
// does not find the device.
CM68kDevice* CM68kEmulator::FindDeviceByBase(uint32_t base) const {
    for (int i = 0; i < kDeviceSlots; ++i) {
        if (m_devices[i].device != nullptr && m_devices[i].base == base)
            return m_devices[i].device;
    }
    return nullptr;
}

CM68kDevice* CM68kEmulator::FindDeviceByName(const char* name) const {
    if (name == nullptr)
        return nullptr;
    for (int i = 0; i < kDeviceSlots; ++i) {
        CM68kDevice* device = m_devices[i].device;
        if (device != nullptr && std::strcmp(device->GetName().GetText(), name) == 0)
            return device;
    }
    return nullptr;
}

CM68kDevice* CM68kEmulator::FindDeviceByClass(const ClassRecord* record, int n) const {
    for (int i = 0; i < kDeviceSlots; ++i) {
        CM68kDevice* device = m_devices[i].device;
        // The counter drops only on a class match, because it stands last in the condition. With n
        // = 1 the first match lowers it to 0 and the second is returned; a negative n finds
        // nothing. The class record must be the same object, so a derived class does not count.
        if (device != nullptr && device->GetClass() == record && n-- == 0)
            return device;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Memories

bool CM68kEmulator::InstallMemory(CM68kMemory* memory) {
    // The fetch window holds a copied base, length and buffer pointer of one memory entry. Closing
    // it before the table changes keeps fetches from running on through outdated values.
    CloseFetchWindow();
    // Kept in 64 bits because base + size may reach 100000000 for a memory at the top of the
    // address space, which would wrap to 0 in 32 bits.
    const uint64_t base = memory->GetBase();
    const uint64_t end = base + memory->GetSize();
    int freeSlot = -1;
    for (int i = 0; i < kMemorySlots; ++i) {
        const MemoryEntry& entry = m_memories[i];
        if (entry.memory == nullptr) {
            if (freeSlot < 0)
                freeSlot = i;
            continue;
        }
        const uint64_t entryEnd = uint64_t{entry.base} + entry.size;
        // Half-open ranges, so neighbours may touch: a memory at 0 of size 80000 and one at 80000
        // do not conflict, as 80000 < 80000 is false.
        if (entry.memory == memory || (base < entryEnd && entry.base < end)) {
            ErrorMessage("Conflict with memory %s at $%x", entry.memory->GetName().GetText(),
                         entry.base);
            return false;
        }
    }
    if (freeSlot < 0) {
        ErrorMessage("Out of memory table entries");
        return false;
    }
    MemoryEntry& entry = m_memories[freeSlot];
    entry.memory = memory;
    entry.base = memory->GetBase();
    entry.size = memory->GetSize();
    entry.rights = memory->GetRights();
    entry.requiredRights = RequiredRights(entry.rights);
    entry.buffer = memory->GetBuffer();
    // Pages are mapped only after the whole entry is filled, since RefreshPlainPages derives its
    // pointers from base, size, rights and buffer. The mapping is in place by the time Install
    // runs.
    MapMemoryPages(freeSlot);
    memory->SetEmulator(this);
    return memory->Install();
}

bool CM68kEmulator::RemoveMemory(CM68kMemory* memory) {
    CloseFetchWindow();
    for (int i = 0; i < kMemorySlots; ++i) {
        if (m_memories[i].memory == memory && memory != nullptr) {
            if (!memory->Remove())
                return false;
            memory->SetEmulator(nullptr);
            // The page map points at the slot itself, not at the memory. A page left pointing here
            // would pass to whichever memory takes the slot next.
            UnmapMemoryPages(i);
            m_memories[i] = MemoryEntry{};
            return true;
        }
    }
    return false;
}

bool CM68kEmulator::UpdateMemory(CM68kMemory* memory) {
    CloseFetchWindow();
    for (int i = 0; i < kMemorySlots; ++i) {
        MemoryEntry& entry = m_memories[i];
        if (entry.memory != memory || memory == nullptr)
            continue;
        // The old pages are released while the entry still shows the old range, then the entry is
        // reread and mapped anew. Skipping this would leave pages of the old range attached to an
        // entry that has moved away.
        UnmapMemoryPages(i);
        entry.base = memory->GetBase();
        entry.size = memory->GetSize();
        entry.rights = memory->GetRights();
        entry.requiredRights = RequiredRights(entry.rights);
        entry.buffer = memory->GetBuffer();
        MapMemoryPages(i);
        return true;
    }
    return false;
}

// The memory installed last takes the page; a memory sharing a page with it stays reachable
// through the fallback search of GetMemoryPointer.
void CM68kEmulator::MapMemoryPages(int entryIndex) {
    const MemoryEntry& entry = m_memories[entryIndex];
    // The map covers the low 16 MB in 64 KB pages. A memory based above that gets no page and is
    // reached only by the searches over all entries. Size 0 must leave here, as the last address
    // below is base + size - 1.
    if (entry.size == 0 || entry.base > 0xFFFFFF)
        return;
    // Example: base F8000 and size 10000 give a last address of 107FFF, so pages 0F and 10 are
    // mapped although both are covered only in part. Clamping to FFFFFF keeps the index at FF or
    // below.
    const uint64_t last = std::min<uint64_t>(uint64_t{entry.base} + entry.size - 1, 0xFFFFFF);
    for (uint64_t page = entry.base >> 16; page <= (last >> 16); ++page)
        m_pageMap[page] = &entry;
    RefreshPlainPages();
}

// The processor's plain pages: whole 64 KB pages of one memory whose rights are plain reading
// (and writing); the bus reads and writes them without consulting the memory entry.
void CM68kEmulator::RefreshPlainPages() {
    for (int page = 0; page < kPageCount; ++page) {
        const MemoryEntry& entry = *m_pageMap[page];
        const uint64_t pageStart = uint64_t(page) << 16;
        // All of the page must lie inside the memory, because users of a plain page index it with
        // the low 16 address bits and make no further bounds check.
        const bool whole =
            entry.memory != nullptr && entry.buffer != nullptr && entry.base <= pageStart &&
            pageStart + 0x10000 <= uint64_t{entry.base} + entry.size && entry.requiredRights == 0;
        // The buffer is made of 16-bit cells, hence the shift. For base 200000 and page 21 the
        // offset 10000 becomes cell 8000, which is byte 10000 again after the cast.
        auto* cells =
            whole ? reinterpret_cast<uint8_t*>(entry.buffer + ((pageStart - entry.base) >> 1))
                  : nullptr;
        // Row 0 serves reads and row 1 writes, so a read-only memory is plain for reading while
        // its writes still take the checked route. Null means the page is not plain.
        m_plainPages.cells[0][page] =
            cells != nullptr && (entry.rights & AccessFlags::kRead) ? cells : nullptr;
        m_plainPages.cells[1][page] =
            cells != nullptr && (entry.rights & AccessFlags::kWrite) ? cells : nullptr;
    }
}

// A table of null pointers. Pointing m_runPages at it switches plain access off for all pages at
// once without destroying m_plainPages, so switching back needs no rebuild.
const CM68kEmulator::PlainPages CM68kEmulator::s_noPlainPages = {};

void CM68kEmulator::RefreshRunPages() {
    // Has to be run again whenever one of the two conditions changes; RefreshBusCheck does so for
    // m_busCheck. With checks in force, a direct page access would bypass AccessChecked.
    m_runPages = m_fetchWindowAllowed && m_busCheck == 0 ? &m_plainPages : &s_noPlainPages;
}

// Points the entry's pages at another memory that still covers part of the page, or at the
// empty entry.
void CM68kEmulator::UnmapMemoryPages(int entryIndex) {
    const MemoryEntry* removed = &m_memories[entryIndex];
    for (int page = 0; page < kPageCount; ++page) {
        // Pages taken over by a memory mapped later belong to that one and must stay as they are.
        if (m_pageMap[page] != removed)
            continue;
        const uint64_t pageStart = uint64_t(page) << 16;
        const uint64_t pageEnd = pageStart + 0x10000;
        m_pageMap[page] = &m_memories[kEmptyMemoryEntry];
        // The highest slot that touches the page wins. This is slot order, not order of
        // installation, since freed slots are reused.
        for (int i = kMemorySlots - 1; i >= 0; --i) {
            const MemoryEntry& other = m_memories[i];
            if (&other == removed || other.memory == nullptr || other.size == 0)
                continue;
            // Touching any part of the page is enough. Addresses the new owner does not cover fail
            // its bounds check and go on to the full search.
            if (other.base < pageEnd && uint64_t{other.base} + other.size > pageStart) {
                m_pageMap[page] = &other;
                break;
            }
        }
    }
    RefreshPlainPages();
}

CM68kMemory* CM68kEmulator::GetMemory(int index) const {
    return index >= 0 && index < kMemorySlots ? m_memories[index].memory : nullptr;
}

CM68kMemory* CM68kEmulator::FindMemoryByName(const char* name) const {
    if (name == nullptr)
        return nullptr;
    for (int i = 0; i < kMemorySlots; ++i) {
        CM68kMemory* memory = m_memories[i].memory;
        if (memory != nullptr && std::strcmp(memory->GetName().GetText(), name) == 0)
            return memory;
    }
    return nullptr;
}

namespace {
// The comparison with the base comes first so that the subtraction cannot wrap, and the sum is 64
// bits wide so that it cannot either. The whole span must fit in this one memory: a long in its
// last two bytes is not covered.
bool Covers(const MemoryEntry& entry, uint32_t address, uint32_t length) {
    return entry.memory != nullptr && address >= entry.base &&
           uint64_t{address - entry.base} + length <= entry.size;
}
} // namespace

CM68kMemory* CM68kEmulator::FindMemoryByAddress(uint32_t address) const {
    // Only the page index is folded to 24 bits; the bounds check uses the full address. Address
    // 01001000 therefore looks at page 00, fails there unless that memory really reaches so far,
    // and falls to the search, which can find memories above 16 MB.
    const MemoryEntry* page = m_pageMap[(address >> 16) & 0xFF];
    if (Covers(*page, address, 1))
        return page->memory;
    for (int i = 0; i < kMemorySlots; ++i) {
        if (Covers(m_memories[i], address, 1))
            return m_memories[i].memory;
    }
    return nullptr;
}

// Returns the cell holding the address, or null when no single memory covers the whole length or
// the rights refuse the access; callers that need to know which must search again. bytesLeft is
// written on success only and counts from the address to the end of the memory.
uint16_t* CM68kEmulator::GetMemoryPointer(uint32_t address, uint32_t flags, uint32_t length,
                                          uint32_t* bytesLeft) const {
    const MemoryEntry* entry = m_pageMap[(address >> 16) & 0xFF];
    if (!Covers(*entry, address, length)) {
        entry = nullptr;
        for (int i = 0; i < kMemorySlots && entry == nullptr; ++i) {
            if (Covers(m_memories[i], address, length))
                entry = &m_memories[i];
        }
        if (entry == nullptr)
            return nullptr;
    }
    if (!AccessPassesRights(flags, entry->rights))
        return nullptr;
    const uint32_t offset = address - entry->base;
    if (bytesLeft != nullptr)
        *bytesLeft = entry->size - offset;
    // An odd address yields the cell that contains it; picking the right half is left to the
    // caller.
    return &entry->buffer[offset >> 1];
}

// ---------------------------------------------------------------------------------------------
// Bus: checked and slow paths

void CM68kEmulator::SetAccessMode(uint32_t flags) {
    // The mode word is merged into the flags of every access by AccessChecked, and a nonzero one
    // must turn the checks on, so it may not be changed without the refresh.
    m_modeWord = flags;
    RefreshBusCheck();
}

void CM68kEmulator::RefreshBusCheck() {
    // Condenses the three reasons for the checked path into one flag. Each change of the mode
    // word, the watches or the register trace must be followed by this call, or accesses keep
    // using the former route.
    m_busCheck = (m_modeWord != 0 || m_watchFlags != 0 || m_regTraceOn) ? 1 : 0;
    // An open window would let opcode fetches pass by the watches and the mode word.
    if (m_busCheck != 0)
        CloseFetchWindow();
    RefreshRunPages();
}

uint16_t CM68kEmulator::FetchOpcodeSlow(uint32_t pc) {
    uint16_t opcode;
    if (const uint8_t* page = PlainPage<2, false>(pc, AccessFlags::kProgram)) {
        opcode = static_cast<uint16_t>(m68kcells::LoadWord(page + (pc & 0xFFFF)));
        m_clock += 3; // a plain access implies no mode word, so no peek
    } else {
        // May throw a bus or address error, in which case neither the extra clocks nor the window
        // refill below happen.
        opcode = *Access(pc, AccessFlags::kProgramWord, 0);
        if (!(m_modeWord & AccessFlags::kPeek))
            m_clock += 3;
    }
    // Done after every slow fetch, so that following fetches from the same memory can use the
    // window if its conditions hold.
    RefillFetchWindow(pc);
    return opcode;
}

uint32_t CM68kEmulator::ReadWordSlow(uint32_t address, uint32_t extra) {
    return *Access(address, AccessFlags::kReadWord | extra, 0);
}

uint32_t CM68kEmulator::ReadLongSlow(uint32_t address, uint32_t extra) {
    // The pointer leads either into memory or to two scratch cells. Both hold the high word first,
    // so the caller need not know which it got.
    const uint16_t* cell = Access(address, AccessFlags::kReadLong | extra, 0);
    return (uint32_t{cell[0]} << 16) | cell[1];
}

void CM68kEmulator::WriteWordSlow(uint32_t address, uint32_t value, uint32_t extra) {
    // The value is passed along as well as stored: a device receives it during the call, and the
    // store that follows then only hits a scratch cell. For memory the store is the actual write.
    uint16_t* cell = Access(address, AccessFlags::kWriteWord | extra, value & 0xFFFF);
    *cell = static_cast<uint16_t>(value);
}

void CM68kEmulator::WriteLongSlow(uint32_t address, uint32_t value, uint32_t extra) {
    uint16_t* cell = Access(address, AccessFlags::kWriteLong | extra, value);
    cell[0] = static_cast<uint16_t>(value >> 16);
    cell[1] = static_cast<uint16_t>(value);
}

uint32_t CM68kEmulator::ReadDataByteSlow(uint32_t address, uint32_t extra) {
    const uint16_t cell = *Access(address, AccessFlags::kReadByte | extra, 0);
    // The even address is the high half of the cell: from 1234 an even address reads 12 and an odd
    // one 34. SinkCell puts a device's byte into both halves to suit this.
    return (address & 1) ? (cell & 0xFFu) : (cell >> 8);
}

void CM68kEmulator::WriteDataByteSlow(uint32_t address, uint32_t value, uint32_t extra) {
    uint16_t* cell = Access(address, AccessFlags::kWriteByte | extra, value & 0xFF);
    // The other half of the cell belongs to the neighbouring byte and has to be kept. Writing AB
    // into 1234 gives AB34 at an even address and 12AB at an odd one.
    if (address & 1)
        *cell = static_cast<uint16_t>((*cell & 0xFF00) | (value & 0xFF));
    else
        *cell = static_cast<uint16_t>((*cell & 0x00FF) | ((value & 0xFF) << 8));
}

// Opens the window on the memory holding PC when a fetch from it is exactly a fast-path
// access: mapped through the page map, readable, asking no further rights (so neither the
// supervisor state nor the program flag matters), with no mode word, watch or register trace
// in force. Every change of the memory table closes it.
void CM68kEmulator::RefillFetchWindow(uint32_t pc) {
    CloseFetchWindow();
    if (!m_fetchWindowAllowed || m_busCheck != 0 || pc > 0xFFFFFF)
        return;
    const MemoryEntry* entry = m_pageMap[pc >> 16];
    // For a PC below the base, the unsigned difference wraps to a huge number, so the single
    // comparison with the size rejects both sides.
    if (entry->memory == nullptr || entry->size < 2 || entry->requiredRights != 0 ||
        !(entry->rights & AccessFlags::kRead) || pc - entry->base >= entry->size)
        return;
    m_fetchBase = entry->base;
    m_fetchCells = entry->buffer;
    // Counted in words, rounded down, so an odd last byte is never fetched as half an opcode.
    m_fetchWords = entry->size / 2;
}

// The full sequence of a bus access while a mode word, watches or the register trace are in
// force; otherwise as the inline fast path.
uint16_t* CM68kEmulator::AccessChecked(uint32_t address, uint32_t flags, uint32_t value) {
    // Runs in a fixed order: merge the mode, count, check alignment, test the watches, charge the
    // clock, then look up the target. A misaligned access therefore throws before any watch is
    // tested or any clock is charged.
    flags |= m_modeWord;
    MarkRegisterUsed(kRegSr);
    if (m_regs[kRegSr] & kSrSupervisor)
        flags |= AccessFlags::kSupervisor;
    const bool counted = (flags & (AccessFlags::kPeek | AccessFlags::kNoCount)) == 0;
    if (counted) {
        // Counts bus words, not accesses: a word adds 1 and a long 2, in line with the clock
        // charge of 4 and 8 below.
        if (flags & AccessFlags::kRead)
            m_readCount += (flags & AccessFlags::kSizeMask) >> 1;
        else if (flags & AccessFlags::kWrite)
            m_writeCount += (flags & AccessFlags::kSizeMask) >> 1;
    }
    if ((flags & AccessFlags::kAlignCheck) && (address & 1))
        RaiseAddressError(address, flags, value);
    // Peeks (the debugger's and the traces' reads) set off no watch.
    if (m_watchFlags != 0 && !(flags & AccessFlags::kPeek))
        CheckWatch(address, flags, value);
    if (counted)
        m_clock += (flags & AccessFlags::kLong) ? 8 : 4;
    // The direct route is left out while memory tracing is on, because only AccessSlowPath writes
    // the trace line for a successful memory access. The address limit keeps the page index within
    // the map.
    if (!(flags & AccessFlags::kInterruptAck) && address < 0x1000000 &&
        !IsTraceCategoryOn(kTraceMem)) {
        const MemoryEntry* entry = m_pageMap[address >> 16];
        const uint32_t offset = address - entry->base;
        // An address below the base wraps to a large offset, and the 64-bit sum keeps it large, so
        // it fails here too. Example: address 1000 with base 8000 gives offset FFFF9000.
        if (uint64_t{offset} + (flags & AccessFlags::kSizeMask) <= entry->size) {
            if (AccessPassesRights(flags, entry->rights))
                return &entry->buffer[offset >> 1];
            return AccessViaOwner(entry, address, flags, value);
        }
    }
    return AccessSlowPath(address, flags, value);
}

uint16_t* CM68kEmulator::AccessSlowPath(uint32_t address, uint32_t flags, uint32_t value) {
    // An interrupt acknowledge is answered by devices only; its address must never be looked up in
    // memory.
    if (flags & AccessFlags::kInterruptAck)
        return DispatchDeviceAccess(address, flags, value);
    // The SCC68070's on-chip peripherals answer supervisor accesses at $80000000-$BFFFFFFF.
    if ((m_modelFlags & M68kModel::kScc68070) && (flags & AccessFlags::kSupervisor) &&
        (address >> 30) == 2)
        return DispatchDeviceAccess(address, flags, value);
    if (address > 0xFFFFFF) {
        // The models with a 32-bit address bus reach device windows with the full address
        // before any folding, so a module block above 16 MB (the 68341's) answers.
        constexpr uint32_t kWideBusModels =
            M68kModel::k68020 | M68kModel::k68040 | M68kModel::k68341;
        if (m_modelFlags & kWideBusModels) {
            for (int i = 0; i < kDeviceSlots; ++i) {
                if (m_devices[i].device != nullptr &&
                    (address & m_devices[i].mask) == m_devices[i].base)
                    return DispatchDeviceAccess(address, flags, value);
            }
        }
        TraceAccess(kTraceErr, nullptr, address, flags | AccessFlags::kAliased, value);
        // Folds to 24 bits, so 01001234 becomes 001234. The alias flag goes into the trace line
        // only; the flags used from here on do not carry it.
        address &= 0xFFFFFF;
    }
    const uint32_t size = flags & AccessFlags::kSizeMask;
    uint16_t* cell = GetMemoryPointer(address, flags, size);
    if (cell == nullptr) {
        // A memory whose plain rights refuse the access may serve it through its register
        // operation, as on the fast path.
        const MemoryEntry* entry = m_pageMap[address >> 16];
        // GetMemoryPointer returns null both for an uncovered address and for refused rights. This
        // repeats its search to tell the two apart: an entry found here means the rights refused.
        if (!Covers(*entry, address, size)) {
            entry = nullptr;
            for (int i = 0; i < kMemorySlots && entry == nullptr; ++i) {
                if (Covers(m_memories[i], address, size))
                    entry = &m_memories[i];
            }
        }
        if (entry != nullptr)
            return AccessViaOwner(entry, address, flags, value);
        // No one memory covers the long, but two adjoining ones may. Only after that fails is the
        // address offered to the devices, so memory takes precedence over a device window at the
        // same address.
        if (size == 4)
            cell = SplitLongAccess(address, flags, value);
        if (cell == nullptr)
            return DispatchDeviceAccess(address, flags, value);
    }
    if (IsTraceCategoryOn(kTraceMem)) {
        uint32_t shown = value;
        // A read shows what the cell holds. A write shows the value argument, because the caller
        // stores into the cell only after this returns.
        if (flags & AccessFlags::kRead) {
            if (size == 4)
                shown = (uint32_t{cell[0]} << 16) | cell[1];
            else if (size == 2)
                shown = cell[0];
            else
                shown = (address & 1) ? (cell[0] & 0xFFu) : (cell[0] >> 8u);
        }
        TraceAccess(kTraceMem, nullptr, address, flags, shown);
    }
    return cell;
}

// Serves a long that crosses from one memory into the next. With memories meeting at 80000, a long
// at 7FFFE takes its high word from the first and its low word from the second.
uint16_t* CM68kEmulator::SplitLongAccess(uint32_t address, uint32_t flags, uint32_t value) {
    if ((flags & AccessFlags::kSizeMask) != AccessFlags::kLong)
        return nullptr;
    uint16_t* high = GetMemoryPointer(address, flags, 2);
    uint16_t* low = GetMemoryPointer(address + 2, flags, 2);
    // Both halves are resolved before anything is stored, so a long is never written by half.
    if (high == nullptr || low == nullptr)
        return nullptr;
    if (flags & AccessFlags::kRead) {
        m_scratch[0] = *high;
        m_scratch[1] = *low;
    } else if (flags & AccessFlags::kWrite) {
        *high = static_cast<uint16_t>(value >> 16);
        *low = static_cast<uint16_t>(value);
    }
    // The two cells are not adjacent, so the caller gets the scratch pair: filled for a read, and
    // a mere dump for its store after a write, which has been carried out above.
    return m_scratch;
}

uint16_t* CM68kEmulator::DispatchDeviceAccess(uint32_t address, uint32_t flags, uint32_t value) {
    const uint32_t size = flags & AccessFlags::kSizeMask;
    // The 68008's 8-bit bus: word and long device accesses become byte accesses, most
    // significant byte first.
    if ((m_modelFlags & M68kModel::k68008) && (size == 2 || size == 4) &&
        !(flags & AccessFlags::kInterruptAck)) {
        // The alignment check is dropped along with the size, since the single bytes also fall on
        // odd addresses.
        const uint32_t byteFlags =
            (flags & ~(AccessFlags::kSizeMask | AccessFlags::kAlignCheck)) | AccessFlags::kByte;
        uint32_t result = 0;
        for (uint32_t i = 0; i < size; ++i) {
            // For a long 12345678 the shifts are 24, 16, 8 and 0, sending 12 to the first address
            // and 78 to the last.
            const uint32_t byteValue = (value >> (8 * (size - 1 - i))) & 0xFF;
            // Recurses one level only, as the byte size no longer meets the condition above. An
            // exception from one byte ends the access, with the earlier bytes already delivered.
            const uint16_t* cell = DispatchDeviceAccess(address + i, byteFlags, byteValue);
            if (cell != nullptr)
                result = (result << 8) | (cell[0] & 0xFF);
        }
        return SinkCell(flags, result);
    }
    // Recorded before the search, so an access that ends in a bus error is kept as well. On the
    // 68008 this holds the last single byte, not the word or long it came from.
    m_lastDeviceAccess = {address, flags, value};
    int index = 0;
    // Stops at the terminator at the latest; its null device then turns an unclaimed address into
    // a bus error without a device.
    while ((address & m_devices[index].mask) != m_devices[index].base)
        ++index;
    const DeviceEntry& entry = m_devices[index];
    if (entry.device != nullptr && AccessPassesRights(flags, entry.rights))
        return DispatchToDevice(entry.device, address, flags, value);
    return BusError(entry.device, address, flags | AccessFlags::kBusError, value);
}

uint16_t* CM68kEmulator::DispatchToDevice(CM68kDevice* device, uint32_t address, uint32_t flags,
                                          uint32_t value) {
    // Set before the call so that the device can consult the access flags while it serves the
    // register.
    device->SetCurrentAccess(flags);
    uint32_t result = 0;
    try {
        result = device->AccessRegister(address - device->GetBase(), flags, value);
    } catch (const CM68kException&) {
        // Whatever exception the device raised is replaced by a bus error carrying the address,
        // flags and value of this access.
        return BusError(device, address, flags | AccessFlags::kBusError, value);
    }
    if (IsTraceCategoryOn(kTraceDev))
        TraceAccess(kTraceDev, device, address, flags, result);
    return SinkCell(flags, result);
}

uint16_t* CM68kEmulator::SinkCell(uint32_t flags, uint32_t value) {
    // Reads get the result placed into scratch cells. For writes the contents do not matter: the
    // cell only absorbs the store the caller makes.
    if (flags & (AccessFlags::kRead | AccessFlags::kDeviceRead | AccessFlags::kInterruptAck)) {
        switch (flags & AccessFlags::kSizeMask) {
        case AccessFlags::kLong:
            m_scratch[0] = static_cast<uint16_t>(value >> 16);
            m_scratch[1] = static_cast<uint16_t>(value);
            break;
        case AccessFlags::kWord:
            m_scratch[0] = static_cast<uint16_t>(value);
            break;
        default:
            // Doubles the byte, 5A becoming 5A5A, so the caller finds it whether it picks the high
            // half for an even address or the low half for an odd one.
            m_scratch[0] = static_cast<uint16_t>((value & 0xFF) * 0x101);
            break;
        }
    }
    return m_scratch;
}

uint16_t* CM68kEmulator::AccessViaOwner(const MemoryEntry* entry, uint32_t address, uint32_t flags,
                                        uint32_t value) {
    // Turns a refused plain access into a request to the memory's own register operation, for
    // memories that carry the matching device right. The memory is then treated like any device.
    const uint32_t ownerRight =
        (flags & AccessFlags::kRead) ? AccessFlags::kDeviceRead : AccessFlags::kDeviceWrite;
    CM68kMemory* memory = entry->memory;
    if ((entry->rights & ownerRight) && memory != nullptr) {
        const uint32_t ownerFlags = flags | ownerRight;
        // The mask and rights are asked of the memory itself here, beyond the copy in the entry,
        // so both have to admit the access.
        if ((address & memory->GetMask()) == memory->GetBase() &&
            AccessPassesRights(ownerFlags, memory->GetRights()))
            return DispatchToDevice(memory, address, ownerFlags, value);
    }
    // Reported without a device although a memory owns the address, which keeps the sink handling
    // in BusError open to it.
    return BusError(nullptr, address, flags | AccessFlags::kBusError, value);
}

// Not every bus error throws. A write to sink memory returns a scratch cell, certain reads return
// zeros, and an interrupt acknowledge returns null, which its callers must test for; the rest
// raise the processor exception.
uint16_t* CM68kEmulator::BusError(CM68kDevice* device, uint32_t address, uint32_t flags,
                                  uint32_t value) {
    const int category = device != nullptr ? kTraceDev : kTraceMem;
    // Falls back to the error category when the more specific one is off, so the event is traced
    // once and not twice.
    TraceAccess(IsTraceCategoryOn(category) ? category : kTraceErr, device, address, flags, value);
    // Sink pages and the "cdi_t7g" exception only soften bus errors; a misaligned access is
    // always an address error.
    if (device == nullptr && !(flags & AccessFlags::kAddressError)) {
        const uint32_t folded = address & 0xFFFFFF;
        if (flags & AccessFlags::kWrite) {
            const CM68kMemory* memory = FindMemoryByAddress(folded);
            // An address covered by no memory takes the rights of its page's entry, so a sink
            // memory also absorbs writes to the uncovered rest of its last 64 KB page. A covering
            // memory's own rights replace these below.
            uint32_t rights = m_pageMap[folded >> 16]->rights;
            for (int i = 0; i < kMemorySlots; ++i) {
                if (memory != nullptr && m_memories[i].memory == memory)
                    rights = m_memories[i].rights;
            }
            if (rights & AccessFlags::kSink)
                return m_scratch;
        }
        if (flags & AccessFlags::kRead) {
            // The choice depends on the module holding the current PC, not on the address being
            // read.
            const ModuleEntry* module = FindModuleCached(m_regs[kRegPc]);
            if (module != nullptr && module->name == "cdi_t7g") {
                // Cleared on every use, since the caller receives a writable pointer to these
                // cells.
                m_t7gScratch[0] = m_t7gScratch[1] = 0;
                return m_t7gScratch;
            }
        }
    }
    if (flags & AccessFlags::kInterruptAck)
        return nullptr;
    throw CM68kException{(flags & AccessFlags::kAddressError) ? M68kVector::kAddressError
                                                              : M68kVector::kBusError,
                         flags, address, value};
}

void CM68kEmulator::RaiseAddressError(uint32_t address, uint32_t flags, uint32_t value) {
    BusError(nullptr, address, flags | AccessFlags::kAddressError, value);
    // BusError throws for every address error; this keeps the compiler sure of it.
    throw CM68kException{M68kVector::kAddressError, flags | AccessFlags::kAddressError, address,
                         value};
}

// ---------------------------------------------------------------------------------------------
// Access trace

const char* CM68kEmulator::AccessKindName(uint32_t flags) {
    // Reading is tested first, so an access that carries both a read flag and the acknowledge flag
    // is shown as a read.
    if (flags & (AccessFlags::kRead | AccessFlags::kDeviceRead))
        return "RD";
    if (flags & (AccessFlags::kWrite | AccessFlags::kDeviceWrite))
        return "WR";
    if (flags & AccessFlags::kInterruptAck)
        return "IACK";
    return "(UNKNOWN)";
}

char CM68kEmulator::AccessSizeLetter(uint32_t flags) {
    switch (flags & AccessFlags::kSizeMask) {
    case AccessFlags::kWord:
        return 'W';
    case AccessFlags::kLong:
        return 'L';
    case AccessFlags::kByte:
        return 'B';
    default:
        return '?';
    }
}

void CM68kEmulator::TraceAccess(int category, CM68kDevice* device, uint32_t address, uint32_t flags,
                                uint32_t value) {
    if ((flags & AccessFlags::kPeek) || !IsTraceCategoryOn(category))
        return;
    // A device with a higher level than the current one stays out of the trace, before any text is
    // formatted.
    if (device != nullptr && device->GetAccessTraceLevel() > GetTraceLevel())
        return;
    CStringFormatter out;
    FormatAccess(out, device, address, flags, value);
    TraceMessage(category, "%s", out.GetText().GetText());
}

// "RD.W 00001000 => 1234 [S]": kind, size, address, value (not after an error), the error,
// the sink mark, the S/I/M/D marks and, for a device, its name and the registers accessed.
void CM68kEmulator::FormatAccess(CStringFormatter& out, CM68kDevice* device, uint32_t address,
                                 uint32_t flags, uint32_t value) {
    out.Printf("%s.%c %08X", AccessKindName(flags), AccessSizeLetter(flags), address);
    const bool read = (flags & (AccessFlags::kRead | AccessFlags::kDeviceRead)) != 0;
    out.Printf(read ? " =>" : " <=");
    // A failed read has no value to show; a write shows its value even when it failed, because the
    // processor did supply it.
    if (!read || !(flags & AccessFlags::kErrorBits)) {
        switch (flags & AccessFlags::kSizeMask) {
        case AccessFlags::kWord:
            out.Printf(" %04X", value & 0xFFFF);
            break;
        case AccessFlags::kLong:
            out.Printf(" %08X", value);
            break;
        default:
            out.Printf(" %02X", value & 0xFF);
            break;
        }
    }
    // One mark at most is printed, bus error first. The last branch is reached when only the alias
    // bit is left among the error bits.
    if (flags & AccessFlags::kErrorBits) {
        if (flags & AccessFlags::kBusError) {
            out.Printf(" BUS ERROR");
        } else if (flags & AccessFlags::kAddressError) {
            out.Printf(" ADDRESS ERROR");
        } else if (flags & AccessFlags::kMmuError) {
            out.Printf(" MMU ERROR");
        } else {
            out.Printf(" ALIASED");
            // A side effect of formatting: the stop is requested only if the line is actually
            // built, so it depends on the trace settings tested in TraceAccess.
            SetWatchHitStop();
        }
    }
    if (flags & AccessFlags::kSink)
        out.Printf(" SINK");
    if (flags & (AccessFlags::kSupervisor | AccessFlags::kProgram | AccessFlags::kMarked)) {
        out.Printf(" [%s%s%s%s]", (flags & AccessFlags::kSupervisor) ? "S" : "",
                   (flags & AccessFlags::kProgram) ? "I" : "",
                   (flags & AccessFlags::kMarked) ? "M" : "",
                   (flags & AccessFlags::kPeek) ? "D" : "");
    }
    if (device != nullptr) {
        out.Printf(" %s", device->GetName().GetText());
        // Register names go by the offset from the device's current base, the same offset
        // AccessRegister is given.
        device->FormatRegisterName(out, address - device->GetBase(), flags);
    }
}

void CM68kEmulator::ReportNotImplemented(const char* text) {
    ErrorMessage("Not implemented: %s", text);
}
