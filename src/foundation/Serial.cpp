/*
 * Moves bytes between callers and memory blocks, strings or C stdio files. A public read or write
 * runs Check, which refuses a wrong direction or an ended stream, then a virtual slot that does
 * the transfer, then Finish, which records an end of data in m_flags. The base line, block and
 * write slots go byte by byte through the checked ReadByte and WriteByte, while the stdio stream
 * replaces the block and line slots with fgets, fread and fwrite. Slots rely on the public calls
 * for argument checks, so a direct call skips those guards. m_error keeps a failure's reason until
 * another failure or the next call that passes Check.
 */
#include "foundation/Serial.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <iterator>

#include "foundation/HostFile.h"

#ifdef _WIN32
#include <conio.h>
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace {

// Indexed directly by the error code, so the order has to follow SerialError from None (0) to
// Unspecified (7). Codes 8 to 10 lie past the end of the table.
constexpr const char* kErrorTexts[] = {
    "No error",      "Parity error",      "Framing error",  "Parity/framing error",
    "Overrun error", "Invalid operation", "File i/o error", "Unspecified error",
};

// A key is waiting at the console (or, when standard input is redirected, input is waiting).
bool IsConsoleInputWaiting() {
#ifdef _WIN32
    return _kbhit() != 0;
#else
    // The zero timeout makes poll answer at once instead of waiting. Testing POLLIN as well keeps
    // a bare hang-up or error, which also makes poll return 1, from counting as input.
    pollfd request{STDIN_FILENO, POLLIN, 0};
    return poll(&request, 1, 0) > 0 && (request.revents & POLLIN) != 0;
#endif
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CSerial: base slots

CSerial::CSerial(int flags) : m_flags(flags) {}

CSerial::~CSerial() {
    m_error = 0;
    m_flags = 0;
}

int CSerial::GetSize() { return Fail(SerialError::NoSize); }

int CSerial::GetPosition() { return Fail(SerialError::NoPosition); }

int CSerial::SetPosition(int) { return Fail(SerialError::NoPosition); }

int CSerial::Reserved4(int) { return 0; }

int CSerial::ResetInput() { return 0; }

// The -1 of this and the other base transfer slots turns into the sticky end in Finish, so a class
// that sets kFlagReadable without overriding ImplReadByte ends at its first read.
int CSerial::ImplReadAvailable() { return kResultEnd; }

int CSerial::ImplReadByte() { return kResultEnd; }

int CSerial::ImplReadLine(char* buffer, int size) { return DoReadLine(buffer, size); }

int CSerial::ImplRead(void* buffer, int n) { return DoRead(buffer, n); }

int CSerial::WriteSpace() { return kResultEnd; }

int CSerial::Reserved11() { return 0; }

int CSerial::ImplWriteByte(int) { return kResultEnd; }

// Goes through the virtual ImplWrite, so a class that overrides only the block write also handles
// strings with it.
int CSerial::ImplWriteString(const char* text, int n) { return ImplWrite(text, n); }

int CSerial::ImplWrite(const void* buffer, int n) { return DoWrite(buffer, n); }

int CSerial::SendBreak(int) { return 0; }

int CSerial::Reserved16(int, int) { return 0; }

int CSerial::GetControlLine(int) { return Fail(SerialError::NoControlLines); }

int CSerial::SetControlLine(int, int) { return Fail(SerialError::NoControlLines); }

// ---------------------------------------------------------------------------------------------
// CSerial: checked operations

int CSerial::Fail(SerialError error) {
    m_error = static_cast<int>(error);
    return kResultError;
}

// The direction is tested before the end, so reading a write-only stream gives -3 even after it
// has ended. The error code is cleared only when the call may proceed; an ended stream answers -1
// and keeps its last code.
int CSerial::Check(int direction) {
    if ((m_flags & direction) == 0) {
        return Fail(SerialError::InvalidOperation);
    }
    if ((m_flags & kFlagEnd) != 0) {
        return kResultEnd;
    }
    m_error = 0;
    return 0;
}

// Only -1 is made sticky. An error (-3) passes through without setting the end flag, so the next
// call reaches the slot again.
int CSerial::Finish(int result) {
    if (result == kResultEnd) {
        m_flags |= kFlagEnd;
    }
    return result;
}

int CSerial::ReadAvailable() {
    if (int r = Check(kFlagReadable)) {
        return r;
    }
    return Finish(ImplReadAvailable());
}

int CSerial::ReadByte() {
    if (int r = Check(kFlagReadable)) {
        return r;
    }
    return Finish(ImplReadByte());
}

int CSerial::ReadLine(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return Fail(SerialError::InvalidOperation);
    }
    // Terminated before Check, so a refused or ended read still leaves the caller an empty string.
    buffer[0] = '\0';
    if (int r = Check(kFlagReadable)) {
        return r;
    }
    return Finish(ImplReadLine(buffer, size));
}

// Reads pieces into a buffer that doubles until a newline arrives. The first piece holds at most
// 127 characters plus the NUL; with size 256 the next gets 256 - 127 = 129 places, the first of
// them over the old NUL. On a string stream holding "ab" without a newline, the first piece gives
// 2 and the second -1, so the result is -1 while out holds "ab".
int CSerial::ReadLineString(CStr* out) {
    if (out == nullptr) {
        return Fail(SerialError::InvalidOperation);
    }
    int size = 128;
    int total = 0;
    for (;;) {
        char* buffer = out->LockBuffer(size);
        int result = ReadLine(buffer + total, size - total);
        if (result > 0) {
            total += result;
        }
        out->UnlockBuffer(total);
        if (result < 0) {
            return result;
        }
        if (result == 0 || (total > 0 && out->GetText()[total - 1] == '\n')) {
            return total;
        }
        // Sizes are 128 times a power of two, so this stops at 1073741824, whose double would
        // overflow int.
        if (size > INT_MAX / 2) {
            // A line longer than any buffer can hold ends here.
            return total;
        }
        size *= 2;
    }
}

int CSerial::Read(void* buffer, int n) {
    if (buffer == nullptr || n < 0) {
        return Fail(SerialError::InvalidOperation);
    }
    if (int r = Check(kFlagReadable)) {
        return r;
    }
    // Has to return before the slot: fread asked for 0 bytes gives 0, which the stdio slot would
    // take for the end of the file. Coming after Check, a zero-length read still reports a wrong
    // direction or an earlier end.
    if (n == 0) {
        return 0;
    }
    return Finish(ImplRead(buffer, n));
}

int CSerial::WriteByte(int byte) {
    if (int r = Check(kFlagWritable)) {
        return r;
    }
    // Masking to 0..255 keeps a written byte apart from the negative results: WriteByte(-1) writes
    // and returns 255. The slot's own non-negative result is dropped, since slots differ in it
    // (the string slot gives 0).
    int result = Finish(ImplWriteByte(byte & 0xFF));
    return result < 0 ? result : (byte & 0xFF);
}

int CSerial::WriteString(const char* text, int n) {
    if (text == nullptr) {
        return Fail(SerialError::InvalidOperation);
    }
    if (int r = Check(kFlagWritable)) {
        return r;
    }
    if (n == 0) {
        return 0;
    }
    // Either way n ends up as the length before the first NUL: "ab" with n = -1 gives 2, and a NUL
    // at index 2 cuts n = 5 to 2. Within a non-negative n the text needs no terminator.
    if (n < 0) {
        n = static_cast<int>(strlen(text));
    } else if (const void* nul = memchr(text, '\0', static_cast<size_t>(n))) {
        n = static_cast<int>(static_cast<const char*>(nul) - text);
    }
    if (n == 0) {
        return 0;
    }
    return Finish(ImplWriteString(text, n));
}

int CSerial::Write(const void* buffer, int n) {
    if (buffer == nullptr || n < 0) {
        return Fail(SerialError::InvalidOperation);
    }
    if (int r = Check(kFlagWritable)) {
        return r;
    }
    if (n == 0) {
        return 0;
    }
    return Finish(ImplWrite(buffer, n));
}

// A newly set listener is told at once, whether or not input is waiting, so input that came before
// it was attached is not missed. Setting the same listener again does nothing.
void CSerial::SetListener(CSerialMonitor* listener) {
    if (listener != m_listener) {
        m_listener = listener;
        NotifyListener();
    }
}

void CSerial::NotifyListener() {
    if (m_listener != nullptr) {
        m_listener->NotifyInput();
    }
}

const char* CSerial::GetErrorText(int code) {
    if (code < 0 || code >= static_cast<int>(std::size(kErrorTexts))) {
        return "Unknown error";
    }
    return kErrorTexts[code];
}

// ---------------------------------------------------------------------------------------------
// CSerial: base bodies

int CSerial::DoReadLine(char* buffer, int size) {
    if (size <= 1) {
        if (size == 1) {
            buffer[0] = '\0';
        }
        return 0;
    }
    int count = 0;
    while (count < size - 1) {
        int c = ReadByte();
        // A failure after the first byte gives the partial line instead of the code. ReadByte has
        // already made an end sticky, so the next read answers -1: "ab" read with size 10 gives 2,
        // then -1.
        if (c < 0) {
            if (count == 0) {
                buffer[0] = '\0';
                return c;
            }
            break;
        }
        buffer[count++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    buffer[count] = '\0';
    return count;
}

int CSerial::DoRead(void* buffer, int n) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    int count = 0;
    while (count < n) {
        int c = ReadByte();
        if (c < 0) {
            return count == 0 ? c : count;
        }
        bytes[count++] = static_cast<unsigned char>(c);
    }
    return count;
}

// A failure after some bytes gives the count written so far, so callers must compare the result
// with n; the code of the failed byte stays in m_error.
int CSerial::DoWrite(const void* buffer, int n) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    for (int count = 0; count < n; ++count) {
        int result = WriteByte(bytes[count]);
        if (result < 0) {
            return count == 0 ? result : count;
        }
    }
    return n;
}

void ReportStreamError(const CSerial* stream, const char* format, ...) {
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        vfprintf(stderr, format, args);
        va_end(args);
    } else if (stream != nullptr) {
        fputs(stream->GetErrorText(), stderr);
    }
    fputc('\n', stderr);
}

// ---------------------------------------------------------------------------------------------
// CMemorySerial

CMemorySerial::CMemorySerial(const void* data, int size)
    : CSerial(kFlagReadable), m_data(static_cast<const unsigned char*>(data)),
      m_size(data == nullptr || size < 0 ? 0 : size) {}

int CMemorySerial::GetSize() { return m_size; }

int CMemorySerial::ImplReadAvailable() {
    return m_position < m_size ? m_size - m_position : kResultEnd;
}

// The bytes are unsigned, so 0xFF comes back as 255 and cannot be mistaken for kResultEnd.
int CMemorySerial::ImplReadByte() {
    return m_position < m_size ? m_data[m_position++] : kResultEnd;
}

// ---------------------------------------------------------------------------------------------
// CStringSerial

CStringSerial::CStringSerial() : CSerial(kFlagWritable) {}

CStringSerial::CStringSerial(const CStr& text) : CSerial(kFlagReadable), m_text(text) {}

int CStringSerial::GetSize() { return m_text.GetLength(); }

int CStringSerial::WriteSpace() { return 1; }

int CStringSerial::ImplReadAvailable() {
    int length = m_text.GetLength();
    return m_position < length ? length - m_position : kResultEnd;
}

int CStringSerial::ImplReadByte() {
    if (m_position >= m_text.GetLength()) {
        return kResultEnd;
    }
    // Without the cast, a byte of 0xFF would become -1 where char is signed and end the stream
    // early.
    return static_cast<unsigned char>(m_text.GetText()[m_position++]);
}

int CStringSerial::ImplWriteByte(int byte) {
    m_text.AppendChar(static_cast<char>(byte));
    m_position = m_text.GetLength();
    return 0;
}

int CStringSerial::ImplWrite(const void* buffer, int n) {
    // A block without NUL goes in at once instead of growing the text byte by byte.
    if (memchr(buffer, '\0', static_cast<size_t>(n)) != nullptr) {
        return DoWrite(buffer, n);
    }
    m_text.AppendBytes(static_cast<const char*>(buffer), n);
    m_position = m_text.GetLength();
    return n;
}

// ---------------------------------------------------------------------------------------------
// CStdioSerial

CStdioSerial::CStdioSerial(FILE* input, FILE* output, bool owns)
    : CSerial((input != nullptr ? kFlagReadable : 0) | (output != nullptr ? kFlagWritable : 0) |
              (owns ? kFlagOwnsStreams : 0)),
      m_input(input), m_output(output) {
    m_kind = kKindStdio;
}

CStdioSerial::~CStdioSerial() {
    // Runs before the base destructor clears m_flags, so the ownership bit is still valid. Streams
    // that are not owned stay open.
    if ((m_flags & kFlagOwnsStreams) != 0 && CloseFiles() == kResultError) {
        ReportStreamError(this, "Cannot close files (%s)", GetErrorText());
    }
}

int CStdioSerial::CloseFiles() {
    int count = 0;
    bool failed = false;
    if (m_input != nullptr) {
        ++count;
        // A stream used for both directions is closed once, below as the output, though it counts
        // twice: a file opened with "r+" gives 2. Both pointers are cleared even when fclose
        // fails, because the stream may not be used after it; a second call gives 0.
        if (m_input != m_output && fclose(m_input) != 0) {
            failed = true;
        }
        m_input = nullptr;
    }
    if (m_output != nullptr) {
        ++count;
        if (fclose(m_output) != 0) {
            failed = true;
        }
        m_output = nullptr;
    }
    return failed ? Fail(SerialError::FileIo) : count;
}

int CStdioSerial::EndOrError(FILE* stream) {
    if (ferror(stream) != 0) {
        return Fail(SerialError::FileIo);
    }
    return kResultEnd;
}

// Only standard input is probed. For any other stream 0 means that nothing is known to be waiting,
// not that the data has ended.
int CStdioSerial::ImplReadAvailable() {
    if (m_input == nullptr) {
        return kResultEnd;
    }
    if (m_input == stdin) {
        return IsConsoleInputWaiting() ? 1 : 0;
    }
    return 0;
}

int CStdioSerial::ImplReadByte() {
    if (m_input == nullptr) {
        return kResultEnd;
    }
    int c = fgetc(m_input);
    return c == EOF ? EndOrError(m_input) : c;
}

int CStdioSerial::ImplReadLine(char* buffer, int size) {
    if (m_input == nullptr) {
        return kResultEnd;
    }
    if (fgets(buffer, size, m_input) == nullptr) {
        buffer[0] = '\0';
        int result = EndOrError(m_input);
        // Has to follow EndOrError, which needs the error flag that clearerr wipes. The end of
        // data is still remembered by kFlagEnd.
        clearerr(m_input);
        return result;
    }
    return static_cast<int>(strlen(buffer));
}

int CStdioSerial::ImplRead(void* buffer, int n) {
    if (m_input == nullptr) {
        return kResultEnd;
    }
    size_t count = fread(buffer, 1, static_cast<size_t>(n), m_input);
    // A short read gives its count, and the end or error behind it shows only when a later call
    // gets nothing.
    return count > 0 ? static_cast<int>(count) : EndOrError(m_input);
}

int CStdioSerial::WriteSpace() { return m_output != nullptr ? 0x7fffffff : kResultEnd; }

int CStdioSerial::ImplWriteByte(int byte) {
    if (m_output == nullptr) {
        return kResultEnd;
    }
    int c = fputc(byte, m_output);
    return c == EOF ? EndOrError(m_output) : c;
}

int CStdioSerial::ImplWrite(const void* buffer, int n) {
    if (m_output == nullptr) {
        return kResultEnd;
    }
    size_t count = fwrite(buffer, 1, static_cast<size_t>(n), m_output);
    return count > 0 ? static_cast<int>(count) : EndOrError(m_output);
}

// ---------------------------------------------------------------------------------------------
// CFileSerial

CFileSerial::CFileSerial(const char* path, const char* mode)
    : CStdioSerial(nullptr, nullptr, true), m_path(path) {
    m_kind = kKindFile;
    // The base received null streams, so the direction flags come from the mode: "r" reads, "w"
    // and "a" write, and a '+' anywhere, as in "rb+", allows both.
    const char* m = mode != nullptr ? mode : "";
    bool update = strchr(m, '+') != nullptr;
    if (m[0] == 'r' || update) {
        m_flags |= kFlagReadable;
    }
    if (m[0] == 'w' || m[0] == 'a' || update) {
        m_flags |= kFlagWritable;
    }
    FILE* file = OpenHostFile(path, m);
    if (file == nullptr) {
        ReportStreamError(this, "Cannot open file %s", path != nullptr ? path : "");
        // With the end flag set, a failed open answers -1 to the transfers its mode allows, and no
        // slot is reached with a null stream.
        m_flags |= kFlagEnd;
        return;
    }
    if ((m_flags & kFlagReadable) != 0) {
        m_input = file;
    }
    if ((m_flags & kFlagWritable) != 0) {
        m_output = file;
    }
    if (m_input == nullptr && m_output == nullptr) {
        // A mode that gives neither direction still owns the stream it opened.
        m_input = file;
    }
}

// Asks by path, so no open stream is needed; sizes beyond int are reported as INT_MAX.
int CFileSerial::GetSize() {
    if (m_path.GetLength() == 0) {
        return kResultEnd;
    }
    int64_t size = 0;
    if (!GetHostFileSize(m_path.GetText(), size)) {
        return Fail(SerialError::FileIo);
    }
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

int CFileSerial::GetPosition() {
    // Two distinct streams have no single position to report.
    if (m_input != nullptr && m_output != nullptr && m_input != m_output) {
        return Fail(SerialError::NoPosition);
    }
    FILE* stream = m_input != nullptr ? m_input : m_output;
    if (stream == nullptr) {
        return kResultEnd;
    }
    long position = ftell(stream);
    if (position < 0 || position > INT_MAX) {
        return Fail(SerialError::NoPosition);
    }
    return static_cast<int>(position);
}

int CFileSerial::SetPosition(int position) {
    if (position < 0 || (m_input == nullptr && m_output == nullptr)) {
        return Fail(SerialError::NoPosition);
    }
    if (m_input != nullptr && fseek(m_input, position, SEEK_SET) != 0) {
        return Fail(SerialError::NoPosition);
    }
    // A shared stream was already moved through m_input. That fseek is also what C requires
    // between reading and writing on an update stream.
    if (m_output != nullptr && m_output != m_input && fseek(m_output, position, SEEK_SET) != 0) {
        return Fail(SerialError::NoPosition);
    }
    return 0;
}
