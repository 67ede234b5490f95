// Files that the driver opens by a short name through the current file locator.
#pragma once

#include "foundation/Serial.h"

#include <memory>

// The file opened with the fopen mode, or null when there is no locator or it cannot be opened.
// For reading, a file that does not exist gives null without the stream's own message.
std::unique_ptr<CFileSerial> OpenLocatedFile(const char* name, const char* mode);
