/*
 * Moves a cursor through borrowed text, advancing only over what was matched, skipped or
 * converted. A scanf conversion runs ScanFormat, sscanf and FinishScan in that order. The format
 * and the count between these steps are static and shared by all scanners, so one conversion must
 * finish before another starts.
 */
#include "foundation/StringScanner.h"

#include <cctype>
#include <cstring>

int CStringScanner::s_scanCount = -1;

namespace {

// The caller's last format with "%n" appended; valid until the next ScanFormat.
CStr s_scanFormat;

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The end of the text counts as a delimiter.
bool IsDelimiter(char c, const char* delimiters) {
    return c == '\0' || std::strchr(delimiters, c) != nullptr;
}

} // namespace

bool CStringScanner::MatchKeyword(const char* keyword, const char* delimiters) {
    if (m_cursor == nullptr || keyword == nullptr) {
        return false;
    }
    const size_t length = std::strlen(keyword);
    if (std::strncmp(m_cursor, keyword, length) != 0) {
        return false;
    }
    if (delimiters == nullptr) {
        delimiters = kBlanks;
    }
    // Keyword "int" matches in "int x" but not in "integer", where 'e' follows; the cursor then
    // stays put.
    if (*delimiters != '\0' && !IsDelimiter(m_cursor[length], delimiters)) {
        return false;
    }
    m_cursor += length;
    return true;
}

bool CStringScanner::SkipBlanks(CStr* collect) {
    if (collect != nullptr) {
        collect->Empty();
    }
    if (m_cursor == nullptr) {
        return false;
    }
    const char* start = m_cursor;
    while (IsBlank(*m_cursor)) {
        ++m_cursor;
    }
    if (collect != nullptr) {
        collect->AssignBytes(start, int(m_cursor - start));
    }
    return m_cursor != start;
}

bool CStringScanner::ReadWord(CStr& out, const char* delimiters) {
    out.Empty();
    if (m_cursor == nullptr) {
        return false;
    }
    if (delimiters == nullptr) {
        delimiters = kBlanks;
    }
    const char* start = m_cursor;
    // The delimiter itself is not consumed: "key=value" with "=" yields "key" and stops at '='.
    // Calling again there returns false.
    while (!IsDelimiter(*m_cursor, delimiters)) {
        ++m_cursor;
    }
    out.AssignBytes(start, int(m_cursor - start));
    return m_cursor != start;
}

const char* CStringScanner::ScanFormat(const char* format) {
    s_scanCount = m_cursor != nullptr ? -1 : -2;
    // A blank at the cursor is only skipped when the format asks for it.
    if (m_cursor == nullptr || format == nullptr || (IsBlank(*m_cursor) && !IsBlank(format[0]))) {
        s_scanFormat.Empty();
    } else {
        // "$%x" becomes "$%x%n". Format builds its result apart, so format may even be the text
        // returned last time.
        s_scanFormat.Format("%s%%n", format);
    }
    return s_scanFormat.GetText();
}

bool CStringScanner::FinishScan(int expected, int converted) {
    if (s_scanCount == -2) {
        m_cursor = nullptr;
    }
    // "(%d)" on "(5" converts one value but never reaches "%n", so the count stays -1 and the
    // cursor does not move.
    if (converted != expected || s_scanCount < 0) {
        return false;
    }
    m_cursor += s_scanCount;
    return true;
}
