/*
 * Reads and edits one ini file through ReadProfileText and WriteProfileText, which do the file
 * work on each call. ReadString adds a buffer that grows until the result fits, and the key
 * functions walk the NUL-separated list it returns. That list is kept in m_cachedKeys for the
 * section named in m_cachedSection, and a successful WriteString drops it.
 */
#include "foundation/Settings.h"

#include "foundation/ProfileFile.h"
#include "foundation/Trace.h"

#include <cstring>

namespace {

constexpr int kFirstReadSize = 64;
constexpr int kLargestReadSize = 32767;

const char* OrNull(const char* text) { return text ? text : "(null)"; }

} // namespace

CSettings::CSettings(const char* path) : m_path(path) {}

CStr CSettings::ReadString(const char* section, const char* key, const char* defaultValue) const {
    // A value fills at most size - 1 characters, a list ends in two NULs: when the result reaches
    // that, it may have been cut, so it is read again with twice the room.
    const int slack = (section && key) ? 1 : 2;
    CStr result;
    int size = kFirstReadSize;
    int n = 0;
    for (;;) {
        char* buffer = result.LockBuffer(size);
        n = ReadProfileText(section, key, defaultValue, buffer, size, m_path.GetText());
        result.UnlockBuffer(n);
        // With size 64 a cut value gives 63 and a cut list 62, so only a smaller n proves the
        // result complete; a value of exactly 63 characters is read twice.
        if (n < size - slack || size >= kLargestReadSize)
            break;
        // Doubles from 64 to 16384, then goes to 32767, the last try: longer values stay cut at
        // 32766 characters.
        size = size * 2 > kLargestReadSize - 1 ? kLargestReadSize : size * 2;
    }
    if (n == 0)
        result.Empty();
    return result;
}

CStr& CSettings::GetString(const char* section, const char* key, const char* defaultValue,
                           CStr& value) const {
    value = ReadString(section, key, defaultValue);
    return value;
}

bool CSettings::WriteString(const char* section, const char* key, const char* value) {
    int error = WriteProfileText(section, key, value, m_path.GetText());
    if (error != 0) {
        WarningMessage("WritePrivateProfileString %s [%s] %s: Error %d", m_path.GetText(),
                       OrNull(section), OrNull(key), error);
        return false;
    }
    m_cachedSection.Empty();
    m_cachedKeys.Empty();
    return true;
}

// Since the key list stays cached, GetKeyName keeps the numbering from before the deletion, and a
// loop over the indexes can delete keys as it goes.
bool CSettings::DeleteKey(const char* section, const char* key) {
    int error = WriteProfileText(section, key, nullptr, m_path.GetText());
    if (error != 0) {
        WarningMessage("WritePrivateProfileString %s [%s] %s (null): Error %d", m_path.GetText(),
                       OrNull(section), OrNull(key), error);
        return false;
    }
    return true;
}

void CSettings::CacheKeys(const char* section) {
    // An empty cached name means nothing is cached; a null section lists the section names,
    // which are never cached.
    if (section && m_cachedSection.GetLength() > 0 &&
        std::strcmp(m_cachedSection.GetText(), section) == 0)
        return;
    m_cachedSection = section;
    m_cachedKeys = ReadString(section, nullptr, nullptr);
}

int CSettings::GetKeyCount(const char* section) {
    CacheKeys(section);
    const char* keys = m_cachedKeys.GetText();
    int length = m_cachedKeys.GetLength();
    int count = 0;
    for (int i = 0; i < length; i++)
        if (keys[i] != 0 && (i == 0 || keys[i - 1] == 0))
            count++;
    return count;
}

CStr CSettings::GetKeyName(const char* section, int index) {
    CacheKeys(section);
    const char* keys = m_cachedKeys.GetText();
    int length = m_cachedKeys.GetLength();
    int pos = 0;
    while (pos < length) {
        int end = pos;
        while (end < length && keys[end] != 0)
            end++;
        // The index drops only at non-empty names, matching GetKeyCount. In that list index 1
        // skips "a", then finds "bc" at pos 2 with end 4.
        if (end > pos && index-- == 0)
            return CStr(keys + pos, end - pos, false);
        pos = end + 1;
    }
    return CStr();
}
