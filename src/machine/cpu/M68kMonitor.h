// Processor-reset notification: CM68kEmulator::ResetCpu calls ProcessorReset as its last step
// when a hook is set. The machine driver implements it; the base does nothing.
#pragma once

class CM68kMonitor {
  public:
    virtual ~CM68kMonitor() = default;
    virtual void ProcessorReset() {}
};
