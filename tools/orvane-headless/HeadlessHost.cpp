/*
 * Supplies what a window would give the player: sinks for video, sound and LEDs, the option table,
 * and a debugger console on standard input and output. The sinks hand frames and buffers to
 * optional listeners or print text. The driver registers itself as its own monitor, so state
 * changes come back to StateChanged(), which prints them and then decides who reads standard
 * input. Teardown order matters, because the machine holds plain pointers to the console and the
 * SCSI targets.
 */
#include "HeadlessHost.h"

#include "cdi/board/ScsiDisk.h"
#include "cdi/board/ScsiTape.h"
#include "driver/TermSerial.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/ports/SerialPort.h"

#include <cstring>
#include <string>

namespace {

// The option table points into this string's storage, so it has to live as long as the table is
// used.
std::string s_usage = "orvane-headless OPTION...";

// Indexed by the numeric machine state, 0 to 6; StateChanged() relies on this order and length.
constexpr const char* kStateNames[] = {"initial", "stopped", "halted",  "reset",
                                       "running", "paused",  "debugger"};

using S = CCdiSettings;
constexpr OptionKind kOpt = OptionKind::Option;

} // namespace

// Keeps what follows the last slash or backslash: "bin/player" gives "player OPTION...". A null
// name falls back to the default.
void SetUsageProgramName(const char* programName) {
    const char* name = programName ? programName : "orvane-headless";
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    s_usage = std::string(name) + " OPTION...";
}

// clang-format off
const OptionRow CHeadlessOrvane::s_optionRows[] = {
    {OptionKind::Title, nullptr, nullptr, nullptr,
        "Orvane version " ORVANE_VERSION " without a window"},
    {OptionKind::Usage, nullptr, nullptr, nullptr, nullptr}, // the text is set at start-up
    {OptionKind::Function, nullptr, nullptr, nullptr,
        "Emulates CD-i player from the command line"},
    {kOpt, "-writewav",    "FILE",  S::OnValueOption, "Write WAV audio to specified file"},
    {kOpt, "-writeavi",    "FILE",  S::OnValueOption, "Write AVI movie to specified file"},
    {kOpt, "-writepng",    "FILE",  S::OnValueOption, "Write PNG images to specified files"},
    {kOpt, "-writecdi",    "FILE",  S::OnValueOption, "Write CD-i movie to specified file"},
    {kOpt, "-writesilent", nullptr, S::OnFlagOption,  "Write silent movie (no audio)"},
    {kOpt, "-writerate",   "RATE",  S::OnValueOption, "Write movie file with RATE frames/sec"},
    {kOpt, "-writescale",  "SCALE", S::OnValueOption, "Write movie file scaled down by SCALE"},
    {kOpt, "-writeview",   "VIEW",  S::OnValueOption,
        "Write movie file from VIEW; default is window"},
    {kOpt, "-quitafter",   "N",     S::OnValueOption, "Quits after N presented frames"},
    {kOpt, "-quitclocks",  "N",     S::OnValueOption, "Quits after N emulated clocks"},
    {kOpt, "-inputscript", "FILE",  S::OnValueOption,
        "Sends the timed pointer and key events of FILE"},
    {OptionKind::End, nullptr, nullptr, nullptr, nullptr},
};
// clang-format on

// ---------------------------------------------------------------------------------------------
// Video

void CHeadlessVideo::Present() {
    // The base class completes the frame first, so the listener can read it as the presented one.
    // Pacing comes last, so the listener gets the frame before any wait.
    CMemoryVideo::Present();
    if (onPresent)
        onPresent(*this);
    PulseClock(FrameTimeForRate(GetFrameRate()));
}

// ---------------------------------------------------------------------------------------------
// Audio and LEDs

void* CHeadlessAudio::GetBuffer(int bytes) {
    if (bytes <= 0)
        return nullptr;
    // The buffer only grows and is reused by the next call. Growing may move it, so a pointer from
    // an earlier call must not be kept.
    if (m_buffer.size() < size_t(bytes))
        m_buffer.resize(size_t(bytes));
    return m_buffer.data();
}

void CHeadlessAudio::PutBuffer(void* buffer, int bytes) {
    if (buffer == nullptr || bytes <= 0)
        return;
    // Bytes are counted even when no listener is set.
    m_bytes += uint64_t(bytes);
    if (onSound)
        onSound(static_cast<const uint8_t*>(buffer), bytes);
}

// Rows are packed at one byte per column. Forgetting the last image makes the next one print even
// if it is unchanged.
void CTextLeds::Prepare() {
    m_bytesPerLine = m_width > 0 ? m_width : 0;
    m_last.clear();
}

void CTextLeds::Show(const uint8_t* image) {
    if (image == nullptr || m_width <= 0 || m_height <= 0)
        return;
    std::vector<uint8_t> bytes;
    for (int row = 0; row < m_height; row++) {
        const uint8_t* line = image + row * m_bytesPerLine;
        bytes.insert(bytes.end(), line, line + m_width);
    }
    // Compares the whole image with the last one printed, so repeated refreshes add no lines. A
    // 3x1 image prints as, for example, "leds 3x1 00 01 00".
    if (bytes == m_last)
        return;
    m_last = bytes;
    std::fprintf(m_out, "leds %dx%d", m_width, m_height);
    for (uint8_t b : bytes)
        std::fprintf(m_out, " %02x", b);
    std::fprintf(m_out, "\n");
    std::fflush(m_out);
}

// ---------------------------------------------------------------------------------------------
// The driver

CHeadlessOrvane::CHeadlessOrvane(FILE* out, const char* iniPath) : COrvane(iniPath), m_out(out) {
    SetMonitor(this);
}

CHeadlessOrvane::~CHeadlessOrvane() {
    // Monitor calls stop before teardown, so Shutdown() does not report state changes to an object
    // being destroyed. The SCSI targets are members and outlive this body, and so the shutdown
    // too.
    SetMonitor(nullptr);
    // The machine goes before the console that its debugger and traces write to.
    Shutdown();
    ReleaseHost();
}

void CHeadlessOrvane::ReleaseHost() {
    // The console outlives nothing that writes to it.
    SetConsole(nullptr);
    m_console.reset();
}

const OptionTableNode* CHeadlessOrvane::GetOptionTable() {
    // The constant rows are copied because the usage text is known only at run time. Row 1 must
    // remain the Usage row. The text pointer is refreshed on each call, so call this again after
    // SetUsageProgramName() before using the table.
    static OptionRow rows[sizeof s_optionRows / sizeof s_optionRows[0]];
    static const OptionTableNode node = {rows, COrvane::GetOptionTable()};
    std::memcpy(static_cast<void*>(rows), s_optionRows, sizeof rows);
    rows[1].help = s_usage.c_str();
    return &node;
}

void CHeadlessOrvane::OpenDebuggerConsole() {
    if (!m_console) {
        m_console = std::make_unique<CStdioTermSerial>(m_out);
        m_console->SetName(CStr("debug"));
        m_console->SetTitle(CStr("CD-i Debugger"));
    }
    // A console from an earlier call is reused, and connected again only if it has lost its
    // connection.
    if (!m_console->IsConnected())
        m_console->SetConnected(m_console->Connect());
    SetConsole(m_console.get());
}

void CHeadlessOrvane::CreateScsiTargets() {
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr)
        return;
    for (int id = 0; id < 8; id++) {
        // Each id is looked up under both names, so "scsidisk3" and "scsitape3" can both exist and
        // would share id 3.
        for (const bool tape : {false, true}) {
            CStr name;
            name.Format(tape ? "scsitape%d" : "scsidisk%d", id);
            if (!Contains(name.GetText()))
                continue;
            std::unique_ptr<CScsiFile> target;
            if (tape)
                target = std::make_unique<CScsiTape>();
            else
                target = std::make_unique<CScsiDisk>();
            CStr description;
            description.Format(tape ? "SCSI Tape %d" : "SCSI Disk %d", id);
            CScsiPort& port = *target;
            port.SetName(name);
            port.SetDescription(description);
            port.SetId(id);
            target->SetImageFile(GetValue(name.GetText()));
            emulator->AddDataPort(&port);
            target->SetTraceLevel(2);
            // Moving the unique_ptr leaves the target at the same address, so the port pointer
            // given to the emulator stays valid.
            m_scsiTargets.push_back(std::move(target));
        }
    }
}

void CHeadlessOrvane::StateChanged() {
    const int state = int(GetState());
    // A state outside 0 to 6 prints its number with an empty name instead of reading past the
    // table.
    std::fprintf(m_out, "state %d %s\n", state, state >= 0 && state <= 6 ? kStateNames[state] : "");
    std::fflush(m_out);
    // Input is routed again here because its owner depends on whether the state is Debugger.
    RouteInput();
}

void CHeadlessOrvane::TitleChanged() {
    std::fprintf(m_out, "title %s\n", GetValue("disctitle").GetText());
    std::fflush(m_out);
}

void CHeadlessOrvane::RouteInput() {
    if (GetState() == MachineState::Debugger && m_console) {
        CStdioTermSerial::SetInputOwner(m_console.get());
        return;
    }
    // Ports are tried in index order until none is left, and the first connected terminal wins. If
    // none is connected, the previous input owner stays.
    for (int n = 0; CPort* found = FindPortByIndex(&kSerialPortType, n); n++) {
        auto* port = dynamic_cast<CSerialPort*>(found);
        CTermSerial* terminal = port ? AsTermSerial(port->GetSerial()) : nullptr;
        if (terminal != nullptr && terminal->IsConnected()) {
            CStdioTermSerial::SetInputOwner(dynamic_cast<CStdioTermSerial*>(terminal));
            return;
        }
    }
}
