#pragma once
// Output naming of the capture writers: a file name, or a pattern whose "$seq$" takes the next
// free four-digit number and whose other references take named values. Every capture file that
// this run opens is remembered, so that a writer asking again for a name already written gets a
// numbered one beside it instead of replacing a finished capture.

#include "foundation/Archive.h"
#include "foundation/Str.h"

#include <cstdint>
#include <vector>

class CFileSerial;
class CSerial;
class CValues;

// An archive over a capture file's stream with a buffer of its own, so that chunk data does not
// reach the stream byte by byte.
class CCaptureArchive : public CSerialArchive {
  public:
    static constexpr int kBufferBytes = 65536;

    explicit CCaptureArchive(CSerial* stream);
    // Writes what the buffer holds, then ends as a serial archive does (closing a file).
    void Flush() override;

  private:
    std::vector<uint8_t> m_buffer;
};

class CFileWriter {
  public:
    CFileWriter();
    CFileWriter(const CFileWriter&) = delete;
    CFileWriter& operator=(const CFileWriter&) = delete;
    virtual ~CFileWriter();

    // Stores both and sets the sequence counter to 0. With null values the pattern is the file
    // name, unchanged.
    void SetFileName(const CStr& pattern, CValues* values);
    const CStr& GetPattern() const { return m_pattern; }
    CValues* GetNamedValues() const { return m_values; }
    int GetSequence() const { return m_sequence; }

    // The next output name; every call with "$seq$" in the pattern consumes at least one number.
    CStr MakeFileName();
    // The next name resolved through the current file locator; an empty name stays empty.
    CStr MakeFilePath();
    // The next name opened with the fopen mode (through the current locator when there is
    // one); null for an empty name. The caller owns the stream.
    CFileSerial* OpenFile(const char* mode);
    // An archive over OpenFile's stream, or null; the caller owns both (GetStream).
    CSerialArchive* OpenArchive(const char* mode);

    // The failure of this writer, reported once as a warning; the writer then stops.
    bool HasFailed() const { return m_failed; }
    void ReportFailure(const char* format, ...) ORVANE_PRINTF(2, 3);
    // Lets a stopped writer run again (a new file name, or a test).
    void ClearFailure() { m_failed = false; }

    // The path a capture is written to: the path itself unless this run already wrote a file of
    // that name, else the first of "-1", "-2" ... put before its extension that it did not
    // (with a warning unless quiet). The result is remembered as written.
    static CStr ClaimCapturePath(const CStr& path, bool quiet = false);
    // Forgets every remembered path (for tests).
    static void ForgetCapturePaths();
    // A named value made safe inside a file name: path separators, drive colons, control
    // characters and runs of two or more dots become underscores.
    static CStr MakeNameSafe(const CStr& value);

  private:
    CStr m_pattern;
    CValues* m_values = nullptr; // borrowed, may be null
    int m_sequence = 0;          // the next number for "$seq$"
    bool m_failed = false;
};
