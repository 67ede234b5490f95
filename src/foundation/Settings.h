// Access to one ini file: read a value with a default, write or delete values and sections, and
// list the keys of a section. The key list of the last section asked for is cached.
#pragma once

#include "foundation/Str.h"

class CSettings {
  public:
    explicit CSettings(const char* path);
    ~CSettings() = default;

    // The value of key in section, or defaultValue (null: empty). A null key gives the section's
    // key list and a null section the list of section names, as names separated by NULs.
    CStr ReadString(const char* section, const char* key, const char* defaultValue) const;
    CStr GetString(const char* section, const char* key, const char* defaultValue) const {
        return ReadString(section, key, defaultValue);
    }
    // The same into value; returns value.
    CStr& GetString(const char* section, const char* key, const char* defaultValue,
                    CStr& value) const;

    // Writes key=value; on success the cached key list is dropped.
    bool WriteString(const char* section, const char* key, const char* value);
    // Removes key, or the whole section for a null key. The cached key list is kept.
    bool DeleteKey(const char* section, const char* key);

    // Number of keys in section, and the index-th of them (empty past the end). A null section
    // counts and names the sections.
    int GetKeyCount(const char* section);
    CStr GetKeyName(const char* section, int index);

    const CStr& GetPath() const { return m_path; }

  private:
    // Makes the cached key list the one of section.
    void CacheKeys(const char* section);

    CStr m_path;
    CStr m_cachedSection; // section whose keys are cached; empty: none
    CStr m_cachedKeys;    // its key names, each followed by a NUL; the length covers them all
};
