/*
 * Checks a stream's kind bit before downcasting it, and makes terminals through one shared factory
 * pointer, read anew at each creation and null by default.
 */
#include "driver/TermSerial.h"

#include "driver/StdioTermSerial.h"

namespace {

TerminalFactory s_factory = nullptr;

} // namespace

CTermSerial* AsTermSerial(CSerial* stream) {
    if (stream == nullptr || (stream->GetKind() & CSerial::kKindTerminal) == 0)
        return nullptr;
    return static_cast<CTermSerial*>(stream);
}

CTermSerial* CreateTerminalSerial() {
    return s_factory != nullptr ? s_factory() : new CStdioTermSerial();
}

void SetTerminalFactory(TerminalFactory factory) { s_factory = factory; }
