// The kernel hook: takes over the OS-9 kernel, captures its system-call dispatch tables so that
// every service is called through a traced pass-through stub, marks each call with the state of
// its caller and moves interrupt routines that drivers register into their driver hook's stubs.
#pragma once

#include "os9/Os9Module.h"

class COs9KernelModule : public COs9Module {
  public:
    static ClassRecord s_classRecord;
    static ModCallDesc s_callTable[];

    // Offsets in the system globals (a6) of the pointers to the two dispatch tables.
    static constexpr uint32_t kSystemTablePointer = 0x3A4;
    static constexpr uint32_t kUserTablePointer = 0x3A8;
    static constexpr int kServiceCodes = 256;

    void Reset() override;
    void RegisterOpcodes() override;
    bool ExecuteOpcode(uint16_t opcode) override;
    void FormatCall(CStringFormatter& out, const ModCallDesc* row, uint16_t state,
                    int32_t callNumber, bool withInputs, bool withOutputs) override;

    // Redirects the dispatch tables at a6 to the hook's stubs.
    void CaptureDispatch();
    bool IsCapturing() const { return m_capture; }

    ModCallResult Entry(ModCallContext& context);
    ModCallResult IRQ(ModCallContext& context);

    // Whether the routine at the address is the kernel's routine for unknown services.
    bool IsUnknownServiceRoutine(uint32_t address);
    // The function code of the TRAP #0 call in progress ($FFFF when none), as the CPU core's
    // call tracing records it.
    uint16_t GetActiveTrapCode();

  private:
    bool m_capture = false;
};
