// The video driver hook: passes every call of the ROM video driver through (the UCM's entry
// pointers are moved to its stubs after Init), gives the machine a renderer port when no video
// chip made one, and does three display-control shadow functions natively with OS-9 memory
// calls made through real TRAP #0 round trips.
#pragma once

#include "os9/Os9Module.h"

#include <memory>

class CCdiVideo;
class CM68kEmulator;

// One OS-9 system call made by a native handler: registers saved on the emulated stack and set
// up before the TRAP #0, the results taken and the registers restored after it.
class NativeSysCall {
  public:
    static constexpr uint32_t kBefore = 1;
    static constexpr uint32_t kAfter = 2;

    NativeSysCall(CM68kEmulator& emulator, uint32_t phase) : m_emulator(emulator), m_phase(phase) {}

    // Masks: bits 0-7 d0-d7 as longs, 8-15 a0-a7, 16-23 the low words of d0-d7, 24-31 the low
    // bytes of d0-d7 (a byte takes a word on the stack).
    void SaveRegsByMask(uint32_t mask);
    void RestoreRegsByMask(uint32_t mask);

    // F$SRqCMem: true with the memory and the size granted, false with the error in d1.w.
    bool CallSRqCMem(uint32_t size, uint32_t colour, uint32_t* address, uint32_t* granted);
    // F$SRtMem; the error, if any, stays in d1.w with the carry set.
    void CallSRtMem(uint32_t size, uint32_t address);

  private:
    CM68kEmulator& m_emulator;
    uint32_t m_phase;
};

class COs9VddrvModule : public COs9UcmDriverModule {
  public:
    static ClassRecord s_classRecord;
    static ModCallDesc s_callTable[];

    static constexpr uint32_t kFctTablePointer = 258; // in the driver's static storage
    static constexpr uint32_t kFctEntryBytes = 16;
    static constexpr uint32_t kShadowSlack = 40; // a followed reload and the closing longs
    // The largest display program a shadow is made of; a wild size in the table is refused.
    static constexpr uint32_t kMaxShadowBytes = 0x20000;
    static constexpr uint16_t kErrBadId = 0x604;
    static constexpr uint16_t kErrNoEntry = 0x601;
    static constexpr uint16_t kSysSRqCMem = 0x5C;
    static constexpr uint16_t kSysSRtMem = 0x29;

    COs9VddrvModule();
    ~COs9VddrvModule() override;

    bool Finalize() override;
    bool Remove() override;
    void Reset() override;
    void Poll() override;
    void EmitCode() override;

    ModCallResult Init(ModCallContext& context);
    // The rows passed through to the ROM driver.
    OS9_PASS_HANDLER(Read, 4001)
    OS9_PASS_HANDLER(Write, 4002)
    OS9_PASS_HANDLER(GetStat, 4003)
    OS9_PASS_HANDLER(ViqDMInfo, 4004)
    OS9_PASS_HANDLER(SetStat, 4005)
    OS9_PASS_HANDLER(Open, 4006)
    OS9_PASS_HANDLER(Close, 4007)
    OS9_PASS_HANDLER(Relea, 4008)
    OS9_PASS_HANDLER(DmCreat, 4009)
    OS9_PASS_HANDLER(DmOrg, 4010)
    OS9_PASS_HANDLER(DmClose, 4011)
    OS9_PASS_HANDLER(GcPos, 4012)
    OS9_PASS_HANDLER(GcShow, 4013)
    OS9_PASS_HANDLER(GcHide, 4014)
    OS9_PASS_HANDLER(GcPtn, 4015)
    OS9_PASS_HANDLER(GcCol, 4016)
    OS9_PASS_HANDLER(GcBlnk, 4017)
    OS9_PASS_HANDLER(GcOrg, 4018)
    OS9_PASS_HANDLER(DpSCR, 4019)
    OS9_PASS_HANDLER(DrRect, 4020)
    OS9_PASS_HANDLER(DcCrFCT, 4021)
    OS9_PASS_HANDLER(DcWrFCT, 4022)
    OS9_PASS_HANDLER(DcRdFI, 4023)
    OS9_PASS_HANDLER(DcWrFI, 4024)
    OS9_PASS_HANDLER(DcDlFCT, 4025)
    OS9_PASS_HANDLER(DcCrLCT, 4026)
    OS9_PASS_HANDLER(DcRdLI, 4027)
    OS9_PASS_HANDLER(DcWrLI, 4028)
    OS9_PASS_HANDLER(DcDlLCT, 4029)
    OS9_PASS_HANDLER(DcFLnk, 4030)
    OS9_PASS_HANDLER(DcLLnk, 4031)
    OS9_PASS_HANDLER(DcExec, 4032)
    OS9_PASS_HANDLER(DcIntl, 4033)
    OS9_PASS_HANDLER(DcNOP, 4034)
    OS9_PASS_HANDLER(DcSetCmp, 4035)
    OS9_PASS_HANDLER(Term, 4036)
    OS9_PASS_HANDLER(IRQ, 4037)
    ModCallResult InitShadow(ModCallContext& context);
    ModCallResult FreeDesc(ModCallContext& context);
    ModCallResult FreeDrawmap(ModCallContext& context);
    void FillShadow(uint32_t destination, uint32_t source, uint32_t count);

    CCdiVideo* GetVideo() const { return m_video; }
    bool OwnsVideo() const { return m_owned != nullptr; }

  private:
    // Looks up an FCT id: its entry's address with the carry clear, else 0 and $604.
    uint32_t LookUpFct(uint32_t statics, uint32_t id, bool report);
    ModCallResult NativeShape(ModCallContext& context, int number, int calls, uint16_t code);

    CCdiVideo* m_video = nullptr; // the renderer found or created
    std::unique_ptr<CCdiVideo> m_owned;
};
