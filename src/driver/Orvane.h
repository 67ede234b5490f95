// The machine driver: the one object that owns an emulated CD-i player and runs it through its
// seven states, one slice of instructions per idle step of the program around it. It is at once
// the program's settings, its recent-files list and its clock generator; it builds the player
// from ROM images and configuration files, wires host peripherals to the machine's ports,
// identifies ROMs, opens disc and NVRAM images, starts input recording and replay and builds the
// web report query.
#pragma once

#include "driver/CdiFiles.h"
#include "driver/CdiSettings.h"
#include "driver/ClockGenerator.h"
#include "machine/cpu/M68kMonitor.h"
#include "machine/ports/DiscPort.h"

#include <cstdint>
#include <memory>
#include <vector>

class CArchive;
class CAudio;
class CCdiPointer;
class CDisc;
class CDiscInfo;
class CFileDisc;
class CI2cBus;
class CInputStream;
class CKeyboard;
class CLeds;
class CM68kDebugger;
class CM68kDevice;
class CM68kEmulator;
class CM68kHandler;
class CM68kMemory;
class CM68kSystemBuilder;
class CMpeg;
class CPngWriter;
class CPointer;
class CPort;
class CRomModuleList;
class CScsiBus;
class CSerial;
class CTermSerial;
class CTypeRules;
class CVideo;
struct PortType;

// The machine's states.
enum class MachineState : int32_t {
    Initial = 0, // built, never reset
    Stopped = 1,
    Halted = 2,       // halted after a reset
    ResetRunning = 3, // passed through during a reset that is followed by a run
    Running = 4,
    Paused = 5,
    Debugger = 6, // the debugger reads commands from the console
};

// The front end's side of the driver: told of every state change and of disc changes.
class CCdiMonitor {
  public:
    virtual ~CCdiMonitor() = default;
    virtual void StateChanged() = 0;
    virtual void TitleChanged() = 0;
};

// What a file holds, from its first bytes or a recent file's type text.
enum class FileKind : int32_t { Unknown = 0, Disc = 1, Nvram = 2, Recording = 3 };

FileKind SniffFileType(const char* fileName);
FileKind GetRecentFileKind(const RecentFile& entry);
// Fills the entry's title, type and size from the file.
FileKind DescribeFile(RecentFile& entry);
// Whether part occurs in text, letters compared without regard to case.
bool ContainsNoCase(const char* text, const char* part);
// The value of the first run of at least three decimal digits; -1 when there is none. A run too
// long for an int reads as the largest int.
int ModelNumber(const char* text);
// The name of the list that fits the pattern and the model number best (see BuildSystem).
const char* FindRomFile(const CStrArray& list, const char* pattern, int model,
                        const char* secondChoice, CStr& found);
// The file name pattern of the MPEG dump sink of a cartridge port: the port's name (its '%' a
// literal character, its path separators and drive colons '_') and a four-digit number, ".mpg".
CStr MakeMpegDumpPattern(const char* portName);
// "Orvane v" and the program's version text.
CStr GetProgramTitle();

class COrvane : public CCdiSettings,
                public CDiscSelector,
                public CM68kMonitor,
                public CCdiFiles,
                public CClockGenerator {
  public:
    // Slice of one idle step in the running state.
    static constexpr uint32_t kSliceInstructions = 100000;
    static constexpr uint32_t kSliceClocks = 0x7FFFFFFF;
    // ROM files larger than this are not read for identification.
    static constexpr int64_t kMaxRomFileBytes = 16 * 1024 * 1024;
    // The settings keys that a recording's header may set on playback.
    static const char* const kHeaderKeys[17];

    explicit COrvane(const char* iniPath = "orvane.ini");
    ~COrvane() override;

    const OptionTableNode* GetOptionTable() override;
    // Creates and connects the console terminal, ending with SetConsole; the driver itself has
    // none to make.
    virtual void OpenDebuggerConsole() {}

    // Stops recording and replay, takes the host's sinks off the ports and releases the machine
    // with everything made for it, in that order; the destructor does the same. A program calls
    // it before it destroys its sinks and its console.
    void Shutdown();

    // ---- States (Orvane.cpp)
    MachineState GetState() const { return m_state; }
    void Start();
    void Stop();
    void Pause();
    void Reset(bool run);
    void EnterDebugger();
    // One step of the main loop: a debugger command in the debugger state, then a slice of
    // instructions in the running state.
    void Idle();
    // The emulator's processor-reset callback.
    void ProcessorReset() override { OnProcessorReset(); }
    void OnProcessorReset();

    // ---- Console, debugger and terminals (Orvane.cpp)
    void OpenConsole();
    void SetConsole(CSerial* terminal);
    CSerial* GetConsole() const { return m_console; }
    // The formatted text and a newline on the console; the write's result, or 0 without one.
    int ConsolePrint(const char* format, ...) ORVANE_PRINTF(2, 3);
    void CreateDebugger();
    CM68kDebugger* GetDebugger() const { return m_debugger.get(); }
    // The debugger's quit command asked the program to end.
    bool IsDebuggerQuitRequested() const;
    bool ConnectTerminal(const char* portName);
    void ListenForTerminals();

    // ---- Settings shortcuts and machine lookups (Orvane.cpp)
    CStr GetSelectDisc() const { return GetValue("selectdisc"); }
    CStr GetDisc() const { return GetValue("disc"); }
    CStr GetNvram() const { return GetValue("nvram"); }
    CStr GetSystem() const { return GetValue("system"); }
    CStr GetRun() const { return GetValue("run"); }
    CM68kMemory* GetMemory(const char* name) const;
    bool HasSystemRom() const;
    CPort* FindPort(const PortType* type, const char* name) const;
    CPort* FindPortByIndex(const PortType* type, int n) const;
    CM68kEmulator* GetEmulator() const { return m_emulator.get(); }
    CM68kSystemBuilder* GetSystemBuilder() const { return m_builder.get(); }
    CTypeRules* GetRules() const { return m_rules.get(); }
    CCdiMonitor* GetMonitor() const { return m_monitor; }
    void SetMonitor(CCdiMonitor* monitor) { m_monitor = monitor; }

    // ---- System building (OrvaneBuild.cpp)
    bool Initialize(CArgList* list);
    void BuildSystem();
    std::unique_ptr<CTypeRules> LoadRules();
    bool IdentifyRomFile(CTypeRules* rules, const char* fileName, bool force);
    void DetectType(CTypeRules* rules, const CRomModuleList& modules, const char* pattern,
                    const char* setting, const char* label, bool force);

    // ---- Peripheral wiring (OrvanePeripherals.cpp)
    void ConnectPeripherals();
    CPort* AttachAudio(CAudio* audio);
    CPort* AttachVideo(CVideo* video);
    CPort* AttachPointer(CPointer* pointer);
    CPort* AttachKeyboard(CKeyboard* keyboard);
    CPort* AttachLeds(CLeds* leds);
    // Takes every host sink of the program off the machine's ports, so that the program may
    // destroy its sinks before the machine.
    void DetachHostSinks();

    // ---- ROM identification (OrvaneRoms.cpp)
    CStr GetRomCode(const char* memoryName) const;
    CStr GetRomName(const char* memoryName) const;
    int CheckKnownRom();
    bool RememberRom(const char* romCode, const char* name);
    bool RememberSystemRom(const char* memoryName);
    bool IsUnknownRomMarked() const;
    bool MarkUnknownRom();

    // ---- Opening files (OrvaneFiles.cpp)
    bool OpenFile(RecentFile* entry, FileKind kind);
    // Takes ownership of the image; null takes the disc out. Always true.
    bool InsertDisc(std::unique_ptr<CFileDisc> image, const char* fileName, const char* title);
    RecentFile* FindRecentFile(const char* search, FileKind kind);
    RecentFile* AddRecentFile(const char* fileName);
    bool OpenRecentFile(const char* fileName, FileKind kind);
    // By path, else by the one recent disc whose title or name holds the search text; the
    // program's front end may offer a choice when neither finds one.
    virtual bool SelectDisc(const char* fileName, const char* search);
    // The disc port's request during a replay.
    void SelectDisc(const CStr& fileName, const CStr& search) override {
        SelectDisc(fileName.GetText(), search.GetText());
    }
    bool OpenStartupFiles(CArgList* list);
    bool SaveRecentFiles();

    // ---- Snapshots (OrvaneSnapshot.cpp, through the media library's capture writers)
    // A PNG writer named "snapname" (or "$model$/$seq$") followed by ".png", expanded against the
    // values, with the scale of "snapscale" and the view of "snapview". The caller owns it and
    // releases it with DeleteSnapshotWriter.
    CPngWriter* CreateSnapshotWriter(CValues& values);
    // Destroys the writer (null: nothing).
    static void DeleteSnapshotWriter(CPngWriter* writer);

    // ---- Input recording start-up (OrvaneInput.cpp)
    CInputStream* GetInputStream() const;
    void StartRecordPlayback();
    bool StartRecording(CInputStream* stream, const char* fileName);
    bool StartPlayback(CInputStream* stream, const char* fileName, bool apply);

    // ---- Report query (OrvaneReport.cpp)
    CStr BuildReportQuery(bool full, CValues* rows);

  private:
    void SetState(MachineState state);
    // Debugger calls (OrvaneDebugger.cpp).
    void DebuggerPrint(const char* format, ...) ORVANE_PRINTF(2, 3);
    void DebuggerShowRegisters();
    void DebuggerReadCommandLine();
    bool DebuggerRunCommandFile(CSerial* stream);
    void ReleaseDebugger();
    void RunStartupCommandFile();
    // The stream and archive of a recording or a replay, kept until the input stream stops.
    struct InputFile {
        std::unique_ptr<CSerial> stream;
        std::unique_ptr<CArchive> archive;
    };
    // Takes the peers made by ConnectPeripherals off their ports and destroys them.
    void ReleasePeripherals();

    CSerial* m_console = nullptr; // borrowed
    std::unique_ptr<CM68kEmulator> m_emulator;
    std::unique_ptr<CM68kSystemBuilder> m_builder;
    std::unique_ptr<CM68kDebugger, void (*)(CM68kDebugger*)> m_debugger{nullptr, nullptr};
    CCdiMonitor* m_monitor = nullptr; // borrowed
    std::unique_ptr<CTypeRules> m_rules;
    MachineState m_state = MachineState::Initial;

    // Made by system building and peripheral wiring; torn down before the machine.
    std::unique_ptr<CM68kDevice> m_inputDevice; // "input", when recording or replay is asked for
    std::vector<InputFile> m_inputFiles;
    std::unique_ptr<CCdiPointer> m_serialPointer; // on a serial line, when there is no pointer
    std::vector<std::unique_ptr<CTermSerial>> m_terminals;
    std::vector<std::unique_ptr<CMpeg>> m_mpegSinks;
    std::unique_ptr<CI2cBus> m_i2cBus;
    std::unique_ptr<CScsiBus> m_scsiBus;
    std::unique_ptr<CFileDisc> m_disc;    // the inserted disc image
    std::unique_ptr<CDiscInfo> m_discTap; // the label and path-table tap on it
};
