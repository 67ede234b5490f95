// Program name and version shown by the tools and the front end.
#pragma once

// "Orvane <major>.<minor>.<patch>"
const char* GetProgramVersion();
