/*
 * Shares text between string copies by count and gives a writer its own buffer when the current
 * one is shared or too small. Growing writers call LockBuffer, fill the room, then call
 * UnlockBuffer with the final length; in between, the header's length is stale. Formatting sizes
 * its output with EstimateFormatLength, writes with vsnprintf and repeats once if that fell short.
 * CStringFormatter keeps one buffer locked across many appends. The counts are plain integers, so
 * threads that share a text need outside synchronization.
 */
#include "foundation/Str.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The one representation of every empty string: never counted, locked, copied or freed.
struct EmptyRepresentation {
    StrHeader header;
    char text[4];
};
// Header() steps back sizeof(StrHeader) from the text, so padding between the two would make it
// read the wrong bytes.
static_assert(offsetof(EmptyRepresentation, text) == sizeof(StrHeader));

EmptyRepresentation s_emptyRepresentation = {
    {0,  0, -1},
    { 0, 0, 0,  0}
};

char* EmptyText() { return s_emptyRepresentation.text; }

constexpr int kMinimumCapacity = 3;

// A new representation of max(capacity, 3) characters, count 1, length 0.
char* AllocateText(int capacity) {
    // A request for 0 characters still gets room for 3: 12 header bytes + 3 + 1 for the terminator
    // make 16.
    capacity = std::max(capacity, kMinimumCapacity);
    auto* header = static_cast<StrHeader*>(std::malloc(sizeof(StrHeader) + size_t(capacity) + 1));
    if (header == nullptr) {
        throw std::bad_alloc();
    }
    header->capacity = capacity;
    header->length = 0;
    header->refCount = 1;
    char* text = reinterpret_cast<char*>(header + 1);
    text[0] = '\0';
    return text;
}

// Characters that a field of n bytes gives: trailing blanks removed (with trim), then cut at a NUL.
int FieldLength(const char* bytes, int n, bool trim) {
    if (bytes == nullptr || n <= 0) {
        return 0;
    }
    if (trim) {
        // Trimming comes before the NUL cut: the 6 bytes 'a', 'b', blank, NUL, blank, blank shrink
        // to 4, then the NUL at index 3 gives length 3, so the blank before it stays.
        while (n > 0 && bytes[n - 1] == ' ') {
            --n;
        }
    }
    const void* nul = std::memchr(bytes, '\0', size_t(n));
    return nul != nullptr ? int(static_cast<const char*>(nul) - bytes) : n;
}

// Sum of two lengths, refusing what an int header cannot hold.
int AddLengths(int a, int b) {
    if (b > INT_MAX - a) {
        throw std::bad_alloc();
    }
    return a + b;
}

// Formats with a bounded call into the room that reserve(n) makes writable: reserve returns the
// place to write and how many characters fit there (at least n, plus a terminator slot). The
// estimate sizes the first call; when it fell short (long or pointer arguments on 64-bit hosts
// can exceed it), the measured length sizes a second one. Returns the characters written, or a
// negative value when the C library reports an error.
template <class Reserve> int FormatBounded(const char* format, va_list args, Reserve&& reserve) {
    // Reading a va_list uses it up, so each pass works on its own copy of args.
    va_list estimateArgs;
    va_copy(estimateArgs, args);
    const int estimate = EstimateFormatLength(format, estimateArgs);
    va_end(estimateArgs);

    std::pair<char*, int> place = reserve(estimate);
    va_list firstArgs;
    va_copy(firstArgs, args);
    int written = std::vsnprintf(place.first, size_t(place.second) + 1, format, firstArgs);
    va_end(firstArgs);
    // With room for 15 and an output of 20, vsnprintf returns 20 and leaves a cut text, which the
    // second pass overwrites. The place is taken anew because reserve may have moved the buffer.
    if (written > place.second) {
        place = reserve(written);
        va_list secondArgs;
        va_copy(secondArgs, args);
        written = std::vsnprintf(place.first, size_t(place.second) + 1, format, secondArgs);
        va_end(secondArgs);
    }
    return written;
}

// Formats into an empty target.
void FormatInto(CStr& target, const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    const int written = FormatBounded(
        format, args, [&target](int n) { return std::pair<char*, int>(target.LockBuffer(n), n); });
    // An empty result or an error must not leave the target locked; Empty drops the buffer.
    if (written <= 0) {
        target.Empty();
        return;
    }
    target.UnlockBuffer(written);
}

// Leaves p on the first non-digit. Larger numbers stick at INT_MAX, and no digits give 0, which is
// what a bare "." precision means in printf.
int ReadDecimal(const char*& p) {
    long long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        value = std::min<long long>(value * 10 + (*p - '0'), INT_MAX);
        ++p;
    }
    return int(value);
}

} // namespace

// Construction and release

CStr::CStr() noexcept : m_text(EmptyText()) {}

// The count stays as it is because the share only changes hands; the source must let go of it, or
// its destructor would release it again.
CStr::CStr(CStr&& other) noexcept : m_text(other.m_text) { other.m_text = EmptyText(); }

CStr::~CStr() { Release(); }

CStr& CStr::operator=(CStr&& other) noexcept {
    if (this != &other) {
        Release();
        m_text = other.m_text;
        other.m_text = EmptyText();
    }
    return *this;
}

// The constructors call this with m_text uninitialized, and AdoptNew ends in a Release that reads
// it, so it must be set first. ConstructField and ConstructCopy do the same.
void CStr::ConstructFromText(const char* text) {
    m_text = EmptyText();
    if (text != nullptr && text[0] != '\0') {
        const size_t n = std::strlen(text);
        if (n > size_t(INT_MAX)) {
            throw std::bad_alloc();
        }
        AdoptNew(int(n), text, int(n));
    }
}

void CStr::ConstructField(const char* bytes, int n, bool trim) {
    m_text = EmptyText();
    AssignField(bytes, n, trim);
}

void CStr::ConstructCopy(const CStr& other) {
    m_text = EmptyText();
    if (other.IsEmptyRepresentation()) {
        return;
    }
    StrHeader* header = other.Header();
    if (header->refCount > 0) {
        ++header->refCount;
        m_text = other.m_text;
        return;
    }
    // A locked buffer belongs to its writer: copy the text instead of sharing it.
    AdoptNew(header->length, other.m_text, header->length);
}

bool CStr::IsEmptyRepresentation() const { return m_text == EmptyText(); }

// Leaves the string empty, so a second call does nothing. A count of 1 drops to 0 and a locked -1
// to -2; both free the block, since a locked buffer has one holder.
void CStr::Release() {
    if (m_text == EmptyText()) {
        return;
    }
    StrHeader* header = Header();
    if (--header->refCount <= 0) {
        std::free(header);
    }
    m_text = EmptyText();
}

// Copies n bytes into a new representation before letting the old one go, so the bytes may lie
// in the old text.
void CStr::AdoptNew(int capacity, const char* bytes, int n) {
    // Allocation can throw, so it comes before any change: on failure the string keeps its old
    // text. capacity must be at least n.
    char* text = AllocateText(capacity);
    if (n > 0) {
        std::memcpy(text, bytes, size_t(n));
    }
    text[n] = '\0';
    (reinterpret_cast<StrHeader*>(text) - 1)->length = n;
    Release();
    m_text = text;
}

void CStr::Empty() { Release(); }

// Assignment

void CStr::Assign(const CStr& other) {
    if (m_text == other.m_text) {
        return;
    }
    if (other.IsEmptyRepresentation()) {
        Release();
        return;
    }
    StrHeader* header = other.Header();
    if (header->refCount <= 0) {
        AssignField(other.m_text, header->length, false);
        return;
    }
    ++header->refCount;
    Release();
    m_text = other.m_text;
}

void CStr::AssignText(const char* text) {
    if (text == nullptr) {
        Release();
        return;
    }
    AssignBytes(text, int(std::min<size_t>(std::strlen(text), INT_MAX)));
}

// Stores exactly n bytes, embedded NULs included, where AssignField cuts at the first one.
void CStr::AssignBytes(const char* bytes, int n) {
    if (bytes == nullptr || n <= 0) {
        Release();
        return;
    }
    if (!IsEmptyRepresentation()) {
        StrHeader* header = Header();
        // Writing in place needs a buffer that no other string shares; with count 2 it would
        // change the other string too. A count of -1 also passes, and the buffer then stays
        // locked.
        if (header->refCount <= 1 && header->capacity >= n) {
            std::memmove(m_text, bytes, size_t(n)); // the bytes may be part of this text
            m_text[n] = '\0';
            header->length = n;
            return;
        }
    }
    AdoptNew(n, bytes, n);
}

void CStr::AssignField(const char* bytes, int n, bool trim) {
    AssignBytes(bytes, FieldLength(bytes, n, trim));
}

void CStr::AssignSubstring(const CStr& other, int start, int count) {
    const int length = other.GetLength();
    if (start == 0 && count >= length) {
        Assign(other);
    } else if (start < 0 || start >= length) {
        Release();
    } else {
        // For length 5, start 2 and count 10 this takes min(3, 10) = 3 characters. A negative
        // count empties the string. other may be this string, since AssignBytes accepts bytes from
        // its own text.
        AssignBytes(other.m_text + start, std::min(length - start, count));
    }
}

// Appending

void CStr::Append(const CStr& other) {
    if (IsEmptyRepresentation()) {
        Assign(other);
        return;
    }
    AppendBytes(other.m_text, other.GetLength());
}

void CStr::AppendText(const char* text) {
    if (text != nullptr) {
        AppendBytes(text, int(std::min<size_t>(std::strlen(text), INT_MAX)));
    }
}

void CStr::AppendBytes(const char* bytes, int n) {
    n = FieldLength(bytes, n, false);
    if (n == 0) {
        return;
    }
    if (!IsEmptyRepresentation()) {
        // Growing may free this buffer: copy bytes taken from it first.
        const auto first = reinterpret_cast<uintptr_t>(m_text);
        const auto at = reinterpret_cast<uintptr_t>(bytes);
        // Integers are compared because ordering pointers into unrelated objects is unspecified.
        // The nested call gets bytes from a separate buffer, so it does not come back here.
        if (at >= first && at <= first + uintptr_t(Header()->capacity)) {
            CStr source;
            source.AssignBytes(bytes, n);
            AppendBytes(source.m_text, n);
            return;
        }
    }
    const int length = GetLength();
    const int total = AddLengths(length, n);
    // Growth is to exactly total characters (at least 3), so a run of small appends may copy the
    // text each time; CStringFormatter reserves slack for such use.
    char* text = LockBuffer(total);
    std::memcpy(text + length, bytes, size_t(n));
    UnlockBuffer(total);
}

void CStr::AppendChar(char c) {
    const int length = GetLength();
    const int total = AddLengths(length, 1);
    char* text = LockBuffer(total);
    text[length] = c;
    UnlockBuffer(total);
}

// A start outside the other text or a count <= 0 appends nothing, where AssignSubstring would
// empty the string.
void CStr::AppendSubstring(const CStr& other, int start, int count) {
    if (IsEmptyRepresentation()) {
        AssignSubstring(other, start, count);
        return;
    }
    const int length = other.GetLength();
    if (start >= 0 && start < length && count > 0) {
        AppendBytes(other.m_text + start, std::min(length - start, count));
    }
}

// Formatting

void CStr::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// Formats into a fresh string first, so arguments may point into this text.
void CStr::FormatV(const char* format, va_list args) {
    CStr result;
    FormatInto(result, format, args);
    *this = std::move(result);
}

// Buffer lock

char* CStr::LockBuffer(int n) {
    n = std::max(n, 0);
    StrHeader* header = Header();
    // After this the string is the buffer's only holder. Because the text may move, pointers from
    // earlier calls can be dead.
    if (IsEmptyRepresentation() || header->refCount > 1 || header->capacity < n) {
        // Only characters up to the header's length survive a move, so a writer that outgrows a
        // locked buffer must unlock it with the right length first. With length 10 and n 4, 4 are
        // kept.
        const int keep = std::min(header->length, n);
        AdoptNew(n, m_text, keep);
        header = Header();
    }
    header->refCount = -1;
    return m_text;
}

void CStr::UnlockBuffer(int n) {
    // The shared empty text also carries count -1, so the lock test below would take it for a
    // locked buffer and write into it.
    if (IsEmptyRepresentation()) {
        return;
    }
    StrHeader* header = Header();
    if (header->refCount != -1) {
        return;
    }
    // A length that does not fit is ignored and the old one stays, but the lock still ends.
    if (n >= 0 && n <= header->capacity) {
        header->length = n;
        m_text[n] = '\0';
    }
    header->refCount = 1;
}

bool operator==(const CStr& a, const CStr& b) {
    const int length = a.GetLength();
    return length == b.GetLength() && std::memcmp(a.m_text, b.m_text, size_t(length)) == 0;
}

bool operator==(const CStr& a, const char* b) {
    if (b == nullptr) {
        return a.GetLength() == 0;
    }
    const size_t length = std::strlen(b);
    return length == size_t(a.GetLength()) && std::memcmp(a.m_text, b, length) == 0;
}

// CFormatStr

CFormatStr::CFormatStr(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatInto(*this, format, args);
    va_end(args);
}

// The inherited FormatV builds the result apart, so this works on a string that already has text.
void CFormatStr::ConstructV(const char* format, va_list args) { FormatV(format, args); }

// CStringFormatter

CStringFormatter::CStringFormatter(const CStr& initial) : m_text(initial) {}

// Leaves at least n characters between cursor and end. A text of 10 with n = 5 locks 10 + 5 + 128
// = 143, so 133 are free.
void CStringFormatter::Reserve(int n) {
    n = std::max(n, 0);
    if (m_start != nullptr && m_end - m_cursor < n) {
        // Flushing records the characters written so far; otherwise LockBuffer would carry over
        // only those of the last unlock.
        Flush();
    }
    if (m_start == nullptr) {
        const int length = m_text.GetLength();
        const int total = AddLengths(AddLengths(length, n), 128);
        m_start = m_text.LockBuffer(total);
        m_end = m_start + total;
        m_cursor = m_start + length;
    }
}

// Must run before m_text is read or shared, because the header's length lags behind the cursor
// until then.
int CStringFormatter::Flush() {
    if (m_start == nullptr) {
        return 0;
    }
    const int length = int(m_cursor - m_start);
    if (length == 0) {
        m_text.Empty(); // no characters: back to the shared empty representation
    } else {
        m_text.UnlockBuffer(length);
    }
    m_start = m_end = m_cursor = nullptr;
    return length;
}

void CStringFormatter::PutChar(char c) {
    Reserve(1);
    *m_cursor++ = c;
}

void CStringFormatter::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintfV(format, args);
    va_end(args);
}

void CStringFormatter::PrintfV(const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    // The room is everything between cursor and end, plus the terminator slot at the end.
    const int written = FormatBounded(format, args, [this](int n) {
        Reserve(n);
        return std::pair<char*, int>(m_cursor, int(m_end - m_cursor));
    });
    if (written > 0) {
        m_cursor += written;
    } else {
        *m_cursor = '\0';
    }
}

void CStringFormatter::AppendEscaped(const char* text, int n) {
    n = FieldLength(text, n, false);
    if (n == 0) {
        return;
    }
    // Measuring first lets one Reserve cover the whole write: "a<b&c" needs 1 + 4 + 1 + 5 + 1 =
    // 12. The second loop does not check m_end, so both loops must agree on every size.
    int size = 0;
    for (int i = 0; i < n; ++i) {
        const char c = text[i];
        size = AddLengths(size, c == '&' ? 5 : (c == '<' || c == '>') ? 4 : 1);
    }
    Reserve(size);
    for (int i = 0; i < n; ++i) {
        const char c = text[i];
        const char* escaped = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : nullptr;
        if (escaped != nullptr) {
            const size_t length = std::strlen(escaped);
            std::memcpy(m_cursor, escaped, length);
            m_cursor += length;
        } else {
            *m_cursor++ = c;
        }
    }
}

int CStringFormatter::GetLength() const {
    return m_start != nullptr ? int(m_cursor - m_start) : m_text.GetLength();
}

void CStringFormatter::Clear() {
    Flush();
    m_text.Empty();
}

CStr CStringFormatter::GetText() {
    // The result shares the buffer. While the caller holds it, the next Reserve finds count 2 in
    // LockBuffer and moves the builder to a new buffer, leaving the caller's text alone.
    Flush();
    return m_text;
}

// Free functions

int EstimateFormatLength(const char* format, va_list args) {
    if (format == nullptr) {
        return 0;
    }
    va_list ap;
    va_copy(ap, args);
    // "%5d|%s" with 42 and "abc" adds 11 + 1 + 3 = 15, while the output takes 9. Too low a total
    // only costs FormatBounded a second pass.
    long long total = 0;
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            ++total;
            ++p;
            continue;
        }
        ++p;
        while (*p != '\0' && std::strchr("-+0 #", *p) != nullptr) {
            if (*p == '#') {
                total += 2;
            }
            ++p;
        }
        long long width = -1;
        if (*p == '*') {
            // A negative width means left-justified in a field of its magnitude.
            width = std::llabs(va_arg(ap, int));
            ++p;
        } else if (std::isdigit(static_cast<unsigned char>(*p))) {
            width = ReadDecimal(p);
        }
        long long precision = -1;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                precision = std::max(va_arg(ap, int), -1); // negative: as if omitted
                ++p;
            } else {
                precision = ReadDecimal(p);
            }
        }
        // Length modifiers: the estimate knows "h" and "l"; the others are read too, so that
        // the arguments after them are still taken from the right places.
        char size = '\0';
        if (*p == 'h' || *p == 'l') {
            size = *p++;
            if (*p == size) {
                size = size == 'h' ? 'H' : 'q'; // "hh", "ll"
                ++p;
            }
        } else if (*p == 'j' || *p == 'z' || *p == 't' || *p == 'L') {
            size = *p++;
        }
        const char conversion = *p;
        if (conversion == '\0') {
            break;
        }
        ++p;
        // -1 marks a conversion without a bound of its own; unless a width is given, it adds
        // nothing.
        long long e = -1;
        switch (conversion) {
        case '%':
            e = 1;
            break;
        case 'c':
            (void)va_arg(ap, int);
            e = size == 'l' ? -1 : 1;
            break;
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            // Each argument must be read with its promoted type, or later ones would be taken from
            // the wrong place; char and short arrive as int.
            switch (size) {
            case 'l':
                (void)va_arg(ap, long);
                break;
            case 'q':
                (void)va_arg(ap, long long);
                break;
            case 'j':
                (void)va_arg(ap, intmax_t);
                break;
            case 'z':
                (void)va_arg(ap, size_t);
                break;
            case 't':
                (void)va_arg(ap, ptrdiff_t);
                break;
            default:
                (void)va_arg(ap, int);
                break;
            }
            // 11 covers 32 bits; a 64-bit value needs up to 22 octal digits.
            if (size == 'h' || size == 'H') {
                e = 6;
            } else if (size == '\0' || (size == 'l' && sizeof(long) == 4)) {
                e = 11;
            } else {
                e = 22;
            }
            e = std::max(e, precision);
            break;
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
        case 'f':
        case 'F':
            if (size == 'L') {
                (void)va_arg(ap, long double);
            } else {
                (void)va_arg(ap, double);
            }
            // printf defaults to 6 decimals. The largest double has 309 digits before the point in
            // %f, so 350 also covers sign and point.
            e = (precision < 0 ? 6 : precision) +
                ((conversion == 'f' || conversion == 'F') ? 350 : 128);
            if (size == 'L') {
                e += 4600; // the long double range reaches 10^4932
            }
            break;
        case 'p':
            (void)va_arg(ap, void*);
            e = 32;
            break;
        case 's': {
            const void* pointer = va_arg(ap, const void*);
            const char* s = static_cast<const char*>(pointer);
            // With a precision the text need not be terminated, so only that many bytes may be
            // examined: "%.3s" with "abcdef" finds no NUL in 3 bytes and gives 3.
            if (size == 'l') {
                e = -1; // wide text: left to the measured formatting
            } else if (s == nullptr) {
                e = 6; // "(null)"
            } else if (precision >= 0 && std::memchr(s, '\0', size_t(precision)) == nullptr) {
                e = precision;
            } else {
                e = (long long)std::strlen(s);
            }
            break;
        }
        case 'n':
            (void)va_arg(ap, void*);
            e = -1;
            break;
        default:
            e = -1;
            break;
        }
        e = std::max(e, width);
        // A precision above the bound counts in full: "%.10s" with "abc" adds 10.
        if (e > precision) {
            total += e;
        } else if (e >= 0) {
            total += precision;
        }
        total = std::min<long long>(total, INT_MAX);
    }
    va_end(ap);
    return int(std::min<long long>(total, INT_MAX));
}

int FormatV(char* buffer, int size, const char* format, va_list args) {
    if (buffer == nullptr || size <= 0 || format == nullptr) {
        return 0;
    }
    const int written = std::vsnprintf(buffer, size_t(size), format, args);
    if (written < 0) {
        buffer[0] = '\0';
        return -1;
    }
    // vsnprintf returns the length of the uncut output: with size 4, "hello" gives 5, but 3
    // characters are stored.
    return std::min(written, size - 1);
}
