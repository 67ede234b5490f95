#pragma once
// The machine's input device (keyword "input"): owns the recording and replay stream of all input
// channels. At finalisation it attaches every input port of the machine to the stream; during
// replay it polls the clock and plays each message when its clock count falls due.

#include "machine/bus/M68kDevice.h"
#include "machine/input/InputStream.h"

struct ClassRecord;

class CM68kInputDevice : public CM68kDevice, public CInputStream {
  public:
    static constexpr uint32_t kClockFrequency = 15000000;

    static ClassRecord s_classRecord;
    static CM68kHandler* Create();

    const char* FormatAttributes(CStringFormatter& out, const char* separator) override;
    bool Finalize() override;
    void Reset() override;
    void Poll() override;

    uint32_t ClockCount() override;
    uint32_t ClockFrequency() override { return kClockFrequency; }

  private:
    // Arms the poll for the pending message's clock count (at once when it is due).
    void ArmPoll();
    void StopPolling();
};
