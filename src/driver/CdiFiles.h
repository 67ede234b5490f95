// The recent-files list: disc images, NVRAM images and input recordings that the user opened,
// least recent first, each with a display name, a title and short type and size texts. It is kept
// in a section of "orvane.ini" ("files").
#pragma once

#include "foundation/Str.h"

#include <memory>
#include <vector>

class CSettings;

struct RecentFile {
    CStr file;  // full path
    CStr name;  // display name: the part of the path after its last '/', ':' or '\'
    CStr title; // shown in lists; the name by default
    CStr type;  // "NVRAM", "INPUT", a disc layout such as "CDI/2352", or "?"
    CStr size;  // "%dKB" for NVRAM, a play time for discs, or "?"
};

class CCdiFiles {
  public:
    // The array grows by this many entries whenever it is full.
    static constexpr int kGrowth = 10;
    // Loading stops after this many numbers in a row without a file.
    static constexpr int kMaxMisses = 10;

    CCdiFiles() = default;
    CCdiFiles(const CCdiFiles&) = delete;
    CCdiFiles& operator=(const CCdiFiles&) = delete;
    ~CCdiFiles() = default;

    // Appends an entry with five empty texts.
    RecentFile* AddEntry();
    // The first entry whose file is the full path of the name, as the host compares paths; -1
    // when none.
    int FindByPath(const char* fileName) const;
    // Moves the entry to the target index (at or past the end: the last), shifting the ones
    // between; the source index, or -1 (nothing moved) when the source is outside the list.
    int MoveEntry(int source, int target);
    // An index at or past the end means the last entry; false for an empty list or a negative
    // index.
    bool RemoveEntry(int index);
    // Makes the file a full path, then fills an empty name, title, type and size.
    RecentFile* FillDefaults(RecentFile* entry);
    void Clear();

    // Rewrites the section with keys "file%d", "name%d", "title%d", "type%d", "size%d" numbered
    // densely from 0; the ini file is replaced only by a complete copy.
    bool Save(CSettings& ini, const char* section);
    // Reads the numbered entries back (numbers without a file are skipped; reading stops after
    // ten of them in a row); returns the count.
    int Load(CSettings& ini, const char* section);

    int GetFileCount() const { return static_cast<int>(m_files.size()); }
    int GetFileCapacity() const { return m_capacity; }
    RecentFile* GetFile(int index) const;

  private:
    std::vector<std::unique_ptr<RecentFile>> m_files; // least recent first
    int m_capacity = 0;
};
