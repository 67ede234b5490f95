// Program name and version shown by the tools and the front end.
#pragma once

namespace orvane {

// "Orvane <major>.<minor>.<patch>"
const char* GetProgramVersion();

} // namespace orvane
