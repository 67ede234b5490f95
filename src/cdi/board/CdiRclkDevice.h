#pragma once
// "rclk": a real-time clock chip read one decimal digit at a time. Thirteen 4-bit registers at
// even offsets give the host's local date and time, a fourteenth holds control bits. The time
// cannot be set: the chip always shows the host's time as of its last load.

#include "cdi/board/CdiClock.h"
#include "machine/bus/M68kDevice.h"

#include <cstdint>

struct ClassRecord;

class CCdiRclkDevice : public CM68kDevice, public CCdiClock {
  public:
    static ClassRecord s_classRecord; // "rclk"

    // Control bits.
    static constexpr uint8_t kHold = 0x01;   // the time registers read as unimplemented
    static constexpr uint8_t kReload = 0x08; // every time register read loads the time first

    void Reset() override;
    uint8_t ReadByte(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    const RegisterDescription* GetRegisterTable() override;

  private:
    // The digit register at an offset; false when there is none.
    bool ReadDigit(uint32_t offset, uint8_t* digit) const;
};
