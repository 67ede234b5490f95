// The driver's calls into the debugger: created on the console, given the machine and the system
// builder, asked for one command line per idle step, and told of resets and state changes.
#include "driver/Orvane.h"

#include "foundation/Trace.h"

#include <cstdarg>

#if __has_include("machine/debug/M68kDebugger.h")
#error "the debugger has landed: connect it here"
#else
// Until the debugger is part of the build there is none to create.
class CM68kDebugger {};

void COrvane::CreateDebugger() {
    if (m_console == nullptr)
        OpenConsole();
    ErrorMessage("No debugger in this build");
}
void COrvane::ReleaseDebugger() { m_debugger.reset(); }
void COrvane::DebuggerPrint(const char*, ...) {}
void COrvane::DebuggerShowRegisters() {}
void COrvane::DebuggerReadCommandLine() {}
bool COrvane::DebuggerRunCommandFile(CSerial*) { return false; }
#endif
