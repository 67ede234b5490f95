/*
 * Turns a command line into handler calls driven by chained tables of option rows. CArgList holds
 * the words with a used mark on each, and those marks are the state that its methods and COptions
 * share: whatever takes a word marks it, so later steps pass over it. ParseOptions runs first and
 * hands options to their rows' handlers, which may take the values that follow. ParseArguments
 * then gives the words still unused to the argument rows. Both passes, GetOptionName and the usage
 * query compare words with row patterns through MatchOptionPattern, which can also spell an
 * abbreviated option in full.
 */
#include "foundation/Options.h"

#include "foundation/Serial.h"
#include "foundation/Trace.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The cast matters here and in IsDigit: where char is signed, a byte above 127 would reach the C
// function as a negative value, which is undefined.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Accepts a null capture, so a plain match and a match that spells the name run through the same
// code.
void Put(CStr* capture, char c) {
    if (capture)
        capture->AppendChar(c);
}

} // namespace

// Pattern functions

bool IsOptionText(const char* text) {
    return text && text[0] == '-' && text[1] != 0 && std::strcmp(text, "--") != 0;
}

// Walks pattern and argument side by side. Outside brackets each pattern character must be
// present; inside them the argument may break off anywhere, and the group's remaining characters
// go to the capture alone. With "-s[csi]d[isk][0-7]", "-sd3" skips "csi" and "isk" but captures
// both, then takes 3 from the range, giving scsidisk3. A false result can leave part of a name in
// the capture.
bool MatchOptionPattern(const char* argument, const char* pattern, bool allowQuery, CStr* capture) {
    if (!IsOptionText(argument) || !pattern)
        return false;
    bool matching = true; // the argument still follows the current bracket group
    bool optional = false;
    bool leading = true; // still in the pattern's leading dashes, which are not captured
    const char* a = argument;
    const char* p = pattern;
    for (;;) {
        char c = *p;
        // A '*' that directly follows the leading dashes also skips the argument's dashes.
        bool starAtName = leading;
        if (c != '-')
            leading = false;
        CStr* out = leading ? nullptr : capture;
        // Tested before the end of the pattern and before any comparison, so "-s?" matches every
        // pattern that begins with "-s", whatever follows.
        if (allowQuery && *a == '?')
            return true;
        if (c == 0)
            return *a == 0;
        p++;
        switch (c) {
        case '[':
            optional = true;
            break;
        case ']':
            optional = false;
            // A group that was broken off must not affect what follows it: comparison resumes at
            // the argument character where the group stopped.
            matching = true;
            break;
        case '#':
            if (matching && IsDigit(*a)) {
                Put(out, *a++);
            } else if (!optional) {
                return false;
            } else {
                // Without a digit to take, the name gets a literal '#' in its place.
                Put(out, '#');
                matching = false;
            }
            break;
        case '*':
            if (starAtName)
                while (*a == '-')
                    a++;
            while (*a)
                Put(out, *a++);
            return true;
        default:
            if (matching && *a == c) {
                Put(out, c);
                a++;
                // The argument equals the range's low bound, so the '-' and the high bound are
                // stepped over; otherwise they would be compared as ordinary characters. Ranges
                // are recognised only inside brackets.
                if (optional && p[0] == '-' && p[1])
                    p += 2;
            } else if (!optional) {
                return false;
            } else if (matching && p[0] == '-' && p[1] && c <= *a && *a <= p[1]) {
                Put(out, *a++);
                p += 2;
            } else {
                // The argument stops or differs here: the rest of the group spells the name.
                Put(out, c);
                // Stops the rest of the group from taking argument characters. A range reached in
                // this state contributes its low bound: "-sd" against "-s[csi]d[isk][0-7]" spells
                // scsidisk0.
                matching = false;
                if (p[0] == '-' && p[1])
                    p += 2;
            }
            break;
        }
    }
}

bool MatchOption(const char* argument, const char* pattern, bool allowQuery) {
    return MatchOptionPattern(argument, pattern, allowQuery, nullptr);
}

// Empties the capture on a mismatch, because the matcher appends as it goes and may fail after
// several characters.
CStr GetOptionMatch(const char* argument, const char* pattern, bool allowQuery) {
    CStr capture;
    if (!MatchOptionPattern(argument, pattern, allowQuery, &capture))
        capture.Empty();
    return capture;
}

CStr OptionNameFromPattern(const char* pattern) {
    CStr name;
    if (!pattern)
        return name;
    while (*pattern == '-')
        pattern++;
    // Range bounds and '#' stay in the name as written: "-s[csi]d[isk][0-7]" becomes
    // "scsidisk0-7".
    for (; *pattern; pattern++)
        if (*pattern != '*' && *pattern != '[' && *pattern != ']')
            name.AppendChar(*pattern);
    return name;
}

// CArgList

CArgList::CArgList()
    : m_count(0), m_args(nullptr), m_capacity(-1), m_firstOwnedIndex(0), m_used(nullptr) {}

// The array and the texts are owned separately. A list begun over a borrowed array and then
// extended by AddArg has its own array, while the texts below m_firstOwnedIndex still belong to
// the caller.
CArgList::~CArgList() {
    for (int i = m_firstOwnedIndex; i < m_count; i++)
        delete[] m_args[i];
    if (m_capacity >= 0)
        delete[] m_args;
    delete[] m_used;
}

// Splits at white space. A quote counts only as the first character of a word, and it then runs to
// the same quote or to the end of the text. Thus "" yields an empty argument, and text directly
// after a closing quote starts a new one.
void CArgList::ConstructFromText(const char* text) {
    if (!text)
        return;
    const char* p = text;
    for (;;) {
        while (IsSpace(*p))
            p++;
        if (*p == 0)
            return;
        char quote = (*p == '"' || *p == '\'') ? *p : 0;
        if (quote)
            p++;
        const char* start = p;
        while (*p && (quote ? *p != quote : !IsSpace(*p))) {
            if (*p == '\\') {
                // The escaped character never ends the argument; a final backslash is kept.
                p++;
                if (*p == 0)
                    break;
            }
            p++;
        }
        // Only quoted words are unescaped. An unquoted C:\dir keeps its backslash, and so does an
        // unquoted word in which a backslash holds a blank.
        AddArg(start, int(p - start), quote != 0);
        if (quote && *p == quote)
            p++;
    }
}

void CArgList::ConstructFromArgs(int count, char** texts) {
    if (count <= 0 || !texts)
        return;
    m_count = count;
    m_args = texts;
    m_capacity = -1;
    // Every present text counts as borrowed, while those that AddArg appends from this index on
    // are freed by the list. The caller's array and texts must outlive the list.
    m_firstOwnedIndex = count;
    m_used = new unsigned char[size_t(count)]();
    m_used[0] = 1;
}

void CArgList::AddArg(const char* text, int n, bool unescape) {
    if (!text)
        return;
    if (n < 0)
        n = int(std::strlen(text));
    // A capacity of -1 also lands here, so the first append to a borrowed or empty list moves the
    // pointers into an array of its own. From empty the capacity goes 2, 6, 14; a borrowed list of
    // 3 gets 8.
    if (m_count >= m_capacity) {
        int capacity = 2 * m_count + 2;
        char** args = new char*[size_t(capacity)];
        unsigned char* used = new unsigned char[size_t(capacity)]();
        for (int i = 0; i < m_count; i++) {
            args[i] = m_args[i];
            used[i] = m_used[i];
        }
        if (m_capacity >= 0)
            delete[] m_args;
        delete[] m_used;
        m_args = args;
        m_used = used;
        m_capacity = capacity;
    }
    char* copy = new char[size_t(n) + 1];
    int length = 0;
    for (int i = 0; i < n; i++) {
        char c = text[i];
        // A backslash before any other character is copied as it is. The test on i + 1 keeps the
        // look ahead within the n characters, since the text need not end there.
        if (unescape && c == '\\' && i + 1 < n &&
            (text[i + 1] == '\'' || text[i + 1] == '"' || text[i + 1] == '\\'))
            c = text[++i];
        copy[length++] = c;
    }
    copy[length] = 0;
    m_args[m_count] = copy;
    m_used[m_count] = 0;
    m_count++;
}

const char* CArgList::ArgAt(int index) const {
    return (index >= 0 && index < m_count) ? m_args[index] : nullptr;
}

const char* CArgList::TakeArg(int index) {
    const char* text = ArgAt(index);
    if (text)
        m_used[index] = 1;
    return text;
}

bool CArgList::IsUsed(int index) const {
    return (index >= 0 && index < m_count) ? m_used[index] != 0 : true;
}

void CArgList::SetUsed(int index, bool used) {
    if (index >= 0 && index < m_count)
        m_used[index] = used ? 1 : 0;
}

int CArgList::FirstUnusedIndex() const {
    for (int i = 0; i < m_count; i++)
        if (!m_used[i])
            return i;
    return -1;
}

const char* CArgList::TakeFirstUnused() { return TakeArg(FirstUnusedIndex()); }

bool CArgList::IsOptionAt(int index) const { return IsOptionText(ArgAt(index)); }

// Only the value at the given distance is marked, so a handler with two values asks for 1 and then
// 2. A value such as -5 is refused because it reads as an option, while a lone "-" is accepted. A
// count of 0 returns the option itself.
const char* CArgList::GetOptionArgument(int index, int count) {
    if (!IsOptionAt(index) || count < 0 || index + count >= m_count)
        return nullptr;
    for (int i = index + 1; i <= index + count; i++)
        if (IsOptionAt(i))
            return nullptr;
    return TakeArg(index + count);
}

// An index out of range gives a null text, which matches no pattern, so the mark is written only
// for a valid index.
bool CArgList::MatchAt(int index, const char* pattern) {
    if (!MatchOption(ArgAt(index), pattern, false))
        return false;
    m_used[index] = 1;
    return true;
}

int CArgList::FindOption(const char* pattern) {
    for (int i = 0; i < m_count; i++)
        if (!m_used[i] && MatchAt(i, pattern))
            return i;
    return -1;
}

// COptions

const OptionRow* COptions::FindRow(CArgList* list, OptionKind kind, const char* text) {
    for (const OptionTableNode* node = GetOptionTable(); node; node = node->next) {
        if (!node->rows)
            continue;
        for (const OptionRow* row = node->rows; row->kind != OptionKind::End; row++) {
            if (row->kind != kind)
                continue;
            if ((!text && !row->pattern) || (list && MatchOption(text, row->pattern, false)))
                return row;
        }
    }
    return nullptr;
}

const char* COptions::GetTitle() {
    const OptionRow* row = FindRow(nullptr, OptionKind::Title, nullptr);
    return (row && row->help) ? row->help : "";
}

bool COptions::HandleOption(CArgList* list, int index) {
    if (!list->IsOptionAt(index))
        return false;
    const char* text = list->TakeArg(index);
    const OptionRow* row = FindRow(list, OptionKind::Option, text);
    if (!row || !row->handler)
        return false;
    return row->handler(this, list, index);
}

// An option is looked up by pattern; any other word, including "-" and "--", goes to the first
// argument row that has no pattern. The word is marked used even when no row takes it.
bool COptions::HandleArgument(CArgList* list, int index) {
    const char* text = list->TakeArg(index);
    if (!text)
        return false;
    const OptionRow* row = IsOptionText(text) ? FindRow(list, OptionKind::Argument, text)
                                              : FindRow(nullptr, OptionKind::Argument, nullptr);
    if (!row || !row->handler) {
        ReportUnknownOption(list, index);
        return false;
    }
    return row->handler(this, list, index);
}

// Table order decides which option runs first: with rows for -a and then -b, the command line "-b
// -a" handles -a before -b.
bool COptions::ParseOptions(CArgList* list) {
    for (const OptionTableNode* node = GetOptionTable(); node; node = node->next) {
        if (!node->rows)
            continue;
        for (const OptionRow* row = node->rows; row->kind != OptionKind::End; row++) {
            if (row->kind != OptionKind::Option || !row->pattern)
                continue;
            // An option given twice is handled twice, in command-line order.
            for (int index; (index = list->FindOption(row->pattern)) >= 0;)
                HandleOption(list, index);
        }
    }
    int unused = 0;
    for (int i = 0; i < list->GetCount(); i++) {
        if (list->IsUsed(i))
            continue;
        unused++;
        if (!list->IsOptionAt(i))
            continue;
        // Looking at the text must leave the argument unused for the second pass.
        const char* text = list->TakeArg(i);
        list->SetUsed(i, false);
        if (!FindRow(list, OptionKind::Argument, text))
            return false;
    }
    // Options left for the second pass count like plain words. With the default minimum of 1, a
    // line whose words were all used in the first pass gives false.
    return unused >= m_minimumArguments;
}

// The count is read again on each turn, so arguments that a handler appends are visited as well,
// and values that it takes are passed over.
bool COptions::ParseArguments(CArgList* list) {
    // One walk over the list: a handler that clears a used mark cannot make it loop.
    for (int index = 0; index < list->GetCount(); index++)
        if (!list->IsUsed(index))
            HandleArgument(list, index);
    return true;
}

CStr COptions::GetOptionName(CArgList* list, int index) {
    if (!list->IsOptionAt(index))
        return CStr();
    const char* text = list->TakeArg(index);
    const OptionRow* row = FindRow(list, OptionKind::Option, text);
    // With no matching row the text is returned as typed, dashes included, whereas a matched name
    // comes without its leading dashes.
    if (!row)
        return CStr(text);
    return GetOptionMatch(text, row->pattern, false);
}

void COptions::ReportUnknownOption(CArgList* list, int index) {
    const char* text = list->TakeArg(index);
    Report("Unknown %s option", text ? text : "");
}

void COptions::ReportMissingArgument(CArgList* list, int index, int /*n*/) {
    const char* text = list->TakeArg(index);
    Report("Missing %s argument", text ? text : "");
}

void COptions::ReportInvalidArgument(CArgList* list, int index, const char* value) {
    const char* text = list->TakeArg(index);
    Report("Invalid %s argument '%s'", text ? text : "", value ? value : "");
}

void COptions::ReportV(const char* format, va_list args) { ErrorMessageV(format, args); }

void COptions::Report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ReportV(format, args);
    va_end(args);
}

// Usage text

int COptions::GetUsageWidth(bool compact) {
    int width = 0;
    for (const OptionTableNode* node = GetOptionTable(); node; node = node->next) {
        if (!node->rows)
            continue;
        for (const OptionRow* row = node->rows; row->kind != OptionKind::End; row++) {
            int w = row->pattern ? int(std::strlen(row->pattern)) + (compact ? 1 : 5)
                                 : (compact ? 0 : 4);
            if (row->argumentName)
                w += int(std::strlen(row->argumentName)) + 1;
            if (w > width)
                width = w;
        }
    }
    return width;
}

// The row's pattern must not be null. The length is measured from where the row starts, since the
// builder may already hold the "Options:" heading.
void COptions::FormatUsageRow(CStringFormatter& builder, const OptionRow& row, int width,
                              bool compact) {
    const int start = builder.GetLength();
    if (!compact)
        builder.Printf("   ");
    builder.Printf("%s ", (compact && row.pattern[0]) ? row.pattern + 1 : row.pattern);
    if (row.argumentName)
        builder.Printf("%s ", row.argumentName);
    if (row.help) {
        const int written = builder.GetLength() - start;
        if (width >= 0) {
            // A negative field width would left-justify, so the padding is at least one blank.
            builder.Printf("%*s", width - written > 1 ? width - written : 1, " ");
        } else {
            // Longer rows already reach past tab stops: with a width of -3, a row of 11 characters
            // gets 2 tabs and one of 21 gets 1.
            int tabs = -width - (written > 10 ? 1 : 0) - (written > 20 ? 1 : 0);
            for (int i = 0; i < tabs; i++)
                builder.PutChar('\t');
        }
        if (compact)
            builder.Printf("- ");
        builder.Printf("%s", row.help);
    }
    builder.PutChar('\n');
}

bool COptions::PrintUsage(CSerial* out, int width, const char* query) {
    const bool compact = query != nullptr;
    if (width == 0)
        width = GetUsageWidth(compact);
    bool optionsSeen = false;
    for (const OptionTableNode* node = GetOptionTable(); node; node = node->next) {
        if (!node->rows)
            continue;
        for (const OptionRow* row = node->rows; row->kind != OptionKind::End; row++) {
            // A fresh text per row: rows that the query filters out leave it empty and print
            // nothing.
            CStringFormatter text;
            const char* help = row->help ? row->help : "";
            switch (row->kind) {
            case OptionKind::Title:
            case OptionKind::Text:
                if (!query)
                    text.Printf("%s\n", help);
                break;
            case OptionKind::Usage:
                if (!query)
                    text.Printf("Usage: %s\n", help);
                break;
            case OptionKind::Function:
                if (!query)
                    text.Printf("Function: %s\n", help);
                break;
            case OptionKind::Option:
            case OptionKind::Argument:
                // The heading goes before the first option or argument row of the whole chain, not
                // of each table.
                if (!optionsSeen && !compact)
                    text.Printf("Options:\n");
                optionsSeen = true;
                if (row->pattern && (!query || MatchOption(query, row->pattern, true)))
                    FormatUsageRow(text, *row, width, compact);
                break;
            default:
                break;
            }
            CStr line = text.GetText();
            if (line.GetLength() == 0)
                continue;
            if (out)
                out->Write(line.GetText(), line.GetLength());
            else
                std::fputs(line.GetText(), stdout);
        }
    }
    return true;
}
