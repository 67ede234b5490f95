// A cursor over NUL-terminated text that it does not own: keywords, blanks, words, and C scanf
// conversions that advance by exactly what they consumed. Every attribute, build-file, rules and
// debugger command parser works through one.
#pragma once

#include <cstdio>

#include "foundation/Str.h"

class CStringScanner {
  public:
    explicit CStringScanner(const char* text = nullptr) : m_cursor(text) {}

    // The position; null when there is no text.
    const char* GetCursor() const { return m_cursor; }
    void SetCursor(const char* text) { m_cursor = text; }

    // The keyword at the cursor, followed by a delimiter or the end (null delimiters: the
    // blanks; empty: no test). Moves past the keyword only.
    bool MatchKeyword(const char* keyword, const char* delimiters = nullptr);
    // Moves over isspace characters, collecting them when a string is given; true when any.
    bool SkipBlanks(CStr* collect = nullptr);
    // Moves the characters up to a delimiter or the end into out; false when there are none.
    bool ReadWord(CStr& out, const char* delimiters = nullptr);
    bool IsAtEnd() const { return m_cursor == nullptr || *m_cursor == '\0'; }

    // One conversion takes two calls around sscanf:
    //   converted = sscanf(GetScanText(), ScanFormat(format), values..., &s_scanCount);
    //   FinishScan(number of values, converted);
    // ScanFormat appends "%n" so the scan count tells how far the conversion got.
    const char* ScanFormat(const char* format);
    bool FinishScan(int expected, int converted);
    // The text to hand to sscanf: the cursor, or an empty text when there is none.
    const char* GetScanText() const { return m_cursor != nullptr ? m_cursor : ""; }

    // Both calls in one: Scan("$%x", &value) converts one value at the cursor.
    template <class... T> bool Scan(const char* format, T*... values) {
        const char* text = GetScanText();
        const char* scanFormat = ScanFormat(format);
        const int converted =
            *scanFormat != '\0' ? std::sscanf(text, scanFormat, values..., &s_scanCount) : 0;
        return FinishScan(int(sizeof...(T)), converted);
    }

    // The "%n" count of the last conversion: -1 before, -2 when there was no text.
    static int s_scanCount;

    // The default delimiters: blank, tab, carriage return, newline, vertical tab and form feed.
    static constexpr const char* kBlanks = " \t\r\n\v\f";

  protected:
    const char* m_cursor; // into the caller's text
};
