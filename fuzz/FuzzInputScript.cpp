// The timed input scripts of "orvane-run --input": the input is read as a script (clock and
// frame times, pointer and key events with their numbers, keys and modifiers), and when it is
// accepted every event is delivered in order.
#include "FuzzSupport.h"

#include "InputScript.h"

#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CInputScript script;
    std::string error;
    if (!script.Parse(text, "input.txt", &error))
        return 0;
    uint64_t last = 0;
    for (const CInputScript::Event& event : script.Events()) {
        // The parser promises times that never go back.
        if (event.clock < last)
            __builtin_trap();
        last = event.clock;
    }
    while (script.HasPending())
        script.Deliver(script.NextClock());
    return 0;
}
