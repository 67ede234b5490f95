// Peripheral wiring: the peers that the driver makes for the machine's ports (a pointing device
// or terminals on serial lines, MPEG sinks, one I2C and one SCSI bus), and the host's sinks put
// on the first free port of each kind.
#include "driver/Orvane.h"

#include "cdi/board/CdiPointer.h"
#include "driver/TermSerial.h"
#include "foundation/Trace.h"
#include "machine/chips/I2cBus.h"
#include "machine/chips/ScsiBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/ports/AudioPort.h"
#include "machine/ports/ExtAudioPort.h"
#include "machine/ports/ExtVideoPort.h"
#include "machine/ports/I2cPort.h"
#include "machine/ports/KeyboardPort.h"
#include "machine/ports/LedsPort.h"
#include "machine/ports/MpegPort.h"
#include "machine/ports/PointerPort.h"
#include "machine/ports/PortAttach.h"
#include "machine/ports/ScsiPort.h"
#include "machine/ports/SerialPort.h"
#include "machine/ports/VideoPort.h"
#include "media/mpeg/AudioMpeg.h"
#include "media/mpeg/FileMpeg.h"
#include "media/mpeg/VideoMpeg.h"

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

// A port name made safe as part of a file name: path separators and drive colons become '_'.
CStr DumpName(const CStr& portName) {
    CStr name;
    for (const char* p = portName.GetText(); *p; p++)
        name.AppendChar(*p == '/' || *p == '\\' || *p == ':' ? '_' : *p);
    return name;
}

} // namespace

CStr MakeMpegDumpPattern(const char* portName) {
    // The dump sink formats only its own number: a '%' of the name stays a literal character.
    return CFileMpeg::MakePattern(nullptr, DumpName(CStr(portName)).GetText());
}

void COrvane::ConnectPeripherals() {
    if (!m_emulator)
        return;
    // A player without a pointer port of its own gets the serial pointing device on its first
    // free serial line; the host pointer then attaches to the device's pointer port.
    if (FindPortByIndex(&kPointerPortType, 0) == nullptr && !m_serialPointer) {
        for (int n = 0; CPort* found = FindPortByIndex(&kSerialPortType, n); n++) {
            auto* port = dynamic_cast<CSerialPort*>(found);
            if (port == nullptr || port->GetSerial() != nullptr)
                continue;
            m_serialPointer = std::make_unique<CCdiPointer>();
            m_serialPointer->SetIdentification('S');
            port->SetSerial(m_serialPointer.get());
            m_serialPointer->SetName(port->GetName());
            m_serialPointer->SetDescription(CStr("CD-i Pointer"));
            m_emulator->AddDataPort(m_serialPointer.get());
            break;
        }
    }

    // An MPEG stream sink on every cartridge port: the decoders on "fmv" and "fma", whose output
    // goes to the first external input of their kind, a numbered dump file on any other.
    for (int n = 0; CMpegPort* port = PortAt<CMpegPort>(*this, &kMpegPortType, n); n++) {
        std::unique_ptr<CMpeg> sink;
        const CStr& name = port->GetName();
        if (name == "fmv") {
            auto video = std::make_unique<CVideoMpeg>();
            if (auto* input = dynamic_cast<CExtVideoPort*>(FindPortByIndex(&kExtVideoPortType, 0)))
                input->SetVideoPort(video.get());
            sink = std::move(video);
        } else if (name == "fma") {
            auto audio = std::make_unique<CAudioMpeg>();
            if (auto* input = dynamic_cast<CExtAudioPort*>(FindPortByIndex(&kExtAudioPortType, 0)))
                input->SetAudioPort(audio.get());
            sink = std::move(audio);
        } else {
            sink = std::make_unique<CFileMpeg>(MakeMpegDumpPattern(name.GetText()).GetText());
        }
        // A sink made here for this port before goes when the new one has taken its place.
        CMpeg* old = port->GetMpeg();
        port->SetMpeg(sink.get());
        std::erase_if(m_mpegSinks,
                      [old](const std::unique_ptr<CMpeg>& s) { return s.get() == old; });
        m_mpegSinks.push_back(std::move(sink));
    }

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
    if (m_serialPointer) {
        for (int n = 0; CPort* found = FindPortByIndex(&kSerialPortType, n); n++)
            if (auto* port = dynamic_cast<CSerialPort*>(found);
                port != nullptr && port->GetSerial() == m_serialPointer.get())
                port->SetSerial(nullptr);
        m_serialPointer->SetPointer(nullptr);
        m_emulator->RemoveDataPort(m_serialPointer.get());
        m_serialPointer.reset();
    }
    for (int n = 0; CMpegPort* port = PortAt<CMpegPort>(*this, &kMpegPortType, n); n++)
        for (const auto& sink : m_mpegSinks)
            if (port->GetMpeg() == sink.get())
                port->SetMpeg(nullptr);
    // The external inputs let go of the decoders' outputs before the decoders go.
    for (int n = 0; CPort* found = FindPortByIndex(&kExtVideoPortType, n); n++)
        if (auto* input = dynamic_cast<CExtVideoPort*>(found))
            for (const auto& sink : m_mpegSinks)
                if (input->GetVideoPort() == dynamic_cast<CVideoPort*>(sink.get()))
                    input->SetVideoPort(nullptr);
    for (int n = 0; CPort* found = FindPortByIndex(&kExtAudioPortType, n); n++)
        if (auto* input = dynamic_cast<CExtAudioPort*>(found))
            for (const auto& sink : m_mpegSinks)
                if (input->GetAudioPort() == dynamic_cast<CAudioPort*>(sink.get()))
                    input->SetAudioPort(nullptr);
    m_mpegSinks.clear();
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
