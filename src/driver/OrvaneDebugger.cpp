// The driver's calls into the debugger: created on the console, given the machine and the system
// builder, asked for one command line per idle step, and told of resets and state changes.
#include "driver/Orvane.h"

#include "foundation/Trace.h"

#include <cstdarg>

#include "machine/debug/M68kDebugger.h"

namespace {

void DeleteDebugger(CM68kDebugger* debugger) { delete debugger; }

} // namespace

void COrvane::CreateDebugger() {
    if (m_console == nullptr)
        OpenConsole();
    if (m_console == nullptr) {
        ErrorMessage("No console for the debugger");
        return;
    }
    m_debugger = std::unique_ptr<CM68kDebugger, void (*)(CM68kDebugger*)>(
        new CM68kDebugger(m_console), &DeleteDebugger);
    m_debugger->SetEmulator(m_emulator.get());
    m_debugger->SetSystemBuilder(m_builder.get());
}

void COrvane::ReleaseDebugger() { m_debugger.reset(); }

bool COrvane::IsDebuggerQuitRequested() const {
    return m_debugger && m_debugger->IsQuitRequested();
}

void COrvane::DebuggerPrint(const char* format, ...) {
    if (!m_debugger)
        return;
    if (format == nullptr) {
        m_debugger->Print();
        return;
    }
    va_list args;
    va_start(args, format);
    CStr text;
    text.FormatV(format, args);
    va_end(args);
    m_debugger->Print("%s", text.GetText());
}

void COrvane::DebuggerShowRegisters() {
    if (m_debugger)
        m_debugger->ShowRegisters();
}

void COrvane::DebuggerReadCommandLine() {
    if (m_debugger)
        m_debugger->ReadCommandLine();
}

bool COrvane::DebuggerRunCommandFile(CSerial* stream) {
    return m_debugger && stream && m_debugger->RunCommandFile(*stream);
}

