/*
 * Moves bytes between callers and a medium: the base keeps the buffer, cursor, counters, limit and
 * mode flags, and the derived classes supply a file, a memory block or a byte stream through Load,
 * Store and the position calls. Words, longs, counts and strings all come down to GetByte and
 * PutByte, which fall into the slow paths when a counter runs out. There the mode begins if the
 * archive is idle, the limit is checked and the buffer is refilled or written out. Flush ends a
 * mode, and stored bytes still in a buffer reach the medium only through it, a full buffer or a
 * seek outside the buffer.
 */
#include "foundation/Archive.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/HostFile.h"
#include "foundation/Serial.h"
#include "foundation/Trace.h"

// ---------------------------------------------------------------------------------------------
// Medium operations of the base

void CArchive::Throw(const char* message) { throw CArchiveException(CStr(message)); }

// Throw is declared noreturn, so this and the other base operations with a result need no return
// statement.
uint32_t CArchive::GetSize() { Throw("Archive size not implemented"); }

uint32_t CArchive::GetFilePosition() { Throw("Archive get position not implemented"); }

void CArchive::SetFilePosition(uint32_t) { Throw("Archive set position not implemented"); }

int CArchive::Load(uint8_t*, int) { Throw("Archive loading not implemented"); }

int CArchive::Store(const uint8_t*, int) { Throw("Archive storing not implemented"); }

// Leaves the mode set, so End throws for a medium that does not override this and clear its modes.
void CArchive::Flush() {}

// ---------------------------------------------------------------------------------------------
// Modes

void CArchive::BeginStoring() {
    // Both mode flags must not be set together, since the buffer and cursor serve only one
    // direction at a time. Beginning the mode that is already active changes nothing.
    if (IsLoading()) {
        Throw("Archive already loading");
    }
    m_flags |= kFlagStoring;
}

void CArchive::BeginLoading() {
    if (IsStoring()) {
        Throw("Archive already storing");
    }
    m_flags |= kFlagLoading;
}

// Switches direction if needed: End leaves the old mode, then Store with a null buffer lets the
// medium begin storing. A medium may decline by staying idle, as a read-only memory block does,
// and the last check turns that into an exception.
void CArchive::EnsureStoring() {
    if (IsLoading()) {
        End();
    }
    if (IsIdle()) {
        Store(nullptr, 0);
    }
    if (!IsStoring()) {
        Throw("Archive is not storing");
    }
}

// The mirror of EnsureStoring. Bytes still waiting in a store buffer go out through the Flush
// inside End before loading begins.
void CArchive::EnsureLoading() {
    if (IsStoring()) {
        End();
    }
    if (IsIdle()) {
        Load(nullptr, 0);
    }
    if (!IsLoading()) {
        Throw("Archive is not loading");
    }
}

void CArchive::End() {
    if (IsIdle()) {
        return;
    }
    // Flush is expected to clear the mode flags through ClearModes; the checks after it catch a
    // medium that did not.
    Flush();
    if (IsStoring()) {
        Throw("Archive could not end storing");
    }
    if (IsLoading()) {
        Throw("Archive could not end loading");
    }
}

// Keeps the default byte order, the limit and the buffer itself. With the cursor null and both
// counters 0, the next byte in either direction takes the slow path and sets the buffer up anew.
void CArchive::ClearModes() {
    m_flags &= ~(kFlagStoring | kFlagLoading | kFlagAtEnd);
    m_readable = 0;
    m_writable = 0;
    // No buffer data is in use any more.
    m_heldBack = 0;
    m_cursor = nullptr;
    m_storeEnd = nullptr;
}

// An idle archive begins loading here, so asking for the end changes the mode. A storing archive
// throws.
bool CArchive::IsAtEnd() {
    if (IsIdle()) {
        Load(nullptr, 0);
    }
    if (!IsLoading()) {
        Throw("Archive is not loading");
    }
    return (m_flags & kFlagAtEnd) != 0;
}

bool CArchive::IsExhausted() {
    // Loaded bytes count before the flag, because a medium may set the flag while handing over its
    // last bytes; a memory block does so with its only load.
    if (m_readable > 0) {
        return false;
    }
    if ((m_flags & kFlagAtEnd) != 0) {
        return true;
    }
    return IsAtEnd();
}

// Handing back the previous setting lets a caller change the order for one record and restore it
// afterwards.
bool CArchive::SetLittleEndian(bool on) {
    bool previous = IsLittleEndian();
    if (on) {
        m_flags |= kFlagLittleEndian;
    } else {
        m_flags &= ~kFlagLittleEndian;
    }
    return previous;
}

// Drops whatever the old buffer held without storing it, so a storing archive has to be flushed
// first. A null buffer or a negative size gives size 0.
void CArchive::SetBuffer(uint8_t* buffer, int size) {
    m_buffer = buffer;
    m_size = buffer != nullptr && size > 0 ? size : 0;
    m_cursor = nullptr;
    m_readable = 0;
    m_writable = 0;
    m_heldBack = 0;
}

// ---------------------------------------------------------------------------------------------
// Positions and limit

uint32_t CArchive::GetPosition() {
    uint32_t p = GetFilePosition();
    if (HasLoadBuffer()) {
        return p - static_cast<uint32_t>(m_readable) - static_cast<uint32_t>(m_heldBack);
    }
    if (HasStoreBuffer()) {
        return p + static_cast<uint32_t>(m_cursor - m_buffer);
    }
    return p;
}

void CArchive::ApplyLimit(uint32_t mediumPosition) {
    if (m_limit == kNoLimit || mediumPosition < m_limit) {
        return;
    }
    // With the medium at 512, 512 bytes readable and a limit of 500, beyond is 12: 500 bytes stay
    // readable and 12 are held back.
    uint32_t beyond = mediumPosition - m_limit;
    if (beyond < static_cast<uint32_t>(m_readable)) {
        m_heldBack = static_cast<int32_t>(beyond);
        m_readable -= m_heldBack;
    } else {
        // The cursor is already at or past the limit, so everything unread is held back. The sum
        // of both counters stays the same, which keeps GetPosition right.
        m_heldBack = m_readable;
        m_readable = 0;
        SetAtEnd();
    }
}

void CArchive::SetLimit(uint32_t limit) {
    // Bytes held back by the old limit become readable again before the new limit is applied, so a
    // limit can be widened without loading again.
    if (HasLoadBuffer()) {
        m_readable += m_heldBack;
    } else if (HasStoreBuffer()) {
        m_writable += m_heldBack;
    }
    m_limit = limit;
    m_heldBack = 0;
    m_flags &= ~kFlagAtEnd;
    if (limit == kNoLimit) {
        return;
    }
    uint32_t p = GetFilePosition();
    if (HasLoadBuffer()) {
        // The medium may be past the limit while the cursor is still before it, so a loaded buffer
        // needs the split into readable and held back bytes instead of the plain comparison below.
        ApplyLimit(p);
    } else if (p >= limit) {
        SetAtEnd();
    }
}

// Moves the cursor when the target lies in the buffered data and the medium otherwise. For
// example, with the medium at 1024 after a load of 512 bytes, low is 512, and a seek to 600 puts
// the cursor at offset 88 with 424 bytes readable.
void CArchive::Seek(uint32_t position) {
    uint32_t p = GetFilePosition();
    if (HasLoadBuffer()) {
        // The buffer holds the medium range from low up to p. Its end is included, so that a
        // seek to p drops the bytes still unread instead of leaving them readable.
        uint32_t low = p - static_cast<uint32_t>(m_readable) - static_cast<uint32_t>(m_heldBack) -
                       static_cast<uint32_t>(m_cursor - m_buffer);
        if (position >= low && position <= p) {
            m_cursor = m_buffer + (position - low);
            m_readable = static_cast<int32_t>(p - position);
            m_heldBack = 0;
            // The limit still holds inside the buffer.
            ApplyLimit(p);
            return;
        }
    } else if (HasStoreBuffer()) {
        // The furthest byte written, which is the cursor unless an earlier seek moved it back.
        // Seeking up to and including this point stays in the buffer; beyond it the buffer would
        // have a gap of bytes nobody wrote.
        uint8_t* written = std::max(m_cursor, m_storeEnd != nullptr ? m_storeEnd : m_cursor);
        if (position >= p && position - p <= static_cast<uint32_t>(written - m_buffer)) {
            m_storeEnd = written;
            m_cursor = m_buffer + (position - p);
            m_writable = m_size - static_cast<int32_t>(m_cursor - m_buffer);
            m_heldBack = 0;
            return;
        }
        // Leaving the buffer: what it holds goes to the medium first.
        WritePending();
        p = GetFilePosition();
    }
    // Checked again after a store buffer was written out, because that moved the medium.
    if (position == p) {
        return;
    }
    // The medium moves before the buffer state is reset, so a failing seek while loading keeps the
    // loaded bytes and the cursor.
    SetFilePosition(position);
    m_readable = 0;
    m_writable = 0;
    m_heldBack = 0;
    m_cursor = nullptr;
    m_storeEnd = nullptr;
    if (GetFilePosition() >= GetSize()) {
        SetAtEnd();
    } else {
        m_flags &= ~kFlagAtEnd;
    }
}

// ---------------------------------------------------------------------------------------------
// Slow paths of the byte transfers

uint8_t CArchive::GetByteSlow() {
    // Undoes the decrement in GetByte. Otherwise repeated failing reads would drive the counter
    // below zero and spoil the position and limit arithmetic.
    ++m_readable;
    if (IsIdle()) {
        Load(nullptr, 0);
    }
    if (!IsLoading()) {
        Throw("Archive is not loading");
    }
    // Without a limit the medium is not asked, and 0 always passes the test. With held-back bytes
    // in the buffer the medium is already at or past the limit, so this throws instead of loading
    // over them.
    uint32_t position = m_limit != kNoLimit ? GetFilePosition() : 0;
    if (position >= m_limit) {
        SetAtEnd();
        Throw("End of archive");
    }
    // Unbuffered archives load each byte on its own and leave the cursor null.
    if (m_buffer == nullptr) {
        uint8_t b = 0;
        if (Load(&b, 1) == 1) {
            return b;
        }
        Throw("Archive could not load");
    }
    int n = Load(m_buffer, m_size);
    if (n > 0) {
        // A medium that loaded nothing leaves the earlier buffer contents where they were, so
        // that seeks back into them still work.
        m_cursor = m_buffer;
        // The counter must not exceed the buffer, whatever count the medium returns.
        m_readable = std::min(n, m_size);
        m_heldBack = 0;
        ApplyLimit(GetFilePosition());
    } else {
        m_readable = 0;
    }
    if (m_readable == 0) {
        SetAtEnd();
        Throw("End of archive");
    }
    --m_readable;
    return *m_cursor++;
}

// Does nothing unless bytes are buffered for storing. The buffer is reset only after a successful
// store, so a failure leaves the pending bytes in place.
void CArchive::WritePending() {
    if (!HasStoreBuffer()) {
        return;
    }
    // After 100 bytes, a seek back to offset 10 and 4 more bytes, the cursor is at 14 but
    // m_storeEnd at 100, so all 100 bytes go out.
    uint8_t* written = std::max(m_cursor, m_storeEnd != nullptr ? m_storeEnd : m_cursor);
    int n = static_cast<int>(written - m_buffer);
    if (n > 0 && Store(m_buffer, n) != n) {
        Throw("Archive could not store");
    }
    m_cursor = nullptr;
    m_storeEnd = nullptr;
    m_writable = 0;
}

void CArchive::PutByteSlow(uint8_t b) {
    // Undoes the decrement in PutByte, as GetByteSlow does for reading.
    ++m_writable;
    if (IsIdle()) {
        Store(nullptr, 0);
    }
    if (!IsStoring()) {
        Throw("Archive is not storing");
    }
    // Uses the position including buffered bytes, unlike the check while loading, since those
    // bytes already count towards the limit.
    uint32_t position = m_limit != kNoLimit ? GetPosition() : 0;
    if (position >= m_limit) {
        Throw("Limit of archive");
    }
    if (m_buffer == nullptr) {
        if (Store(&b, 1) != 1) {
            Throw("Archive could not store");
        }
        return;
    }
    // Buffered: the full buffer goes to the medium, then filling starts again.
    WritePending();
    // The room is cut to what the limit allows, so the fast path runs out exactly there. With a
    // 512-byte buffer, position 512 and limit 520, room is 8, and the ninth byte comes back here
    // and throws.
    int32_t room = m_size;
    if (m_limit != kNoLimit) {
        room = static_cast<int32_t>(
            std::min<uint32_t>(static_cast<uint32_t>(room), m_limit - GetPosition()));
    }
    // A buffer of size 0, as an empty memory block has, cannot take even one byte.
    if (room <= 0) {
        Throw("Archive could not store");
    }
    m_cursor = m_buffer;
    // One less than the room, as the byte that led here is placed at once.
    m_writable = room - 1;
    *m_cursor++ = b;
}

// ---------------------------------------------------------------------------------------------
// Blocks and values

void CArchive::GetBytes(void* buffer, int n) {
    // Nothing is rolled back when the data ends early: the bytes before the failing one have
    // already been copied. A count of 0 or less does nothing.
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (int i = 0; i < n; ++i) {
        bytes[i] = GetByte();
    }
}

void CArchive::PutBytes(const void* buffer, int n) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (int i = 0; i < n; ++i) {
        PutByte(bytes[i]);
    }
}

bool CArchive::IsLittle(ByteOrder order) const {
    // Bit 0 means little-endian both in m_flags and in the ByteOrder values: Little is 1, Big is 2
    // with the bit clear, and Default borrows the archive's own flag.
    int bits = order == ByteOrder::Default ? m_flags : static_cast<int>(order);
    return (bits & 1) != 0;
}

uint16_t CArchive::GetWord(ByteOrder order) {
    // Two separate statements fix the reading order, which one expression with two calls would
    // not. The bytes 12 34 (hex) give 0x3412 little-endian and 0x1234 big-endian.
    uint8_t first = GetByte();
    uint8_t second = GetByte();
    if (IsLittle(order)) {
        return static_cast<uint16_t>(first | (second << 8));
    }
    return static_cast<uint16_t>((first << 8) | second);
}

void CArchive::PutWord(uint16_t value, ByteOrder order) {
    uint8_t low = static_cast<uint8_t>(value & 0xFF);
    uint8_t high = static_cast<uint8_t>(value >> 8);
    if (IsLittle(order)) {
        PutByte(low);
        PutByte(high);
    } else {
        PutByte(high);
        PutByte(low);
    }
}

uint32_t CArchive::GetLong(ByteOrder order) {
    // The words are combined in the same order as their bytes. The bytes 12 34 56 78 (hex) give
    // 0x78563412 little-endian and 0x12345678 big-endian.
    uint32_t first = GetWord(order);
    uint32_t second = GetWord(order);
    if (IsLittle(order)) {
        return first | (second << 16);
    }
    return (first << 16) | second;
}

void CArchive::PutLong(uint32_t value, ByteOrder order) {
    uint16_t low = static_cast<uint16_t>(value & 0xFFFF);
    uint16_t high = static_cast<uint16_t>(value >> 16);
    // The order is passed on to PutWord as well, so words and bytes swap together and GetLong
    // reads the value back.
    if (IsLittle(order)) {
        PutWord(low, order);
        PutWord(high, order);
    } else {
        PutWord(high, order);
        PutWord(low, order);
    }
}

// Converts element by element, so the array holds native values whatever order the medium uses.
void CArchive::GetWords(uint16_t* array, int count, ByteOrder order) {
    for (int i = 0; i < count; ++i) {
        array[i] = GetWord(order);
    }
}

void CArchive::PutWords(const uint16_t* array, int count, ByteOrder order) {
    for (int i = 0; i < count; ++i) {
        PutWord(array[i], order);
    }
}

void CArchive::GetLongs(uint32_t* array, int count, ByteOrder order) {
    for (int i = 0; i < count; ++i) {
        array[i] = GetLong(order);
    }
}

void CArchive::PutLongs(const uint32_t* array, int count, ByteOrder order) {
    for (int i = 0; i < count; ++i) {
        PutLong(array[i], order);
    }
}

// ---------------------------------------------------------------------------------------------
// Strings

CStr CArchive::LoadString(uint32_t n) {
    // Byte by byte: a count from damaged data ends with "End of archive" at the data's end
    // instead of reserving memory for it first.
    std::string text;
    // Bytes after the first NUL are still read, so the archive always ends up n bytes further on.
    // Five bytes "ab", NUL, "cd" give "ab".
    bool ended = false;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t b = GetByte();
        if (b == 0) {
            ended = true;
        } else if (!ended) {
            text.push_back(static_cast<char>(b));
        }
    }
    CStr result;
    result.AssignBytes(text.data(), static_cast<int>(text.size()));
    return result;
}

void CArchive::PutCount(uint32_t n, ByteOrder order) {
    // 254 fits in one byte, but 255 needs the marker and a word because 0xFF is the marker itself.
    // Likewise 65534 is the largest word, and 65535 is written as 0xFF, 0xFFFF and a long.
    if (n < 255) {
        PutByte(static_cast<uint8_t>(n));
    } else if (n < 65535) {
        PutByte(0xFF);
        PutWord(static_cast<uint16_t>(n), order);
    } else {
        PutByte(0xFF);
        PutWord(0xFFFF, order);
        PutLong(n, order);
    }
}

// Writes the count and then the bytes without a terminating NUL. A null text is stored like an
// empty one, as a single count byte of 0.
void CArchive::PutCountedString(const char* text, ByteOrder order) {
    const char* t = text != nullptr ? text : "";
    uint32_t n = static_cast<uint32_t>(strlen(t));
    PutCount(n, order);
    PutBytes(t, static_cast<int>(n));
}

CStr CArchive::GetCountedString(ByteOrder order) {
    uint32_t count = GetByte();
    // Undoes PutCount: each marker value means that the real count follows in the next wider form.
    if (count == 0xFF) {
        count = GetWord(order);
        if (count == 0xFFFF) {
            count = GetLong(order);
        }
    }
    return LoadString(count);
}

// ---------------------------------------------------------------------------------------------
// Two-way transfers

uint8_t CArchive::TransferByte(uint8_t& value) {
    // Only an archive already storing writes. An idle one goes to GetByte and so begins loading,
    // which means storing has to be begun before the first transfer.
    if (IsStoring()) {
        PutByte(value);
    } else {
        value = GetByte();
    }
    return value;
}

uint16_t CArchive::TransferWord(uint16_t& value, ByteOrder order) {
    if (IsStoring()) {
        PutWord(value, order);
    } else {
        value = GetWord(order);
    }
    return value;
}

uint32_t CArchive::TransferLong(uint32_t& value, ByteOrder order) {
    if (IsStoring()) {
        PutLong(value, order);
    } else {
        value = GetLong(order);
    }
    return value;
}

void CArchive::TransferShort(int16_t& value, ByteOrder order) {
    // The value travels as its bit pattern, so -2 is stored as 0xFFFE and comes back as -2. While
    // storing, bits is unchanged and the variable keeps its value.
    uint16_t bits = static_cast<uint16_t>(value);
    TransferWord(bits, order);
    value = static_cast<int16_t>(bits);
}

void CArchive::TransferInt(int32_t& value, ByteOrder order) {
    uint32_t bits = static_cast<uint32_t>(value);
    TransferLong(bits, order);
    value = static_cast<int32_t>(bits);
}

// Raw bytes, so no byte order applies; the same buffer is the source or the target depending on
// the mode.
void CArchive::TransferBytes(uint8_t* buffer, int n) {
    if (IsStoring()) {
        PutBytes(buffer, n);
    } else {
        GetBytes(buffer, n);
    }
}

void CArchive::TransferChars(char* buffer, int n) {
    TransferBytes(reinterpret_cast<uint8_t*>(buffer), n);
}

void CArchive::TransferWords(uint16_t* array, int count, ByteOrder order) {
    if (IsStoring()) {
        PutWords(array, count, order);
    } else {
        GetWords(array, count, order);
    }
}

void CArchive::TransferString(CStr& text, ByteOrder order) {
    if (IsStoring()) {
        // The length is taken up to the first NUL, so text behind an embedded NUL would not be
        // stored.
        PutCountedString(text.GetText(), order);
    } else {
        text = GetCountedString(order);
    }
}

// ---------------------------------------------------------------------------------------------
// CFileArchive

namespace {

// A 64-bit position, because the long of plain ftell has only 32 bits on Windows. A failure gives
// -1.
int64_t TellFile(FILE* stream) {
#ifdef _WIN32
    return _ftelli64(stream);
#else
    return ftello(stream);
#endif
}

bool SeekFile(FILE* stream, uint32_t position) {
#ifdef _WIN32
    return _fseeki64(stream, static_cast<int64_t>(position), SEEK_SET) == 0;
#else
    return fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

} // namespace

CFileArchive::CFileArchive(const char* path, const char* mode) : m_path(path) {
    // If opening fails the constructor throws, so the destructor does not run and no stream is
    // left behind.
    m_stream = OpenHostFile(path, mode);
    if (m_stream == nullptr) {
        ThrowForFile("Cannot open archive file %s");
    }
    SetBuffer(m_ownBuffer, kBufferSize);
    // Only the first letter counts, so "r+" begins loading too; EnsureStoring can switch it later.
    if (mode != nullptr && mode[0] == 'r') {
        BeginLoading();
    } else {
        BeginStoring();
    }
}

CFileArchive::~CFileArchive() {
    try {
        // Only storing can leave bytes pending. A caller that must know about a write failure has
        // to call Flush or End before destruction.
        if (IsStoring()) {
            Flush();
        }
    } catch (const CArchiveException& e) {
        // A destructor cannot pass the failure on; the user sees it as an error line.
        ErrorMessage("%s", e.GetMessageText().GetText());
    }
    SetBuffer(nullptr, 0);
    if (m_stream != nullptr) {
        fclose(m_stream);
        m_stream = nullptr;
    }
}

// The format must contain exactly one %s, which receives the path.
void CFileArchive::ThrowForFile(const char* format) const {
    throw CArchiveException(CFormatStr(format, m_path.GetText()));
}

uint32_t CFileArchive::GetSize() {
    int64_t size = 0;
    if (!GetHostFileSize(m_path.GetText(), size)) {
        ThrowForFile("Cannot get size of archive file %s");
    }
    // Capped one below 0xFFFFFFFF, the value that kNoLimit uses, so a huge file's size cannot be
    // mistaken for no limit.
    return size >= 0xFFFFFFFF ? 0xFFFFFFFE : static_cast<uint32_t>(size);
}

uint32_t CFileArchive::GetFilePosition() {
    int64_t position = m_stream != nullptr ? TellFile(m_stream) : -1;
    // A missing stream, a failed query and a position that does not fit below kNoLimit all end
    // here.
    if (position < 0 || position >= 0xFFFFFFFF) {
        ThrowForFile("Cannot get position of archive file %s");
    }
    return static_cast<uint32_t>(position);
}

void CFileArchive::SetFilePosition(uint32_t position) {
    if (m_stream == nullptr || !SeekFile(m_stream, position)) {
        ThrowForFile("Cannot set position of archive file %s");
    }
}

int CFileArchive::Load(uint8_t* buffer, int n) {
    if (buffer == nullptr) {
        BeginLoading();
        if (m_stream != nullptr) {
            fseek(m_stream, 0, SEEK_CUR); // stdio needs a positioning between writing and reading
        }
        return 0;
    }
    if (m_stream == nullptr) {
        ThrowForFile("Error reading archive file %s");
    }
    // The request is cut to the 512-byte buffer. A short count is normal near the end of the file,
    // and 0 without an error tells GetByteSlow that the data has ended.
    size_t count = fread(buffer, 1, static_cast<size_t>(std::clamp(n, 0, kBufferSize)), m_stream);
    // Bytes that arrived before an error are delivered first. The error flag is cleared so that it
    // does not make a later read at the end of the file look like a failure.
    if (count == 0 && ferror(m_stream) != 0) {
        clearerr(m_stream);
        ThrowForFile("Error reading archive file %s");
    }
    return static_cast<int>(count);
}

int CFileArchive::Store(const uint8_t* buffer, int n) {
    if (buffer == nullptr) {
        BeginStoring();
        if (m_stream != nullptr) {
            fseek(m_stream, 0, SEEK_CUR); // stdio needs a positioning between reading and writing
        }
        return 0;
    }
    // A partial write counts as a failure, so the returned count is always n.
    if (m_stream == nullptr || n < 0 ||
        fwrite(buffer, 1, static_cast<size_t>(n), m_stream) != static_cast<size_t>(n)) {
        ThrowForFile("Error writing archive file %s");
    }
    return n;
}

void CFileArchive::Flush() {
    // Both buffers are emptied in turn: the archive's own into stdio, then that of stdio into the
    // file. The modes are cleared last, so a failure leaves the archive storing.
    if (IsStoring()) {
        WritePending();
        if (m_stream == nullptr || fflush(m_stream) != 0) {
            ThrowForFile("Error writing archive file %s");
        }
    }
    ClearModes();
}

// ---------------------------------------------------------------------------------------------
// CMemoryArchive

namespace {
// The buffer of an empty block, so that it stays a buffered archive with nothing in it.
uint8_t s_emptyBlock[1];
} // namespace

// The block is borrowed and must outlive its use by the archive. Size 0 makes both the first read
// and the first write throw.
CMemoryArchive::CMemoryArchive(void* block, int size) : m_readOnly(false) {
    if (block == nullptr || size <= 0) {
        SetBuffer(s_emptyBlock, 0);
    } else {
        SetBuffer(static_cast<uint8_t*>(block), size);
    }
}

CMemoryArchive::CMemoryArchive(const void* block, int size) : m_readOnly(true) {
    // Never written through: Store refuses to begin storing.
    if (block == nullptr || size <= 0) {
        // Sharing one static byte between empty archives is harmless, as size 0 lets none of them
        // read or write it.
        SetBuffer(s_emptyBlock, 0);
    } else {
        SetBuffer(const_cast<uint8_t*>(static_cast<const uint8_t*>(block)), size);
    }
}

uint32_t CMemoryArchive::GetSize() { return static_cast<uint32_t>(GetBufferSize()); }

uint32_t CMemoryArchive::GetFilePosition() {
    // The block is loaded whole, so the medium stands at 0 before that and at the block's end
    // afterwards. While storing it stays 0, which makes GetPosition the plain offset of the
    // cursor.
    return IsLoadedBlock() ? static_cast<uint32_t>(GetBufferSize()) : 0;
}

void CMemoryArchive::SetFilePosition(uint32_t position) {
    // Seeks inside the loaded block never get here. Past its end there is nothing, as after the
    // end of a file: a chunk that claims more than the block holds ends there. Like every
    // failure, this one leaves the archive as it was.
    if (position > GetSize()) {
        Throw("End of archive");
    }
    // Before the first byte is read there is no cursor, so a seek to a nonzero position within the
    // block arrives here, and the base throws.
    CArchive::SetFilePosition(position);
}

int CMemoryArchive::Load(uint8_t* buffer, int) {
    if (buffer == nullptr) {
        BeginLoading();
        // An empty block is at its end from the start, so IsAtEnd is true before any read.
        if (GetBufferSize() == 0) {
            SetAtEnd();
        }
        return 0;
    }
    SetAtEnd();
    // The whole block comes at once; a second load finds nothing more, so reading on at the end
    // throws instead of starting over at the beginning of the block.
    return IsLoadedBlock() ? 0 : GetBufferSize();
}

int CMemoryArchive::Store(const uint8_t* buffer, int) {
    if (buffer == nullptr) {
        // A read-only block stays idle, and PutByteSlow or EnsureStoring then throws "Archive is
        // not storing".
        if (!m_readOnly) {
            BeginStoring();
        }
        return 0;
    }
    // The bytes are in the block already; a full block cannot take more.
    return 0;
}

// Nothing has to be written. The cursor is cleared too, so the next loading or storing starts at
// the beginning of the block.
void CMemoryArchive::Flush() { ClearModes(); }

// ---------------------------------------------------------------------------------------------
// CSerialArchive

uint32_t CSerialArchive::GetSize() { return static_cast<uint32_t>(m_stream->GetSize()); }

uint32_t CSerialArchive::GetFilePosition() {
    return static_cast<uint32_t>(m_stream->GetPosition());
}

void CSerialArchive::SetFilePosition(uint32_t position) {
    // Larger positions would turn negative in the conversion to int, so they are refused before
    // the stream is asked.
    if (position > 0x7FFFFFFF || m_stream->SetPosition(static_cast<int>(position)) < 0) {
        Throw("Position error");
    }
}

int CSerialArchive::Load(uint8_t* buffer, int n) {
    if (buffer == nullptr) {
        BeginLoading();
        return 0;
    }
    int result = m_stream->Read(buffer, n);
    // A negative result other than kResultError is treated as the end of the data and reported as
    // 0 bytes, from which GetByteSlow raises its own exception.
    if (result < 0) {
        SetAtEnd();
        if (result == CSerial::kResultError) {
            Throw("Read error");
        }
        return 0;
    }
    return result;
}

int CSerialArchive::Store(const uint8_t* buffer, int n) {
    if (buffer == nullptr) {
        BeginStoring();
        return 0;
    }
    int result = m_stream->Write(buffer, n);
    if (result < 0) {
        SetAtEnd();
    }
    // Covers short writes as well as negative results, so a return always means that all n bytes
    // were taken.
    if (result != n) {
        Throw("Write error");
    }
    return result;
}

void CSerialArchive::Flush() {
    // The archive is unbuffered, so no bytes wait here. End calls this too, so switching between
    // loading and storing also closes a file stream.
    if (m_stream->GetKind() == CSerial::kKindFile) {
        static_cast<CStdioSerial*>(m_stream)->CloseFiles();
    }
    ClearModes();
}
