// Portable directory search and file attributes with the rules of the Windows file system: names
// compare without regard to case, so on hosts whose names are case-sensitive a path is looked up
// as FindHostPath spells it and patterns match names case-insensitively. Paths are UTF-8.
#pragma once

#include "foundation/Str.h"

#include <cstdint>
#include <vector>

// Attribute bits as the Windows file API reports them.
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeDevice = 0x40;
constexpr uint32_t kFileAttributeNormal = 0x80;

// The separator that joined paths use on this host; "/", "\" and ":" all count as separators.
#ifdef _WIN32
constexpr char kPathJoinSeparator = '\\';
#else
constexpr char kPathJoinSeparator = '/';
#endif

// The attribute bits of an existing file system object; false when there is none.
bool GetHostFileAttributes(const char* path, uint32_t* attributes);

// Whether any file system object (file, directory, device) exists at the path.
bool HostPathExists(const char* path);

// The names in a directory that match a pattern with '*' and '?', searched for as one path
// ("dir/*.rom"; without a directory part, in the working directory), in the order the host lists
// them, "." and ".." included when they match. Empty when the directory is missing or nothing
// matches.
std::vector<CStr> FindFiles(const char* pathPattern);

// Windows-style name match: '*' any run of characters, '?' one character, letters compared
// without regard to case.
bool MatchFileName(const char* pattern, const char* name);
