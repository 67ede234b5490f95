// The CD driver hook: passes every CD driver call through to the ROM driver, writing a trace
// line of its own for most of them (with disc times for sector numbers), and links itself to the
// machine's disc drive model, creating one with a "CD-i Disc" port when the board has none.
// The NVRAM driver hook only makes the NVRAM driver's calls show in the module-call trace.
#pragma once

#include "cdi/cd/CdiDiscLink.h"
#include "os9/Os9Module.h"

#include <memory>

class CCdiDisc;

class COs9CddrvModule : public COs9DeviceDriverModule, public CCdiDiscLink {
  public:
    static ClassRecord s_classRecord;
    static ModCallDesc s_callTable[];
    static constexpr uint32_t kSectorClocks = 200000;
    static constexpr int kSectorBytes = 2352;
    static constexpr int kSubcodeBytes = 96;

    COs9CddrvModule();
    ~COs9CddrvModule() override;

    bool Finalize() override;
    bool Remove() override;
    void Reset() override;
    void Poll() override;
    void ReceiveStatus(uint32_t bits) override;
    void ReceiveSector(const uint8_t* sector, const uint8_t* subcode) override;
    void ReceiveAudioDone() override;

    // The rows' handlers: each passes its call through, most after a trace line of its own.
    ModCallResult Init(ModCallContext& context);
    ModCallResult Read(ModCallContext& context);
    ModCallResult Write(ModCallContext& context);
    ModCallResult GetStat(ModCallContext& context);
    ModCallResult SS_GetOpt(ModCallContext& context);
    ModCallResult SS_EOF(ModCallContext& context);
    ModCallResult SS_Size(ModCallContext& context);
    ModCallResult SS_Pos(ModCallContext& context);
    ModCallResult SS_CDFD(ModCallContext& context);
    ModCallResult SS_Path(ModCallContext& context);
    ModCallResult GetSM(ModCallContext& context);
    ModCallResult GetSD(ModCallContext& context);
    ModCallResult GetSC(ModCallContext& context);
    ModCallResult SetStat(ModCallContext& context);
    ModCallResult SS_Opt(ModCallContext& context);
    ModCallResult SS_Seek(ModCallContext& context);
    ModCallResult SS_Abort(ModCallContext& context);
    ModCallResult SS_Raw(ModCallContext& context);
    ModCallResult SS_CDDA(ModCallContext& context);
    ModCallResult SS_Pause(ModCallContext& context);
    ModCallResult SS_Eject(ModCallContext& context);
    ModCallResult SS_Mount(ModCallContext& context);
    ModCallResult SS_Stop(ModCallContext& context);
    ModCallResult SS_Cont(ModCallContext& context);
    ModCallResult SS_Disable(ModCallContext& context);
    ModCallResult SS_Enable(ModCallContext& context);
    ModCallResult SS_ReadToc(ModCallContext& context);
    ModCallResult SS_Play(ModCallContext& context);
    ModCallResult SS_CChan(ModCallContext& context);
    ModCallResult SS_Open(ModCallContext& context);
    ModCallResult SS_Close(ModCallContext& context);
    ModCallResult Term(ModCallContext& context);
    ModCallResult Play(ModCallContext& context);
    ModCallResult DiscIRQ(ModCallContext& context);
    ModCallResult AuxIRQ(ModCallContext& context);

    bool OwnsDisc() const { return m_owned != nullptr; }
    bool HasSector() const { return m_sectorReceived; }
    bool HasSubcode() const { return m_subcodeReceived; }
    // "%02d:%02d:%02d" of the sector on the attached disc.
    CStr FormatDiscTime(int32_t sector) const;

  private:
    ModCallResult CdCall(ModCallContext& context, int number);
    void TraceCall(int number);

    std::unique_ptr<CCdiDisc> m_owned;
    std::unique_ptr<uint8_t[]> m_sector;
    std::unique_ptr<uint8_t[]> m_subcode;
    bool m_sectorReceived = false;
    bool m_subcodeReceived = false;
};

class COs9NvdrvModule : public COs9DeviceDriverModule {
  public:
    static ClassRecord s_classRecord;
    static ModCallDesc s_callTable[];

    OS9_PASS_HANDLER(Init, 5000)
    OS9_PASS_HANDLER(Read, 5001)
    OS9_PASS_HANDLER(Write, 5002)
    OS9_PASS_HANDLER(GetStat, 5003)
    OS9_PASS_HANDLER(SetStat, 5004)
    OS9_PASS_HANDLER(Term, 5005)
};
