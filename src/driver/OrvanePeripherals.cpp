// Peripheral wiring: the peers that the driver makes for the machine's ports (terminals on serial
// lines, one I2C and one SCSI bus), and the host's sinks put on the first free port of each kind.
#include "driver/Orvane.h"

#include "driver/TermSerial.h"
#include "foundation/Trace.h"
#include "machine/chips/I2cBus.h"
#include "machine/chips/ScsiBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/ports/AudioPort.h"
#include "machine/ports/I2cPort.h"
#include "machine/ports/KeyboardPort.h"
#include "machine/ports/LedsPort.h"
#include "machine/ports/PointerPort.h"
#include "machine/ports/PortAttach.h"
#include "machine/ports/ScsiPort.h"
#include "machine/ports/SerialPort.h"
#include "machine/ports/VideoPort.h"

namespace {

// The n-th port of the type as its class, or null when the slot holds another class.
template <typename PortClass>
PortClass* PortAt(const COrvane& driver, const PortType* type, int n) {
    return dynamic_cast<PortClass*>(driver.FindPortByIndex(type, n));
}

template <typename PortClass> void DetachAll(const COrvane& driver) {
    for (int n = 0; CPort* port = driver.FindPortByIndex(PortClass::kPortType, n); n++)
        if (auto* typed = dynamic_cast<PortClass*>(port))
            typed->SetPeer(nullptr);
}

} // namespace

void COrvane::ConnectPeripherals() {
    // Terminals on the serial lines that nothing else serves.
    for (int n = 0; CPort* found = FindPortByIndex(&kSerialPortType, n); n++) {
        auto* port = dynamic_cast<CSerialPort*>(found);
        if (port == nullptr || port->GetSerial() != nullptr)
            continue;
        std::unique_ptr<CTermSerial> terminal(CreateTerminalSerial());
        if (!terminal)
            continue;
        terminal->SetName(port->GetName());
        terminal->SetTitle(port->GetDescription());
        port->SetSerial(terminal.get());
        m_terminals.push_back(std::move(terminal));
        CStr requested;
        requested.Format("terminal.%s", port->GetName().GetText());
        if (!Contains(requested.GetText()))
            continue;
        if (ConnectTerminal(port->GetName().GetText()))
            ConsolePrint("Connected terminal to %s (%s)", port->GetName().GetText(),
                         port->GetDescription().GetText());
        else
            ErrorMessage("Error connecting terminal for %s (%s)", port->GetName().GetText(),
                         port->GetDescription().GetText());
    }

    // One I2C bus and one SCSI bus for all ports of each kind.
    for (int n = 0; CI2cPort* port = PortAt<CI2cPort>(*this, &kI2cPortType, n); n++) {
        if (port->GetBus() != nullptr)
            continue;
        if (!m_i2cBus)
            m_i2cBus = std::make_unique<CI2cBus>();
        port->SetBus(m_i2cBus.get());
        ConsolePrint("Connected %s to I2C bus", port->GetDescription().GetText());
    }
    for (int n = 0; CScsiPort* port = PortAt<CScsiPort>(*this, &kScsiPortType, n); n++) {
        if (port->GetBus() != nullptr)
            continue;
        if (!m_scsiBus)
            m_scsiBus = std::make_unique<CScsiBus>();
        port->SetBus(m_scsiBus.get());
        ConsolePrint("Connected %s to SCSI bus", port->GetDescription().GetText());
    }
}

void COrvane::ReleasePeripherals() {
    for (int n = 0; CI2cPort* port = PortAt<CI2cPort>(*this, &kI2cPortType, n); n++)
        if (m_i2cBus && port->GetBus() == m_i2cBus.get())
            port->SetBus(nullptr);
    for (int n = 0; CScsiPort* port = PortAt<CScsiPort>(*this, &kScsiPortType, n); n++)
        if (m_scsiBus && port->GetBus() == m_scsiBus.get())
            port->SetBus(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Host sinks

CPort* COrvane::AttachAudio(CAudio* audio) {
    return m_emulator ? AttachToFreePort<CAudioPort>(*m_emulator, audio) : nullptr;
}

CPort* COrvane::AttachVideo(CVideo* video) {
    return m_emulator ? AttachToFreePort<CVideoPort>(*m_emulator, video) : nullptr;
}

CPort* COrvane::AttachPointer(CPointer* pointer) {
    return m_emulator ? AttachToFreePort<CPointerPort>(*m_emulator, pointer) : nullptr;
}

CPort* COrvane::AttachKeyboard(CKeyboard* keyboard) {
    return m_emulator ? AttachToFreePort<CKeyboardPort>(*m_emulator, keyboard) : nullptr;
}

CPort* COrvane::AttachLeds(CLeds* leds) {
    return m_emulator ? AttachToFreePort<CLedsPort>(*m_emulator, leds) : nullptr;
}

void COrvane::DetachHostSinks() {
    if (!m_emulator)
        return;
    DetachAll<CAudioPort>(*this);
    DetachAll<CVideoPort>(*this);
    DetachAll<CPointerPort>(*this);
    DetachAll<CKeyboardPort>(*this);
    DetachAll<CLedsPort>(*this);
}
