#pragma once
// "ikat": the four-channel input and front-panel controller of the players with the CIAP CD
// interface. Like the SLAVE it takes commands and gives replies on channels A to D, reports the
// pointer (in an absolute and a relative packet form) and keys, drives the LED display and
// answers identification queries and starts the drive's transfers; it has a write, a read and a
// status register per channel and an interrupt status and control register.

#include "cdi/board/CdiInputController.h"

#include <cstdint>

struct ClassRecord;

class CCdiIkatDevice : public CCdiInputController {
  public:
    static ClassRecord s_classRecord; // "ikat"

    // ISR bits: a reply waits on channel A, B, C, D.
    static constexpr uint8_t kIsrBits[kChannels] = {0x02, 0x08, 0x20, 0x80};
    static constexpr uint8_t kIctlPointer = 0x08; // pointer reports

    const char* FormatAttributes(CStringFormatter& out, const char* separator) override;
    void Reset() override;
    uint8_t ReadByte(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // The drive's code: the IKAT and its version.
    void Attached() override;
    // The disc type, start time or drive information the drive reports, replied on channel D.
    void ReceiveStatus(uint32_t bits) override;
    // The disc-type report on channel D, asked for by the CIAP when its transfer stops.
    void IkatReportDiscType() override;

    uint8_t GetIsr() const { return m_isr; }
    uint8_t GetIctl() const { return m_ictl; }

  protected:
    const char* ControllerName() const override { return "IKAT"; }
    int CommandLength(int channel, uint8_t command) const override;
    int ExecuteCommand(int channel, uint8_t command, const uint8_t* data, int count) override;
    void UpdateInterrupt() override;
    void SendPointer() override;
    void KeyEvent(int keyFlags, int action) override;

  private:
    int ExecuteChannelC(uint8_t command);
    int ExecuteChannelD(uint8_t command, const uint8_t* data);
    void WriteIctl(uint8_t value);

    uint8_t m_isr = 0;
    uint8_t m_ictl = 0;
    bool m_relativeValid = false; // a previous scaled position is known
    int32_t m_lastX = -1;
    int32_t m_lastY = -1;
};
