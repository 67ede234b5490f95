/*
 * Stores strings in one owned block that Add replaces with a larger one when full. Copying and
 * selecting both go through Add, so the new entries share their text with the originals where CStr
 * allows it.
 */
#include "foundation/StrArray.h"

#include <algorithm>
#include <cstring>

#include "foundation/Wildcard.h"

CStrArray::CStrArray(const CStrArray& other) { *this = other; }

CStrArray& CStrArray::operator=(const CStrArray& other) {
    if (this != &other) {
        Clear();
        for (int i = 0; i < other.m_count; ++i) {
            Add(other.m_items[i]);
        }
    }
    return *this;
}

void CStrArray::Add(const CStr& string) {
    CStr copy(string); // the string may be one of the items that growing moves
    if (m_count == m_capacity) {
        // Capacities run 2, 6, 14, 30 when items are added one by one from empty.
        const int capacity = 2 * m_count + 2;
        auto items = std::make_unique<CStr[]>(size_t(capacity));
        for (int i = 0; i < m_count; ++i) {
            items[i] = std::move(m_items[i]);
        }
        m_items = std::move(items);
        m_capacity = capacity;
    }
    m_items[m_count++] = std::move(copy);
}

int CStrArray::Compare(const CStr& a, const CStr& b) {
    return std::strcmp(a.GetText(), b.GetText());
}

void CStrArray::Sort() {
    std::sort(m_items.get(), m_items.get() + m_count,
              [](const CStr& a, const CStr& b) { return Compare(a, b) < 0; });
}

int CStrArray::SelectMatching(CStrArray& destination, const char* pattern) const {
    int selected = 0;
    // Without the fixed count, selecting into this same array would also visit the items just
    // added, and each match would add another.
    const int count = m_count; // the destination may be this array
    for (int i = 0; i < count; ++i) {
        if (MatchWildcard(pattern, m_items[i].GetText())) {
            destination.Add(m_items[i]);
            ++selected;
        }
    }
    return selected;
}

void CStrArray::Clear() {
    m_items.reset();
    m_count = 0;
    m_capacity = 0;
}

// Returning by value keeps the result valid when the array later grows or is cleared.
CStr CStrArray::GetAt(int index) const {
    if (index < 0 || index >= m_count) {
        return CStr();
    }
    return m_items[index];
}
