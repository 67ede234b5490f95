// Saving into "orvane.ini" without ever losing it: the edit is made on a copy of the file beside
// it, and only a complete copy is renamed over the old file. A failed save leaves the file as it
// was.
#pragma once

#include <functional>

class CSettings;

// Copies the ini file of `ini` to a temporary file beside it, runs `edit` on the copy and, when
// the edit succeeds, renames the copy over the ini file. The key cache of `ini` is dropped
// afterwards. False (with the ini file untouched and the copy removed) when the file cannot be
// copied, the edit fails or the rename fails.
bool RewriteIni(CSettings& ini, const std::function<bool(CSettings& copy)>& edit);
