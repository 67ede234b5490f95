// ROM identification of the built machine: ROM codes and names, the known-ROM check against the
// [roms] sections of "orvane.ini" and "cdiroms.ini", and the unknown-ROM marker.
#include "driver/Orvane.h"

#include "driver/IniRewrite.h"
#include "driver/RomIdentity.h"
#include "driver/RomModules.h"
#include "driver/TypeRules.h"
#include "foundation/Filer.h"
#include "foundation/Trace.h"
#include "machine/bus/M68kMemory.h"

#include <cstdlib>
#include <vector>

namespace {

// Read as a second source after the machine's own [roms] section, and never written here.
constexpr const char* kKnownRomFile = "cdiroms.ini";
// The key of "orvane.ini"'s [roms] that holds the unknown-ROM marker: the check value of the
// system ROM whose notice was shown last. ROM codes are digits, so it meets no ROM entry.
constexpr const char* kMarkerKey = "unknown";

} // namespace

// A null from GetMemory becomes an empty code, which the methods below take as "no ROM to
// identify".
CStr COrvane::GetRomCode(const char* memoryName) const {
    return GetMemoryRomCode(GetMemory(memoryName));
}

CStr COrvane::GetRomName(const char* memoryName) const {
    const CM68kMemory* memory = GetMemory(memoryName);
    if (memory == nullptr)
        return CStr();
    // ScanModules needs the bytes in one contiguous block, so the memory is copied out first.
    std::vector<uint8_t> image(memory->GetSize());
    for (uint32_t i = 0; i < memory->GetSize(); i++)
        image[i] = memory->PeekByte(i);
    const CRomModuleList modules = ScanModules(image.data(), image.size());
    // The general name stands unless rules are loaded and one of them matches the modules found in
    // the image.
    CStr name(memoryName != nullptr ? "Unknown ROM" : "CD-i system ROM");
    if (m_rules)
        if (const CTypeRule* rule = m_rules->FindMatch(modules, 0, 0xFFFFFFFF, "*.rom"))
            name = rule->GetDescription();
    return name;
}

// Returns 1 for a known system ROM, 0 for an unknown one and -1 when there is no ROM code or no
// filer to find the list with. Only an entry whose number fits the code counts, so a bare key is
// not enough.
int COrvane::CheckKnownRom() {
    const CStr code = GetRomCode(nullptr);
    if (code.IsEmpty())
        return -1;
    // A ROM in the machine's own settings is accepted without a message; one found in the list
    // file is announced below.
    if (IsKnownRomEntry(code.GetText(), GetString("roms", code.GetText(), nullptr).GetText()))
        return 1;
    CFiler* filer = CFiler::GetCurrent();
    if (filer == nullptr)
        return -1;
    const CSettings known(filer->Resolve(kKnownRomFile).GetText());
    const CStr entry = known.GetString("roms", code.GetText(), nullptr);
    if (IsKnownRomEntry(code.GetText(), entry.GetText())) {
        WarningMessage("Found known %s", GetKnownRomName(entry.GetText()).GetText());
        return 1;
    }
    WarningMessage("Found unknown %s system ROM", GetRomName(nullptr).GetText());
    return 0;
}

bool COrvane::RememberRom(const char* romCode, const char* name) {
    CStr entry;
    // The number comes first and the comma ends it, as IsKnownRomEntry and GetKnownRomName expect.
    // A null name leaves just the number and the comma.
    entry.Format("%u,%s", GetRomCheckValue(romCode), name ? name : "");
    return RewriteIni(
        *this, [&](CSettings& copy) { return copy.WriteString("roms", romCode, entry.GetText()); });
}

bool COrvane::RememberSystemRom(const char* memoryName) {
    const CStr code = GetRomCode(memoryName);
    // An empty code would write an entry with an empty key.
    if (code.IsEmpty())
        return false;
    return RememberRom(code.GetText(), GetRomName(memoryName).GetText());
}

bool COrvane::IsUnknownRomMarked() const {
    const CStr marker = GetString("roms", kMarkerKey, nullptr);
    if (marker.IsEmpty())
        return false;
    const CStr code = GetRomCode(nullptr);
    // With a marker present but no system ROM to compare it with, the ROM counts as marked.
    if (code.IsEmpty())
        return true;
    return std::strtoul(marker.GetText(), nullptr, 10) == GetRomCheckValue(code.GetText());
}

bool COrvane::MarkUnknownRom() {
    const CStr code = GetRomCode(nullptr);
    if (code.IsEmpty())
        return false;
    CStr check;
    // Just the number is stored, under one fixed key, so marking another ROM replaces the earlier
    // mark.
    check.Format("%u", GetRomCheckValue(code.GetText()));
    return RewriteIni(*this, [&](CSettings& copy) {
        return copy.WriteString("roms", kMarkerKey, check.GetText());
    });
}
