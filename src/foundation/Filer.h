// File locators: files that the system reads or writes by a short name (ROM images, model and
// board files, build and rules files, NVRAM images, symbol files, recordings) are found through
// one process-wide locator. The directory locator searches a list of {name pattern, directory}.
#pragma once

#include "foundation/Str.h"

class CFileSerial;
class CStrArray;

// The path names an existing file that is neither a directory nor a device.
bool FileExists(const char* path);
// True for null; false when the path holds ':' or begins with '/' or '\'.
bool IsRelativePath(const char* path);
// directory and name joined by one separator, after dropping the directory's trailing and the
// name's leading separators; the one that remains when the other is empty.
CStr JoinPath(const char* directory, const char* name);

class CFiler {
  public:
    CFiler() = default;
    CFiler(const CFiler&) = delete;
    CFiler& operator=(const CFiler&) = delete;
    virtual ~CFiler();

    // Appends the lower-case names that match pattern; returns their count, -1 when none.
    virtual int ListFiles(CStrArray& array, const char* pattern);
    // The path under which name is to be read or written.
    virtual CStr ResolvePath(const char* name);
    // A new stream over the resolved name, opened with the fopen mode; the caller owns it. When
    // the file cannot be opened its reads and writes return -1.
    virtual CFileSerial* OpenFile(const char* name, const char* mode);

    CStr Resolve(const char* name) { return ResolvePath(name); }

    // Appends the lower-case name of every entry of directory (null or empty: the working
    // directory) that matches pattern (null: "*"), "." and ".." included; the count appended,
    // or -1 when the search finds nothing.
    static int ListDirectory(CStrArray& array, const char* directory, const char* pattern);

    // This locator becomes the current one; it stops being current when it is destroyed.
    void MakeCurrent() { s_current = this; }
    static CFiler* GetCurrent() { return s_current; }

  private:
    static CFiler* s_current;
};

class CDirFiler : public CFiler {
  public:
    struct SearchEntry {
        CStr pattern;   // names this entry holds; empty: none
        CStr directory; // absolute, or relative to the base set by an earlier entry
    };

    CDirFiler() = default;
    ~CDirFiler() override;

    // Appends {pattern, directory}; null texts are empty. An entry with an empty pattern and an
    // absolute directory sets the base directory of the entries after it.
    void AddSearchPath(const char* pattern, const char* directory);
    int GetEntryCount() const { return m_count; }

    int ListFiles(CStrArray& array, const char* pattern) override;
    CStr ResolvePath(const char* name) override;

  private:
    SearchEntry* m_entries = nullptr;
    int m_count = 0;
    int m_capacity = 0; // grows by one entry per addition
};
