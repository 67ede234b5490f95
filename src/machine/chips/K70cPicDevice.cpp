/*
 * Translates requests from the on-chip peripherals into processor interrupts at levels the program
 * has chosen. The two registers hold four 3-bit levels, and RaiseInput picks the one for its
 * source at the moment of the request. It keeps no record of requests, so one made while its level
 * is 0 is lost and the peripheral has to ask again.
 */
#include "machine/chips/K70cPicDevice.h"

#include "machine/build/ClassRecord.h"

namespace {

enum class Reg : uint32_t {
    PICR1 = 0x05,
    PICR2 = 0x07,
};

constexpr uint32_t kByteRw = 0x19;

const RegisterDescription kRegisters[] = {
    {uint32_t(Reg::PICR1), kByteRw, "PICR1", "PIC Register 1"                           },
    {0x70001,              0,       "PIRI",  "Pending Interrupt Reset I2C"              },
    {0x40003,              0,       "IPLI",  "Interrupt Priority Level I2C"             },
    {0x30001,              0,       "PIRT",  "Pending Interrupt Reset Timer"            },
    {0x00003,              0,       "IPLT",  "Interrupt Priority Level Timer"           },
    {uint32_t(Reg::PICR2), kByteRw, "PICR2", "PIC Register 2"                           },
    {0x70001,              0,       "PIRRX", "Pending Interrupt Reset UART Receiver"    },
    {0x40003,              0,       "IPLRX", "Interrupt Priority Level UART Receiver"   },
    {0x30001,              0,       "PIRTX", "Pending Interrupt Reset UART Transmitter" },
    {0x00003,              0,       "IPLTX", "Interrupt Priority Level UART Transmitter"},
    {0,                    0,       nullptr, nullptr                                    },
};

CM68kHandler* CreatePic() { return new CK70cPicDevice; }

} // namespace

ClassRecord CK70cPicDevice::s_classRecord = {CreatePic, ClassKind::kDevice,
                                             "pic",     "68070 Peripheral Interrupt Control",
                                             nullptr,   {0xFFFFFFF0}};

const RegisterDescription* CK70cPicDevice::GetRegisterTable() { return kRegisters; }

// All levels become 0, which silences the four sources until the program writes PICR1 and PICR2.
void CK70cPicDevice::Reset() { m_state = State{}; }

uint8_t CK70cPicDevice::ReadByte(uint32_t offset) {
    switch (Reg(offset)) {
    case Reg::PICR1:
        return m_state.picr1;
    case Reg::PICR2:
        return m_state.picr2;
    }
    // No value is returned after this call, so the code relies on it not coming back.
    RaiseBusError();
}

void CK70cPicDevice::WriteByte(uint32_t offset, uint8_t value) {
    // The pending-interrupt-reset bits are not stored: no request is kept pending here.
    switch (Reg(offset)) {
    case Reg::PICR1:
        m_state.picr1 = value & 0x77;
        return;
    case Reg::PICR2:
        m_state.picr2 = value & 0x77;
        return;
    }
    RaiseBusError();
}

void CK70cPicDevice::RaiseInput(int slot, int source) {
    // Joining the registers puts the level of source n at bit 4 * n. With PICR1 = 0x42 and PICR2 =
    // 0x31 the word is 0x4231: the I2C source (3) gets level 4 and vector 60, the UART transmitter
    // (0) level 1 and vector 57. The source must be 0 to 3.
    const uint32_t levels = uint32_t(m_state.picr1) << 8 | m_state.picr2;
    const int level = static_cast<int>((levels >> (4 * source)) & 7);
    if (level != 0)
        SetInterrupt(slot, level, 56 + level);
}
