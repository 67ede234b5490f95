// A byte-level model of an I2C bus connecting up to eight ports. Clock and data edges are not
// modelled: a master starts a transfer, puts whole bytes on the bus and stops, and every other
// attached port is told of each change through its bus event and takes the byte if it wants it.
#pragma once

#include "machine/ports/I2cPort.h"

#include <cstdint>

class CI2cBus : public CI2cBusBase {
  public:
    static constexpr int kPortSlots = 8;

    // Line bits.
    static constexpr uint32_t kBusy = 0x01;
    static constexpr uint32_t kStart = 0x02;
    static constexpr uint32_t kStop = 0x04;
    static constexpr uint32_t kDataClock = 0x08; // DCLK: a data byte is on the bus
    static constexpr uint32_t kAckClock = 0x10;  // ACLK: named, never set

    CI2cBus();
    CI2cBus(const CI2cBus&) = delete;
    CI2cBus& operator=(const CI2cBus&) = delete;
    // Detaches every port that is still attached.
    ~CI2cBus() override;

    bool Attach(CI2cPort* port) override;
    bool Detach(CI2cPort* port) override;

    // Ends any transfer and tells every attached port.
    void Clear();
    // Tells every attached port except the given one, in slot order.
    void Signal(CI2cPort* except);

    bool Start(CI2cPort* port);
    bool Transmit(CI2cPort* port, uint8_t byte);
    // Only blocks of one byte are served.
    bool Transmit(CI2cPort* port, const uint8_t* bytes, int n);
    bool Receive(CI2cPort* port, uint8_t* out, int n);
    bool Stop(CI2cPort* port);

    uint32_t GetLines() const { return m_lines; }
    int GetByte() const { return m_byte; }   // -1 while none
    int GetCount() const { return m_count; } // bytes since the start; -1 while none
    CI2cPort* GetMaster() const { return m_master; }
    CI2cPort* GetPort(int slot) const;

    // "BUSY START ...", or "NONE" for an empty set.
    static CStr FormatLines(uint32_t lines);

  private:
    void SetLines(uint32_t lines);
    void ClearLines(uint32_t lines);
    bool IsAttached(const CI2cPort* port) const;

    CI2cPort* m_ports[kPortSlots] = {}; // not owned
    uint32_t m_lines = 0;
    int m_byte = -1;
    int m_count = -1;
    CI2cPort* m_master = nullptr;
};
