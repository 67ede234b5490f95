#pragma once
// Replacing a host file by another in one step, so that a file being saved is either the old one
// or the new one, never a part of either. Names are UTF-8, as everywhere in the program.

// Renames `from` to `to`, replacing a file of that name; false when the host refuses (for
// example when `to` names a directory), in which case both files stay as they were.
bool ReplaceHostFile(const char* from, const char* to);
// Deletes the file; false when it cannot.
bool RemoveHostFile(const char* path);
