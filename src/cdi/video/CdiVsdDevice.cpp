/*
 * Implements the register access of the vsd board; reset, polling and the handling of chip writes
 * are inherited from the vsr board class, so a change there affects both boards.
 */
#include "cdi/video/CdiVsdDevice.h"

#include "machine/build/ClassRecord.h"

namespace {

enum class Reg : uint32_t {
    CTL = 0x00,
};

const RegisterDescription kRegisters[] = {
    {uint32_t(Reg::CTL), 0x11, "CTL",   "Control Register"},
    {0,                  0,    nullptr, nullptr           },
};

CM68kHandler* CreateVsd() { return new CCdiVsdDevice; }

} // namespace

ClassRecord CCdiVsdDevice::s_classRecord = {CreateVsd, ClassKind::kDevice, "vsd", "CD-i VSD",
                                            nullptr,   {0xFFFFFFFF}};

const RegisterDescription* CCdiVsdDevice::GetRegisterTable() { return kRegisters; }

uint8_t CCdiVsdDevice::ReadByte(uint32_t) { RaiseBusError(); }

uint16_t CCdiVsdDevice::ReadWord(uint32_t) { RaiseBusError(); }

uint32_t CCdiVsdDevice::ReadLong(uint32_t) { RaiseBusError(); }

void CCdiVsdDevice::WriteByte(uint32_t offset, uint8_t value) {
    if (Reg(offset) != Reg::CTL)
        RaiseBusError();
    Trace("VSD CTL %02x", value);
    // The byte lands in the 16-bit control field of the base class, so the upper half stays zero;
    // a reset clears it.
    m_state.control = value;
}

void CCdiVsdDevice::WriteWord(uint32_t, uint16_t) { RaiseBusError(); }

void CCdiVsdDevice::WriteLong(uint32_t, uint32_t) { RaiseBusError(); }
