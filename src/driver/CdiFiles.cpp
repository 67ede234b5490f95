/*
 * Keeps the recent-files list in memory and copies it to and from numbered keys in one ini
 * section. Entries are held through owning pointers, so a pointer handed out stays good while the
 * list grows or is reordered, until that entry is removed or the list is cleared. Loading builds
 * entries with the same append and default-filling steps that callers use, and saving writes them
 * back in list order.
 */
#include "driver/CdiFiles.h"

#include "driver/IniRewrite.h"
#include "driver/Platform.h"
#include "foundation/Settings.h"

#include <cstring>

namespace {

bool IsNameSeparator(char c) { return c == '/' || c == ':' || c == '\\'; }

CStr NameOfPath(const CStr& path) {
    const char* text = path.GetText();
    int start = path.GetLength();
    // A path that ends in a separator gives an empty name.
    while (start > 0 && !IsNameSeparator(text[start - 1]))
        start--;
    return CStr(text + start);
}

CStr Key(const char* base, int number) {
    CStr key;
    key.Format("%s%d", base, number);
    return key;
}

} // namespace

RecentFile* CCdiFiles::AddEntry() {
    // The capacity goes 0, 10, 20 and so on: the first entry reserves ten places, the eleventh ten
    // more.
    if (GetFileCount() >= m_capacity) {
        m_capacity += kGrowth;
        m_files.reserve(size_t(m_capacity));
    }
    m_files.push_back(std::make_unique<RecentFile>());
    return m_files.back().get();
}

RecentFile* CCdiFiles::GetFile(int index) const {
    return (index >= 0 && index < GetFileCount()) ? m_files[size_t(index)].get() : nullptr;
}

// The stored text is compared as it stands, so an entry is found by its full path once
// FillDefaults has expanded it.
int CCdiFiles::FindByPath(const char* fileName) const {
    const CStr full = GetFullPath(fileName);
    for (int i = 0; i < GetFileCount(); i++)
        if (IsSamePath(m_files[size_t(i)]->file.GetText(), full.GetText()))
            return i;
    return -1;
}

int CCdiFiles::MoveEntry(int source, int target) {
    const int count = GetFileCount();
    if (source < 0 || source >= count)
        return -1;
    if (target < 0)
        target = 0;
    if (target >= count)
        target = count - 1;
    // The target counts places after the source has been taken out: moving 0 to 2 in A, B, C
    // leaves B, C and then gives B, C, A.
    std::unique_ptr<RecentFile> entry = std::move(m_files[size_t(source)]);
    m_files.erase(m_files.begin() + source);
    m_files.insert(m_files.begin() + target, std::move(entry));
    return source;
}

bool CCdiFiles::RemoveEntry(int index) {
    const int count = GetFileCount();
    if (count == 0 || index < 0)
        return false;
    // The target count is clamped to the last place, so the entry to drop ends up where pop_back
    // takes it.
    MoveEntry(index >= count ? count - 1 : index, count);
    m_files.pop_back();
    return true;
}

RecentFile* CCdiFiles::FillDefaults(RecentFile* entry) {
    if (entry == nullptr)
        return nullptr;
    // The order matters: the name is cut from the expanded path and the title copies the name, so
    // "/discs/a.bin" alone gives "a.bin" for both.
    entry->file = GetFullPath(entry->file.GetText());
    if (entry->name.IsEmpty())
        entry->name = NameOfPath(entry->file);
    if (entry->title.IsEmpty())
        entry->title = entry->name;
    if (entry->type.IsEmpty())
        entry->type = "?";
    if (entry->size.IsEmpty())
        entry->size = "?";
    return entry;
}

void CCdiFiles::Clear() {
    m_files.clear();
    m_files.shrink_to_fit();
    m_capacity = 0;
}

bool CCdiFiles::Save(CSettings& ini, const char* section) {
    return RewriteIni(ini, [this, section](CSettings& copy) {
        // Dropping the section first keeps higher numbers of a longer, earlier list from
        // surviving.
        if (!copy.DeleteKey(section, nullptr))
            return false;
        for (int i = 0; i < GetFileCount(); i++) {
            const RecentFile& entry = *m_files[size_t(i)];
            const CStr* texts[] = {&entry.file, &entry.name, &entry.title, &entry.type,
                                   &entry.size};
            const char* keys[] = {"file", "name", "title", "type", "size"};
            for (int k = 0; k < 5; k++)
                if (!copy.WriteString(section, Key(keys[k], i).GetText(), texts[k]->GetText()))
                    return false;
        }
        return true;
    });
}

int CCdiFiles::Load(CSettings& ini, const char* section) {
    Clear();
    // One spare entry is overwritten for each number and kept once it has a file. With files at 0,
    // 1 and 5, the misses at 2 to 4 are reset by 5, and reading ends after 15 with three entries.
    RecentFile* spare = AddEntry();
    int misses = 0;
    for (int i = 0; misses < kMaxMisses; i++) {
        // A list written on Windows names its files with "\" separators.
        spare->file =
            HostPathFromIni(ini.GetString(section, Key("file", i).GetText(), nullptr).GetText());
        spare->name = ini.GetString(section, Key("name", i).GetText(), nullptr);
        spare->title = ini.GetString(section, Key("title", i).GetText(), nullptr);
        spare->type = ini.GetString(section, Key("type", i).GetText(), nullptr);
        spare->size = ini.GetString(section, Key("size", i).GetText(), nullptr);
        if (!spare->file.IsEmpty()) {
            FillDefaults(spare);
            spare = AddEntry();
            misses = 0;
        } else {
            misses++;
        }
    }
    // The loop ends on a miss, so the last entry is the unused spare.
    m_files.pop_back();
    return GetFileCount();
}
