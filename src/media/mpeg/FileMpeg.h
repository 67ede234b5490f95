#pragma once
// The stream sink of every cartridge port other than "fmv" and "fma": writes the stream it is
// given to numbered files, one per stream restart, and decodes nothing.

#include "cdi/fmv/Mpeg.h"
#include "foundation/Str.h"

#include <memory>

class CFileSerial;

class CFileMpeg : public CMpeg {
  public:
    // pattern: a file name with one integer conversion ("%04d"); "%%" stands for '%'.
    explicit CFileMpeg(const char* pattern);

    // The pattern of a port's dumps: the port name (its '%' kept literally) and "%04d.mpg",
    // in the folder when one is given.
    static CStr MakePattern(const char* folder, const char* portName);
    // The pattern with the number in place of its first integer conversion. Nothing else of
    // the pattern is a conversion, so a name taken from a build file cannot change what is
    // formatted.
    static CStr FormatName(const char* pattern, int number);
    ~CFileMpeg() override;

    // Closes the open file; the next write opens the next number.
    void Clear() override;
    // Opens the next numbered file at the first write after a clear, then appends.
    void Write(const uint8_t* bytes, int count) override;

    int GetFileCounter() const { return m_counter; }
    bool IsFileOpen() const { return m_file != nullptr; }

  private:
    CStr m_pattern;
    int m_counter = 0;
    std::unique_ptr<CFileSerial> m_file;
};
