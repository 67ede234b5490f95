/*
 * Parses text through one cursor that moves forward as calls match, so a caller chains the calls
 * in the order of the fields. The cursor never passes the terminating NUL, because no test here
 * accepts it.
 */
#include "storage/MetadataScanner.h"

#include <cstdint>

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
} // namespace

void CMetadataScanner::SkipBlanks() {
    while (IsBlank(*m_cursor)) {
        ++m_cursor;
    }
}

// On a mismatch the cursor stays where matching stopped; it does not return to the start.
bool CMetadataScanner::Literal(const char* text) {
    for (; *text != 0; ++text) {
        if (IsBlank(*text)) {
            SkipBlanks();
        } else if (*m_cursor == *text) {
            ++m_cursor;
        } else {
            return false;
        }
    }
    return true;
}

bool CMetadataScanner::Integer(int32_t* value, int maxDigits) {
    SkipBlanks();
    const char* p = m_cursor;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // The magnitude stops growing once it is past any 32-bit value, so it cannot overflow.
    const int64_t limit = negative ? -int64_t{INT32_MIN} : INT32_MAX;
    int64_t magnitude = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && (maxDigits == 0 || digits < maxDigits)) {
        // 2147483648 fails, but -2147483648 fits because the negative limit is one higher. Digits
        // past the limit are still counted and skipped.
        if (magnitude <= limit) {
            magnitude = magnitude * 10 + (*p - '0');
        }
        ++p;
        ++digits;
    }
    // A number that does not fit fails: clamped, a damaged count would pass for a valid one.
    if (digits == 0 || magnitude > limit) {
        return false;
    }
    *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    m_cursor = p;
    return true;
}

bool CMetadataScanner::Word(char* buffer, size_t size) {
    SkipBlanks();
    size_t length = 0;
    while (m_cursor[length] != 0 && !IsBlank(m_cursor[length])) {
        ++length;
    }
    // Eight characters need a buffer of nine. On failure the cursor has passed the blanks but not
    // the word.
    if (length == 0 || length >= size) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        buffer[i] = m_cursor[i];
    }
    buffer[length] = 0;
    m_cursor += length;
    return true;
}
