#include "foundation/Version.h"

namespace orvane {

const char* GetProgramVersion() { return "Orvane " ORVANE_VERSION; }

} // namespace orvane
