/*
 * Turns short file names into host paths and lists files by pattern, through a locator that can be
 * made current for the whole process. The plain locator takes names as given, while the directory
 * locator walks an ordered list of patterns and directories. Its listing and its lookup share that
 * walk, and both turn to the base directory that the walk ended with. Opening a file goes through
 * the virtual ResolvePath, so overriding that method is enough to change where files are opened.
 */
#include "foundation/Filer.h"

#include "foundation/FileSearch.h"
#include "foundation/HostFile.h"
#include "foundation/Serial.h"
#include "foundation/StrArray.h"
#include "foundation/Wildcard.h"

#include <cstring>

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

// The directory that an entry searches: relative directories sit below the base.
CStr SearchDirectory(const CStr& base, const CStr& directory) {
    if (!IsRelativePath(directory.GetText()))
        return directory;
    // With no base set yet the join yields the directory alone, which is then relative to the
    // working directory. An empty directory yields the base itself.
    return JoinPath(base.GetText(), directory.GetText());
}

bool SetsBase(const CDirFiler::SearchEntry& entry) {
    return entry.pattern.GetLength() == 0 && !IsRelativePath(entry.directory.GetText());
}

// Walks the search list in order: an entry with an empty pattern and an absolute directory sets
// the base for the entries after it; every other entry goes to visit with the directory it
// searches, until visit returns true. Returns the base where the walk stopped.
template <class Visit>
CStr WalkSearchList(const CDirFiler::SearchEntry* entries, int count, Visit&& visit) {
    // The order of entries matters: after {"", "/sys"}, the entry {"*.rom", "roms"} searches
    // "/sys/roms", but placed before it, it would search "roms" in the working directory. A later
    // base replaces the earlier one.
    CStr base;
    for (int i = 0; i < count; i++) {
        const CDirFiler::SearchEntry& entry = entries[i];
        if (SetsBase(entry)) {
            base = entry.directory;
            continue;
        }
        if (visit(entry, SearchDirectory(base, entry.directory)))
            break;
    }
    return base;
}

} // namespace

// Helpers

bool FileExists(const char* path) {
    uint32_t attributes = 0;
    if (!GetHostFileAttributes(path, &attributes))
        return false;
    return (attributes & (kFileAttributeDirectory | kFileAttributeDevice)) == 0;
}

bool IsRelativePath(const char* path) {
    if (!path)
        return true;
    if (path[0] == '/' || path[0] == '\\' || path[0] == ':')
        return false;
    // A ':' at any position makes the path absolute, so "C:x" is not joined to a base.
    return std::strchr(path, ':') == nullptr;
}

CStr JoinPath(const char* directory, const char* name) {
    const char* dir = directory ? directory : "";
    const char* rest = name ? name : "";
    int dirLength = int(std::strlen(dir));
    // Both sides lose their separators so that exactly one is put back: "roms//" and "/a.rom" join
    // as "roms", one kPathJoinSeparator and "a.rom".
    while (dirLength > 0 && IsSeparator(dir[dirLength - 1]))
        dirLength--;
    while (IsSeparator(*rest))
        rest++;
    CStr path;
    if (dirLength == 0 && (dir[0] == '/' || dir[0] == '\\')) {
        // A root directory is all separators; it keeps one so the path stays absolute.
        path.AppendChar(dir[0]);
        path.AppendText(rest);
    } else if (dirLength > 0 && *rest) {
        path.AppendBytes(dir, dirLength);
        path.AppendChar(kPathJoinSeparator);
        path.AppendText(rest);
    } else if (dirLength > 0) {
        path.AppendBytes(dir, dirLength);
    } else {
        path.AppendText(rest);
    }
    return path;
}

// CFiler

CFiler* CFiler::s_current = nullptr;

CFiler::~CFiler() {
    // Another locator may have become current since; destroying this one must not unset it.
    if (s_current == this)
        s_current = nullptr;
}

int CFiler::ListFiles(CStrArray& array, const char* pattern) {
    return ListDirectory(array, nullptr, pattern);
}

CStr CFiler::ResolvePath(const char* name) { return CStr(name); }

CFileSerial* CFiler::OpenFile(const char* name, const char* mode) {
    // The resolved path is a temporary that lives until the end of this statement, so its text is
    // valid throughout the constructor call.
    return new CFileSerial(Resolve(name).GetText(), mode);
}

int CFiler::ListDirectory(CStrArray& array, const char* directory, const char* pattern) {
    const char* dir = (directory && *directory) ? directory : ".";
    CStr search = JoinPath(dir, pattern ? pattern : "*");
    std::vector<CStr> names = FindFiles(search.GetText());
    if (names.empty())
        return -1;
    for (const CStr& name : names) {
        // Only ASCII letters are folded; the bytes of other UTF-8 characters pass unchanged. On
        // case-sensitive hosts the result can differ from the real entry, which FindHostPath
        // bridges when the name is used again.
        CStr lower;
        const char* text = name.GetText();
        for (int i = 0; i < name.GetLength(); i++)
            lower.AppendChar(LowerNameChar(text[i]));
        array.Add(lower);
    }
    return int(names.size());
}

// CDirFiler

CDirFiler::~CDirFiler() { delete[] m_entries; }

void CDirFiler::AddSearchPath(const char* pattern, const char* directory) {
    // The array is reallocated at each addition, so m_count and m_capacity stay equal and
    // references to entries do not survive this call.
    SearchEntry* entries = new SearchEntry[size_t(m_capacity) + 1];
    for (int i = 0; i < m_count; i++)
        entries[i] = m_entries[i];
    delete[] m_entries;
    m_entries = entries;
    m_capacity++;
    m_entries[m_count].pattern = pattern;
    m_entries[m_count].directory = directory;
    m_count++;
}

int CDirFiler::ListFiles(CStrArray& array, const char* pattern) {
    int sum = 0;
    const CStr base =
        WalkSearchList(m_entries, m_count, [&](const SearchEntry& entry, const CStr& directory) {
            // An entry without a pattern holds no names, so it lists nothing.
            if (entry.pattern.GetLength() == 0)
                return false;
            // Without a requested pattern the entry lists its own. Otherwise the request is tested
            // against the entry's pattern as if it were a file name, and then used for the search
            // itself.
            if (!pattern)
                sum += ListDirectory(array, directory.GetText(), entry.pattern.GetText());
            else if (MatchWildcard(entry.pattern.GetText(), pattern))
                sum += ListDirectory(array, directory.GetText(), pattern);
            // False keeps the walk going, so later entries are listed too.
            return false;
        });
    return sum + ListDirectory(array, base.GetText(), pattern);
}

// Tries the fitting entries in list order, then the base. With "*.rom" entries for "/a" and "/b",
// "x.rom" resolves to "/b/x.rom" when it exists only there, and to "/a/x.rom" when it exists
// nowhere.
CStr CDirFiler::ResolvePath(const char* name) {
    if (!name)
        return CStr();
    if (!IsRelativePath(name))
        return CStr(name);
    CStr found;
    CStr first;
    bool haveFirst = false;
    const CStr base =
        WalkSearchList(m_entries, m_count, [&](const SearchEntry& entry, const CStr& directory) {
            if (!MatchWildcard(entry.pattern.GetText(), name))
                return false;
            // Remembered before the existence check, as the place for a new file. The flag is
            // needed because an empty directory text is a valid first choice.
            if (!haveFirst) {
                first = directory;
                haveFirst = true;
            }
            CStr path = JoinPath(directory.GetText(), name);
            if (!HostPathExists(path.GetText()))
                return false;
            found = path;
            return true;
        });
    if (found.GetLength() > 0)
        return found;
    // The walk ran to its end here, so base is the last one set; when none was, this checks the
    // working directory.
    CStr path = JoinPath(base.GetText(), name);
    if (HostPathExists(path.GetText()))
        return path;
    // A new file goes to the first directory whose pattern fits its name.
    return JoinPath(first.GetText(), name);
}
