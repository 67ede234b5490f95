#pragma once
// "host": the host interface of a development player. The player's software reads a boot
// selection and the types of its pointer, serial and video hardware from fixed bytes of the 8 KB
// window and writes console output to a block of output bytes, which go to the host byte stream
// of the device's serial port ("CD-i Host"). Nothing is ever read from that stream.

#include "machine/bus/M68kDevice.h"
#include "machine/ports/SerialPort.h"

#include <cstdint>

struct ClassRecord;

class CCdiHostDevice : public CM68kDevice, public CSerialPort {
  public:
    static ClassRecord s_classRecord; // "host"

    bool Finalize() override;
    bool Remove() override;
    void Reset() override;
    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    uint32_t ReadLong(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    void WriteLong(uint32_t offset, uint32_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // The host stream's notifications: the device never reads from it.
    void NotifyInput() override {}

    uint16_t GetControlWord() const { return m_state.control; }

  private:
    // Traces of the device-access category, none for a peek.
    void TraceRead(const char* format, uint32_t value);

    struct State {
        uint16_t control = 0; // the word at 0x1FE6, stored only
    };
    State m_state;
    bool m_portRegistered = false;
};
