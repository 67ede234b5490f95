/*
 * Carries an emulated player through its life: the constructor makes the processor and the
 * builder, a small state machine starts, pauses, resets and debugs the player, and Shutdown takes
 * it apart. State changes go through SetState, which also tells the monitor, and in the running
 * state Idle executes one slice of instructions per call. Teardown works from the outside in,
 * since ports inside the machine still refer to the terminals, sinks and disc. The port and memory
 * lookups answer null once the machine is gone.
 */
#include "driver/Orvane.h"

#include "cdi/CdiClasses.h"
#include "cdi/board/CdiPointer.h"
#include "cdi/fmv/Mpeg.h"
#include "driver/Platform.h"
#include "driver/TermSerial.h"
#include "driver/TypeRules.h"
#include "foundation/Archive.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/build/M68kSystemBuilder.h"
#include "machine/bus/M68kMemory.h"
#include "machine/chips/I2cBus.h"
#include "machine/chips/ScsiBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/input/M68kInputDevice.h"
#include "machine/ports/SerialPort.h"
#include "storage/DiscInfo.h"
#include "storage/FileDisc.h"

#include <cstdarg>

namespace {

// The driver's own option node: no rows, leading on to the settings' table.
const OptionRow kNoRows[] = {
    {OptionKind::End, nullptr, nullptr, nullptr, nullptr},
};

// The categories whose messages stay silent until the threshold is raised.
constexpr int kQuietCategories[] = {kTraceFtc,  kTraceIns, kTraceFin, kTraceReg, kTraceMem,
                                    kTraceErr,  kTraceExp, kTraceInt, kTraceTrp, kTraceAud,
                                    kTraceDcp,  kTraceDis, kTraceSec, kTraceMpg, kTraceMpxio,
                                    kTraceScsi, kTraceClk};

// A halted machine has already been reset, so starting it goes on from there without a second
// reset.
bool ResetsFrom(MachineState state) {
    return state == MachineState::Initial || state == MachineState::Stopped;
}

} // namespace

CStr GetProgramTitle() {
    CStr title("Orvane v");
    title.AppendText(GetProgramVersionText());
    return title;
}

// ---------------------------------------------------------------------------------------------
// Construction and teardown

COrvane::COrvane(const char* iniPath) : CCdiSettings(iniPath) {
    SetTraceLevel(2);
    for (int category = 0; category <= kTraceCategoryCount; category++)
        SetTraceCategoryLevel(category, 2);
    // These come after the general loop, which would otherwise put them back to 2.
    for (int category : kQuietCategories)
        SetTraceCategoryLevel(category, 3);
    // The player's chips first, so that build files find them by their keywords.
    RegisterCdiClasses();
    RegisterMachineClasses();
    m_emulator = std::make_unique<CM68kEmulator>();
    m_emulator->m_resetHook = this;
    m_builder = std::make_unique<CM68kSystemBuilder>(m_emulator.get(), this);
    SetClockEmulator(m_emulator.get());
}

COrvane::~COrvane() {
    Shutdown();
    CCdiFiles::Clear();
}

void COrvane::Shutdown() {
    // The emulator is released last, so its absence marks a finished shutdown: the destructor's
    // call does nothing after an explicit one.
    if (!m_emulator)
        return;
    // A recording is closed first, so that its file is complete.
    if (CInputStream* stream = GetInputStream())
        stream->Stop();
    else if (m_inputDevice)
        dynamic_cast<CInputStream&>(*m_inputDevice).Stop();
    // The streams and archives may go only now, as the input stream needs them until it is
    // stopped.
    m_inputFiles.clear();
    DetachHostSinks();
    ReleaseDebugger();
    if (GetLogTerminal() == m_console && m_console != nullptr)
        SetLogTerminal(nullptr);
    // The disc leaves its port before the image and its tap go.
    if (CDiscPort* port = static_cast<CDiscPort*>(FindPort(&kDiscPortType, nullptr))) {
        port->SetDiscSelector(nullptr);
        port->SetDisc(nullptr);
    }
    if (m_discTap)
        m_discTap->SetDisc(nullptr);
    m_discTap.reset();
    m_disc.reset();
    // Streams, sinks and ports made here leave the machine's ports and tables first.
    for (int i = 0; i < kDataPortSlots; i++) {
        CSerialPort* port =
            static_cast<CSerialPort*>(CastPort(m_emulator->GetDataPort(i), &kSerialPortType));
        if (port == nullptr || port->GetPortType() != &kSerialPortType)
            continue;
        for (const auto& terminal : m_terminals)
            if (port->GetSerial() == terminal.get())
                port->SetSerial(nullptr);
    }
    m_terminals.clear();
    ReleasePeripherals();
    if (m_inputDevice && m_inputDevice->GetEmulator() != nullptr)
        m_emulator->RemoveDevice(m_inputDevice.get());
    // The builder takes its devices out of the machine and destroys them; the buses they were on
    // go after them, the machine last.
    m_builder.reset();
    m_inputDevice.reset();
    m_i2cBus.reset();
    m_scsiBus.reset();
    SetClockEmulator(nullptr);
    m_emulator.reset();
}

const OptionTableNode* COrvane::GetOptionTable() {
    static const OptionTableNode node = {kNoRows, CCdiSettings::GetOptionTable()};
    return &node;
}

// ---------------------------------------------------------------------------------------------
// States

void COrvane::SetState(MachineState state) {
    // Leaving the debugger gives up the line it reads, except on the way through a reset that a
    // debugger command asked for.
    if (m_state == MachineState::Debugger && state != MachineState::ResetRunning && m_debugger) {
        if (m_console)
            m_console->SetAbort();
        DebuggerPrint(nullptr);
    }
    // Stored before the monitor is told, so that its callback reads the new state from GetState.
    m_state = state;
    if (m_monitor)
        m_monitor->StateChanged();
}

// From Initial the path is ResetRunning, processor reset, Running; from Paused or Debugger only
// the state changes and the machine goes on where it was. Whether this is a resume is noted before
// SetState overwrites the old state.
void COrvane::Start() {
    const bool resuming = m_state == MachineState::Paused || m_state == MachineState::Debugger;
    if (ResetsFrom(m_state))
        Reset(true);
    SetState(MachineState::Running);
    if (m_debugger)
        DebuggerPrint("%s emulation...", resuming ? "Resuming" : "Starting");
}

void COrvane::Stop() { SetState(MachineState::Stopped); }

void COrvane::Pause() {
    if (ResetsFrom(m_state))
        Reset(true);
    SetState(MachineState::Paused);
}

// The debugger is made before a possible reset, so that OnProcessorReset can print its message and
// the registers.
void COrvane::EnterDebugger() {
    if (!m_debugger)
        CreateDebugger();
    if (ResetsFrom(m_state))
        Reset(true);
    SetState(MachineState::Debugger);
}

// A running machine goes Running, ResetRunning, Running: the inner Start finds ResetRunning, which
// needs no reset, so the two methods do not call each other without end. From another state it
// ends in Halted when run is false. When run is true it ends in ResetRunning, and the caller must
// set the state that follows, as Start, Pause and EnterDebugger do.
void COrvane::Reset(bool run) {
    const bool running = m_state == MachineState::Running;
    SetState(running || run ? MachineState::ResetRunning : MachineState::Halted);
    m_emulator->ResetCpu();
    if (running)
        Start();
}

// Reset sets Halted or ResetRunning before it resets the processor, so in those states no state is
// changed here. In another state the reset came from elsewhere: ResetRunning is shown in passing
// and the old state put back, and the monitor hears of two changes.
void COrvane::OnProcessorReset() {
    const MachineState state = m_state;
    const bool passing = state != MachineState::Halted && state != MachineState::ResetRunning;
    if (passing)
        SetState(MachineState::ResetRunning);
    if (m_debugger) {
        DebuggerPrint(nullptr);
        DebuggerPrint("processor reset");
        DebuggerShowRegisters();
    }
    if (passing)
        SetState(state);
}

void COrvane::Idle() {
    if (m_state == MachineState::Debugger && m_debugger)
        DebuggerReadCommandLine();
    // The state is tested afresh, since a debugger command may just have started the machine; its
    // first slice then runs in this same call.
    if (m_state == MachineState::Running)
        m_emulator->Run(kSliceInstructions, kSliceClocks, false);
}

// ---------------------------------------------------------------------------------------------
// Console and terminals

void COrvane::OpenConsole() {
    OpenDebuggerConsole();
    ConsolePrint(nullptr);
    ConsolePrint("%s", GetTitle());
}

// One terminal serves console and log alike. It is borrowed, so it must outlive its use here or be
// replaced by null first.
void COrvane::SetConsole(CSerial* terminal) {
    m_console = terminal;
    SetLogTerminal(terminal);
}

int COrvane::ConsolePrint(const char* format, ...) {
    if (m_console == nullptr)
        return 0;
    CStr text;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        text.FormatV(format, args);
        va_end(args);
    }
    text.AppendChar('\n');
    return m_console->WriteString(text.GetText(), -1);
}

bool COrvane::ConnectTerminal(const char* portName) {
    auto* port = static_cast<CSerialPort*>(FindPort(&kSerialPortType, portName));
    if (port == nullptr)
        return false;
    CTermSerial* terminal = AsTermSerial(port->GetSerial());
    if (terminal == nullptr)
        return false;
    if (!terminal->IsConnected())
        terminal->SetConnected(terminal->Connect());
    return terminal->IsConnected();
}

void COrvane::ListenForTerminals() {
    for (int i = 0; i < kDataPortSlots; i++) {
        auto* port =
            static_cast<CSerialPort*>(CastPort(m_emulator->GetDataPort(i), &kSerialPortType));
        if (port == nullptr || port->GetPortType() != &kSerialPortType)
            continue;
        CTermSerial* terminal = AsTermSerial(port->GetSerial());
        // Connected and listening terminals are passed over, so a repeated call tries only those
        // still idle, including ones that failed before.
        if (terminal == nullptr || terminal->IsConnected() || terminal->IsListening())
            continue;
        terminal->SetListening(terminal->Listen());
        if (terminal->IsListening())
            ConsolePrint("Listening for terminal on %s (%s)...", port->GetName().GetText(),
                         port->GetDescription().GetText());
        else
            ErrorMessage("Cannot listen for terminal on '%s'", port->GetName().GetText());
    }
}

// ---------------------------------------------------------------------------------------------
// Machine lookups

CM68kMemory* COrvane::GetMemory(const char* name) const {
    if (!m_emulator)
        return nullptr;
    if (name != nullptr)
        return m_emulator->FindMemoryByName(name);
    // Without a name the system ROM is meant, found by the reset vector base; a base of 0 counts
    // as no ROM, as in HasSystemRom.
    if (m_emulator->m_resetVectorBase == 0)
        return nullptr;
    return m_emulator->FindMemoryByAddress(m_emulator->m_resetVectorBase);
}

bool COrvane::HasSystemRom() const { return m_emulator && m_emulator->m_resetVectorBase != 0; }

CPort* COrvane::FindPort(const PortType* type, const char* name) const {
    return m_emulator ? m_emulator->FindDataPortByName(type, name) : nullptr;
}

CPort* COrvane::FindPortByIndex(const PortType* type, int n) const {
    return m_emulator ? m_emulator->FindDataPortByType(type, n) : nullptr;
}
