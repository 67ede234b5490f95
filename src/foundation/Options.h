// Command-line options: an argument list whose entries carry a used mark, option patterns that
// both recognise an option and spell its full name ("-s[csi]d[isk][0-7]" accepts -sd3 and names
// it scsidisk3), and the option engine that walks chained tables of rows and prints the usage.
#pragma once

#include "foundation/Str.h"

#include <cstdarg>

class CArgList;
class COptions;
class CSerial;
class CStringFormatter;

// Handles the option at index of the list; the result tells whether it was accepted.
using OptionHandler = bool (*)(COptions* options, CArgList* list, int index);

enum class OptionKind : int {
    End = 0,      // closes a table
    Title = 1,    // banner line
    Usage = 2,    // "Usage: " line
    Text = 3,     // plain text line
    Function = 4, // "Function: " line, what the program does
    Option = 5,   // option handled in the first pass
    Argument = 6, // accepted by the first pass, handled by the second
};

struct OptionRow {
    OptionKind kind;
    const char* pattern;      // null for rows that only print
    const char* argumentName; // shown in the usage, such as FILE or NAME[=VALUE]
    OptionHandler handler;
    const char* help; // printed text of kinds 1 to 4, help of options
};

// One table of rows ending with an End row (or no rows at all) and the next table of the chain.
struct OptionTableNode {
    const OptionRow* rows;
    const OptionTableNode* next;
};

// The text starts with '-', has a second character and is not exactly "--".
bool IsOptionText(const char* text);
// Matches an option argument against a pattern and, when capture is given, appends the full
// option name that the pattern spells for it. With allowQuery a '?' in the argument matches the
// rest of the pattern.
bool MatchOptionPattern(const char* argument, const char* pattern, bool allowQuery, CStr* capture);
bool MatchOption(const char* argument, const char* pattern, bool allowQuery);
// The captured name, or empty when the argument does not match.
CStr GetOptionMatch(const char* argument, const char* pattern, bool allowQuery);
// The pattern without its leading dashes and without '*', '[' and ']'.
CStr OptionNameFromPattern(const char* pattern);

class CArgList {
  public:
    CArgList();
    // The words of a command-line text (without the program name); every text is owned.
    explicit CArgList(const char* text) : CArgList() { ConstructFromText(text); }
    // A list over a borrowed argv-style array; argument 0 (the program) is marked used.
    CArgList(int count, char** texts) : CArgList() { ConstructFromArgs(count, texts); }
    CArgList(const CArgList&) = delete;
    CArgList& operator=(const CArgList&) = delete;
    ~CArgList();

    // Appends a copy of n characters (n < 0: up to the NUL), unused. With unescape, a backslash
    // before a quote or a backslash stands for that character.
    void AddArg(const char* text, int n, bool unescape);

    int GetCount() const { return m_count; }
    // The argument, marked used; null out of range.
    const char* TakeArg(int index);
    bool IsUsed(int index) const; // true out of range
    void SetUsed(int index, bool used);
    int FirstUnusedIndex() const; // -1 when none
    const char* TakeFirstUnused();

    bool IsOptionAt(int index) const;
    // The argument count places after the option at index, marked used; null when it is missing
    // or when it or one before it is an option.
    const char* GetOptionArgument(int index, int count);
    // Whether the argument matches the pattern; it is then marked used.
    bool MatchAt(int index, const char* pattern);
    // The first unused argument that matches, marked used; -1 when none.
    int FindOption(const char* pattern);

  protected:
    void ConstructFromText(const char* text);
    void ConstructFromArgs(int count, char** texts);

  private:
    const char* ArgAt(int index) const;

    int m_count;
    char** m_args;
    int m_capacity;        // -1: the array is not the list's own (borrowed, or none yet)
    int m_firstOwnedIndex; // texts from here on belong to the list
    unsigned char* m_used; // 1 per used argument
};

// The option engine over the chain of tables that the owner returns.
class COptions {
  public:
    COptions() = default;
    COptions(const COptions&) = delete;
    COptions& operator=(const COptions&) = delete;

    // The first table of the chain.
    virtual const OptionTableNode* GetOptionTable() = 0;

    void SetMinimumArguments(int count) { m_minimumArguments = count; }
    int GetMinimumArguments() const { return m_minimumArguments; }

    // The first row of kind in the chain whose pattern matches text (when a list is given), or
    // which, like text, has no pattern.
    const OptionRow* FindRow(CArgList* list, OptionKind kind, const char* text);
    // The help text of the first title row without pattern; empty when there is none.
    const char* GetTitle();

    // Calls the handler of the option row that matches the option at index.
    bool HandleOption(CArgList* list, int index);
    // Calls the handler of the argument row that matches the argument at index, or reports it.
    bool HandleArgument(CArgList* list, int index);
    // First pass: the option rows in chain order, each with every argument that it matches.
    // False on an option that no argument row accepts or on too few remaining arguments.
    bool ParseOptions(CArgList* list);
    // Second pass over the arguments that the first left unused.
    bool ParseArguments(CArgList* list);

    const char* GetOptionArgument(CArgList* list, int index, int count) {
        return list->GetOptionArgument(index, count);
    }
    // The full name of the option at index (marked used) as its row spells it.
    CStr GetOptionName(CArgList* list, int index);

    // Level-1 messages naming the option as typed. A handler that misses the n-th value of its
    // option (n as given to GetOptionArgument) may say which; the message names the option only.
    void ReportUnknownOption(CArgList* list, int index);
    void ReportMissingArgument(CArgList* list, int index, int n = 1);
    void ReportInvalidArgument(CArgList* list, int index, const char* value);
    void ReportV(const char* format, va_list args);

    // Prints the usage of the chain to out, or to standard output when out is null. A width of 0
    // is computed; a negative width aligns the help with tabs. With a query only the matching
    // options are listed, compactly. Always true.
    bool PrintUsage(CSerial* out, int width, const char* query);
    int GetUsageWidth(bool compact);
    void FormatUsageRow(CStringFormatter& builder, const OptionRow& row, int width, bool compact);

  protected:
    // Owners destroy the engine as part of themselves, never through this base.
    ~COptions() = default;

  private:
    void Report(const char* format, ...) ORVANE_PRINTF(2, 3);

    int m_minimumArguments = 1;
};
