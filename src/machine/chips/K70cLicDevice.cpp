/*
 * Keeps two 3-bit interrupt levels in one register and turns a raised input into an interrupt
 * request at its level. The level is looked up when RaiseInput is called, so the processor must
 * have programmed LIR before.
 */
#include "machine/chips/K70cLicDevice.h"

#include "machine/build/ClassRecord.h"

namespace {

enum class Reg : uint32_t {
    LIR = 0x00,
};

constexpr uint32_t kByteRw = 0x19; // byte, read and write

// Rows with access 0 describe fields of the register above them: the high half is the lowest bit
// and the low half the width, so 0x40003 is three bits from bit 4.
const RegisterDescription kRegisters[] = {
    {uint32_t(Reg::LIR), kByteRw, "LIR",    "LIC Register"                                },
    {0x70001,            0,       "PIRIN1", "Pending Interrupt Reset Latched Interrupt 1" },
    {0x40003,            0,       "IPLIN1", "Interrupt Priority Level Latched Interrupt 1"},
    {0x30001,            0,       "PIRIN2", "Pending Interrupt Reset Latched Interrupt 2" },
    {0x00003,            0,       "IPLIN2", "Interrupt Priority Level Latched Interrupt 2"},
    {0,                  0,       nullptr,  nullptr                                       },
};

CM68kHandler* CreateLic() { return new CK70cLicDevice; }

} // namespace

ClassRecord CK70cLicDevice::s_classRecord = {
    CreateLic, ClassKind::kDevice, "lic", "68070 Latched Interrupt Control", nullptr, {0xFFFFFFFF}};

const RegisterDescription* CK70cLicDevice::GetRegisterTable() { return kRegisters; }

void CK70cLicDevice::Reset() { m_state = State{}; }

uint8_t CK70cLicDevice::ReadByte(uint32_t offset) {
    if (Reg(offset) != Reg::LIR)
        RaiseBusError();
    return m_state.lir;
}

void CK70cLicDevice::WriteByte(uint32_t offset, uint8_t value) {
    if (Reg(offset) != Reg::LIR)
        RaiseBusError();
    m_state.lir = value & 0x77; // the pending-interrupt-reset bits read back as 0
}

void CK70cLicDevice::RaiseInput(int slot, int input) {
    // With LIR = 0x52, input 1 gets level 5 and vector 61, and input 0 gets level 2 and vector 58.
    const int level = input == 1 ? (m_state.lir >> 4) & 7 : m_state.lir & 7;
    if (level != 0)
        SetInterrupt(slot, level, 56 + level);
}
