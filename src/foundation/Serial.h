// Byte streams: the one interface behind files, memory blocks, strings, stdio streams, terminals
// and the emulated serial lines. Every public operation checks its preconditions, keeps an error
// code and a sticky end state, and returns a count or one of four negative result codes.
#pragma once

#include <cstdio>

#include "foundation/Str.h"

class CSerial;

// Listener of a host stream: told when the stream has input for it.
class CSerialMonitor {
  public:
    virtual ~CSerialMonitor() = default;
    virtual void NotifyInput() = 0;
};

// Error codes kept by a stream; GetErrorText gives their texts.
enum class SerialError : int {
    None = 0,
    Parity = 1,
    Framing = 2,
    ParityFraming = 3,
    Overrun = 4,
    InvalidOperation = 5,
    FileIo = 6,
    Unspecified = 7,
    NoSize = 8,         // the stream has no size
    NoPosition = 9,     // the stream cannot be positioned
    NoControlLines = 10 // the stream has no control lines
};

class CSerial {
  public:
    // Results of every operation besides counts and values >= 0.
    static constexpr int kResultEnd = -1;     // end of data; makes the end state sticky
    static constexpr int kResultAborted = -2; // the abort flag was set while waiting for input
    static constexpr int kResultError = -3;   // the error code tells why
    static constexpr int kResultBreak = -4;   // a break was received

    // Flag bits.
    static constexpr int kFlagReadable = 0x01;
    static constexpr int kFlagWritable = 0x02;
    static constexpr int kFlagEnd = 0x04;
    static constexpr int kFlagAbort = 0x08;
    static constexpr int kFlagOwnsStreams = 0x10;

    // Kinds.
    static constexpr int kKindPlain = 0;
    static constexpr int kKindStdio = 1;
    static constexpr int kKindFile = 2;
    static constexpr int kKindTerminal = 4;

    explicit CSerial(int flags = 0);
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    // Virtual operations in slot order. Those without checks are called directly; the read and
    // write slots are reached through the checked operations further below.
    virtual ~CSerial();
    virtual int GetSize();
    virtual int GetPosition();
    virtual int SetPosition(int position);
    virtual int Reserved4(int value); // kept for the slot order: answers 0, nothing calls it
    virtual int ResetInput();

  protected:
    virtual int ImplReadAvailable();
    virtual int ImplReadByte();
    virtual int ImplReadLine(char* buffer, int size);
    virtual int ImplRead(void* buffer, int n);

  public:
    virtual int WriteSpace();
    virtual int Reserved11(); // kept for the slot order: answers 0, nothing calls it

  protected:
    virtual int ImplWriteByte(int byte);
    virtual int ImplWriteString(const char* text, int n);
    virtual int ImplWrite(const void* buffer, int n);

  public:
    virtual int SendBreak(int duration);
    virtual int Reserved16(int a, int b); // kept for the slot order: answers 0, nothing calls it
    virtual int GetControlLine(int line);
    virtual int SetControlLine(int line, int on);

    // Checked operations.
    int ReadAvailable();
    int ReadByte();
    int ReadLine(char* buffer, int size);
    // One whole line, newline included, into out; the count, or the negative result of the read
    // that failed (out keeps what was read before).
    int ReadLineString(CStr* out);
    int Read(void* buffer, int n);
    int WriteByte(int byte);
    // n < 0 writes up to the NUL; otherwise n is cut at a NUL within n.
    int WriteString(const char* text, int n);
    int Write(const void* buffer, int n);

    void SetListener(CSerialMonitor* listener);
    void NotifyListener();
    CSerialMonitor* GetListener() const { return m_listener; }

    void SetAbort() { m_flags |= kFlagAbort; }
    void ClearAbort() { m_flags &= ~kFlagAbort; }

    int GetKind() const { return m_kind; }
    int GetFlags() const { return m_flags; }
    int GetError() const { return m_error; }
    bool IsReadable() const { return (m_flags & kFlagReadable) != 0; }
    bool IsWritable() const { return (m_flags & kFlagWritable) != 0; }
    bool IsAtEnd() const { return (m_flags & kFlagEnd) != 0; }
    bool IsAborted() const { return (m_flags & kFlagAbort) != 0; }

    // "No error" ... "Unspecified error" for codes 0 to 7, "Unknown error" for every other.
    static const char* GetErrorText(int code);
    const char* GetErrorText() const { return GetErrorText(m_error); }

  protected:
    // Base bodies of the line, block and write slots, byte by byte through the checked operations.
    int DoReadLine(char* buffer, int size);
    int DoRead(void* buffer, int n);
    int DoWrite(const void* buffer, int n);

    // Sets the error code and answers -3.
    int Fail(SerialError error);

    int m_kind = kKindPlain;
    CSerialMonitor* m_listener = nullptr; // not owned
    int m_error = 0;
    int m_flags = 0;

  private:
    // 0 when the direction is allowed and the stream has not ended, else the result to give.
    int Check(int direction);
    // The slot's result, with -1 making the end sticky.
    int Finish(int result);
};

// Prints the format with its arguments, or without a format the text of the stream's error code,
// and a newline on standard error (not through the trace facility).
void ReportStreamError(const CSerial* stream, const char* format, ...) ORVANE_PRINTF(2, 3);

// A caller's memory block, readable only.
class CMemorySerial : public CSerial {
  public:
    CMemorySerial(const void* data, int size);

    int GetSize() override;

  protected:
    int ImplReadAvailable() override;
    int ImplReadByte() override;

  private:
    const unsigned char* m_data; // not owned
    int m_size;
    int m_position = 0;
};

// A string: either empty and writable, or over a given text and readable.
class CStringSerial : public CSerial {
  public:
    CStringSerial();
    explicit CStringSerial(const CStr& text);

    int GetSize() override;
    int WriteSpace() override;

    CStr GetText() const { return m_text; }

  protected:
    int ImplReadAvailable() override;
    int ImplReadByte() override;
    int ImplWriteByte(int byte) override;
    int ImplWrite(const void* buffer, int n) override;

  private:
    CStr m_text;
    int m_position = 0;
};

// C stdio streams for input and output, either of which may be null.
class CStdioSerial : public CSerial {
  public:
    CStdioSerial(FILE* input, FILE* output, bool owns);
    ~CStdioSerial() override;

    int WriteSpace() override;

    // Closes the input (unless it is the output too) and the output stream and clears both; how
    // many of the two were set, or -3 with error 6 when a close failed.
    int CloseFiles();

    FILE* GetInput() const { return m_input; }
    FILE* GetOutput() const { return m_output; }

  protected:
    int ImplReadAvailable() override;
    int ImplReadByte() override;
    int ImplReadLine(char* buffer, int size) override;
    int ImplRead(void* buffer, int n) override;
    int ImplWriteByte(int byte) override;
    int ImplWrite(const void* buffer, int n) override;

    FILE* m_input = nullptr;
    FILE* m_output = nullptr;

  private:
    // -3 with error 6 after a stream error, else -1 (end of file).
    int EndOrError(FILE* stream);
};

// A file opened by name with an fopen mode; owns its stream.
class CFileSerial : public CStdioSerial {
  public:
    CFileSerial(const char* path, const char* mode);

    int GetSize() override;
    int GetPosition() override;
    int SetPosition(int position) override;

    const CStr& GetPath() const { return m_path; }

  private:
    CStr m_path;
};
