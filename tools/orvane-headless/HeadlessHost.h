// The host of a player without a window: the machine driver with the program's own option
// table chained in front of the driver's, and the host sinks that a window would be. Video
// frames go into memory and are paced by the frame pacer, sound buffers are counted, the LED
// image is logged as text, state and title changes are printed, and the debugger console and
// the serial terminals are standard input and output.
#pragma once

#include "cdi/board/ScsiFile.h"
#include "driver/Orvane.h"
#include "driver/StdioTermSerial.h"
#include "machine/sinks/Audio.h"
#include "machine/sinks/Keyboard.h"
#include "machine/sinks/Leds.h"
#include "machine/sinks/MemoryVideo.h"
#include "machine/sinks/Pointer.h"
#include "machine/sinks/Video.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

// Frames in host memory, in the source's pixel format (the renderer's is three bytes a pixel,
// blue, green, red), rows top-down. Each presented frame is handed to the frame listener and then
// paced against real time.
class CHeadlessVideo : public CMemoryVideo, public CClockSink {
  public:
    void Present() override;

    // Called after every presented frame; the presented frame is readable.
    std::function<void(const CHeadlessVideo&)> onPresent;

    uint64_t GetPresentedFrames() const { return GetPresentCount(); }
};

// Sound buffers of the player: filled by the source, handed to the sound listener, counted.
class CHeadlessAudio : public CAudio {
  public:
    void* GetBuffer(int bytes) override;
    void PutBuffer(void* buffer, int bytes) override;

    std::function<void(const uint8_t* data, int bytes)> onSound;
    uint64_t GetBytes() const { return m_bytes; }

  private:
    std::vector<uint8_t> m_buffer;
    uint64_t m_bytes = 0;
};

// The front-panel LED image, logged as a line of hexadecimal bytes whenever it changes.
class CTextLeds : public CLeds {
  public:
    explicit CTextLeds(FILE* out) : m_out(out) {}
    void Prepare() override;
    void Show(const uint8_t* image) override;

  private:
    FILE* m_out;
    std::vector<uint8_t> m_last;
};

class CHeadlessOrvane : public COrvane, public CCdiMonitor {
  public:
    // The program's rows in front of the driver's.
    static const OptionRow s_optionRows[];

    // Prints to out; reads the ini file of that name ("orvane.ini": in the working directory).
    explicit CHeadlessOrvane(FILE* out = stdout, const char* iniPath = "orvane.ini");
    ~CHeadlessOrvane() override;

    const OptionTableNode* GetOptionTable() override;
    // A console named "debug" and titled "CD-i Debugger" on standard input and output.
    void OpenDebuggerConsole() override;

    void StateChanged() override;
    void TitleChanged() override;

    // Standard input goes to the debugger console in the debugger state, else to the first
    // connected serial terminal.
    void RouteInput();

    // The SCSI disk and tape targets that the settings "scsidisk0" to "scsitape7" ask for, each
    // on its image file, in the machine's data ports under the setting's name (for ids 0 to 7,
    // the disk before the tape). Called before the machine is built, so that the wiring puts
    // them on the player's SCSI bus. An image that cannot be opened is reported and leaves its
    // target without one.
    void CreateScsiTargets();

  private:
    void ReleaseHost();

    FILE* m_out;
    std::unique_ptr<CStdioTermSerial> m_console;
    // Destroyed after the machine, whose data ports name them.
    std::vector<std::unique_ptr<CScsiFile>> m_scsiTargets;
};

// The usage line's text: the program's file name followed by " OPTION...".
void SetUsageProgramName(const char* programName);
