/*
 * Builds the configuration query and the Report dialog's rows in one pass over the same values, so
 * that both describe the same machine. Each part is appended as a literal prefix followed by an
 * escaped value. The check value at the front depends on the file version and the title. That
 * version comes from a single shared version block, which LoadVersionInfo replaces and
 * QueryVersionValue loads on first use; the caller fetches it through GetFileVersionText and
 * passes it in with the ROM codes.
 */
#include "driver/ReportQuery.h"

#include "driver/Platform.h"
#include "driver/RomIdentity.h"
#include "foundation/Values.h"
#include "machine/sinks/HostClock.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include "foundation/HostFile.h"
#include <windows.h>
#endif

namespace {

// The ranges are spelled out because isalnum depends on the locale and could let other bytes
// through unescaped.
bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

CStr Today() {
    HostLocalTime now;
    GetHostLocalTime(&now);
    CStr date;
    // Padding with zeros keeps the text at ten characters for four-digit years, with year, month
    // and day in that order.
    date.Format("%04d-%02d-%02d", now.year, now.month, now.day);
    return date;
}

// The loaded version block and the lookup prefix of its first translation.
struct VersionBlock {
    bool loaded = false;
    std::string prefix;
#ifdef _WIN32
    std::vector<unsigned char> data;
    // VerQueryValueW hands out wide text, so the converted copy needs an owner that outlives the
    // call.
    std::map<std::string, std::string> texts; // values converted to UTF-8, kept with the block
#else
    // This host has no version resources: the program's block is built in.
    std::vector<std::pair<std::string, std::string>> values;
#endif
};
// There is one block for the whole program, so loading another file's block ends the life of the
// texts returned earlier.
VersionBlock s_version;

} // namespace

// The prefix goes in unescaped, so its '&', '=' and ',' keep their meaning while the same
// characters inside a value are escaped. A null prefix or value adds nothing.
void EncodeQueryValue(const char* prefix, CStr& output, const char* value) {
    output.AppendText(prefix ? prefix : "");
    for (const char* p = value ? value : ""; *p; p++) {
        // A plain char may be negative and would then print as more than two digits.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (IsUnreserved(c)) {
            output.AppendChar(char(c));
        } else {
            // The size is exact: '%', two digits and the terminator. A space becomes "%20" and a
            // comma "%2c".
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02x", c);
            output.AppendText(escaped);
        }
    }
}

// The hash of the version serves as the key for hashing the title, so a change in either one
// changes the input of the result, and the order of the two matters.
CStr GetConfigurationCheckValue(const char* fileVersion, const char* title) {
    return FoldToDecimal(HashString(title, HashString(fileVersion, kReportKey)));
}

CStr BuildReportQuery(const CValues& values, const ReportFacts& facts, bool full, CValues* rows) {
    CStr query;
    const CStr check =
        GetConfigurationCheckValue(facts.fileVersion.GetText(), values.GetValue("title").GetText());
    if (!check.IsEmpty())
        EncodeQueryValue("&cfg=", query, check.GetText());
    // With null rows this does nothing, so the code below builds the query the same way with or
    // without a dialog.
    auto row = [rows](const char* name, const CStr& value) {
        if (rows)
            rows->SetValue(name, value, 0);
    };
    // A value that is not set gets no row at all, rather than an empty one.
    auto rowIfSet = [&](const char* name, const char* valueName) {
        if (values.Contains(valueName))
            row(name, values.GetValue(valueName));
    };
    rowIfSet("CD-i title", "disctitle");
    rowIfSet("Disc file", "disc");
    rowIfSet("Disc size", "discsize");
    row("Orvane", CStr(GetProgramVersionText()));
    rowIfSet("CD-i player", "title");
    if (!facts.systemRomCode.IsEmpty()) {
        EncodeQueryValue("&rom=", query, facts.systemRomCode.GetText());
        row("ROM code", facts.systemRomCode);
    }
    // The short form ends here with the check value and the system ROM code; rows given to it hold
    // just the entries made so far.
    if (!full)
        return query;
    rowIfSet("Extension", "exttitle");
    if (!facts.extensionRomCode.IsEmpty()) {
        EncodeQueryValue("&ext=", query, facts.extensionRomCode.GetText());
        row("EXT code", facts.extensionRomCode);
    }
    rowIfSet("Digital video", "dvctitle");
    if (!facts.cartridgeRomCode.IsEmpty()) {
        EncodeQueryValue("&dvc=", query, facts.cartridgeRomCode.GetText());
        row("DVC code", facts.cartridgeRomCode);
    }
    // Model, extension and cartridge share one field, parted by literal commas. The model part is
    // written even if the other two are absent.
    EncodeQueryValue("&sys=", query, values.GetValue("model").GetText());
    if (values.Contains("extend"))
        EncodeQueryValue(",", query, values.GetValue("extend").GetText());
    if (values.Contains("dvcart"))
        EncodeQueryValue(",", query, values.GetValue("dvcart").GetText());
    const CStr date = Today();
    EncodeQueryValue("&dat=", query, date.GetText());
    row("Date", date);
    if (values.Contains("disc"))
        EncodeQueryValue("&fil=", query, values.GetValue("disc").GetText());
    if (values.Contains("discsize")) {
        int minutes = 0, seconds = 0, sectors = 0;
        // All three numbers must be read, or the field is left out while the row above still shows
        // the text as it is. "74:3:9" becomes "74.03.09".
        if (std::sscanf(values.GetValue("discsize").GetText(), "%d:%d:%d", &minutes, &seconds,
                        &sectors) == 3) {
            CStr size;
            size.Format("%02d.%02d.%02d", minutes, seconds, sectors);
            EncodeQueryValue("&siz=", query, size.GetText());
        }
    }
    if (values.Contains("disctitle"))
        EncodeQueryValue("&cdi=", query, values.GetValue("disctitle").GetText());
    return query;
}

// ---------------------------------------------------------------------------------------------
// Version values

bool LoadVersionInfo(const char* fileName) {
    // The old block goes first, so a failed load leaves none, and the next query then tries the
    // program's own block.
    s_version = VersionBlock();
#ifdef _WIN32
    std::wstring path;
    if (fileName != nullptr) {
        path = WidenHostText(fileName);
    } else {
        std::vector<wchar_t> buffer(MAX_PATH + 1);
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), MAX_PATH);
        // A result equal to the size given means the path was cut, and a cut path would name
        // another file or none.
        if (n == 0 || n >= MAX_PATH)
            return false;
        path.assign(buffer.data(), n);
    }
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return false;
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        return false;
    void* translation = nullptr;
    UINT length = 0;
    // One translation takes four bytes, a language and a code page of two bytes each; a shorter
    // answer has no usable pair.
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &translation, &length) ||
        length < 4)
        return false;
    const WORD* codes = static_cast<const WORD*>(translation);
    char prefix[64];
    // Both numbers need four digits with leading zeros, as the block's string keys are spelled:
    // 0x0409 and 0x04B0 give "040904B0".
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04hX%04hX\\", codes[0], codes[1]);
    // The shared block is filled only after each step has succeeded, so it never holds half a
    // result.
    s_version.data = std::move(data);
    s_version.prefix = prefix;
#else
    // The built-in values describe this program alone, so another file's name is refused.
    if (fileName != nullptr && !IsSamePath(fileName, GetProgramPath().GetText()))
        return false;
    s_version.prefix = "\\StringFileInfo\\040904B0\\";
    s_version.values = {
        {"FileVersion",     GetProgramVersionText()},
        {"ProductVersion",  GetProgramVersionText()},
        {"ProductName",     "Orvane"               },
        {"FileDescription", "CD-i player emulator" },
    };
#endif
    s_version.loaded = true;
    return true;
}

const char* QueryVersionValue(const char* name, int* length) {
    // Cleared first, so that each failing path below reports a length of zero.
    if (length)
        *length = 0;
    if (!s_version.loaded && !LoadVersionInfo(nullptr))
        return nullptr;
    if (name == nullptr)
        return nullptr;
#ifdef _WIN32
    const std::wstring path = WidenHostText((s_version.prefix + name).c_str());
    void* value = nullptr;
    UINT count = 0;
    if (!VerQueryValueW(s_version.data.data(), path.c_str(), &value, &count) || count == 0)
        return nullptr;
    // The returned pointer refers to this stored copy. A map does not move its entries, so adding
    // other names leaves it valid.
    const std::string& text = s_version.texts[name] =
        NarrowHostText(static_cast<const wchar_t*>(value));
    if (text.empty())
        return nullptr;
    if (length)
        *length = int(text.size());
    return text.c_str();
#else
    for (const auto& [key, value] : s_version.values) {
        if (key == name) {
            if (value.empty())
                return nullptr;
            if (length)
                *length = int(value.size());
            return value.c_str();
        }
    }
    return nullptr;
#endif
}

CStr GetFileVersionText() {
    const char* text = QueryVersionValue("FileVersion", nullptr);
    // A missing value becomes an empty text, so callers need no null test.
    return CStr(text ? text : "");
}
