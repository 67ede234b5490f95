/*
 * Reads OS-9 symbol files into modules and looks symbols up by name pattern or by address.
 * LoadSymbolFile fills a SymbolModule with records whose values are relative to the module's code
 * or data, or absolute. SymbolTable pairs each module with the bases and sizes of its memory
 * areas; a lookup by address subtracts the base before it asks the module, and GetSymbolValue adds
 * it back. The module lookups go through GetSymbol, which tests one symbol against pattern, kind
 * and value.
 */
#include "machine/debug/SymbolTable.h"

#include "foundation/Archive.h"
#include "foundation/Serial.h"

#include <cstring>

namespace {

constexpr int kMinimumFileSize = 64;
constexpr int kHeaderSkip = 48;  // bytes before the module name
constexpr int kRecordBytes = 10; // value, kind, name offset
constexpr int kKindBits = 7;     // only the low three bits of a kind word are used

bool KindPasses(int filter, int kind) {
    // Only the low four bits select the kinds, so 0x14 (kCode with kNearest) tests the same kind
    // as 4. kAny is -1 and would end in the default case, so callers must handle it before they
    // come here.
    switch (filter & 0xF) {
    case SymbolFilter::kCode:
        return kind == SymbolKind::kCode;
    case SymbolFilter::kAbsolute:
        return kind == SymbolKind::kAbsolute;
    case SymbolFilter::kData:
        return kind >= SymbolKind::kData0 && kind <= SymbolKind::kData2;
    default:
        return false;
    }
}

// The NUL-terminated text at an offset of the file; it ends at the end of the file at the
// latest, and an offset at or beyond the end gives an empty name.
CStr NameAt(const uint8_t* file, int size, uint32_t offset) {
    if (offset >= static_cast<uint32_t>(size))
        return CStr();
    const auto* start = reinterpret_cast<const char*>(file + offset);
    // The search is bounded by the bytes left in the file, so a last name without a terminator is
    // cut at the end of the data instead of being read past it.
    const void* nul = std::memchr(start, 0, static_cast<size_t>(size) - offset);
    const int length = nul != nullptr ? static_cast<int>(static_cast<const char*>(nul) - start)
                                      : size - static_cast<int>(offset);
    CStr name;
    name.AssignBytes(start, length);
    return name;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Modules

const SymbolEntry* SymbolModule::GetSymbolAt(int index) const {
    return index >= 0 && index < GetCount() ? &m_symbols[static_cast<size_t>(index)] : nullptr;
}

const SymbolEntry* SymbolModule::GetSymbol(int index, const char* pattern, int filter,
                                           uint32_t value) const {
    const SymbolEntry* symbol = GetSymbolAt(index);
    if (symbol == nullptr)
        return nullptr;
    // A null pattern accepts each name, which is how FindByValue searches by value alone.
    if (pattern != nullptr && !MatchSymbolPattern(symbol->name.GetText(), pattern))
        return nullptr;
    // kAny skips the value test as well as the kind test, so FindByPattern can pass 0 as the
    // value.
    if (filter == SymbolFilter::kAny)
        return symbol;
    if (!KindPasses(filter, symbol->kind & kKindBits))
        return nullptr;
    const bool nearest = (filter & SymbolFilter::kNearest) != 0;
    // Values compare as unsigned numbers, so a symbol at 0xFFFFFFF0 is above 0x100 and not below
    // it.
    return (nearest ? symbol->value <= value : symbol->value == value) ? symbol : nullptr;
}

const SymbolEntry* SymbolModule::FindByPattern(const char* pattern) const {
    for (int i = 0; i < GetCount(); ++i) {
        if (const SymbolEntry* symbol = GetSymbol(i, pattern, SymbolFilter::kAny, 0))
            return symbol;
    }
    return nullptr;
}

const SymbolEntry* SymbolModule::FindByValue(int filter, uint32_t value) const {
    const SymbolEntry* best = nullptr;
    for (int i = 0; i < GetCount(); ++i) {
        const SymbolEntry* symbol = GetSymbol(i, nullptr, filter, value);
        if (symbol == nullptr)
            continue;
        // An equal match is final at once, but a nearest match needs the whole list because the
        // symbols are not assumed to be sorted. For 0x1F0 among 0x100, 0x200 and 0x180, the
        // candidates are 0x100 and 0x180, and 0x180 wins.
        if ((filter & SymbolFilter::kNearest) == 0)
            return symbol;
        if (best == nullptr || symbol->value > best->value)
            best = symbol;
    }
    return best;
}

// ---------------------------------------------------------------------------------------------
// Table

int SymbolTable::Add(std::unique_ptr<SymbolModule> module) {
    m_entries.reserve(m_entries.size() + 1); // grows by one entry at a time
    SymbolTableEntry entry;
    entry.module = std::move(module);
    // Appending can move the entries, so SymbolTableEntry pointers handed out earlier must not be
    // used after an Add. The modules stay where they are, as the entries own them by pointer.
    m_entries.push_back(std::move(entry));
    return GetCount() - 1;
}

SymbolTableEntry* SymbolTable::GetEntry(int index) {
    return index >= 0 && index < GetCount() ? &m_entries[static_cast<size_t>(index)] : nullptr;
}

SymbolTableEntry* SymbolTable::GetEntry(int index, int filter, uint32_t address) {
    SymbolTableEntry* entry = GetEntry(index);
    if (entry == nullptr || filter == SymbolFilter::kAny)
        return entry;
    switch (filter & 0xF) {
    case SymbolFilter::kData:
        // The unsigned subtraction tests both ends of the range at once. With base 0x1000 and size
        // 0x200, address 0x11FF gives 0x1FF and passes, while 0x0FFF wraps to 0xFFFFFFFF and
        // fails. A size of 0, as Add leaves it, lets no address pass.
        return address - entry->dataBase < entry->dataSize ? entry : nullptr;
    case SymbolFilter::kCode:
        return address - entry->codeBase < entry->codeSize ? entry : nullptr;
    default:
        return entry;
    }
}

const SymbolEntry* SymbolTable::FindSymbolByAddress(int filter, uint32_t address,
                                                    SymbolTableEntry** found) {
    for (int i = 0; i < GetCount(); ++i) {
        SymbolTableEntry* entry = GetEntry(i, filter, address);
        // An entry may hold no module; it is passed over here and in the search by name.
        if (entry == nullptr || entry->module == nullptr)
            continue;
        uint32_t base = 0;
        if (filter != SymbolFilter::kAny && (filter & 0xF) == SymbolFilter::kCode)
            base = entry->codeBase;
        else if (filter != SymbolFilter::kAny && (filter & 0xF) == SymbolFilter::kData)
            base = entry->dataBase;
        // Symbol values are relative, so address 0x11010 with a code base of 0x11000 is looked up
        // as 0x10. An entry without a fitting symbol does not end the search, and `found` is
        // written only on success.
        if (const SymbolEntry* symbol = entry->module->FindByValue(filter, address - base)) {
            if (found != nullptr)
                *found = entry;
            return symbol;
        }
    }
    return nullptr;
}

const SymbolEntry* SymbolTable::FindSymbolByName(const char* text, SymbolTableEntry** found) {
    if (text == nullptr)
        return nullptr;
    const char* colon = std::strchr(text, ':');
    CStr moduleName;
    const char* pattern = text;
    if (colon != nullptr) {
        // The split is at the first colon; further colons belong to the pattern.
        moduleName.AssignBytes(text, static_cast<int>(colon - text));
        pattern = colon + 1;
    }
    for (SymbolTableEntry& entry : m_entries) {
        if (entry.module == nullptr)
            continue;
        if (colon != nullptr && !(entry.module->GetName() == moduleName))
            continue;
        if (const SymbolEntry* symbol = entry.module->FindByPattern(pattern)) {
            if (found != nullptr)
                *found = &entry;
            return symbol;
        }
    }
    return nullptr;
}

uint32_t SymbolTable::GetSymbolValue(const SymbolTableEntry& entry, const SymbolEntry& symbol) {
    // The stored kind word may have higher bits set, so it is masked before the comparison, as in
    // GetSymbol.
    const int kind = symbol.kind & kKindBits;
    if (kind >= SymbolKind::kData0 && kind <= SymbolKind::kData2)
        return symbol.value + entry.dataBase;
    if (kind == SymbolKind::kCode)
        return symbol.value + entry.codeBase;
    return symbol.value;
}

// ---------------------------------------------------------------------------------------------
// Files

int LoadSymbolFile(SymbolModule& module, CSerial& stream, int size) {
    // The old symbols go first, so each failing return below leaves the module without symbols.
    module.m_symbols.clear();
    if (size < kMinimumFileSize)
        return -1;
    std::vector<uint8_t> file(static_cast<size_t>(size));
    const int read = stream.Read(file.data(), size);
    // The stream may deliver less than asked for. From here on `read`, not `size`, is the length
    // of the file.
    if (read < kMinimumFileSize)
        return -1;
    try {
        CMemoryArchive archive(static_cast<const void*>(file.data()), read);
        archive.BeginLoading();
        uint8_t skip[kHeaderSkip];
        archive.GetBytes(skip, kHeaderSkip);
        CStr name;
        for (;;) {
            // A name without a terminator runs into the end of the archive, whose exception
            // becomes -2 below.
            const uint8_t c = archive.GetByte();
            if (c == 0)
                break;
            name.AppendChar(static_cast<char>(c));
        }
        // The fields after the name start at an even offset: a four-letter name ends at 48 + 5 =
        // 53, so one more byte is skipped to reach 54.
        if (archive.GetPosition() & 1)
            archive.GetByte();
        archive.GetWord(ByteOrder::Big);
        const uint32_t crc = archive.GetLong(ByteOrder::Big);
        const uint32_t recordsOffset = archive.GetLong(ByteOrder::Big);
        const uint32_t count = archive.GetLong(ByteOrder::Big);
        // The records offset can only move the reading forward; one at or before the current
        // position is ignored and the records are read from here.
        if (recordsOffset > archive.GetPosition())
            archive.Seek(recordsOffset);
        // The declared records must lie inside the file before anything is allocated for them.
        const uint64_t end = uint64_t{archive.GetPosition()} + uint64_t{count} * kRecordBytes;
        // The 64-bit sum cannot wrap for a huge count. With 1000 bytes read and records starting
        // at 100, 90 records end at 1000 and fit, while 91 would end at 1010 and give -2.
        if (end > static_cast<uint64_t>(read))
            return -2;
        std::vector<SymbolEntry> symbols(count);
        for (SymbolEntry& symbol : symbols) {
            symbol.value = archive.GetLong(ByteOrder::Big);
            symbol.kind = archive.GetWord(ByteOrder::Big);
            // Name offsets count from the start of the file, not from the record. A bad one gives
            // an empty name and does not fail the load.
            symbol.name = NameAt(file.data(), read, archive.GetLong(ByteOrder::Big));
        }
        // The module is changed only after all records have been read, so an exception halfway
        // cannot leave some of the symbols in it.
        module.m_name = name;
        module.m_crc = crc;
        module.m_symbols = std::move(symbols);
    } catch (const CArchiveException&) {
        return -2;
    }
    return module.GetCount();
}

bool MatchSymbolPattern(const char* name, const char* pattern) {
    if (name == nullptr)
        name = "";
    if (pattern == nullptr)
        pattern = "";
    for (; *pattern != '\0'; ++pattern) {
        if (*pattern == '*') {
            // The star takes the rest of the name at once and never backs up: "ab*" matches
            // "abcd", but a letter or "?" after the star finds the name already at its end and
            // fails.
            name += std::strlen(name);
        } else if (*pattern == '?') {
            if (*name == '\0')
                return false;
            ++name;
        } else {
            // At the end of the name this compares the terminator with a pattern character, which
            // differs, so the name pointer is never moved past the terminator.
            if (*name != *pattern)
                return false;
            ++name;
        }
    }
    return *name == '\0';
}
