/*
 * Keeps named values in a growable array and substitutes them into texts. Find is the core:
 * reading, setting, removing and expanding all go through it, so they agree on which entry a name
 * means. Removal blanks an entry in place, so the indexes of the others hold until Clear or an
 * assignment. Pointers from Find last only until the array is next replaced.
 */
#include "foundation/Values.h"

#include <cstring>
#include <utility>

#include "foundation/Wildcard.h"

// The members already have their empty defaults here, so assignment can clear and refill them.
CValues::CValues(const CValues& other) { *this = other; }

CValues& CValues::operator=(const CValues& other) {
    // Without this test, self-assignment would clear the entries it is about to copy.
    if (this != &other) {
        Clear();
        for (int i = 0; i < other.m_count; ++i) {
            Append(other.m_entries[i]);
        }
    }
    return *this;
}

void CValues::Clear() {
    m_entries.reset();
    m_count = 0;
    m_capacity = 0;
}

void CValues::Append(const ValueEntry& entry) {
    if (m_count == m_capacity) {
        // Capacities run 0, 2, 6, 14. Growing moves the entries to a new array, so the argument
        // must not be an element of this list.
        const int capacity = 2 * m_count + 2;
        auto entries = std::make_unique<ValueEntry[]>(size_t(capacity));
        for (int i = 0; i < m_count; ++i) {
            entries[i] = std::move(m_entries[i]);
        }
        m_entries = std::move(entries);
        m_capacity = capacity;
    }
    m_entries[m_count++] = entry;
}

ValueEntry* CValues::Find(const char* query) const {
    if (query == nullptr || query[0] == '\0') {
        return nullptr;
    }
    // Runs backwards so that the newest match hides older ones.
    for (int i = m_count - 1; i >= 0; --i) {
        ValueEntry& entry = m_entries[i];
        // A removed entry's empty name would match "*"; it is gone, so it never matches.
        if (!entry.name.IsEmpty() && MatchWildcard(query, entry.name.GetText())) {
            return &entry;
        }
    }
    return nullptr;
}

CStr CValues::GetValue(const char* query) const {
    const ValueEntry* entry = Find(query);
    return entry != nullptr ? entry->value : CStr();
}

void CValues::SetValue(const char* name, const CStr& value, int32_t flags) {
    // Find would take such a name as a pattern, and the value could land in an unrelated entry.
    if (name == nullptr || name[0] == '\0' || HasWildcard(name)) {
        return;
    }
    ValueEntry* entry = Find(name);
    if (entry == nullptr) {
        ValueEntry added;
        added.name = name;
        Append(added);
        // Fetched after Append, which may have replaced the array.
        entry = &m_entries[m_count - 1];
    }
    entry->value = value;
    // Flags gather over repeated calls; Remove is what resets them.
    entry->flags |= flags;
}

void CValues::Remove(const char* query) {
    ValueEntry* entry = Find(query);
    if (entry != nullptr) {
        // One call removes one entry, the last match, even when a pattern fits several.
        entry->name.Empty();
        entry->flags = 0;
    }
}

CStr CValues::GetNameAt(int index) const {
    // A removed entry gives an empty name here, while GetValueAt still returns its old value.
    return index >= 0 && index < m_count ? m_entries[index].name : CStr();
}

CStr CValues::GetValueAt(int index) const {
    return index >= 0 && index < m_count ? m_entries[index].value : CStr();
}

bool CValues::TestFlagsAt(int index, int32_t mask) const {
    return index >= 0 && index < m_count && (m_entries[index].flags & mask) != 0;
}

CStr CValues::Expand(const char* text, bool keepUnknown, bool dollarForm) const {
    return ExpandNested(text, keepUnknown, dollarForm, 0);
}

CStr CValues::ExpandNested(const char* text, bool keepUnknown, bool dollarForm, int nesting) const {
    CStringFormatter output;
    if (text == nullptr) {
        return output.GetText();
    }
    const char* p = text;
    while (*p != '\0') {
        // Ordinary characters go out in runs up to the next "$".
        const char* run = p;
        while (*p != '\0' && *p != '$') {
            ++p;
        }
        if (p > run) {
            // The run is not terminated in the text, so its length limits the print.
            output.Printf("%.*s", int(p - run), run);
            continue;
        }
        ++p;
        // Without dollarForm a "$" not followed by "(" is ordinary text: "$5" stays "$5".
        if (!dollarForm && *p != '(') {
            output.PutChar('$');
            continue;
        }
        // A reference: up to the ")" that closes the first "(", or with dollarForm the next "$".
        // The name is collected in runs between the characters that are not part of it.
        CStr name;
        int depth = 0;
        run = p;
        while (*p != '\0') {
            const char n = *p;
            // Tests the depth before this character changes it. In "$(a$(b))" the first ")" is met
            // at depth 2 and stays in the name, the second at depth 1 ends it, leaving "a$(b)".
            const bool ends = (n == ')' && depth == 1) || (n == '$' && dollarForm);
            const bool skipped = n == '(' && depth == 0;
            depth += n == '(' ? 1 : n == ')' ? -1 : 0;
            if (ends || skipped) {
                name.AppendBytes(run, int(p - run));
                run = ++p;
                if (ends) {
                    break;
                }
            } else {
                ++p;
            }
        }
        // Adds the tail of a reference that the text's end cut off; after a proper end the run is
        // empty.
        name.AppendBytes(run, int(p - run));
        // A name holding a reference is expanded first.
        if (nesting < kMaxNesting && std::strchr(name.GetText(), '$') != nullptr) {
            // With b set to 1, "a$(b)" becomes "a1", which is then looked up. With dollarForm the
            // first "$" ends a name, so nesting arises only in the other form.
            name = ExpandNested(name.GetText(), keepUnknown, false, nesting + 1);
        }
        // The name acts as a pattern here too: "$(*)" gives the last entry not removed. The value
        // goes out as it is, and references inside it are not expanded.
        if (const ValueEntry* entry = Find(name.GetText())) {
            output.Printf("%s", entry->value.GetText()); // up to its first NUL
        } else if (keepUnknown) {
            output.Printf("%s", name.GetText());
        }
    }
    return output.GetText();
}
