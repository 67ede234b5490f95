// Archives: the serialiser behind every binary file and record. An archive is either loading or
// storing; bytes move through an inline fast path over a buffer, 16- and 32-bit values in a byte
// order chosen per call, and a read limit confines loading to the inside of a chunk. Every failure
// throws CArchiveException with a message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>

#include "foundation/Str.h"

class CSerial;

class CArchiveException : public std::exception {
  public:
    explicit CArchiveException(const CStr& message) : m_message(message) {}
    const CStr& GetMessageText() const { return m_message; }
    const char* what() const noexcept override { return m_message.GetText(); }

  private:
    CStr m_message;
};

// Byte order of one transfer: the archive's default, little-endian or big-endian.
enum class ByteOrder : int { Default = 0, Little = 1, Big = 2 };

class CArchive {
  public:
    static constexpr int kFlagLittleEndian = 0x1; // default order (clear: big-endian)
    static constexpr int kFlagStoring = 0x2;
    static constexpr int kFlagLoading = 0x4;
    static constexpr int kFlagAtEnd = 0x8;
    static constexpr uint32_t kNoLimit = 0xFFFFFFFF;

    CArchive() = default;
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    // Medium operations, in slot order; the base throws for each of them.
    virtual ~CArchive() = default;
    virtual uint32_t GetSize();
    virtual uint32_t GetFilePosition();
    virtual void SetFilePosition(uint32_t position);
    // Load(null, 0) begins loading; otherwise loads up to n bytes into the buffer.
    virtual int Load(uint8_t* buffer, int n);
    // Store(null, 0) begins storing; otherwise stores n bytes from the buffer.
    virtual int Store(const uint8_t* buffer, int n);
    // Writes out what is pending and ends the mode.
    virtual void Flush();

    // Modes
    void BeginStoring();
    void BeginLoading();
    void EnsureStoring();
    void EnsureLoading();
    void End();
    void ClearModes();
    void SetAtEnd() { m_flags |= kFlagAtEnd; }
    bool IsAtEnd();
    // No loaded byte is left and the medium reports its end.
    bool IsExhausted();
    // Returns the previous setting.
    bool SetLittleEndian(bool on);
    bool IsLittleEndian() const { return (m_flags & kFlagLittleEndian) != 0; }
    bool IsIdle() const { return (m_flags & (kFlagStoring | kFlagLoading)) == 0; }
    bool IsStoring() const { return (m_flags & kFlagStoring) != 0; }
    bool IsLoading() const { return (m_flags & kFlagLoading) != 0; }
    int GetFlags() const { return m_flags; }
    uint8_t* GetBuffer() const { return m_buffer; }
    int GetBufferSize() const { return m_size; }
    void SetBuffer(uint8_t* buffer, int size);

    // Positions and limit (absolute medium positions)
    uint32_t GetPosition();
    void Seek(uint32_t position);
    void SetLimit(uint32_t limit);
    uint32_t GetLimit() const { return m_limit; }

    // Bytes
    uint8_t GetByte() {
        if (--m_readable >= 0) {
            return *m_cursor++;
        }
        return GetByteSlow();
    }
    void PutByte(uint8_t b) {
        if (--m_writable >= 0) {
            *m_cursor++ = b;
            return;
        }
        PutByteSlow(b);
    }
    void GetBytes(void* buffer, int n);
    void PutBytes(const void* buffer, int n);

    // Values in a byte order
    uint16_t GetWord(ByteOrder order = ByteOrder::Default);
    void PutWord(uint16_t value, ByteOrder order = ByteOrder::Default);
    uint32_t GetLong(ByteOrder order = ByteOrder::Default);
    void PutLong(uint32_t value, ByteOrder order = ByteOrder::Default);
    void GetWords(uint16_t* array, int count, ByteOrder order = ByteOrder::Default);
    void PutWords(const uint16_t* array, int count, ByteOrder order = ByteOrder::Default);
    void GetLongs(uint32_t* array, int count, ByteOrder order = ByteOrder::Default);
    void PutLongs(const uint32_t* array, int count, ByteOrder order = ByteOrder::Default);

    // Strings
    // Exactly n bytes; the string ends at the first NUL among them.
    CStr LoadString(uint32_t n);
    // n < 255: one byte; below 65535: 0xFF and 16 bits; else 0xFF, 0xFFFF and 32 bits.
    void PutCount(uint32_t n, ByteOrder order = ByteOrder::Default);
    void PutCountedString(const char* text, ByteOrder order = ByteOrder::Default);
    CStr GetCountedString(ByteOrder order = ByteOrder::Default);

    // Two-way transfers: store while storing, else load into the variable.
    uint8_t TransferByte(uint8_t& value);
    uint16_t TransferWord(uint16_t& value, ByteOrder order = ByteOrder::Default);
    uint32_t TransferLong(uint32_t& value, ByteOrder order = ByteOrder::Default);
    void TransferShort(int16_t& value, ByteOrder order = ByteOrder::Default);
    void TransferInt(int32_t& value, ByteOrder order = ByteOrder::Default);
    void TransferBytes(uint8_t* buffer, int n);
    void TransferChars(char* buffer, int n);
    void TransferWords(uint16_t* array, int count, ByteOrder order = ByteOrder::Default);
    void TransferString(CStr& text, ByteOrder order = ByteOrder::Default);

  protected:
    [[noreturn]] static void Throw(const char* message);
    // Stores the buffered bytes up to the furthest written and empties the buffer.
    void WritePending();
    // Loading, and the buffer holds the block that the medium loaded.
    bool IsLoadedBlock() const { return HasLoadBuffer(); }

  private:
    uint8_t GetByteSlow();
    void PutByteSlow(uint8_t b);
    bool IsLittle(ByteOrder order) const;
    bool HasLoadBuffer() const { return IsLoading() && m_buffer != nullptr && m_cursor != nullptr; }
    bool HasStoreBuffer() const {
        return IsStoring() && m_buffer != nullptr && m_cursor != nullptr;
    }
    // Holds back the loaded bytes that lie beyond the limit, mediumPosition being where the
    // buffered data ends.
    void ApplyLimit(uint32_t mediumPosition);

    int m_flags = 0;
    uint32_t m_limit = kNoLimit;
    // The counters are 32-bit so that a memory block larger than 32767 bytes cannot wrap them.
    int32_t m_heldBack = 0; // loaded bytes beyond the limit, readable once the limit changes
    int32_t m_readable = 0; // loaded bytes left at the cursor
    int32_t m_writable = 0; // free bytes at the cursor while storing
    uint8_t* m_cursor = nullptr;
    uint8_t* m_buffer = nullptr; // null for an unbuffered archive; not owned by the base
    int m_size = 0;
    uint8_t* m_storeEnd = nullptr; // furthest byte written into the buffer before a seek back
};

// A C stdio file with its own 512-byte buffer.
class CFileArchive : public CArchive {
  public:
    static constexpr int kBufferSize = 512;

    // A mode beginning with "r" begins loading, any other storing.
    CFileArchive(const char* path, const char* mode);
    ~CFileArchive() override;

    uint32_t GetSize() override;
    uint32_t GetFilePosition() override;
    void SetFilePosition(uint32_t position) override;
    int Load(uint8_t* buffer, int n) override;
    int Store(const uint8_t* buffer, int n) override;
    void Flush() override;

  private:
    [[noreturn]] void ThrowForFile(const char* format) const;

    CStr m_path;
    FILE* m_stream = nullptr;
    uint8_t m_ownBuffer[kBufferSize];
};

// A caller's memory block, borrowed. A block given as const can only be loaded.
class CMemoryArchive : public CArchive {
  public:
    CMemoryArchive(void* block, int size);
    CMemoryArchive(const void* block, int size);

    uint32_t GetSize() override;
    uint32_t GetFilePosition() override;
    // A position past the block throws "End of archive"; any other is the base's.
    void SetFilePosition(uint32_t position) override;
    int Load(uint8_t* buffer, int n) override;
    int Store(const uint8_t* buffer, int n) override;
    void Flush() override;

  private:
    bool m_readOnly;
};

// A byte stream, borrowed; unbuffered.
class CSerialArchive : public CArchive {
  public:
    explicit CSerialArchive(CSerial* stream) : m_stream(stream) {}

    uint32_t GetSize() override;
    uint32_t GetFilePosition() override;
    void SetFilePosition(uint32_t position) override;
    int Load(uint8_t* buffer, int n) override;
    int Store(const uint8_t* buffer, int n) override;
    // Ends the mode; over a file stream this closes the file.
    void Flush() override;

    CSerial* GetStream() const { return m_stream; }

  private:
    CSerial* m_stream;
};
