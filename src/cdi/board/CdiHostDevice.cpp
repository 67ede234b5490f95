/*
 * Answers the player's software with a fixed hardware configuration and passes its console output
 * to a serial port. The control word is the only register that keeps a value; the others read as
 * constants. Each access width has its own handler and its own set of known registers, and unknown
 * reads give 0. Finalize registers the device as a data port and Remove takes it off again.
 */
#include "cdi/board/CdiHostDevice.h"

#include "foundation/Serial.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

enum class Reg : uint32_t {
    READCTL = 0x119C, // input control
    READRDY = 0x119D, // input ready: always 1
    READ = 0x119E,    // 30 input bytes
    WRITE = 0x11BC,   // 30 output bytes
    CONTROL = 0x1FE6, // a word, stored only
    BOOTSEL = 0x1FF4,
    PTRTYPE = 0x1FF5,
    SERTYPE0 = 0x1FF6, // also read as the word SERTYPE
    SERTYPE1 = 0x1FF7,
    VIDTYPE0 = 0x1FF8, // also read as the long VIDTYPE
    VIDTYPE1 = 0x1FF9,
};

constexpr uint32_t kBlockBytes = 30;

// The two blocks adjoin: READ covers 0x119E to 0x11BB, and WRITE starts at 0x11BC and ends at
// 0x11D9.
bool InBlock(uint32_t offset, Reg block) {
    return offset >= uint32_t(block) && offset < uint32_t(block) + kBlockBytes;
}

const RegisterDescription kRegisters[] = {
    {uint32_t(Reg::BOOTSEL), 0x09, "BOOTSEL", "Boot Select Register"},
    {0,                      0,    nullptr,   nullptr               },
};

CM68kHandler* CreateHost() { return new CCdiHostDevice; }

} // namespace

ClassRecord CCdiHostDevice::s_classRecord = {CreateHost, ClassKind::kDevice, "host", "CD-i host",
                                             nullptr,    {0xFFFFE000}};

const RegisterDescription* CCdiHostDevice::GetRegisterTable() { return kRegisters; }

bool CCdiHostDevice::Finalize() {
    SetDescription("CD-i Host");
    // The result of the port registration is also the result of Finalize, and the flag tells
    // Remove whether there is a port to take off.
    m_portRegistered = RegisterPort(this, nullptr);
    return m_portRegistered;
}

bool CCdiHostDevice::Remove() {
    if (m_portRegistered && GetEmulator() != nullptr)
        GetEmulator()->RemoveDataPort(this);
    // Clearing the flag keeps a second Remove from taking the port off twice.
    m_portRegistered = false;
    return CM68kDevice::Remove();
}

// Only the control word goes back to 0; the port registration is held outside State and so
// survives a reset.
void CCdiHostDevice::Reset() { m_state = State{}; }

void CCdiHostDevice::TraceRead(const char* format, uint32_t value) {
    if (!IsPeek())
        TraceDeviceAccess(format, value);
}

uint8_t CCdiHostDevice::ReadByte(uint32_t offset) {
    if (InBlock(offset, Reg::READ)) {
        if (!IsPeek())
            TraceDeviceAccess("HOST READ %02X => %02X", offset - uint32_t(Reg::READ), 0);
        return 0;
    }
    // The output block can't be read back: it gives 0, without a trace.
    if (InBlock(offset, Reg::WRITE))
        return 0;
    // Reg has a fixed underlying type, so any offset may be cast to it; those without a name reach
    // the default case.
    switch (Reg(offset)) {
    case Reg::READCTL:
        TraceRead("HOST READCTL => %02X", 0);
        return 0;
    case Reg::READRDY:
        return 1;
    case Reg::BOOTSEL:
        TraceRead("HOST BOOTSEL => %02X", 1);
        return 1;
    case Reg::PTRTYPE:
        TraceRead("HOST PTRTYPE => %02X", 0);
        return 0;
    case Reg::SERTYPE0:
        TraceRead("HOST SERTYPE0 => %02X", 0);
        return 0;
    case Reg::SERTYPE1:
        TraceRead("HOST SERTYPE1 => %02X", 0);
        return 0;
    case Reg::VIDTYPE0:
        TraceRead("HOST VIDTYPE0 => %02X", 0);
        return 0;
    case Reg::VIDTYPE1:
        TraceRead("HOST VIDTYPE1 => %02X", 0);
        return 0;
    default:
        TraceRead("UNIMPLEMENTED HOST RD.B %08X", offset);
        return 0;
    }
}

void CCdiHostDevice::WriteByte(uint32_t offset, uint8_t value) {
    if (InBlock(offset, Reg::WRITE)) {
        // Without a terminal the console output is dropped.
        if (CSerial* stream = GetSerial(); stream != nullptr && !IsPeek())
            stream->WriteByte(value);
        return;
    }
    if (IsPeek())
        return;
    if (InBlock(offset, Reg::READ))
        TraceDeviceAccess("HOST READ READ %02X %02X", offset - uint32_t(Reg::READ), value);
    else
        TraceDeviceAccess("UNIMPLEMENTED HOST WR.B %08X %02X", offset, value);
}

// A word is not put together from two ReadByte calls, so a register that only ReadByte knows, such
// as BOOTSEL, reads as 0 here.
uint16_t CCdiHostDevice::ReadWord(uint32_t offset) {
    if (offset == uint32_t(Reg::CONTROL))
        return m_state.control;
    if (offset == uint32_t(Reg::SERTYPE0)) {
        TraceRead("HOST SERTYPE => %04X", 0);
        return 0;
    }
    TraceRead("UNIMPLEMENTED HOST RD.W %08X", offset);
    return 0;
}

// Words written to other offsets are dropped without a trace.
void CCdiHostDevice::WriteWord(uint32_t offset, uint16_t value) {
    if (offset == uint32_t(Reg::CONTROL))
        m_state.control = value;
}

uint32_t CCdiHostDevice::ReadLong(uint32_t offset) {
    if (offset == uint32_t(Reg::VIDTYPE0)) {
        TraceRead("HOST VIDTYPE => %08X", 0);
        return 0;
    }
    TraceRead("UNIMPLEMENTED HOST RD.L %08X", offset);
    return 0;
}

void CCdiHostDevice::WriteLong(uint32_t offset, uint32_t) {
    if (!IsPeek())
        TraceDeviceAccess("UNIMPLEMENTED HOST WR.L %08X", offset);
}
