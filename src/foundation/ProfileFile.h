// Portable private-profile (ini) file access: "[section]" lines followed by "key=value" lines.
// Both functions read or rewrite the whole file on every call and behave alike on every host:
// section and key names compare without regard to case, values come back truncated to the
// caller's buffer, and section or key lists come back as NUL-separated names ending in two NULs.
#pragma once

// Copies into buffer (size characters including the terminator) the value of key in section,
// or defaultValue (null: empty) when the file, the section or the key is missing; the result
// is the number of characters stored, at most size - 1. With a null key the buffer receives the
// key names of the section, with a null section the section names, each followed by a NUL and
// the whole list by a second NUL; a list that does not fit is cut, ends in two NULs and the
// result is size - 2. Surrounding blanks of names and values, and one pair of matching quotes
// around a value, are removed. Lines starting with ';' or '#' are comments.
int ReadProfileText(const char* section, const char* key, const char* defaultValue, char* buffer,
                    int size, const char* path);

// Sets key=value in section, creating the section and the file when needed; a null value
// deletes the key and a null key deletes the whole section with its lines. Deleting what is not
// there succeeds without touching the file. The new file is written beside the old one and then
// takes its place, so a write that fails leaves the old file. A value with surrounding blanks or
// matching quotes is written inside double quotes, so that it reads back as written. Returns 0
// on success, else an errno code (EINVAL for a null section, or names and values that would
// break the line structure of the file).
int WriteProfileText(const char* section, const char* key, const char* value, const char* path);
