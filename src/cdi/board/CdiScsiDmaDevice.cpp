/*
 * Moves bytes between the SCSI controller and the cells of its buffer memory, one per step. The
 * program sets the direction and the counters; the controller's pump then steps the channel, and
 * each step calls the link's byte access, which performs the SCSI handshake. Reset must have found
 * the buffer before a byte can move. Writing LCNT rewinds the buffer position, while a transfer
 * needs a nonzero CNT to start.
 */
#include "cdi/board/CdiScsiDmaDevice.h"

#include "cdi/board/CdiScsiDevice.h"
#include "cdi/board/CdiScsiRamDevice.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/M68kException.h"

namespace {

constexpr uint32_t kByteRw = 0x19;
constexpr uint32_t kByteRead = 0x09;
constexpr uint32_t kWordRw = 0x1A;

const RegisterDescription kRegisters[] = {
    {CCdiScsiDmaDevice::kLcntOffset, kByteRw,   "LCNT",  "Low Count Register"       },
    {CCdiScsiDmaDevice::kCntOffset,  kWordRw,   "CNT",   "Counter"                  },
    {CCdiScsiDmaDevice::kIsrOffset,  kByteRead, "ISR",   "Interrupt Status Register"},
    {CCdiScsiDmaDevice::kDirOffset,  kByteRw,   "DIR",   "Direction Register"       },
    {0,                              0,         nullptr, nullptr                    },
};

CM68kHandler* CreateScsiDma() { return new CCdiScsiDmaDevice; }

} // namespace

ClassRecord CCdiScsiDmaDevice::s_classRecord = {
    CreateScsiDma, ClassKind::kDevice, "scsidma", "CD-i SCSI DMA", nullptr, {0xFFFC7FFE}};

// The channel handed to the controller names this engine as the one that carries out its steps,
// through TransferUnit.
CCdiScsiDmaDevice::CCdiScsiDmaDevice() { m_channel.controller = this; }

const RegisterDescription* CCdiScsiDmaDevice::GetRegisterTable() { return kRegisters; }

void CCdiScsiDmaDevice::Reset() {
    m_state = State{};
    // The lookups are repeated at each reset, as the devices may stand in any order in the build.
    // If there is no buffer memory, m_buffer stays null and each step reports the end of the
    // transfer.
    m_channel.link = nullptr;
    CM68kEmulator* emulator = GetEmulator();
    m_scsi = nullptr;
    m_buffer = nullptr;
    m_cells = 0;
    if (emulator == nullptr)
        return;
    m_scsi = static_cast<CCdiScsiDevice*>(
        emulator->FindDeviceByClass(&CCdiScsiDevice::s_classRecord, 0));
    if (auto* ram = static_cast<CCdiScsiRamDevice*>(
            emulator->FindDeviceByClass(&CCdiScsiRamDevice::s_classRecord, 0))) {
        m_buffer = ram->GetBuffer();
        // Cells are 16 bits wide: 0x10000 bytes give 0x8000 cells, the modulus of the position.
        m_cells = ram->GetAllocatedSize() / 2;
    }
}

bool CCdiScsiDmaDevice::TransferUnit(M68kDmaChannel* channel) { return ScsiDmaStep(channel); }

bool CCdiScsiDmaDevice::ScsiDmaStep(M68kDmaChannel* channel) {
    // CNT is 0 once a transfer has ended, so it must be written again before the next one.
    if (channel == nullptr || m_state.cnt == 0 || m_buffer == nullptr || m_cells == 0)
        return false;
    try {
        CM68kDmaLink* link = channel->link;
        if (link == nullptr)
            throw CM68kException{M68kVector::kBusError, 0, 0xFFFFFFFF, 0xFFFFFFFF};
        if (link->AtEnd())
            return true;
        // Only the high byte carries data. A received 0x3C is stored as 0x3CFF, and sending that
        // cell gives 0x3C again.
        uint16_t& cell = m_buffer[m_state.position];
        if (m_state.dir & kDirToController)
            link->WriteByte(uint8_t(cell >> 8));
        else
            cell = uint16_t(link->ReadByte() << 8 | 0xFF);
        // Reached only when the link's access did not throw, so a failed byte does not use up a
        // cell. Past the last cell the position wraps to 0.
        m_state.position = (m_state.position + 1) % m_cells;
    } catch (const CM68kException&) {
        return true;
    }
    // Both counters go down with each byte and the first to reach 0 ends the transfer. LCNT 3 with
    // CNT 10 stops after three bytes, as the spent LCNT clears CNT; LCNT 0 sets no limit, so CNT 2
    // alone moves two. The final step returns false although its byte was moved.
    if (m_state.lcnt != 0 && --m_state.lcnt == 0)
        m_state.cnt = 0;
    if (m_state.cnt == 0)
        return false;
    return --m_state.cnt != 0;
}

void CCdiScsiDmaDevice::TraceUnimplemented(const char* format, uint32_t offset, uint32_t value) {
    if (!IsPeek())
        TraceDeviceAccess(format, offset, value);
}

uint8_t CCdiScsiDmaDevice::ReadByte(uint32_t offset) {
    const bool traced = !IsPeek() && IsTraceCategoryOn(kTraceScsi);
    switch (offset) {
    case kIsrOffset: {
        // Mirrors the controller's interrupt latch. Reading it clears nothing; a read of the
        // controller's RPI does.
        const uint8_t isr = m_scsi != nullptr && m_scsi->IsInterruptPending() ? 4 : 0;
        if (traced)
            TraceScsi("SCSI ISR => %02X", isr);
        return isr;
    }
    case kDirOffset:
        return m_state.dir;
    case kLcntOffset:
        if (traced)
            TraceScsi("SCSI LCNT => %02X", m_state.lcnt);
        return m_state.lcnt;
    default:
        TraceUnimplemented("UNIMPLEMENTED SCSIDMA RD.B %08X", offset);
        return 0;
    }
}

void CCdiScsiDmaDevice::WriteByte(uint32_t offset, uint8_t value) {
    if (IsPeek())
        return;
    switch (offset) {
    case kDirOffset:
        TraceScsi("SCSI DIR %02X", value);
        m_state.dir = value;
        return;
    case kLcntOffset:
        // Writing the low count starts a new transfer at the buffer's start.
        TraceScsi("SCSI LCNT %02X", value);
        m_state.lcnt = value;
        m_state.position = 0;
        return;
    default:
        TraceUnimplemented("UNIMPLEMENTED SCSIDMA WR.B %08X %02X", offset, value);
        return;
    }
}

// CNT is served as a word only; byte accesses to its offset end up as unimplemented.
uint16_t CCdiScsiDmaDevice::ReadWord(uint32_t offset) {
    if (offset == kCntOffset) {
        if (!IsPeek() && IsTraceCategoryOn(kTraceScsi))
            TraceScsi("SCSI CNT => %04X", m_state.cnt);
        return m_state.cnt;
    }
    TraceUnimplemented("UNIMPLEMENTED SCSIDMA RD.W %08X", offset);
    return 0;
}

void CCdiScsiDmaDevice::WriteWord(uint32_t offset, uint16_t value) {
    if (IsPeek())
        return;
    if (offset == kCntOffset) {
        TraceScsi("SCSI CNT %04X", value);
        // The position is left alone: without a write to LCNT, the next transfer goes on at the
        // cell where the last one stopped.
        m_state.cnt = value;
        return;
    }
    // Unserved word writes share the byte writes' "WR.B" trace text.
    TraceUnimplemented("UNIMPLEMENTED SCSIDMA WR.B %08X %04X", offset, value);
}
