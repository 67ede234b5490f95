// Opening host files by UTF-8 name with the file system behaviour the program expects everywhere:
// on Windows the name is converted to wide characters so that no character is lost; elsewhere a
// name that does not exist exactly finds the one entry that differs from it only in case, as the
// Windows file system would.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// fopen of a UTF-8 path; null when it cannot be opened.
FILE* OpenHostFile(const char* path, const char* mode);

// The size that the file system reports for the path; false when it reports nothing.
bool GetHostFileSize(const char* path, int64_t& size);

// Writes the file at a UTF-8 path by replacing it: `write` fills a temporary file beside the
// file (beside an existing file's real location, through symbolic links and, where names are
// case-sensitive, the entry that differs only in case), which then takes the file's place in one
// step, with the old file's permissions. `write` answers 0 or an errno code. On any failure the
// old file is left as it was and the temporary file is removed. Answers 0 or an errno code.
int ReplaceHostFile(const char* path, const std::function<int(FILE*)>& write);

// The path as it exists on the host: unchanged when it exists exactly (or on Windows); otherwise,
// component by component, the one directory entry that matches without regard to case. Components
// without such an entry (none, or several) are kept as written.
std::string FindHostPath(const char* path);

// Names of files, ini sections and ini keys compare as the Windows file system compares them:
// ASCII letters without regard to case, every other byte as it is.
char LowerNameChar(char c);
bool EqualNamesIgnoringCase(std::string_view a, std::string_view b);

#ifdef _WIN32
// UTF-8 to the host's wide characters and back; empty when the text cannot be converted.
std::wstring WidenHostText(const char* text);
std::string NarrowHostText(const wchar_t* text);
#else
// The entry names of a directory in the host's order, "." and ".." included; empty when the
// directory cannot be read. An empty name is the working directory.
std::vector<std::string> ReadHostDirectory(const std::string& directory);
#endif
