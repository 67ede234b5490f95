/*
 * Matches text against a pattern in a single loop that moves two cursors forward and never steps
 * back, with null pointers read as empty text.
 */
#include "foundation/Wildcard.h"

#include <cstring>

bool HasWildcard(const char* text) {
    return text != nullptr && std::strpbrk(text, "*?") != nullptr;
}

bool MatchWildcard(const char* pattern, const char* text) {
    const char* p = pattern != nullptr ? pattern : "";
    const char* t = text != nullptr ? text : "";
    for (;;) {
        const char c = *p++;
        if (c == '\0') {
            // The pattern is used up, so the match holds only if the text ends here too.
            return *t == '\0';
        }
        if (c == '*') {
            const char next = *p;
            if (next == '\0') {
                return true;
            }
            // The first occurrence only; the character after "*" is compared literally, so
            // "*?" looks for a question mark.
            t = std::strchr(t, next);
            // With "*.rom", "sys.rom" matches, but "a.b.rom" fails: the first dot is taken and "r"
            // then meets "b".
            if (t == nullptr) {
                return false;
            }
            ++p;
            ++t;
        } else if (c == '?') {
            if (*t == '\0') {
                return false;
            }
            ++t;
        } else {
            if (*t != c) {
                return false;
            }
            ++t;
        }
    }
}
