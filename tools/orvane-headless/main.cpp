// orvane-headless: the whole player from the command line, without a window. It takes the
// driver's own command line with the program's options in front (capture writes, quitting after
// a number of frames or clocks, an input script), builds and wires the player as the desktop
// program does, and runs it until it is told to stop: by -quitafter or -quitclocks, by the
// debugger, by the end of its console input, or by Ctrl-C or SIGTERM, which close the run in
// order (capture files finished, recording and NVRAM saved) with exit code 0. A bad command line
// prints the usage and exits with code 2.
#include "HeadlessCapture.h"
#include "HeadlessHost.h"
#include "InputScript.h"

#include "driver/Platform.h"
#include "foundation/HostProcess.h"
#include "foundation/Options.h"
#include "foundation/Timing.h"
#include "foundation/Trace.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/ports/DiscPort.h"
#include "machine/ports/KeyboardPort.h"
#include "machine/ports/NvramPort.h"
#include "machine/ports/PointerPort.h"
#include "os9/Os9Classes.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

extern "C" void OnQuitSignal(int signal) {
    RequestHostQuit();
    std::signal(signal, OnQuitSignal); // some hosts reset the handler on delivery
}

// A whole decimal number above 0, or 0 when the text is not one.
uint64_t PositiveNumber(const CStr& text) {
    const char* p = text.GetText();
    if (*p == 0)
        return 0;
    uint64_t value = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9' || value > (UINT64_MAX - 9) / 10)
            return 0;
        value = value * 10 + uint64_t(*p - '0');
    }
    return value;
}

int Usage(CHeadlessOrvane& driver) {
    driver.PrintUsage(nullptr, 0, nullptr);
    return 2;
}

// Emulated time across slices and processor resets, which start the clock counter again.
class CEmulatedTime {
  public:
    void Update(uint32_t clock) {
        // A counter below the last one was reset (or wrapped): the clocks since count on.
        m_total += clock >= m_last ? clock - m_last : clock;
        m_last = clock;
    }
    uint64_t GetClocks() const { return m_total; }

  private:
    uint32_t m_last = 0;
    uint64_t m_total = 0;
};

} // namespace

int main(int hostArgc, char** hostArgv) {
    CHostArguments hostArguments(hostArgc, hostArgv);
    const int argc = hostArguments.GetCount();
    char** const argv = hostArguments.GetArgv();
    // The serial console crosses standard input and output byte for byte.
    SetBinaryStream(stdin);
    SetBinaryStream(stdout);
    // Standard output carries the state lines, the serial console and the summary; messages go
    // to standard error alone, so that they do not show twice when both streams are piped.
    SetLogFile(stderr);
    SetUsageProgramName(argc > 0 ? argv[0] : nullptr);
    CArgList arguments(argc, argv);
    // The OS-9 hooks first, so that build files find them beside the player's chips.
    RegisterOs9Classes();
    CHeadlessOrvane driver(stdout);
    if (!driver.ParseCommandLine(&arguments))
        return Usage(driver);

    uint64_t quitAfterFrames = 0;
    uint64_t quitAfterClocks = 0;
    for (const char* name : {"quitafter", "quitclocks"}) {
        if (!driver.Contains(name))
            continue;
        const uint64_t value = PositiveNumber(driver.GetValue(name));
        if (value == 0) {
            ErrorMessage("Invalid -%s argument '%s'", name, driver.GetValue(name).GetText());
            return Usage(driver);
        }
        (std::string(name) == "quitafter" ? quitAfterFrames : quitAfterClocks) = value;
    }
    // The same script as "orvane-run --input" takes: events at clock counts or frames.
    CInputScript script;
    const bool scripted = driver.Contains("inputscript");
    if (scripted) {
        std::string error;
        if (!script.Load(driver.GetValue("inputscript").GetText(), &error)) {
            ErrorMessage("%s", error.c_str());
            return Usage(driver);
        }
    }
    driver.MakeCurrent();

    // The writers that the write values name, made before the machine as the desktop program
    // makes them; they take the sound buffers and the presented frames.
    CHeadlessCapture capture;
    capture.Create(driver);

    std::signal(SIGINT, OnQuitSignal);
    std::signal(SIGTERM, OnQuitSignal);

    CHeadlessVideo video;
    CHeadlessAudio audio;
    CPointer pointer;
    CKeyboard keyboard;
    CTextLeds leds(stdout);
    video.SetGenerator(&driver);
    audio.onSound = [&](const uint8_t* data, int bytes) { capture.Sound(audio, data, bytes); };

    driver.CreateScsiTargets();
    if (driver.Contains("trace") || driver.Contains("debug"))
        driver.OpenConsole();
    driver.Initialize(&arguments);
    driver.ConnectPeripherals();
    CPort* audioPort = driver.AttachAudio(&audio);
    CPort* videoPort = driver.AttachVideo(&video);
    capture.AttachPorts(audioPort, videoPort);
    // A script takes every pointer and keyboard port; without one the host's pointer and
    // keyboard stand still on the first.
    if (scripted && driver.GetEmulator() != nullptr) {
        script.Attach(*driver.GetEmulator());
    } else {
        driver.AttachPointer(&pointer);
        driver.AttachKeyboard(&keyboard);
    }
    driver.AttachLeds(&leds);
    driver.ListenForTerminals();
    driver.RouteInput();
    if (driver.Contains("debug"))
        driver.EnterDebugger();

    // What a window's start-up dialogs do, without dialogs.
    int exitCode = 0;
    if (!driver.HasSystemRom()) {
        ErrorMessage("No CD-i system ROM: the player cannot start");
        exitCode = 1;
    } else {
        driver.CheckKnownRom();
    }
    driver.StartRecordPlayback();
    driver.OpenStartupFiles(&arguments);
    if (exitCode == 0) {
        const CStr select = driver.GetSelectDisc();
        auto* discPort = static_cast<CDiscPort*>(driver.FindPort(&kDiscPortType, nullptr));
        if (driver.Contains("selectdisc") && discPort != nullptr &&
            discPort->GetDisc() == nullptr) {
            if (RecentFile* entry = driver.FindRecentFile(select.GetText(), FileKind::Disc))
                driver.OpenRecentFile(entry->file.GetText(), FileKind::Disc);
            else
                ErrorMessage("No recent disc matches '%s'", select.GetText());
        }
        const bool discLoaded = discPort != nullptr && discPort->GetDisc() != nullptr;
        if (driver.Contains("start") || (driver.Contains("startdisc") && discLoaded))
            driver.Start();
        else if (driver.GetState() != MachineState::Debugger)
            WarningMessage("Emulation not started (give -start, or -startdisc with a disc)");
    }

    // The limits are also checked at every presented frame, so that they end a run that the
    // debugger's "g" holds inside a command: the quit request aborts its wait for input.
    CEmulatedTime time;
    auto limitReached = [&] {
        time.Update(driver.GetEmulator()->m_clock);
        return (quitAfterFrames != 0 && video.GetPresentedFrames() >= quitAfterFrames) ||
               (quitAfterClocks != 0 && time.GetClocks() >= quitAfterClocks);
    };
    video.onPresent = [&](const CHeadlessVideo& presented) {
        capture.Frame(presented);
        if (driver.GetEmulator() != nullptr && limitReached())
            RequestHostQuit();
    };
    try {
        for (;;) {
            const MachineState state = driver.GetState();
            if (state != MachineState::Running && state != MachineState::Debugger)
                break;
            if (IsHostQuitRequested() || driver.IsDebuggerQuitRequested())
                break;
            if (state == MachineState::Debugger && CStdioTermSerial::IsInputDone() &&
                CStdioTermSerial::PendingInput() == 0)
                break;
            CStdioTermSerial::Pump();
            driver.Idle();
            if (driver.IsDebuggerQuitRequested())
                break;
            if (limitReached())
                break;
            script.Deliver(time.GetClocks());
        }
    } catch (const CQuitException&) {
    }

    // The orderly close: the capture files are finished and the NVRAM image is saved when it
    // changed, then the machine goes (the recording is closed with it, and the host sinks are
    // taken off its ports) before the sinks it wrote to.
    video.onPresent = nullptr;
    audio.onSound = nullptr;
    capture.Close();
    if (auto* nvram = dynamic_cast<CNvramPort*>(driver.FindPort(&kNvramPortType, nullptr)))
        if (nvram->IsModified() && !nvram->SaveNvram())
            ErrorMessage("Cannot save NVRAM to %s", nvram->GetFileName().GetText());
    std::printf("frames %llu clocks %llu sound %llu\n",
                static_cast<unsigned long long>(video.GetPresentedFrames()),
                static_cast<unsigned long long>(time.GetClocks()),
                static_cast<unsigned long long>(audio.GetBytes()));
    script.Detach();
    driver.Shutdown();
    // A trace file that the debugger opened is closed.
    FILE* log = GetLogFile();
    if (log != nullptr && log != stdout && log != stderr)
        std::fclose(log);
    SetLogFile(nullptr);
    return exitCode;
}
