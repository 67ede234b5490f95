/*
 * Joins the program name and the version macro into one string literal at compile time.
 */
#include "foundation/Version.h"

const char* GetProgramVersion() { return "Orvane " ORVANE_VERSION; }
