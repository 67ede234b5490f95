// The UCM driver hooks of the keyboard and the pointing device. The keyboard hook passes every
// call through to the ROM driver and, after its Init, points the UCM's entry pointers at its own
// stubs. The pointer hook replaces the ROM driver altogether and is the machine's pointer port:
// it answers the coordinate call from the host pointer and keeps the origin OS-9 sets.
#pragma once

#include "machine/ports/PointerPort.h"
#include "os9/Os9Module.h"

class COs9KbdrvModule : public COs9UcmDriverModule {
  public:
    static ClassRecord s_classRecord;
    static ModCallDesc s_callTable[];

    ModCallResult Init(ModCallContext& context);
    OS9_PASS_HANDLER(Read, 3001)
    OS9_PASS_HANDLER(Write, 3002)
    OS9_PASS_HANDLER(GetStat, 3003)
    OS9_PASS_HANDLER(SetStat, 3004)
    OS9_PASS_HANDLER(Term, 3005)
    OS9_PASS_HANDLER(IRQ, 3006)
};

class COs9PtdrvModule : public COs9UcmDriverModule, public CPointerPort {
  public:
    static ClassRecord s_classRecord;
    static ModCallDesc s_callTable[];
    static constexpr uint16_t kErrRefused = 208;

    bool Finalize() override;
    bool Remove() override;
    void Reset() override;
    // The pointer port's side: the host pointer was attached or its state changed.
    void SourceConnected() override { CopyPointerState(); }
    void PointerChanged() override { CopyPointerState(); }
    void CopyPointerState();

    ModCallResult Init(ModCallContext& context);
    // The refused entries: d1.w = 208 with the carry set.
    ModCallResult Read(ModCallContext& context) { return RefuseCall(context, 3101); }
    ModCallResult Write(ModCallContext& context) { return RefuseCall(context, 3102); }
    ModCallResult GetStat(ModCallContext& context) { return RefuseCall(context, 3103); }
    ModCallResult SetStat(ModCallContext& context) { return RefuseCall(context, 3104); }
    ModCallResult Term(ModCallContext& context) { return RefuseCall(context, 3105); }
    ModCallResult IRQ(ModCallContext& context) { return RefuseCall(context, 3106); }
    ModCallResult SS_Open(ModCallContext& context);
    ModCallResult SS_Close(ModCallContext& context);
    ModCallResult SS_Relea(ModCallContext& context);
    ModCallResult PT_Coord(ModCallContext& context);
    ModCallResult PT_SSig(ModCallContext& context);
    ModCallResult PT_Relea(ModCallContext& context);
    ModCallResult PT_Org(ModCallContext& context);
    ModCallResult PT_Pos(ModCallContext& context);

    int32_t GetOriginX() const { return m_originX; }
    int32_t GetOriginY() const { return m_originY; }
    int32_t GetPointerX() const { return m_pointerX; }
    int32_t GetPointerY() const { return m_pointerY; }
    uint32_t GetButtons() const { return m_buttons; }

  private:
    ModCallResult RefuseCall(ModCallContext& context, int number);
    // The shape every pointer handler shares: one state-0 pair, no ROM routine. True when the
    // handler's own run-mode work at state 0 is due.
    bool RunsNow(ModCallContext& context, int number, ModCallResult& result);
    ModCallResult TraceAndContinue(ModCallContext& context, int number, const char* text);

    int32_t m_originX = 0;
    int32_t m_originY = 0;
    int32_t m_pointerX = 0;
    int32_t m_pointerY = 0;
    uint32_t m_buttons = 0;
};
