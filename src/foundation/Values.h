// Ordered named values with origin flags. Lookups take the query as a wildcard pattern and the
// last matching entry wins; texts are expanded from the values by "$(name)" references and, when
// asked, "$name$" ones. The settings object and its dialog derive from it.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/Str.h"

struct ValueEntry {
    CStr name; // empty: a removed entry, which keeps its slot
    CStr value;
    int32_t flags = 0; // defined by the owner (where a value came from)
};

class CValues {
  public:
    CValues() = default;
    CValues(const CValues& other);
    CValues& operator=(const CValues& other);
    ~CValues() = default;

    void Clear();

    // The last entry whose name the query matches (as a pattern); null for a null or empty query.
    // Removed entries never match.
    ValueEntry* Find(const char* query) const;
    bool Contains(const char* query) const { return Find(query) != nullptr; }
    CStr GetValue(const char* query) const;

    // Sets the value of the entry of that name, appending one when there is none, and ORs the
    // flags in. Names with "*" or "?", and empty names, are ignored.
    void SetValue(const char* name, const CStr& value, int32_t flags);
    // Empties the found entry's name and flags; its slot and value stay.
    void Remove(const char* query);

    int GetCount() const { return m_count; }
    int GetCapacity() const { return m_capacity; }
    // Copies; empty outside the list.
    CStr GetNameAt(int index) const;
    CStr GetValueAt(int index) const;
    // Whether any bit of the mask is set; false outside the list.
    bool TestFlagsAt(int index, int32_t mask) const;

    // The text with its references replaced: "$(name)" always, "$name$" with dollarForm. A
    // reference to an unknown name disappears, or leaves the bare name with keepUnknown.
    CStr Expand(const char* text, bool keepUnknown, bool dollarForm) const;

    // References inside a reference's name are expanded up to this depth; deeper names are looked
    // up as written, so that a damaged text costs neither the whole stack nor quadratic time.
    static constexpr int kMaxNesting = 16;

  private:
    void Append(const ValueEntry& entry);
    CStr ExpandNested(const char* text, bool keepUnknown, bool dollarForm, int nesting) const;

    std::unique_ptr<ValueEntry[]> m_entries;
    int m_count = 0;
    int m_capacity = 0; // full arrays grow to 2 * count + 2 entries
};
