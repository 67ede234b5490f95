/*
 * Carries host pointer motion to the player as nibble packets on port A and passes the lines of a
 * bit-serial clock chip through the same two ports. A pointer event enters SendPauxPointer through
 * the pointer port; once SyncPauxCursor has succeeded, buttons and motion are packed into one
 * word, QueuePauxPacket splits it and an interrupt is raised. ReadByte then hands out one element
 * per read. Finalize creates the clock chip and registers the ports, so the clock is guarded
 * against null elsewhere.
 */
#include "cdi/board/CdiPauxDevice.h"

#include "cdi/video/CdiVdscDevice.h"
#include "cdi/video/CdiVideo.h"
#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/chips/SerialRtc.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/sinks/Pointer.h"

#include <algorithm>

namespace {

enum class Reg : uint32_t {
    PORTA = 0,
    PORTB = 1,
};

const RegisterDescription kRegisters[] = {
    {uint32_t(Reg::PORTA), 0x1A, "PORTA", "Port A Register"},
    {uint32_t(Reg::PORTB), 0x09, "PORTB", "Port B Register"},
    {0,                    0,    nullptr, nullptr          },
};

// Display-control words that read the renderer's cursor registers of a plane.
constexpr uint32_t kCursorControl = 0xCE000000;
constexpr uint32_t kCursorPosition = 0xCD000000;
constexpr uint32_t kCursorEnabled = 0x00800000; // bit 23 of the control register

// Buttons in bits 20-21, active low: the first button clears bit 20, the second toggles bit 21.
constexpr uint32_t kNoButtons = 0x300000;
constexpr uint32_t kFirstButton = 0x200000;
constexpr uint32_t kSecondButtonBit = 0x200000;

constexpr uint8_t kDataOut = 0x40; // PORTB bit 6

CM68kHandler* CreatePaux() { return new CCdiPauxDevice; }

} // namespace

ClassRecord CCdiPauxDevice::s_classRecord = {CreatePaux, ClassKind::kDevice, "paux", "CD-i PAUX",
                                             nullptr,    {0xFFFFFFFE}};

CCdiPauxDevice::CCdiPauxDevice() = default;

// Runs while the two member ports still exist; the machine was given their addresses at
// finalisation.
CCdiPauxDevice::~CCdiPauxDevice() {
    if (GetEmulator() != nullptr)
        GetEmulator()->RemoveDevice(this);
}

const RegisterDescription* CCdiPauxDevice::GetRegisterTable() { return kRegisters; }

// The ports are registered, unlike the chip's own driver table would have it: without them no
// host pointer could ever attach, and the player would get no pointer at all.
bool CCdiPauxDevice::Finalize() {
    m_clock = std::make_unique<CSerialRtc>(GetEmulator());
    m_pointerPort.SetDescription("CD-i Pointer");
    m_keyboardPort.SetDescription("CD-i Keyboard");
    // The keyboard port is registered only if the pointer port was, and either failure fails the
    // finalisation.
    m_portsRegistered =
        RegisterPort(&m_pointerPort, nullptr) && RegisterPort(&m_keyboardPort, nullptr);
    return m_portsRegistered;
}

bool CCdiPauxDevice::Remove() {
    if (CM68kEmulator* emulator = GetEmulator(); emulator != nullptr) {
        emulator->RemoveDataPort(&m_pointerPort);
        emulator->RemoveDataPort(&m_keyboardPort);
    }
    m_portsRegistered = false;
    return CM68kDevice::Remove();
}

void CCdiPauxDevice::Reset() {
    // Also forgets the synchronisation and the last position: no packet flows until the cursor is
    // seen enabled again, and the first one then carries zero motion.
    m_state = State{};
    // The packet of a request not yet taken is gone.
    ClearDeviceInterrupt(kInterruptSlot);
    if (m_clock)
        m_clock->Reset();
    SetPollPeriod(kPollClocks);
}

void CCdiPauxDevice::Poll() {
    if (m_clock)
        m_clock->LoadTime();
    // The answer is not needed here: polling brings the host pointer to the cursor even when no
    // pointer event arrives.
    SyncPauxCursor();
}

// ---------------------------------------------------------------------------------------------
// Registers

void CCdiPauxDevice::RaiseTracedBusError(const char* access, uint32_t offset) {
    if (!IsPeek())
        TraceDeviceAccess("PAUX BUS ERROR %s %08X", access, offset);
    RaiseBusError();
}

uint8_t CCdiPauxDevice::ReadByte(uint32_t offset) {
    switch (Reg(offset)) {
    case Reg::PORTA:
        // 0xFF cannot be mistaken for packet data, whose elements are at most 0x0F.
        if (m_state.packetCount == 0)
            return 0xFF;
        // Elements leave from the highest index down, so the checksum in element 0 comes last. A
        // peek shows the next element without using it up.
        if (IsPeek())
            return m_state.packet[m_state.packetCount - 1];
        return m_state.packet[--m_state.packetCount];
    case Reg::PORTB: {
        const int out = m_clock ? m_clock->GetDataOut() : 0;
        return uint8_t((m_state.portB & ~kDataOut) | (out ? kDataOut : 0));
    }
    }
    RaiseTracedBusError("RD.B", offset);
}

void CCdiPauxDevice::WriteByte(uint32_t offset, uint8_t) { RaiseTracedBusError("WR.B", offset); }

void CCdiPauxDevice::WriteWord(uint32_t offset, uint16_t value) {
    if (offset != uint32_t(Reg::PORTA))
        RaiseTracedBusError("WR.W", offset);
    if (IsPeek())
        return;
    // Bits 2, 1 and 0 become the three arguments in that order: a value of 5 sets the first and
    // third and clears the second.
    if (m_clock)
        m_clock->SetLines((value & 4) != 0, (value & 2) != 0, (value & 1) != 0);
    m_state.portALines = value;
}

// ---------------------------------------------------------------------------------------------
// Pointer

bool CCdiPauxDevice::SyncPauxCursor() {
    if (m_state.synchronised)
        return true;
    uint32_t control = 0;
    uint32_t position = 0;
    // A control word of all ones has the enable bit set too, so it is ruled out separately.
    if (!ReadCursorRegisters(&control, &position) || control == 0xFFFFFFFF ||
        !(control & kCursorEnabled))
        return false;
    // X is bits 0-9 and Y is bits 12-21, doubled: a position of 0x6405A gives x = 90 and y = 2 *
    // 100 = 200.
    const int32_t x = int32_t(position & 0x3FF);
    const int32_t y = int32_t((position >> 12) & 0x3FF) * 2;
    Trace("PAUX PTR %d,%d", x, y);
    // Set before MoveTo, so that a pointer change reported during the move does not start the
    // synchronisation again.
    m_state.synchronised = true;
    if (CPointer* pointer = m_pointerPort.GetPointer()) {
        // Packets start with the next pointer change, from the cursor's place.
        pointer->MoveTo(x, y);
        return false;
    }
    return true;
}

void CCdiPauxDevice::SendPauxPointer() {
    // The answer is taken first: the synchronisation itself moves the host pointer.
    const bool synced = SyncPauxCursor();
    CPointer* pointer = m_pointerPort.GetPointer();
    if (!synced || !m_state.synchronised || pointer == nullptr)
        return;
    if (m_state.packetCount == kPacketElements) {
        // Not read at all: the new packet replaces it, and its motion is taken back.
        Trace("PAUX PORTA UPDATE");
        if (m_state.relativeValid) {
            m_state.lastX -= m_state.lastDx;
            m_state.lastY -= m_state.lastDy;
        }
        m_state.packetCount = 0;
    }
    // A partly read packet stays intact. The last position is not advanced, so the motion skipped
    // here goes into a later packet.
    if (m_state.packetCount != 0) {
        Trace("PAUX PORTA SKIP");
        return;
    }
    const uint32_t buttons = pointer->GetState();
    // Gives 0x300000 with no button, 0x200000 with the first, 0x100000 with the second and 0 with
    // both.
    uint32_t value = kNoButtons;
    if (buttons & CPointer::kButton1)
        value = kFirstButton;
    if (buttons & CPointer::kButton2)
        value ^= kSecondButtonBit;
    if (m_state.relativeValid) {
        // Only the clamped step is added to the last position, so a long jump is spread over
        // packets: a jump of 300 sends 127 and leaves 173.
        const int32_t dx = std::clamp(pointer->GetX() - m_state.lastX, -128, 127);
        const int32_t dy = std::clamp(pointer->GetY() - m_state.lastY, -128, 127);
        m_state.lastX += dx;
        m_state.lastY += dy;
        m_state.lastDx = dx;
        m_state.lastDy = dy;
        value |= uint32_t(dx & 0xFF) << 12 | uint32_t(dy & 0xFF) << 4;
    } else {
        m_state.relativeValid = true;
        m_state.lastX = pointer->GetX();
        m_state.lastY = pointer->GetY();
        m_state.lastDx = 0;
        m_state.lastDy = 0;
    }
    QueuePauxPacket(kPacketElements, value);
    // Raised after queueing, so that the packet is already there when the player answers.
    RaiseDeviceInterrupt(kInterruptSlot, 0);
}

void CCdiPauxDevice::QueuePauxPacket(int n, uint32_t value) {
    if (m_state.packetCount != 0)
        Trace("PAUX PORTA OVERWRITE");
    uint8_t checksum = 0;
    // Element k takes bits 4k to 4k+3, and the checksum is the XOR of elements 1 to n-1. With the
    // first button, dx = 5 and dy = -1, the value 0x205FF0 is read as 0, 2, 0, 5, F, F and
    // checksum 7.
    for (int k = 1; k < n; ++k) {
        m_state.packet[k] = uint8_t((value >> (4 * k)) & 0x0F);
        checksum ^= m_state.packet[k];
    }
    m_state.packet[0] = checksum;
    m_state.packetCount = n;
    if (IsTraceOn()) {
        CStringFormatter text;
        text.Printf("[%d] %0*X ->", n, n, value);
        for (int k = n - 1; k >= 0; --k)
            text.Printf(" %02X", m_state.packet[k]);
        Trace("PAUX PORTA %s", text.GetText().GetText());
    }
}

bool CCdiPauxDevice::ReadCursorRegisters(uint32_t* control, uint32_t* position) const {
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr)
        return false;
    // The cast relies on the lookup by class record finding only devices of this class.
    const auto* vdsc = static_cast<const CCdiVdscDevice*>(
        emulator->FindDeviceByClass(&CCdiVdscDevice::s_classRecord, 0));
    const CCdiVideo* video = vdsc != nullptr ? vdsc->GetVideo() : nullptr;
    if (video == nullptr)
        return false;
    *control = video->ReadDisplayRegister(1, kCursorControl);
    *position = video->ReadDisplayRegister(1, kCursorPosition);
    return true;
}
