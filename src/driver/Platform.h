// The host calls of the machine driver, each with a Linux and a Windows form: the program's own
// path and version, waiting, quit requests, the host's spelling of paths (full paths, path
// comparison, paths read from an ini file written on another host) and replacing a file by
// renaming another over it.
#pragma once

#include "foundation/Str.h"

// The program file's full path; empty when the host cannot tell.
CStr GetProgramPath();

// The program's version text, a constant of the build ("0.1.0").
const char* GetProgramVersionText();

// Waits ms milliseconds. With an application instance that has a main window the wait pumps its
// messages (WaitMilliseconds); otherwise the thread sleeps. Either way a quit request ends the wait
// with CQuitException. Nothing happens for ms <= 0.
void WaitHostMilliseconds(int ms);

// A quit request of the host (Ctrl-C, SIGTERM, a console close): safe to call from a signal
// handler. Waits and terminal reads give up once it is set.
void RequestHostQuit();
bool IsHostQuitRequested();
void ClearHostQuitRequest();

// Whether two paths name the same file as the host spells names: without regard to case on
// Windows, byte for byte elsewhere. Null counts as empty.
bool IsSamePath(const char* a, const char* b);

// The host's full path of a name relative to the working directory; "." and ".." components are
// resolved. Empty for an empty name.
CStr GetFullPath(const char* name);

// A path as stored in an ini file, in this host's spelling: on hosts whose separator is '/', the
// '\' separators of a file written on Windows become '/'. Unchanged on Windows.
CStr HostPathFromIni(const char* text);

// Renames source over target, replacing it in one step where the host can; false (with target
// untouched) on failure.
bool ReplaceHostFile(const char* source, const char* target);
// Removes a file; false when it could not be removed.
bool DeleteHostFile(const char* path);
