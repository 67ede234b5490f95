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

    // A row's pass-through with the row's own trace line; N picks the line.
    template <int N> ModCallResult Cd(ModCallContext& context) { return CdCall(context, N); }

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
};
