/*
 * Edits a settings file by way of a ".tmp" copy in the same directory: a failure at any step
 * leaves the old file in place, and the caller's object is made anew from the path whether or not
 * the edit succeeded.
 */
#include "driver/IniRewrite.h"

#include "driver/Platform.h"
#include "foundation/FileSearch.h"
#include "foundation/HostFile.h"
#include "foundation/Settings.h"
#include "foundation/Trace.h"

#include <cstdio>

namespace {

// Copies the file byte for byte; a missing source gives an empty copy.
bool CopyForRewrite(const char* source, const char* copy) {
    std::FILE* in = OpenHostFile(source, "rb");
    // A null stream with an existing path is an unreadable file, not a missing one; going on would
    // put an empty copy in place of the user's settings.
    if (in == nullptr && HostPathExists(source)) {
        ErrorMessage("Cannot read %s", source);
        return false;
    }
    std::FILE* out = OpenHostFile(copy, "wb");
    if (out == nullptr) {
        if (in != nullptr)
            std::fclose(in);
        ErrorMessage("Cannot write %s", copy);
        return false;
    }
    bool ok = true;
    if (in != nullptr) {
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
            if (std::fwrite(chunk, 1, got, out) != got) {
                ok = false;
                break;
            }
        if (std::ferror(in))
            ok = false;
        std::fclose(in);
    }
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here for the
    // first time.
    if (std::fclose(out) != 0)
        ok = false;
    if (!ok)
        ErrorMessage("Cannot copy %s to %s", source, copy);
    return ok;
}

} // namespace

bool RewriteIni(CSettings& ini, const std::function<bool(CSettings& copy)>& edit) {
    const CStr path = ini.GetPath();
    CStr copyPath = path;
    copyPath.AppendText(".tmp");
    bool ok = CopyForRewrite(path.GetText(), copyPath.GetText());
    if (ok) {
        CSettings copy(copyPath.GetText());
        ok = edit(copy);
    }
    if (ok && !ReplaceHostFile(copyPath.GetText(), path.GetText())) {
        ErrorMessage("Cannot replace %s", path.GetText());
        ok = false;
    }
    if (!ok)
        DeleteHostFile(copyPath.GetText());
    // The file changed underneath the cached key list.
    ini = CSettings(path.GetText());
    return ok;
}
