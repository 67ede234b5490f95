// The query that the front end's web links carry (the configuration: ROM codes, model, extension
// and cartridge, the date and the disc in use), the rows of the Report dialog, and the program's
// version values that the configuration check value is computed from.
#pragma once

#include "foundation/Str.h"

class CValues;

// What the query says beyond the named values: the ROM codes and the program's file version.
struct ReportFacts {
    CStr systemRomCode;
    CStr extensionRomCode; // of the memory "extrom"
    CStr cartridgeRomCode; // of the memory "dvcrom"
    CStr fileVersion;      // the "FileVersion" version value; empty when none
};

// Appends the prefix and the value with every byte outside the unreserved characters (letters,
// digits, '-', '.', '_', '~') written as '%' and two lower-case hexadecimal digits.
void EncodeQueryValue(const char* prefix, CStr& output, const char* value);

// FoldToDecimal(HashString(title, HashString(fileVersion, the report's key))).
CStr GetConfigurationCheckValue(const char* fileVersion, const char* title);

// The query text (beginning with '&' when anything is in it) from the named values and facts;
// the full form adds extension, cartridge, model, date and disc, and with rows given the Report
// dialog's rows are appended to them.
CStr BuildReportQuery(const CValues& values, const ReportFacts& facts, bool full, CValues* rows);

// The program's own version block (a null file name) or another file's; false when it has none.
// A block loaded before is released first.
bool LoadVersionInfo(const char* fileName);
// A value of the loaded block ("FileVersion", "ProductName", ...), loading the program's block
// when none is loaded; null when missing or empty. The text stays valid while the block is loaded.
const char* QueryVersionValue(const char* name, int* length);
// The program's "FileVersion" value; empty when there is none.
CStr GetFileVersionText();
