// Reference-counted string values, printf-style formatting into them and a growing text builder.
// A CStr is one pointer to NUL-terminated text preceded by a StrHeader; copies share the text,
// writers lock the buffer (count -1) and unlock it with the new length.
#pragma once

#include <cstdarg>
#include <cstdint>

// The formats are checked as the C library's printf; gcc must be told so where its default is
// another library's (mingw), clang knows only the one form.
#if defined(__clang__)
#define ORVANE_PRINTF(formatIndex, firstArg) __attribute__((format(printf, formatIndex, firstArg)))
#elif defined(__GNUC__)
#define ORVANE_PRINTF(formatIndex, firstArg)                                                       \
    __attribute__((format(gnu_printf, formatIndex, firstArg)))
#else
#define ORVANE_PRINTF(formatIndex, firstArg)
#endif

// The 12 bytes in front of every string's text.
struct StrHeader {
    int32_t capacity; // characters the buffer holds, without the terminator; >= 3 when allocated
    int32_t length;   // characters in use; stale while the buffer is locked
    int32_t refCount; // strings sharing the representation, -1 while a writer holds it locked
};
static_assert(sizeof(StrHeader) == 12, "the text follows the header directly");

class CStr {
  public:
    CStr() noexcept;
    CStr(const char* text) { ConstructFromText(text); } // NOLINT: strings convert from C texts
    // n bytes; with trim, blanks at the end are dropped first, then the rest is cut at a NUL.
    CStr(const char* bytes, int n, bool trim) { ConstructField(bytes, n, trim); }
    CStr(const CStr& other) { ConstructCopy(other); }
    CStr(CStr&& other) noexcept;
    ~CStr();

    CStr& operator=(const CStr& other) {
        Assign(other);
        return *this;
    }
    CStr& operator=(CStr&& other) noexcept;
    CStr& operator=(const char* text) {
        AssignText(text);
        return *this;
    }

    void Assign(const CStr& other);
    void AssignText(const char* text);
    void AssignBytes(const char* bytes, int n);
    void AssignField(const char* bytes, int n, bool trim);
    void AssignSubstring(const CStr& other, int start, int count);

    void Append(const CStr& other);
    void AppendText(const char* text);
    void AppendBytes(const char* bytes, int n); // stops at a NUL within n
    void AppendChar(char c);
    void AppendSubstring(const CStr& other, int start, int count);

    void Format(const char* format, ...) ORVANE_PRINTF(2, 3);
    void FormatV(const char* format, va_list args);

    // Makes the buffer writable for n characters (plus the terminator at n) and locks it.
    char* LockBuffer(int n);
    // Ends a lock: the length becomes n (when it fits) and the count 1.
    void UnlockBuffer(int n);

    void Empty();

    int GetLength() const { return Header()->length; }
    const char* GetText() const { return m_text; }
    bool IsEmpty() const { return m_text[0] == '\0'; }
    // The header of the representation; used by tests and by writers that check the lock.
    const StrHeader* GetHeader() const { return Header(); }
    // Whether this string points at the one shared empty representation.
    bool IsEmptyRepresentation() const;

    friend bool operator==(const CStr& a, const CStr& b);
    friend bool operator==(const CStr& a, const char* b);

  protected:
    void ConstructFromText(const char* text);
    void ConstructField(const char* bytes, int n, bool trim);
    void ConstructCopy(const CStr& other);

  private:
    StrHeader* Header() const { return reinterpret_cast<StrHeader*>(m_text) - 1; }
    void Release();
    void AdoptNew(int capacity, const char* bytes, int n);

    char* m_text;
};

// A string built from a printf format; the text of thrown errors and of log lines.
class CFormatStr : public CStr {
  public:
    CFormatStr() = default;
    CFormatStr(const char* format, ...) ORVANE_PRINTF(2, 3);
    // Replaces the text with the formatted arguments, as a new string.
    void ConstructV(const char* format, va_list args);
};

// Output builder: appends through one locked buffer with 128 characters of slack per reservation.
class CStringFormatter {
  public:
    explicit CStringFormatter(const CStr& initial = CStr());
    CStringFormatter(const CStringFormatter&) = delete;
    CStringFormatter& operator=(const CStringFormatter&) = delete;
    ~CStringFormatter() = default;

    // Room for n more characters at the cursor.
    void Reserve(int n);
    // Ends the pending buffer; returns the text's length, 0 when nothing was pending.
    int Flush();
    void PutChar(char c);
    void Printf(const char* format, ...) ORVANE_PRINTF(2, 3);
    void PrintfV(const char* format, va_list args);
    // Appends up to n characters (ending at a NUL) with "&", "<" and ">" escaped for HTML.
    void AppendEscaped(const char* text, int n);
    int GetLength() const;
    // Drops the text: the builder starts again from empty.
    void Clear();
    CStr GetText();
    CStr CopyText() { return GetText(); }

  private:
    CStr m_text;
    char* m_start = nullptr;  // pending buffer, all null when none
    char* m_end = nullptr;    // start + reserved characters
    char* m_cursor = nullptr; // next character to write
};

// Upper bound of the length that vsnprintf gives for the format and arguments.
int EstimateFormatLength(const char* format, va_list args);
// Formats into a buffer of size bytes (terminated when size > 0); returns the characters written,
// -1 when the C library reports an error.
int FormatV(char* buffer, int size, const char* format, va_list args);
