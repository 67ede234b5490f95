#include "foundation/ProfileFile.h"

#include "foundation/HostFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// The file as a list of lines without their line ends; the rewrite keeps the file's line end.
struct ProfileLines {
    std::vector<std::string> lines;
    bool crlf = false;
};

#ifdef _WIN32
constexpr bool kNewFileCrlf = true;
#else
constexpr bool kNewFileCrlf = false;
#endif

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Loads the file; a missing or unreadable file is an empty one. Files open by UTF-8 name and,
// where names are case-sensitive, find an existing file that differs only in case.
ProfileLines LoadLines(const char* path) {
    ProfileLines result;
    result.crlf = kNewFileCrlf;
    std::FILE* file = OpenHostFile(path, "rb");
    if (!file)
        return result;
    std::string content;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        content.append(chunk, got);
    std::fclose(file);

    bool sawLineEnd = false;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        bool last = end == std::string::npos;
        if (last)
            end = content.size();
        std::string line = content.substr(start, end - start);
        bool hadCr = !line.empty() && line.back() == '\r';
        if (hadCr)
            line.pop_back();
        if (!last && !sawLineEnd) {
            result.crlf = hadCr;
            sawLineEnd = true;
        }
        result.lines.push_back(std::move(line));
        start = end + 1;
    }
    return result;
}

// The file is written beside itself and then takes the old one's place, so a write that fails
// part way loses nothing.
int SaveLines(const ProfileLines& file, const char* path) {
    return ReplaceHostFile(path, [&](FILE* out) {
        const char* lineEnd = file.crlf ? "\r\n" : "\n";
        errno = 0;
        for (const std::string& line : file.lines) {
            if (std::fputs(line.c_str(), out) < 0 || std::fputs(lineEnd, out) < 0)
                return errno != 0 ? errno : EIO;
        }
        return 0;
    });
}

bool IsComment(std::string_view trimmed) {
    return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

// The name of a "[name]" line, or false for any other line.
bool ParseSectionLine(const std::string& line, std::string_view& name) {
    std::string_view text = Trim(line);
    if (text.size() < 2 || text.front() != '[')
        return false;
    size_t close = text.find(']');
    if (close == std::string_view::npos)
        return false;
    name = Trim(text.substr(1, close - 1));
    return true;
}

// Key and value of a "key=value" line, or false for comments and lines without '='.
bool ParseKeyLine(const std::string& line, std::string_view& key, std::string_view& value) {
    std::string_view text = Trim(line);
    if (text.empty() || IsComment(text) || text.front() == '[')
        return false;
    size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return false;
    key = Trim(text.substr(0, equals));
    value = Trim(text.substr(equals + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return true;
}

// Line index of the first "[section]" header, or -1.
int FindSection(const ProfileLines& file, const char* section) {
    std::string_view name;
    for (size_t i = 0; i < file.lines.size(); i++)
        if (ParseSectionLine(file.lines[i], name) && EqualNamesIgnoringCase(name, section))
            return int(i);
    return -1;
}

// One past the last line of the section whose header is at index header.
int SectionEnd(const ProfileLines& file, int header) {
    std::string_view name;
    size_t i = size_t(header) + 1;
    while (i < file.lines.size() && !ParseSectionLine(file.lines[i], name))
        i++;
    return int(i);
}

// Line index of the first line of key inside the section at header, or -1.
int FindKey(const ProfileLines& file, int header, const char* key) {
    std::string_view name;
    std::string_view value;
    int end = SectionEnd(file, header);
    for (int i = header + 1; i < end; i++)
        if (ParseKeyLine(file.lines[size_t(i)], name, value) && EqualNamesIgnoringCase(name, key))
            return i;
    return -1;
}

// Stores one value cut to the buffer.
int CopyValue(std::string_view value, char* buffer, int size) {
    size_t n = value.size() < size_t(size - 1) ? value.size() : size_t(size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = 0;
    return int(n);
}

// Stores names, each with a NUL, and the closing NUL; when they do not fit, the list is cut at
// size - 2 characters and closed with two NULs.
int CopyList(const std::vector<std::string_view>& names, char* buffer, int size) {
    if (size < 2) {
        buffer[0] = 0;
        return 0;
    }
    size_t room = size_t(size);
    size_t pos = 0;
    for (std::string_view name : names) {
        if (pos + name.size() + 1 > room - 1) {
            // After a name that filled the buffer to its last character there is no room left.
            size_t keep = pos + 2 <= room ? room - 2 - pos : 0;
            std::memcpy(buffer + pos, name.data(), keep);
            buffer[room - 2] = 0;
            buffer[room - 1] = 0;
            return size - 2;
        }
        std::memcpy(buffer + pos, name.data(), name.size());
        pos += name.size();
        buffer[pos++] = 0;
    }
    buffer[pos] = 0;
    if (pos == 0)
        buffer[1] = 0; // an empty list is two NULs too
    return int(pos);
}

// Collects names once each, as first spelled, in file order.
class NameList {
  public:
    void Add(std::string_view name) {
        std::string folded(name);
        for (char& c : folded)
            c = LowerNameChar(c);
        if (m_seen.insert(std::move(folded)).second)
            m_names.push_back(name);
    }
    const std::vector<std::string_view>& Names() const { return m_names; }

  private:
    std::vector<std::string_view> m_names;
    std::unordered_set<std::string> m_seen;
};

// A key must not read back as a blank line, a comment or a section header.
bool IsKeyStart(std::string_view trimmed) {
    return !trimmed.empty() && !IsComment(trimmed) && trimmed.front() != '[';
}

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// The reader takes away a value's surrounding blanks and one pair of matching quotes: a value
// that has either is written inside a pair of double quotes, so it reads back as written.
bool NeedsQuotes(std::string_view value) {
    return Trim(value).size() != value.size() ||
           (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front());
}

// Built by appending: GCC 12 misreads chains of string concatenation under -O3.
std::string KeyLine(std::string_view key, const char* value) {
    std::string line(key);
    line.append(1, '=');
    if (NeedsQuotes(value))
        line.append(1, '"').append(value).append(1, '"');
    else
        line.append(value);
    return line;
}

} // namespace

int ReadProfileText(const char* section, const char* key, const char* defaultValue, char* buffer,
                    int size, const char* path) {
    if (!buffer || size <= 0)
        return 0;
    ProfileLines file = LoadLines(path ? path : "");
    std::string_view name;
    std::string_view value;

    if (!section) {
        NameList names;
        for (const std::string& line : file.lines)
            if (ParseSectionLine(line, name))
                names.Add(name);
        return CopyList(names.Names(), buffer, size);
    }

    int header = FindSection(file, section);
    if (!key) {
        NameList names;
        if (header >= 0) {
            int end = SectionEnd(file, header);
            for (int i = header + 1; i < end; i++)
                if (ParseKeyLine(file.lines[size_t(i)], name, value))
                    names.Add(name);
        }
        return CopyList(names.Names(), buffer, size);
    }

    int line = header >= 0 ? FindKey(file, header, key) : -1;
    if (line >= 0 && ParseKeyLine(file.lines[size_t(line)], name, value))
        return CopyValue(value, buffer, size);
    return CopyValue(defaultValue ? defaultValue : "", buffer, size);
}

int WriteProfileText(const char* section, const char* key, const char* value, const char* path) {
    if (!section || !path || HasLineBreak(section) || std::strchr(section, ']'))
        return EINVAL;
    if (key && (HasLineBreak(key) || std::strchr(key, '=') || !IsKeyStart(Trim(key))))
        return EINVAL;
    if (value && HasLineBreak(value))
        return EINVAL;

    ProfileLines file = LoadLines(path);
    int header = FindSection(file, section);
    auto at = [&](int index) { return file.lines.begin() + index; };

    if (!key) {
        if (header < 0)
            return 0;
        file.lines.erase(at(header), at(SectionEnd(file, header)));
        return SaveLines(file, path);
    }

    int line = header >= 0 ? FindKey(file, header, key) : -1;
    if (!value) {
        if (line < 0)
            return 0;
        file.lines.erase(at(line));
        return SaveLines(file, path);
    }

    if (line >= 0) {
        // Keep the key as the file spells it.
        std::string_view name;
        std::string_view old;
        ParseKeyLine(file.lines[size_t(line)], name, old);
        file.lines[size_t(line)] = KeyLine(name, value);
    } else if (header >= 0) {
        // Append after the section's last non-blank line, before blank lines that separate it
        // from the next section.
        int end = SectionEnd(file, header);
        while (end > header + 1 && Trim(file.lines[size_t(end - 1)]).empty())
            end--;
        file.lines.insert(at(end), KeyLine(key, value));
    } else {
        if (!file.lines.empty() && !Trim(file.lines.back()).empty())
            file.lines.emplace_back();
        std::string header(1, '[');
        header.append(section).append(1, ']');
        file.lines.push_back(std::move(header));
        file.lines.push_back(KeyLine(key, value));
    }
    return SaveLines(file, path);
}
