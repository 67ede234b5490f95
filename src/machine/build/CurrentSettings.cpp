/*
 * Holds one borrowed pointer to the start-up settings and answers presence tests through it, with
 * false while it is null.
 */
#include "machine/build/CurrentSettings.h"

#include "foundation/Values.h"

namespace {
CValues* s_currentSettings = nullptr; // not owned
} // namespace

CValues* GetCurrentSettings() { return s_currentSettings; }

void SetCurrentSettings(CValues* settings) { s_currentSettings = settings; }

bool HasCurrentSetting(const char* name) {
    return s_currentSettings != nullptr && s_currentSettings->Contains(name);
}
