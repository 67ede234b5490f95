// Input recordings: the input is replayed as a recording on a machine's channels (three
// pointers, a disc drive and a keyboard): header, channel matching, the initial
// messages and then every message at its clock count. A damaged file ends the replay with a
// message or is refused by its archive.
#include "FuzzSupport.h"

#include "foundation/Archive.h"
#include "foundation/Values.h"
#include "machine/input/InputStream.h"
#include "machine/ports/DiscPort.h"
#include "machine/ports/KeyboardPort.h"
#include "machine/ports/PointerPort.h"
#include "machine/sinks/Keyboard.h"
#include "machine/sinks/Pointer.h"

#include <climits>

namespace {

class ClockedStream : public CInputStream {
  public:
    uint32_t ClockCount() override { return clock; }
    uint32_t ClockFrequency() override { return 15000000; }
    uint32_t clock = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT_MAX)
        return 0;
    ClockedStream stream;
    CPointer hosts[3];
    CPointerPort pointers[3];
    const char* const names[3] = {"slave", "ikat", "cdic"};
    for (int i = 0; i < 3; ++i) {
        pointers[i].SetName(names[i]);
        pointers[i].AttachStream(&stream);
        pointers[i].SetPointer(&hosts[i]);
    }
    CDiscPort disc;
    disc.SetName("cdic");
    disc.AttachStream(&stream);
    CKeyboard keyboardHost;
    CKeyboardPort keyboard;
    keyboard.SetName("kbd");
    keyboard.AttachStream(&stream);
    keyboard.SetKeyboard(&keyboardHost);

    CMemoryArchive archive(static_cast<const void*>(data), static_cast<int>(size));
    CValues values;
    try {
        stream.ReadRecordHeader(&archive, &values);
        if (stream.MatchChannels()) {
            stream.PlayInitialMessages();
            // Each message is read from the file once; the bound keeps huge files short.
            for (int n = 0; n < 100000 && stream.NextMessage(); ++n) {
                stream.clock = stream.GetPendingClocks();
                stream.PlayMessage();
            }
        }
    } catch (const CArchiveException&) {
    }
    stream.Stop();
    return 0;
}
