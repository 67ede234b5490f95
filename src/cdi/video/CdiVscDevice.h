#pragma once
// One video-and-system-controller chip of a two-chip board: control, status and display command
// registers. Its writes notify the board device ("vsr", else "vsd"), which drives the renderer;
// the board's poll hands it display-active and interrupt status, and it interrupts the CPU.

#include "machine/bus/M68kDevice.h"

#include <cstdint>

class CCdiVsrDevice;
class CK70cLicDevice;
struct ClassRecord;

class CCdiVscDevice : public CM68kDevice {
  public:
    static ClassRecord s_classRecord; // "vsc"

    void Reset() override;
    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    uint32_t ReadLong(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    void WriteLong(uint32_t offset, uint32_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // Status bit 7 = display active; an interrupt sets bit 1 and requests slot 7 unless CSR
    // bit 15 masks it.
    void SetLineStatus(bool displayActive, bool interrupt);

    uint16_t GetCsr() const { return m_state.csr; }
    uint16_t GetDcr() const { return m_state.dcr; }
    uint8_t GetStatus() const { return m_state.status; }
    // 'A' or 'B' by the board's chip slot, 'X' in neither, '?' without a board.
    char ChipLetter() const;

  private:
    CCdiVsrDevice* Board() const;
    uint16_t ReadStatus();

    struct State {
        uint16_t csr = 0;   // CSRW
        uint8_t status = 0; // bit 7 display active, bit 1 interrupt
        uint16_t dcr = 0;
    };
    State m_state;
    CCdiVsrDevice* m_vsr = nullptr; // found at reset, each may be missing
    CCdiVsrDevice* m_vsd = nullptr;
    CK70cLicDevice* m_lic = nullptr;
};
