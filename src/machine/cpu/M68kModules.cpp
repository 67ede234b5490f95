// The module table: OS-9 modules found in memory and native modules, with a one-entry cache
// for the address lookups of the trace prefix and the bus-error path.
#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/bus/M68kMemory.h"
#include "machine/bus/M68kProcessor.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/ModuleEntry.h"

#include <algorithm>

namespace {

// Keeps a table of named address ranges, filled by scanning emulated memory for module headers and
// by installing native processors. ScanMemoryModules checks each candidate header and passes the
// good ones to AddModule, while AddProcessorModule enters a placeholder of size 0 that a later
// scan can turn into a real module. An entry is freed by setting its size to 0 and stays in the
// table, so its pointer and index remain usable. FindModuleByAddress remembers its last answer, so
// a change to the table has to be followed by InvalidateModuleCache.
constexpr uint16_t kModuleSync = 0x4AFC;
constexpr uint32_t kModuleHeaderBytes = 48;
// Longest module name taken from emulated memory, by a scan or by UnloadModulesByName.
constexpr uint32_t kMaxModuleName = 255;

// Big-endian: the bytes $4A, $FC give $4AFC. The caller keeps offset + 1 inside the memory.
uint32_t Word(const CM68kMemory* memory, uint32_t offset) {
    return (uint32_t{memory->PeekByte(offset)} << 8) | memory->PeekByte(offset + 1);
}

uint32_t Long(const CM68kMemory* memory, uint32_t offset) {
    return (Word(memory, offset) << 16) | Word(memory, offset + 2);
}

// The name from offset to a NUL, to the limit or at most kMaxModuleName characters, taken into
// the string in one step (a hostile image could otherwise make it grow a byte at a time).
template <class ReadByte> CStr ReadModuleName(uint32_t limit, ReadByte readByte) {
    char text[kMaxModuleName];
    uint32_t length = 0;
    for (; length < std::min(limit, kMaxModuleName); ++length) {
        const uint32_t c = readByte(length);
        if (c == 0)
            break;
        text[length] = static_cast<char>(c);
    }
    CStr name;
    name.AssignBytes(text, static_cast<int>(length));
    return name;
}

} // namespace

void CM68kEmulator::InvalidateModuleCache() { m_moduleCache = {}; }

ModuleEntry* CM68kEmulator::AddModule(uint32_t address, uint32_t size, const char* name,
                                      uint8_t revision, uint32_t crc) {
    const char* text = name != nullptr ? name : "";
    const uint64_t end = uint64_t{address} + size;
    ModuleEntry* result = nullptr;
    for (const std::unique_ptr<ModuleEntry>& entry : m_modules) {
        // A native module's placeholder becomes the scanned module of its name and address.
        if (entry->address == address && entry->size == 0 && entry->name == text &&
            entry->owner != nullptr) {
            // The owner stays with the entry; only size, revision and CRC are taken from the scan.
            entry->size = size;
            result = entry.get();
            break;
        }
        // Free entries take part in no conflict test, and a module that ends where another
        // begins does not overlap it.
        if (entry->size != 0 && address < uint64_t{entry->address} + entry->size &&
            end > entry->address) {
            ErrorMessage("Conflict with module %s at $%x of $%x bytes", entry->name.GetText(),
                         entry->address, entry->size);
            // The older module gives way to the new one. Zeroing the size instead of erasing the
            // entry keeps this loop's iterator valid.
            entry->size = 0;
        }
    }
    if (result == nullptr) {
        if (GetModuleCount() == m_moduleCapacity) {
            m_moduleCapacity += kModuleTableGrowth;
            m_modules.reserve(static_cast<size_t>(m_moduleCapacity));
        }
        auto entry = std::make_unique<ModuleEntry>();
        entry->address = address;
        entry->size = size;
        entry->name = text;
        result = entry.get();
        m_modules.push_back(std::move(entry));
    }
    result->revision = revision;
    result->crc = crc;
    InvalidateModuleCache();
    return result;
}

void CM68kEmulator::RemoveModule(ModuleEntry* entry) {
    if (entry == nullptr)
        return;
    entry->size = 0;
    InvalidateModuleCache();
}

ModuleEntry* CM68kEmulator::GetModule(int index) const {
    return index >= 0 && index < GetModuleCount() ? m_modules[static_cast<size_t>(index)].get()
                                                  : nullptr;
}

ModuleEntry* CM68kEmulator::FindModuleByAddress(uint32_t address) {
    // The unsigned subtraction tests both bounds at once, as an address below start wraps to a
    // large number. A hit may return null, which is a remembered gap.
    if (m_moduleCache.length != 0 && address - m_moduleCache.start < m_moduleCache.length)
        return m_moduleCache.entry;
    uint32_t low = 0;
    uint32_t high = 0xFFFFFFFF;
    for (const std::unique_ptr<ModuleEntry>& entry : m_modules) {
        if (entry->address <= address) {
            if (address - entry->address < entry->size) {
                m_moduleCache = {entry.get(), entry->address, entry->size};
                return entry.get();
            }
            low = std::max(low, entry->address + entry->size);
        } else {
            high = std::min(high, entry->address);
        }
    }
    // Caches the gap around the address as a miss. With modules at $1000-$10FF and from $2000, a
    // lookup of $1800 stores start $1100 and length $F00, so lookups up to $1FFF skip the loop.
    m_moduleCache = {nullptr, low, high - low};
    return nullptr;
}

ModuleEntry* CM68kEmulator::FindModuleCached(uint32_t address) {
    return FindModuleByAddress(address);
}

ModuleEntry* CM68kEmulator::FindModuleByName(const char* name) const {
    if (name == nullptr)
        return nullptr;
    for (const std::unique_ptr<ModuleEntry>& entry : m_modules) {
        if (entry->size != 0 && entry->name == name)
            return entry.get();
    }
    return nullptr;
}

bool CM68kEmulator::AddProcessorModule(CM68kProcessor* processor, uint32_t address) {
    // Size 0 keeps the placeholder out of the address and name lookups until a scan finds a module
    // of the same address and name.
    ModuleEntry* entry = AddModule(address, 0, processor->GetName().GetText(), 255, 0xFFFFFFFF);
    entry->owner = processor;
    return InstallProcessor(processor);
}

int CM68kEmulator::ScanMemoryModules(CM68kMemory* memory, uint32_t base, uint32_t offset,
                                     uint32_t length, bool scanAll, bool report) {
    if (memory == nullptr || memory->GetBuffer() == nullptr)
        return 0;
    uint64_t at = offset;
    uint64_t count = length;
    // Headers are looked for at even offsets, so an odd start moves up one byte and gives up one
    // byte of length, which leaves the end unchanged.
    if (at & 1) {
        ++at;
        count = count > 0 ? count - 1 : 0;
    }
    // Summed in 64 bits, so a large offset plus length cannot wrap to a small end before it is cut
    // to the memory size.
    const uint64_t end = std::min<uint64_t>(memory->GetSize(), at + count);
    if (at + kModuleHeaderBytes >= end)
        return 0;
    int found = 0;
    do {
        const auto b = static_cast<uint32_t>(at);
        bool accepted = false;
        if (Word(memory, b) == kModuleSync && Word(memory, b + 2) == 1) {
            // The 24 header words must XOR to $FFFF: the first 23 are folded into $FFFF here, and
            // the result has to equal the last word, at offset 46.
            uint32_t parity = 0xFFFF;
            for (uint32_t i = 0; i < 46; i += 2)
                parity ^= Word(memory, b + i);
            if (parity == Word(memory, b + 46)) {
                const uint32_t size = Long(memory, b + 4);
                const uint32_t nameOffset = Long(memory, b + 12);
                // Bounds both fields before they serve as offsets. The minimum size also keeps
                // size - 4 from going negative for the CRC, and a name offset equal to the size
                // leaves no characters, so the empty-name test below refuses it.
                if (size >= kModuleHeaderBytes && nameOffset <= size && size <= end - at) {
                    const CStr name = ReadModuleName(size - nameOffset, [&](uint32_t i) {
                        return uint32_t{memory->PeekByte(b + nameOffset + i)};
                    });
                    if (!name.IsEmpty()) {
                        const uint8_t revision = memory->PeekByte(b + 21);
                        const uint32_t crc = Long(memory, b + size - 4);
                        if (report)
                            WarningMessage(
                                "  Found %s module at $%x (revision %d, crc $%06X, %d bytes)",
                                name.GetText(), base + b, revision, crc, size);
                        AddModule(base + b, size, name.GetText(), revision, crc);
                        ++found;
                        // Steps over the whole module, rounded up to an even offset: size $51
                        // moves on by $52.
                        at += (uint64_t{size} + 1) & ~uint64_t{1};
                        accepted = true;
                    }
                }
            }
        }
        if (!accepted) {
            // Without scanAll the modules must lie back to back from the start; the first position
            // that holds none ends the scan.
            if (!scanAll)
                break;
            at += 2;
        }
    } while (at + 50 < end);
    return found;
}

// Returns -1 when no memory is found for the address, as distinct from 0 when the memory holds no
// module there.
int CM68kEmulator::ScanModulesAt(uint32_t address, uint32_t length) {
    CM68kMemory* memory = FindMemoryByAddress(address);
    if (memory == nullptr)
        return -1;
    return ScanMemoryModules(memory, memory->GetBase(), address - memory->GetBase(), length, false,
                             true);
}

int CM68kEmulator::UnloadModulesByName(uint32_t nameAddress) {
    const CStr name =
        ReadModuleName(kMaxModuleName, [&](uint32_t i) { return ReadDataByte(nameAddress + i); });
    int freed = 0;
    for (const std::unique_ptr<ModuleEntry>& entry : m_modules) {
        if (entry->size != 0 && entry->name == name) {
            TraceSystemBuilding("  Unload %s module at $%x", entry->name.GetText(), entry->address);
            // RemoveModule erases nothing, so it can be called inside this loop, and every module
            // of the name is freed.
            RemoveModule(entry.get());
            ++freed;
        }
    }
    return freed;
}
