/*
 * Answers CPU accesses to a small register block out of one stored 32-bit word. Long and word
 * accesses at offset 0 work on that word, while byte accesses do not reach it and read as zero.
 * Writes to other offsets store nothing, and reads there give zero. The whole offset is compared
 * with Reg, so an access must hit a register's exact address to count as one.
 */
#include "cdi/video/CdiVcdDevice.h"

#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"

namespace {

enum class Reg : uint32_t {
    CTL = 0x00,
    R1 = 0x01,
    R3 = 0x03,
    R5 = 0x05,
    R7 = 0x07,
};

const RegisterDescription kRegisters[] = {
    {uint32_t(Reg::CTL), 0x1C, "CTL",   "Control Register"},
    {uint32_t(Reg::R1),  0x19, "R1",    "Register 1"      },
    {uint32_t(Reg::R3),  0x19, "R3",    "Register 3"      },
    {uint32_t(Reg::R5),  0x19, "R5",    "Register 5"      },
    {uint32_t(Reg::R7),  0x19, "R7",    "Register 7"      },
    {0,                  0,    nullptr, nullptr           },
};

CM68kHandler* CreateVcd() { return new CCdiVcdDevice; }

} // namespace

ClassRecord CCdiVcdDevice::s_classRecord = {CreateVcd, ClassKind::kDevice, "vcd", "CD-i VCD",
                                            nullptr,   {0xFFFFF000}};

const RegisterDescription* CCdiVcdDevice::GetRegisterTable() { return kRegisters; }

void CCdiVcdDevice::Reset() { m_state = State{}; }

// Stays silent on a peek, so that inspecting the block adds nothing to the trace.
void CCdiVcdDevice::TraceUnimplemented(const char* format, uint32_t offset, uint32_t value) {
    if (!IsPeek())
        TraceDeviceAccess(format, offset, value);
}

uint8_t CCdiVcdDevice::ReadByte(uint32_t offset) {
    if (Reg(offset) == Reg::R7) {
        TraceDeviceAccess("VCD R7 => %02X", 0);
        return 0;
    }
    TraceUnimplemented("UNIMPLEMENTED VCD RD.B %08X", offset);
    return 0;
}

void CCdiVcdDevice::WriteByte(uint32_t offset, uint8_t value) {
    switch (Reg(offset)) {
    case Reg::R1:
    case Reg::R3:
    case Reg::R5:
    case Reg::R7:
        // The offset doubles as the register number: a write to offset 3 is traced as R3.
        TraceDeviceAccess("VCD R%d %02X", static_cast<int>(offset), value);
        return;
    default:
        TraceUnimplemented("UNIMPLEMENTED VCD WR.B %08X %02X", offset, value);
    }
}

uint16_t CCdiVcdDevice::ReadWord(uint32_t offset) {
    if (Reg(offset) == Reg::CTL) {
        TraceDeviceAccess("VCD CTL => %04X", m_state.ctl & 0xFFFF);
        return static_cast<uint16_t>(m_state.ctl);
    }
    TraceUnimplemented("UNIMPLEMENTED VCD RD.W %08X", offset);
    return 0;
}

void CCdiVcdDevice::WriteWord(uint32_t offset, uint16_t value) {
    if (Reg(offset) != Reg::CTL)
        return; // ignored without trace
    TraceDeviceAccess("VCD CTL %04X", value);
    // A word write replaces the low half alone: 0x12345678 written with 0xABCD becomes 0x1234ABCD,
    // and ReadWord then returns 0xABCD.
    m_state.ctl = (m_state.ctl & 0xFFFF0000) | value;
}

uint32_t CCdiVcdDevice::ReadLong(uint32_t offset) {
    if (Reg(offset) == Reg::CTL)
        return m_state.ctl;
    TraceUnimplemented("UNIMPLEMENTED VCD RD.L %08X", offset);
    return 0;
}

void CCdiVcdDevice::WriteLong(uint32_t offset, uint32_t value) {
    if (Reg(offset) != Reg::CTL) {
        TraceUnimplemented("UNIMPLEMENTED VCD WR.L %08X", offset);
        return;
    }
    TraceDeviceAccess("VCD CTL %08X", value);
    m_state.ctl = value;
}
