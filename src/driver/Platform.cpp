/*
 * Wraps the host calls that differ between Windows and POSIX systems, so that callers see one
 * behaviour for paths, files and waiting. Path calls take and return CStr text, and on Windows
 * they convert to wide text and back around each system call. Quit handling shares one flag:
 * RequestHostQuit sets it, the waits test it before and between sleeps and throw CQuitException,
 * and it stays set until ClearHostQuitRequest.
 */
#include "driver/Platform.h"

#include "foundation/AppInstance.h"
#include "foundation/HostFile.h"
#include "foundation/Timing.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <ctime>
#include <unistd.h>
#endif

namespace {

// This type lets a signal handler write the flag while the main code reads it; a handler must do
// no more than such a plain store.
volatile std::sig_atomic_t s_quitRequested = 0;

// Sleeps in steps short enough that a quit request is seen within a few milliseconds.
constexpr int kSleepStepMs = 10;

void SleepMilliseconds(int ms) {
#ifdef _WIN32
    // The whole step is slept here; the caller keeps steps short so that the quit flag is tested
    // often.
    Sleep(static_cast<DWORD>(ms));
#else
    // The nanosecond field must stay below one billion, so whole seconds are split off: 1500 ms
    // becomes 1 s and 500000000 ns.
    timespec request{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // A signal ends the sleep early; the caller looks at the quit request and the clock again.
    nanosleep(&request, nullptr);
#endif
}

#ifndef _WIN32
// Both separators count, so a backslash in a name also splits it into components.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Resolves "." and ".." components of an absolute path; the root (and a drive) stay.
std::string NormalizeComponents(const std::string& path, char separator) {
    size_t rootEnd = 0;
    if (path.size() >= 2 && path[1] == ':')
        rootEnd = 2;
    // All leading separators belong to the root, which ".." can never remove: "/../a" gives "/a".
    while (rootEnd < path.size() && IsSeparator(path[rootEnd]))
        rootEnd++;
    std::string root = path.substr(0, rootEnd);
    std::vector<std::string> parts;
    size_t pos = rootEnd;
    // The loop also runs at pos == size, where a path ending in a separator yields one last empty
    // part. For "/a/./b/../c/" the parts become a, c and that empty one, and the result is
    // "/a/c/".
    while (pos <= path.size()) {
        size_t end = pos;
        while (end < path.size() && !IsSeparator(path[end]))
            end++;
        std::string part = path.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (part != "." && !part.empty()) {
            // Empty parts from doubled separators inside the path are dropped here, since they do
            // not reach the end of the path.
            parts.push_back(part);
        } else if (part.empty() && end == path.size() && end > rootEnd) {
            parts.emplace_back(); // a trailing separator stays: the path names a directory
        }
        pos = end + 1;
    }
    std::string result = root;
    for (size_t i = 0; i < parts.size(); i++) {
        if (i > 0)
            result += separator;
        result += parts[i];
    }
    return result;
}
#endif

} // namespace

// ---------------------------------------------------------------------------------------------
// Program

CStr GetProgramPath() {
#ifdef _WIN32
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return CStr();
        // A result that fills the whole buffer may have been cut, so only a strictly shorter one
        // is taken; otherwise the buffer doubles and the call is repeated.
        if (n < buffer.size())
            return CStr(NarrowHostText(buffer.data()).c_str());
        buffer.resize(buffer.size() * 2);
    }
#else
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return CStr();
        // readlink cuts a long path without an error and writes no terminator, so a full buffer
        // means another try, and the length is passed on with the text.
        if (static_cast<size_t>(n) < buffer.size())
            return CStr(buffer.data(), static_cast<int>(n), false);
        buffer.resize(buffer.size() * 2);
    }
#endif
}

const char* GetProgramVersionText() { return ORVANE_VERSION; }

// ---------------------------------------------------------------------------------------------
// Waiting and quitting

void WaitHostMilliseconds(int ms) {
    // This test comes before the quit test, so a wait of zero or less returns quietly even with a
    // quit request pending.
    if (ms <= 0)
        return;
    if (IsHostQuitRequested())
        throw CQuitException();
    CAppInstance* instance = CAppInstance::GetCurrent();
    if (instance != nullptr && instance->GetMainWindow() != nullptr) {
        WaitMilliseconds(ms);
        return;
    }
    const int start = GetMsClock();
    for (;;) {
        // The time left is taken from the clock each round, so long or interrupted sleeps do not
        // add up. A 25 ms wait sleeps about 10, 10 and 5 ms.
        const int left = ms - ElapsedMs(start);
        if (left <= 0)
            return;
        SleepMilliseconds(left < kSleepStepMs ? left : kSleepStepMs);
        if (IsHostQuitRequested())
            throw CQuitException();
    }
}

void RequestHostQuit() { s_quitRequested = 1; }
bool IsHostQuitRequested() { return s_quitRequested != 0; }
void ClearHostQuitRequest() { s_quitRequested = 0; }

// ---------------------------------------------------------------------------------------------
// Paths

bool IsSamePath(const char* a, const char* b) {
    const char* left = a ? a : "";
    const char* right = b ? b : "";
#ifdef _WIN32
    return EqualNamesIgnoringCase(left, right);
#else
    // Just the text is compared: "/a/./b" and "/a/b" differ here unless both went through
    // GetFullPath first.
    return std::strcmp(left, right) == 0;
#endif
}

CStr GetFullPath(const char* name) {
    if (name == nullptr || *name == 0)
        return CStr();
#ifdef _WIN32
    std::wstring wide = WidenHostText(name);
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD n =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n >= buffer.size()) {
        // The first answer tells the size the path needs.
        buffer.resize(n + 1);
        n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(),
                             nullptr);
    }
    // The second call can fail as well, for instance when the working directory has changed in
    // between; the name is then returned as given.
    if (n == 0 || n >= buffer.size())
        return CStr(name);
    return CStr(NarrowHostText(buffer.data()).c_str());
#else
    std::string path = name;
    if (path[0] != '/') {
        std::vector<char> buffer(256);
        while (getcwd(buffer.data(), buffer.size()) == nullptr) {
            // Only a buffer that is too small is worth another try. Other errors, such as a
            // removed working directory, give the name back unresolved.
            if (errno != ERANGE)
                return CStr(name);
            buffer.resize(buffer.size() * 2);
        }
        std::string directory = buffer.data();
        // The root directory already ends in '/'. A second one would stay in the result, because
        // NormalizeComponents keeps all leading separators.
        path = directory + (directory.empty() || directory.back() != '/' ? "/" : "") + path;
    }
    // This works on the text alone: the file need not exist, and symbolic links are not followed.
    return CStr(NormalizeComponents(path, '/').c_str());
#endif
}

CStr HostPathFromIni(const char* text) {
    CStr path(text);
#ifndef _WIN32
    const int length = path.GetLength();
    char* buffer = path.LockBuffer(length);
    for (int i = 0; i < length; i++)
        if (buffer[i] == '\\')
            buffer[i] = '/';
    // One character replaces one character, so the length given back is the length locked.
    path.UnlockBuffer(length);
#endif
    return path;
}

bool ReplaceHostFile(const char* source, const char* target) {
    if (source == nullptr || target == nullptr)
        return false;
#ifdef _WIN32
    return MoveFileExW(WidenHostText(source).c_str(), WidenHostText(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    // The target keeps the spelling of an existing file that differs only in case.
    const std::string existing = FindHostPath(target);
    // rename cannot cross file systems and then returns false, so the source should be written on
    // the same file system as the target.
    return std::rename(source, existing.c_str()) == 0;
#endif
}

bool DeleteHostFile(const char* path) {
    if (path == nullptr)
        return false;
#ifdef _WIN32
    return DeleteFileW(WidenHostText(path).c_str()) != 0;
#else
    return std::remove(path) == 0;
#endif
}
