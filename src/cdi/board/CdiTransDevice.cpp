#include "cdi/board/CdiTransDevice.h"

#include "cdi/board/PointerScale.h"
#include "machine/build/ClassRecord.h"
#include "machine/chips/I2cBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/sinks/Pointer.h"

namespace {

constexpr uint8_t kPacketAddress = 0x28; // the SCC68070's slave address
constexpr uint8_t kPositionPacket = 0x40;
constexpr uint8_t kButtonPacket = 0x10;

CM68kHandler* CreateTrans() { return new CCdiTransDevice; }

} // namespace

ClassRecord CCdiTransDevice::s_classRecord = {
    CreateTrans, ClassKind::kHandler, "trans", "CD-i TRANSDUCER", nullptr, {0}};

CCdiTransDevice::CCdiTransDevice() { m_packet[0] = kPacketAddress; }

// Registering the pointer port too is what lets the host attach its pointer: otherwise the
// device would never have a pointer to report.
bool CCdiTransDevice::Finalize() {
    if (!CI2cDevice::Finalize())
        return false;
    CPointerPort::SetName(CM68kHandler::GetName());
    CPointerPort::SetDescription("CD-i TRANSDUCER");
    CM68kEmulator* emulator = GetEmulator();
    m_pointerRegistered =
        emulator != nullptr && emulator->AddDataPort(static_cast<CPointerPort*>(this));
    return m_pointerRegistered;
}

bool CCdiTransDevice::Remove() {
    if (CM68kEmulator* emulator = GetEmulator(); emulator != nullptr) {
        emulator->RemoveDataPort(static_cast<CI2cPort*>(this));
        if (m_pointerRegistered)
            emulator->RemoveDataPort(static_cast<CPointerPort*>(this));
    }
    m_pointerRegistered = false;
    return CI2cDevice::Remove();
}

void CCdiTransDevice::Reset() {
    m_state = State{};
    SetPollPeriod(kPollClocks);
}

void CCdiTransDevice::Poll() {
    if (m_state.buttonsOwed || m_state.changeOwed)
        SendTransPointerPacket();
}

bool CCdiTransDevice::MatchAddress(uint8_t address) {
    if (!CI2cDevice::MatchAddress(address))
        return false;
    StartReceive(m_command, 3);
    return true;
}

// What the three command bytes mean is not known; any command the player sends shows that its
// driver wants reports, so the first one switches them on (the SCC68070's pointing device
// starts reporting on its report command in the same way).
bool CCdiTransDevice::ReceiveByte(uint8_t byte) {
    const bool wasReceiving = IsReceiving();
    if (!CI2cDevice::ReceiveByte(byte))
        return false;
    if (wasReceiving && !IsReceiving()) {
        if (!m_state.reporting) {
            m_state.reporting = true;
            SendTransPointerPacket(); // the bus is still busy: owed to the next poll
        }
    }
    return true;
}

bool CCdiTransDevice::TransmitByte() {
    if (!CI2cDevice::TransmitByte())
        return false;
    CI2cBus* bus = GetI2cBus();
    if (!IsTransmitting() && bus != nullptr && bus->GetMaster() == static_cast<CI2cPort*>(this))
        bus->Stop(this);
    return true;
}

void CCdiTransDevice::SourceConnected() { SendTransPointerPacket(); }

void CCdiTransDevice::PointerChanged() { SendTransPointerPacket(); }

void CCdiTransDevice::SendTransPointerPacket() {
    CPointer* pointer = GetPointer();
    if (pointer == nullptr || !m_state.reporting || IsTransmitting())
        return;
    if (CI2cBus* bus = GetI2cBus(); bus != nullptr && bus->GetLines() != 0) {
        m_state.changeOwed = true;
        return;
    }
    m_state.changeOwed = false;
    const int32_t x = ScalePointerX(pointer->GetX());
    const int32_t y = ScalePointerY(pointer->GetY());
    const int32_t buttons = int32_t(pointer->GetState() & 0x3);
    const uint8_t buttonBits = uint8_t(buttons & 0x3);
    if (!m_state.buttonsOwed && (x != m_state.lastX || y != m_state.lastY)) {
        m_packet[1] = uint8_t(kPositionPacket | buttonBits | ((x >> 8) & 3) << 2 | ((y >> 8) & 3));
        m_packet[2] = uint8_t(x & 0xFF);
        m_packet[3] = uint8_t(y & 0xFF);
        m_state.lastX = x;
        m_state.lastY = y;
        m_state.buttonsOwed = buttons != m_state.lastButtons;
        StartTransmit(m_packet, 4);
    } else if (m_state.buttonsOwed || buttons != m_state.lastButtons) {
        m_packet[1] = uint8_t(kButtonPacket | buttonBits);
        m_state.lastButtons = buttons;
        m_state.buttonsOwed = false;
        StartTransmit(m_packet, 2);
    }
}
