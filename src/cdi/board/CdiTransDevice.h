#pragma once
// "trans": an absolute pointing device on the machine's I2C bus. It has no register window and
// talks only through its I2C port; it is also the pointer port to which the host attaches its
// pointer. It takes three-byte commands when addressed and sends position and button packets in
// the layout of the SCC68070's I2C pointing device.

#include "machine/bus/I2cDevice.h"
#include "machine/ports/PointerPort.h"

#include <cstdint>

struct ClassRecord;

class CCdiTransDevice : public CI2cDevice, public CPointerPort {
  public:
    static ClassRecord s_classRecord; // "trans"

    static constexpr uint32_t kPollClocks = 15000;

    CCdiTransDevice();

    // The I2C port as the base names it, and the pointer port after the instance, both in the
    // machine's port table.
    bool Finalize() override;
    bool Remove() override;
    void Reset() override;
    void Poll() override;

    // An address that selects the device arms the reception of a three-byte command.
    bool MatchAddress(uint8_t address) override;
    // A complete command switches the reports on.
    bool ReceiveByte(uint8_t byte) override;
    // After the last byte of a packet the device, master of that transfer, stops the bus, so
    // that the next packet can start.
    bool TransmitByte() override;

    void SourceConnected() override;
    void PointerChanged() override;
    // Queues a position packet, or a button packet, when reporting and idle. While the bus is
    // busy with another transfer the packet is owed to the next poll: armed then, the bus
    // would take its bytes for that transfer.
    void SendTransPointerPacket();

    bool IsReporting() const { return m_state.reporting; }
    const uint8_t* GetCommand() const { return m_command; }

  private:
    struct State {
        bool reporting = false;
        int32_t lastX = -1; // scaled
        int32_t lastY = -1;
        int32_t lastButtons = -1;
        bool buttonsOwed = false; // a button packet is still to be sent
        bool changeOwed = false;  // a change came while the bus was busy
    };
    State m_state;
    uint8_t m_command[3] = {};
    uint8_t m_packet[4] = {};
    bool m_pointerRegistered = false;
};
