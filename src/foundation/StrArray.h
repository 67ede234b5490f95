// A growable array of strings in insertion order, as file listings fill it.
#pragma once

#include <memory>

#include "foundation/Str.h"

class CStrArray {
  public:
    CStrArray() = default;
    CStrArray(const CStrArray& other);
    CStrArray& operator=(const CStrArray& other);
    CStrArray(CStrArray&& other) noexcept = default;
    CStrArray& operator=(CStrArray&& other) noexcept = default;
    ~CStrArray() = default;

    // Appends a shared copy; a full array grows to 2 * count + 2 entries.
    void Add(const CStr& string);
    // Byte order, as strcmp.
    void Sort();
    static int Compare(const CStr& a, const CStr& b);
    // Appends every string that the pattern matches, in order; returns how many.
    int SelectMatching(CStrArray& destination, const char* pattern) const;
    void Clear();

    int GetCount() const { return m_count; }
    int GetCapacity() const { return m_capacity; }
    // A copy of the string; empty outside the array.
    CStr GetAt(int index) const;

  private:
    std::unique_ptr<CStr[]> m_items;
    int m_count = 0;
    int m_capacity = 0;
};
