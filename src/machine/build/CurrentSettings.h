// The one process-wide set of start-up settings that devices consult. The machine driver makes its
// settings current after parsing the command line and clears them before they are destroyed;
// until then there are none. Devices test names for presence only ("bootprompt", "ntsc", ...)
// and do nothing with the settings while there are none.
#pragma once

class CValues;

// The current settings, not owned; null while there are none.
CValues* GetCurrentSettings();
void SetCurrentSettings(CValues* settings);

// Whether current settings exist and contain a value of that name.
bool HasCurrentSetting(const char* name);
