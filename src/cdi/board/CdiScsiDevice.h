#pragma once
// "scsi": a SCSI controller with the register set of the NCR 5380, the initiator on the
// machine's SCSI bus. It arbitrates, selects and moves bytes phase by phase, by the processor
// or by DMA through the "scsidma" engine into the "scsiram" buffer. Its SCSI port ("SCSI Host")
// joins the bus that the machine driver creates.

#include "machine/bus/M68kDevice.h"
#include "machine/bus/M68kDmaLink.h"
#include "machine/ports/ScsiPort.h"

#include <cstdint>

class CCdiScsiDmaDevice;
class CScsiBus;
struct ClassRecord;

class CCdiScsiDevice : public CM68kDevice, public CScsiPort {
  public:
    static ClassRecord s_classRecord; // "scsi"

    // Initiator command register (ICR) bits.
    static constexpr uint8_t kIcrRst = 0x80;
    static constexpr uint8_t kIcrAip = 0x40; // arbitration in progress
    static constexpr uint8_t kIcrLa = 0x20;  // lost arbitration
    static constexpr uint8_t kIcrAck = 0x10;
    static constexpr uint8_t kIcrBsy = 0x08;
    static constexpr uint8_t kIcrSel = 0x04;
    static constexpr uint8_t kIcrAtn = 0x02;
    static constexpr uint8_t kIcrDbus = 0x01;
    // Mode register 2 (MR2) bits.
    static constexpr uint8_t kMr2Eop = 0x08; // interrupt at the end of DMA
    static constexpr uint8_t kMr2MonitorBusy = 0x04;
    static constexpr uint8_t kMr2Dma = 0x02;
    static constexpr uint8_t kMr2Arb = 0x01;
    // Current bus status (CSB) bits.
    static constexpr uint8_t kCsbBsy = 0x40;
    static constexpr uint8_t kCsbReq = 0x20;
    static constexpr uint8_t kCsbSel = 0x02;
    // Bus and status (BSR) bits.
    static constexpr uint8_t kBsrEndOfDma = 0x80;
    static constexpr uint8_t kBsrParityError = 0x20;
    static constexpr uint8_t kBsrInterrupt = 0x10;
    static constexpr uint8_t kBsrPhaseMatch = 0x08;
    static constexpr uint8_t kBsrBusyError = 0x04;

    static constexpr int kInterruptSlot = 13;

    CCdiScsiDevice();

    // Takes the DMA engine's channel and registers the SCSI port.
    bool Finalize() override;
    bool Remove() override;
    void Reset() override;
    uint8_t ReadByte(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // The bus changed: the DMA pump moves what it can.
    void BusEvent() override;

    // The status registers as computed from the bus lines.
    uint8_t GetCsb() const;
    uint8_t GetBsr() const;
    uint8_t GetIcr() const { return m_state.icr; }
    uint8_t GetMr2() const { return m_state.mr2; }
    uint8_t GetCsd() const { return m_state.csd; }
    uint8_t GetIdr() const { return m_state.idr; }
    bool IsInterruptPending() const { return (m_state.ownBsr & kBsrInterrupt) != 0; }
    CM68kDmaLink& GetDmaLink() { return m_link; }

  private:
    // The DMA link: its byte reads are reads of IDR, its byte writes writes of ODR.
    class CDataLink : public CM68kDmaData {
      public:
        explicit CDataLink(CCdiScsiDevice* owner) : m_owner(owner) {}
        uint8_t ReadByte() override { return m_owner->ReadIdr(false); }
        void WriteByte(uint8_t value) override { m_owner->WriteOdr(value, false); }

      private:
        CCdiScsiDevice* m_owner;
    };

    CScsiBus* GetScsiBus() const;
    // The bus shows REQ and not ACK to this port.
    bool IsRequestPending() const;
    // The bus shows ACK and not REQ to this port.
    bool IsAcknowledgeHeld() const;
    void FindDmaChannel();
    uint8_t ReadIdr(bool peek);
    void WriteOdr(uint8_t value, bool peek);
    void WriteIcr(uint8_t value);
    void WriteMr2(uint8_t value);
    // Moves one byte of the current phase: from ODR when the target takes data, else into the
    // given register.
    void AcknowledgeByte(uint8_t* in);
    void RunDmaPump();
    void RaiseScsiInterrupt(uint8_t cause);
    // Traces the OS-9 SCSI driver's current command from its static storage at A2.
    void TraceDriverCommand();

    struct State {
        uint8_t odr = 0;
        uint8_t csd = 0; // data latched at arbitration, and bytes taken in by the processor
        uint8_t icr = 0;
        uint8_t mr2 = 0;
        uint8_t tcr = 0;    // bits 2-0: the expected phase MSG, C/D, I/O
        uint8_t ser = 0;    // stored only
        uint8_t ownCsb = 0; // BSY and SEL as the controller asserts them
        uint8_t ownBsr = 0; // end of DMA, interrupt request, busy error
        uint8_t idr = 0;
    };
    State m_state;
    CDataLink m_link{this};
    CCdiScsiDmaDevice* m_dma = nullptr; // found at finalisation or reset
    bool m_pumping = false;             // the DMA pump runs: bus events it causes wait for it
    bool m_portRegistered = false;
};
