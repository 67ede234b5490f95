#include "storage/MetadataScanner.h"

#include <climits>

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
    int64_t result = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && (maxDigits == 0 || digits < maxDigits)) {
        if (result <= INT64_MAX / 100) {
            result = result * 10 + (*p - '0');
        }
        ++p;
        ++digits;
    }
    if (digits == 0) {
        return false;
    }
    result = negative ? -result : result;
    *value = static_cast<int32_t>(result < INT_MIN ? INT_MIN : result > INT_MAX ? INT_MAX : result);
    m_cursor = p;
    return true;
}

bool CMetadataScanner::Word(char* buffer, size_t size) {
    SkipBlanks();
    size_t length = 0;
    while (m_cursor[length] != 0 && !IsBlank(m_cursor[length])) {
        ++length;
    }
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
