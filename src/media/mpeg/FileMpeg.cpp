/*
 * Dumps a stream unchanged into numbered files. The first Write after construction or Clear has
 * FormatName turn the stored pattern and the counter into a file name; later writes append.
 * Whether m_file is set is all that decides between the two.
 */
#include "media/mpeg/FileMpeg.h"

#include "foundation/Serial.h"

#include <cctype>
#include <cstdio>
#include <string>

CFileMpeg::CFileMpeg(const char* pattern) : m_pattern(pattern) {}

// Defined here because the header only forward-declares CFileSerial, and unique_ptr needs the
// complete type to delete it.
CFileMpeg::~CFileMpeg() = default;

void CFileMpeg::Clear() { m_file.reset(); }

void CFileMpeg::Write(const uint8_t* bytes, int count) {
    if (!m_file) {
        const CStr name = FormatName(m_pattern.GetText(), m_counter);
        ++m_counter;
        m_file = std::make_unique<CFileSerial>(name.GetText(), "wb");
    }
    m_file->Write(bytes, count);
}

CStr CFileMpeg::MakePattern(const char* folder, const char* portName) {
    CStr pattern;
    if (folder != nullptr && folder[0] != '\0') {
        pattern.AppendText(folder);
        const char last = folder[std::char_traits<char>::length(folder) - 1];
        if (last != '/' && last != '\\')
            pattern.AppendChar('/');
    }
    for (const char* c = portName; c != nullptr && *c != '\0'; ++c) {
        // Doubled so that FormatName gives it back as one: port "a%d" makes "a%%d%04d.mpg", which
        // number 7 turns into "a%d0007.mpg".
        if (*c == '%')
            pattern.AppendChar('%');
        pattern.AppendChar(*c);
    }
    pattern.AppendText("%04d.mpg");
    return pattern;
}

CStr CFileMpeg::FormatName(const char* pattern, int number) {
    CStr name;
    bool numbered = false;
    for (const char* c = pattern; *c != '\0'; ++c) {
        if (*c != '%') {
            name.AppendChar(*c);
            continue;
        }
        if (c[1] == '%') {
            name.AppendChar('%');
            ++c;
            continue;
        }
        // "%" [0] [width] "d": the number, once.
        const char* conversion = c + 1;
        const bool zero = *conversion == '0';
        if (zero)
            ++conversion;
        int width = 0;
        // No more digits are taken once the width reaches 100, so it stays at 999 or below and
        // cannot overflow.
        while (std::isdigit(static_cast<unsigned char>(*conversion)) && width < 100)
            width = width * 10 + (*conversion++ - '0');
        if (*conversion == 'd' && !numbered) {
            char digits[128];
            std::snprintf(digits, sizeof digits, zero ? "%0*d" : "%*d", width, number);
            name.AppendText(digits);
            numbered = true;
            c = conversion;
            continue;
        }
        // Anything else, a second "%d" included, keeps its '%', and the scan goes on with the
        // character after it.
        name.AppendChar('%');
    }
    return name;
}
