/*
 * Handles the register side of one chip. CPU reads return the status; CPU writes to the control
 * and display command registers are stored and then announced to the board, which reads them back
 * to set up its display. In the other direction the board calls SetLineStatus, which updates the
 * status and may request an interrupt. The links to the board and the interrupt chip exist only
 * after a Reset with an emulator present.
 */
#include "cdi/video/CdiVscDevice.h"

#include "cdi/video/CdiVsdDevice.h"
#include "cdi/video/CdiVsrDevice.h"
#include "machine/build/ClassRecord.h"
#include "machine/chips/K70cLicDevice.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

enum class Reg : uint32_t {
    CSRW = 0x00, // word write; word read gives the status
    CSRR = 0x01, // byte read: the status
    DCR = 0x02,
    VSR = 0x04,
    DDR = 0x08,
    DCP = 0x0A,
};

const RegisterDescription kRegisters[] = {
    {uint32_t(Reg::CSRW), 0x1A, "CSRW",  "Control Register"        },
    {uint32_t(Reg::CSRR), 0x09, "CSRR",  "Status Register"         },
    {uint32_t(Reg::DCR),  0x12, "DCR",   "Display Command Register"},
    {uint32_t(Reg::VSR),  0x12, "VSR",   "Video Start Register"    },
    {uint32_t(Reg::DDR),  0x12, "DDR",   "Display Decoder Register"},
    {uint32_t(Reg::DCP),  0x12, "DCP",   "DCA Pointer Register"    },
    {0,                   0,    nullptr, nullptr                   },
};

CM68kHandler* CreateVsc() { return new CCdiVscDevice; }

} // namespace

ClassRecord CCdiVscDevice::s_classRecord = {CreateVsc, ClassKind::kDevice, "vsc", "CD-i VSC",
                                            nullptr,   {0xFFFFFFE0}};

const RegisterDescription* CCdiVscDevice::GetRegisterTable() { return kRegisters; }

void CCdiVscDevice::Reset() {
    m_state = State{};
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr)
        return;
    m_vsr =
        static_cast<CCdiVsrDevice*>(emulator->FindDeviceByClass(&CCdiVsrDevice::s_classRecord, 0));
    m_vsd =
        static_cast<CCdiVsdDevice*>(emulator->FindDeviceByClass(&CCdiVsdDevice::s_classRecord, 0));
    m_lic = static_cast<CK70cLicDevice*>(
        emulator->FindDeviceByClass(&CK70cLicDevice::s_classRecord, 0));
}

// A vsr board is preferred when both kinds exist; null means neither was found, and callers check
// for it.
CCdiVsrDevice* CCdiVscDevice::Board() const { return m_vsr != nullptr ? m_vsr : m_vsd; }

char CCdiVscDevice::ChipLetter() const {
    const CCdiVsrDevice* board = Board();
    if (board == nullptr)
        return '?';
    if (board->GetChipA() == this)
        return 'A';
    if (board->GetChipB() == this)
        return 'B';
    return 'X';
}

uint16_t CCdiVscDevice::ReadStatus() {
    const uint8_t status = m_state.status;
    // Reading clears bits 1 and 2 but keeps bit 7, and the caller gets the value from before: 0x82
    // is returned and 0x80 stays. A peek changes nothing.
    if (!IsPeek())
        m_state.status &= ~0x06;
    return status;
}

uint8_t CCdiVscDevice::ReadByte(uint32_t offset) {
    if (Reg(offset) != Reg::CSRR)
        RaiseBusError();
    return static_cast<uint8_t>(ReadStatus());
}

uint16_t CCdiVscDevice::ReadWord(uint32_t offset) {
    if (Reg(offset) != Reg::CSRW)
        RaiseBusError();
    return ReadStatus();
}

uint32_t CCdiVscDevice::ReadLong(uint32_t) { RaiseBusError(); }

void CCdiVscDevice::WriteByte(uint32_t, uint8_t) { RaiseBusError(); }

void CCdiVscDevice::WriteWord(uint32_t offset, uint16_t value) {
    switch (Reg(offset)) {
    case Reg::CSRW:
        m_state.csr = value;
        Trace("VSC%c CSRW %04X", ChipLetter(), value);
        break;
    case Reg::DCR:
        m_state.dcr = value;
        Trace("VSC%c DCR %04X", ChipLetter(), value);
        break;
    // Writes to VSR, DDR and DCP are traced but not stored, and returning here skips the board
    // notice.
    case Reg::VSR:
        Trace("VSC%c VSR %04X", ChipLetter(), value);
        return;
    case Reg::DDR:
        Trace("VSC%c DDR %04X", ChipLetter(), value);
        return;
    case Reg::DCP:
        Trace("VSC%c DCP %04X", ChipLetter(), value);
        return;
    default:
        RaiseBusError();
    }
    // The new value must be stored by now, since the board reads it through GetCsr and GetDcr.
    if (CCdiVsrDevice* board = Board())
        board->ChipChanged(this);
}

void CCdiVscDevice::WriteLong(uint32_t, uint32_t) { RaiseBusError(); }

void CCdiVscDevice::SetLineStatus(bool displayActive, bool interrupt) {
    // Bit 7 follows each call, while bit 1, once set below, stays until a status read clears it.
    m_state.status = static_cast<uint8_t>((m_state.status & 0x7F) | (displayActive ? 0x80 : 0));
    if (!interrupt)
        return;
    m_state.status |= 0x02;
    // The mask is tested after the status bit is set, so software can still poll for a masked
    // interrupt.
    if (m_state.csr & 0x8000)
        return;
    // With a nonzero m_level the device interrupts directly; otherwise the request goes to m_lic,
    // and is dropped if that is null.
    if (m_level != 0)
        RaiseDeviceInterrupt(7, 0);
    else if (m_lic != nullptr)
        m_lic->RaiseInput(7, 1);
}
