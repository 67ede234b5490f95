/*
 * Expands a writer's name pattern into output names, opens streams on them, and keeps the set of
 * capture paths taken in this run. MakeFilePath and OpenFile both start from MakeFileName, and
 * OpenArchive from OpenFile, so with a numbered pattern a writer should call just one of them per
 * file: a second call moves on to another number. ClaimCapturePath works apart from the pattern,
 * on a set that all writers share.
 */
#include "media/capture/FileWriter.h"

#include "foundation/Filer.h"
#include "foundation/HostFile.h"
#include "foundation/Serial.h"
#include "foundation/Trace.h"
#include "foundation/Values.h"

#include <climits>
#include <cstdarg>
#include <cstring>
#include <set>
#include <string>

namespace {

constexpr const char* kSeqReference = "$seq$";

// Paths this run has opened for captures, in the file system's spelling of a name (letters
// without regard to case), so that "Movie.avi" and "movie.avi" count as one file.
std::set<std::string>& ClaimedPaths() {
    static std::set<std::string> paths;
    return paths;
}

std::string PathKey(const char* path) {
    std::string key(path);
    for (char& c : key)
        c = LowerNameChar(c);
    return key;
}

// path with "-n" before the extension of its last component.
CStr NumberedPath(const CStr& path, int n) {
    // "out.d/Movie.avi" with 1 gives "out.d/Movie-1.avi". The dot is looked for after the last
    // separator, so one in a directory name does not count, and a leading dot starts no extension:
    // ".avi" becomes ".avi-1".
    const char* text = path.GetText();
    const char* name = text;
    for (const char* p = text; *p != 0; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    const char* dot = std::strrchr(name, '.');
    const int stem =
        dot != nullptr && dot != name ? static_cast<int>(dot - text) : path.GetLength();
    CStr result;
    result.AssignBytes(text, stem);
    result.AppendText(CFormatStr("-%d", n).GetText());
    result.AppendText(text + stem);
    return result;
}

} // namespace

CFileWriter::CFileWriter() = default;

CFileWriter::~CFileWriter() = default;

void CFileWriter::SetFileName(const CStr& pattern, CValues* values) {
    m_pattern = pattern;
    m_values = values;
    m_sequence = 0;
}

CStr CFileWriter::MakeNameSafe(const CStr& value) {
    std::string text(value.GetText());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) {
            text[i] = '_';
        } else if (c == '.' && i + 1 < text.size() && text[i + 1] == '.') {
            while (i < text.size() && text[i] == '.')
                text[i++] = '_';
            // The inner loop stops one past the run of dots; stepping back lets the outer
            // increment land on that character, so it is checked too. "a..b/c" becomes "a__b_c",
            // while a single dot stays.
            --i;
        }
    }
    return CStr(text.c_str());
}

CStr CFileWriter::MakeFileName() {
    if (m_values == nullptr)
        return m_pattern;
    const bool numbered = std::strstr(m_pattern.GetText(), kSeqReference) != nullptr;
    for (;;) {
        if (numbered) {
            // The number goes into the caller's own values, where it stays after the call. The
            // counter moves on before the file is looked for: if 0000 exists, the next pass tries
            // 0001 and leaves the counter at 2.
            m_values->SetValue("seq", CFormatStr("%04d", m_sequence), 0);
            if (m_sequence < INT_MAX)
                ++m_sequence;
        }
        // The references expand to safe copies of the values, so that only the pattern itself
        // names directories.
        CValues safe;
        for (int i = 0; i < m_values->GetCount(); ++i) {
            const CStr name = m_values->GetNameAt(i);
            if (!name.IsEmpty())
                safe.SetValue(name.GetText(), MakeNameSafe(m_values->GetValueAt(i)), 0);
        }
        CStr name = safe.Expand(m_pattern.GetText(), false, true);
        if (!numbered)
            return name;
        CFiler* filer = CFiler::GetCurrent();
        const CStr path =
            filer != nullptr && !name.IsEmpty() ? filer->Resolve(name.GetText()) : name;
        // The test needs the resolved path, but the unresolved name is returned because the
        // callers resolve it themselves. At INT_MAX the search gives up and returns the name even
        // if the file exists, since the loop would otherwise never end.
        if (!FileExists(path.GetText()) || m_sequence == INT_MAX)
            return name;
    }
}

CStr CFileWriter::MakeFilePath() {
    CStr name = MakeFileName();
    CFiler* filer = CFiler::GetCurrent();
    if (name.IsEmpty() || filer == nullptr)
        return name;
    return filer->Resolve(name.GetText());
}

CFileSerial* CFileWriter::OpenFile(const char* mode) {
    const CStr name = MakeFileName();
    if (name.IsEmpty())
        return nullptr;
    if (CFiler* filer = CFiler::GetCurrent())
        return filer->OpenFile(name.GetText(), mode);
    return new CFileSerial(name.GetText(), mode);
}

CSerialArchive* CFileWriter::OpenArchive(const char* mode) {
    CFileSerial* stream = OpenFile(mode);
    return stream != nullptr ? new CCaptureArchive(stream) : nullptr;
}

CCaptureArchive::CCaptureArchive(CSerial* stream) : CSerialArchive(stream), m_buffer(kBufferBytes) {
    // Set here and not through the base constructor, because m_buffer does not exist until the
    // base is built.
    SetBuffer(m_buffer.data(), kBufferBytes);
}

void CCaptureArchive::Flush() {
    WritePending();
    CSerialArchive::Flush();
}

void CFileWriter::ReportFailure(const char* format, ...) {
    if (m_failed)
        return;
    m_failed = true;
    va_list args;
    va_start(args, format);
    WarningMessageV(format, args);
    va_end(args);
}

CStr CFileWriter::ClaimCapturePath(const CStr& path, bool quiet) {
    std::set<std::string>& claimed = ClaimedPaths();
    // The insert both tests and claims. Only this run's set is consulted, not the disk, so a file
    // left by an earlier run does not cause a numbered name.
    if (claimed.insert(PathKey(path.GetText())).second)
        return path;
    for (int n = 1;; ++n) {
        CStr numbered = NumberedPath(path, n);
        if (claimed.insert(PathKey(numbered.GetText())).second || n == INT_MAX) {
            if (!quiet)
                WarningMessage("Capture file %s was already written in this run; writing %s",
                               path.GetText(), numbered.GetText());
            return numbered;
        }
    }
}

void CFileWriter::ForgetCapturePaths() { ClaimedPaths().clear(); }
