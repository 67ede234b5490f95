#pragma once
// A target on the machine's SCSI bus: it accepts its selection, receives a 6- or 10-byte command,
// runs it with an optional data phase, returns a status byte and frees the bus, driven by the
// bus events of its port. There are no message phases. The disk and tape targets build on it.

#include "machine/bus/M68kHandler.h"
#include "machine/ports/ScsiPort.h"

#include <cstdint>

class CScsiBus;

class CScsiDevice : public CM68kHandler, public CScsiPort {
  public:
    static constexpr uint8_t kSenseNotReady = 2;
    static constexpr uint8_t kSenseMediumError = 3;
    static constexpr uint8_t kSenseIllegalRequest = 5;
    static constexpr uint8_t kSenseBadDataPhase = 9;
    static constexpr uint8_t kStatusGood = 0;
    static constexpr uint8_t kStatusCheckCondition = 2;

    CScsiDevice();

    // "id=" (decimal), else the handler attributes.
    bool ParseAttribute(CStringScanner& scanner) override;
    const char* FormatAttributes(CStringFormatter& out, const char* separator) override;

    // Runs the received command; false refuses it (illegal request unless a key is set).
    virtual bool Execute();
    // Whether the command whose data phase just ended may have one; targets that move image
    // data finish the transfer here.
    virtual bool CheckDataPhase();

    // The bus event: one step of the phase machine.
    void BusEvent() override;

    // Stores a sense key and reports check condition. A key stored before stays until the
    // initiator reads it with REQUEST SENSE; the status is check condition either way, so a
    // failure is never reported as success.
    void SetSense(uint8_t key);

    int GetStep() const { return m_step; }
    uint8_t GetStatus() const { return m_status; }
    const uint8_t* GetSense() const { return m_sense; }
    const uint8_t* GetInquiry() const { return m_inquiry; }
    const uint8_t* GetCommand() const { return m_command; }

  protected:
    // Sets the device type and product of the INQUIRY data.
    void SetInquiry(uint8_t deviceType, const char* product);
    // The bus this port is attached to, when it is the SCSI bus model.
    CScsiBus* GetScsiBus() const;
    // Asks for a data phase of the bytes; false without a bus that accepts it.
    bool RequestData(uint32_t lines, uint8_t* bytes, int count);
    // Trace of the target's own level, prefixed with the port's name.
    void TraceTarget(const char* format, ...) ORVANE_PRINTF(2, 3);
    uint8_t Opcode() const { return m_command[0]; }
    // Command byte n; bytes not received count as 0xFF.
    uint8_t CommandByte(int n) const { return n < m_length ? m_command[n] : 0xFF; }
    int GetLength() const { return m_length; }

  private:
    void TargetPhase();

    uint8_t m_inquiry[96] = {};
    uint8_t m_sense[8] = {};
    int m_step = -1;
    uint8_t m_command[10];
    int m_length = 0; // command bytes received
    uint8_t m_status = 0xFF;
};
