#pragma once
// "slave": the player's slave microcontroller. Four byte-wide ports A to D carry the commands
// of the player's software and their replies: pointer and key packets, the front-panel LED data,
// identification queries (version, test plug, video standard), the drive's audio attenuation,
// its transfers and its disc status.

#include "cdi/board/CdiInputController.h"

#include <cstdint>

struct ClassRecord;

class CCdiSlaveDevice : public CCdiInputController {
  public:
    static ClassRecord s_classRecord; // "slave"

    // The bus address a boot-verbose player's ROM finds its marker at.
    static constexpr uint32_t kVerboseMarkerAddress = 0x301400;
    static constexpr uint32_t kVerboseMarker = 0x12341234;

    const char* FormatAttributes(CStringFormatter& out, const char* separator) override;
    void Reset() override;
    uint8_t ReadByte(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // The drive's code: the SLAVE and the high byte of its version.
    void Attached() override;
    // The disc type or start time the drive reports, replied on port D while disc replies are on.
    void ReceiveStatus(uint32_t bits) override;
    // The CDIC's TRANS value, replied on port D.
    void SlaveTransmit(uint32_t value) override;

    bool IsDiscReporting() const { return m_discReplies; }

  protected:
    const char* ControllerName() const override { return "SLAVE"; }
    int CommandLength(int channel, uint8_t command) const override;
    int ExecuteCommand(int channel, uint8_t command, const uint8_t* data, int count) override;
    void UpdateInterrupt() override;
    void SendPointer() override;
    void KeyEvent(int keyFlags, int action) override;

  private:
    int ExecutePortA(uint8_t command, const uint8_t* data);
    int ExecutePortB(uint8_t command, const uint8_t* data);
    int ExecutePortC(uint8_t command, const uint8_t* data);
    int ExecutePortD(uint8_t command, const uint8_t* data);
    void SetAttenuation(uint8_t command, const uint8_t* data);

    bool m_discReplies = false;
};
