// Headless runner: builds a bare machine of RAM and ROM from the command line, loads raw
// images, runs the processor until STOP, a given PC or an instruction count, and prints what
// it did. With --system the machine is built from a system build file instead, whose images
// are found in the --dir folder. Benchmarks and scripted checks use it.
#include "InputScript.h"
#include "StdioTerminal.h"
#include "cdi/CdiClasses.h"
#include "cdi/fmv/CdiMpeg.h"
#include "cdi/video/CdiCapture.h"
#include "cdi/video/CdiVideo.h"
#include "foundation/Archive.h"
#include "foundation/Filer.h"
#include "foundation/HostFile.h"
#include "foundation/HostProcess.h"
#include "foundation/Serial.h"
#include "foundation/Trace.h"
#include "foundation/Values.h"
#include "foundation/Version.h"
#include "machine/build/ClassRecord.h"
#include "machine/build/M68kSystemBuilder.h"
#include "machine/bus/M68kDevice.h"
#include "machine/bus/M68kMemory.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/M68kMonitor.h"
#include "machine/debug/M68kDebugger.h"
#include "machine/native/M68kHostModule.h"
#include "machine/ports/AudioPort.h"
#include "machine/ports/ExtAudioPort.h"
#include "machine/ports/ExtVideoPort.h"
#include "machine/ports/PortAttach.h"
#include "machine/ports/VideoPort.h"
#include "machine/sinks/Audio.h"
#include "machine/sinks/MemoryVideo.h"
#include "media/capture/AviWriter.h"
#include "media/capture/CdiImageLoader.h"
#include "media/capture/CdiWriter.h"
#include "media/capture/PngWriter.h"
#include "media/capture/WavWriter.h"
#include "media/image/Bitmap.h"
#include "media/image/Png.h"
#include "media/mpeg/AudioMpeg.h"
#include "media/mpeg/FileMpeg.h"
#include "media/mpeg/VideoMpeg.h"
#include "os9/Os9Classes.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define ORVANE_ISATTY _isatty
#else
#include <unistd.h>
#define ORVANE_ISATTY isatty
#endif

namespace {

constexpr uint32_t kSliceInstructions = 100000;
constexpr uint32_t kUnlimitedClocks = 0x7FFFFFFF;

void PrintUsage(FILE* out) {
    std::fprintf(
        out, "Usage: orvane-run [--model 68000|68008|68010|68020|68040|68070|68341]\n"
             "                  [--ram ADDR:SIZE]... [--rom FILE@ADDR]... [--load FILE@ADDR]...\n"
             "                  [--pc ADDR] [--ssp ADDR] [--until-pc ADDR]\n"
             "                  [--max-instructions N] [--count-writes ADDR]... [--regs]\n"
             "                  [--system FILE [--dir DIR] [--hostcalls]] [--terminal PORT]\n"
             "                  [--input FILE] [--frames N] [--snapshot FILE.png]\n"
             "                  [--video-flags N] [--audio FILE.raw] [--mpeg-dump DIR]\n"
             "                  [--debug] [--run FILE] [--trace CAT[=LEVEL],...]\n"
             "                  [--capture avi=FILE,wav=FILE,png=PATTERN,cdi=PATTERN[,rate=N]"
             "[,scale=N]]\n"
             "       orvane-run --show-iff FILE [--snapshot FILE.png]\n"
             "Numbers are written in C syntax (0x for hexadecimal). --hostcalls lets build\n"
             "files name the \"hostcalls\" native module of the test ROMs. --input plays a\n"
             "script of timed pointer and key events into every pointer and keyboard port.\n"
             "--frames stops after N presented frames, --snapshot writes the last one as a\n"
             "24-bit PNG, --video-flags sets the video sink's view flags (0x40 verifies the line\n"
             "combiners). --audio writes the machine's sound as raw signed 16-bit little-endian\n"
             "stereo at 44100 Hz. --mpeg-dump writes the streams of cartridge ports other than\n"
             "\"fmv\" and \"fma\" to numbered files in DIR.\n"
             "--debug starts in the debugger (prompt \"orvane: \") on standard input and\n"
             "output, --run FILE runs a debugger command file first, and --trace turns trace\n"
             "categories on (level 2, or the LEVEL given), for example --trace trp,exp; --trace\n"
             "mod shows the OS-9 hooks' module calls and captures.\n"
             "--capture records the run beside the machine's own sinks: an AVI movie with sound,\n"
             "a WAVE file, PNG pictures and CD-i IFF frames (\"$seq$\" in a pattern numbers the\n"
             "files), keeping N frames a second and scaling pictures down by 1 to 8.\n"
             "--show-iff renders a CD-i IFF picture (FORM IMAG) without a machine.\n");
}

bool ParseNumber(const std::string& text, uint64_t limit, uint64_t* value) {
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || number > limit)
        return false;
    *value = number;
    return true;
}

bool ParseAddress(const std::string& text, uint32_t* address) {
    uint64_t value = 0;
    if (!ParseNumber(text, 0xFFFFFFFF, &value))
        return false;
    *address = static_cast<uint32_t>(value);
    return true;
}

// "FILE@ADDR", split at the last '@' so that file names may hold one.
bool ParseFileAt(const std::string& text, std::string* file, uint32_t* address) {
    const size_t at = text.rfind('@');
    if (at == std::string::npos || at == 0)
        return false;
    *file = text.substr(0, at);
    return ParseAddress(text.substr(at + 1), address);
}

bool ReadFile(const std::string& name, std::vector<uint8_t>* bytes) {
    FILE* in = OpenHostFile(name.c_str(), "rb");
    if (in == nullptr)
        return false;
    uint8_t buffer[64 * 1024];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + n);
    const bool ok = std::ferror(in) == 0;
    std::fclose(in);
    return ok;
}

struct ImageOption {
    std::string file;
    uint32_t address;
};

struct Options {
    std::string model = "68000";
    bool hasModel = false;
    std::string system;                              // system build file
    std::string dir;                                 // where its files are found
    std::vector<std::pair<uint32_t, uint32_t>> rams; // address, size
    std::vector<ImageOption> roms;
    std::vector<ImageOption> loads;
    bool hasPc = false, hasSsp = false, hasUntil = false;
    uint32_t pc = 0, ssp = 0, untilPc = 0;
    uint64_t maxInstructions = UINT64_MAX;
    std::vector<uint32_t> countWrites;
    bool regs = false;
    bool hostCalls = false; // the test ROMs' native module may be named in build files
    std::string terminal; // the serial port put on standard input and output
    std::string input;    // the script of timed input events
    // Video: a memory sink on the first free video port when any of these is given.
    uint64_t frames = 0;  // stop after this many presented frames (0: no limit)
    std::string snapshot; // PNG of the last presented frame, written when the run ends
    bool hasVideoFlags = false;
    uint32_t videoFlags = 0;
    bool WantsVideo() const {
        return frames != 0 || !snapshot.empty() || hasVideoFlags || !capture.empty();
    }
    std::string audio;    // the file that takes the machine's host audio
    std::string mpegDump; // folder of the numbered stream dumps of other cartridge ports
    bool debug = false;   // the debugger console on standard input and output
    std::string runFile;  // a debugger command file run at start-up
    std::vector<std::pair<int, int>> traces; // category, level
    std::string capture;                     // --capture's list of writers
    std::string showIff; // a CD-i IFF picture to render instead of running a machine
};

// The writers that --capture names, with the frame rate and scale they keep.
struct CaptureSpec {
    std::string avi, wav, png, cdi;
    bool hasRate = false, hasScale = false;
    int rate = 0, scale = 1;
};

// "key=value" items separated by commas; false for an unknown key, an empty value, a rate or
// scale that is no decimal number, or a list without a file.
bool ParseCaptureSpec(const std::string& text, CaptureSpec* request) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(start, end - start);
        const size_t equals = item.find('=');
        if (equals == std::string::npos || equals + 1 >= item.size())
            return false;
        const std::string key = item.substr(0, equals);
        const std::string value = item.substr(equals + 1);
        std::string* const files[] = {&request->avi, &request->wav, &request->png, &request->cdi};
        const char* const fileKeys[] = {"avi", "wav", "png", "cdi"};
        std::string* file = nullptr;
        for (int i = 0; i < 4; ++i)
            file = key == fileKeys[i] ? files[i] : file;
        if (file != nullptr) {
            *file = value;
        } else if (key == "rate" || key == "scale") {
            char* stop = nullptr;
            errno = 0;
            const long number = std::strtol(value.c_str(), &stop, 10);
            if (errno != 0 || *stop != '\0' || number < INT32_MIN || number > INT32_MAX)
                return false;
            if (key == "rate") {
                request->hasRate = true;
                request->rate = static_cast<int>(number);
            } else {
                request->hasScale = true;
                request->scale = static_cast<int>(number);
            }
        } else {
            return false;
        }
        start = end + 1;
    }
    return !(request->avi.empty() && request->wav.empty() && request->png.empty() &&
             request->cdi.empty());
}

// "CAT[=LEVEL],...": trace categories by short name with their levels (2 when none is given).
bool ParseTraces(const std::string& text, std::vector<std::pair<int, int>>* traces) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(start, end - start);
        const size_t equals = item.find('=');
        const int category = FindTraceCategory(item.substr(0, equals).c_str());
        int level = 2;
        if (equals != std::string::npos) {
            const std::string digits = item.substr(equals + 1);
            if (digits.empty() || digits.size() > 2 ||
                digits.find_first_not_of("0123456789") != std::string::npos)
                return false;
            level = std::atoi(digits.c_str());
        }
        if (category == 0)
            return false;
        traces->emplace_back(category, level);
        start = end + 1;
    }
    return !traces->empty();
}

// Returns 0 when the options are complete, 2 (with a message) when not, 1 for --help.
int ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "--version") {
            std::printf("%s\n", GetProgramVersion());
            PrintUsage(stdout);
            return 1;
        }
        if (option == "--regs" || option == "--hostcalls" || option == "--debug") {
            (option == "--regs"        ? options->regs
             : option == "--hostcalls" ? options->hostCalls
                                       : options->debug) = true;
            continue;
        }
        static const char* const kValueOptions[] = {
            "--model",        "--ram",         "--rom",      "--load",
            "--pc",           "--ssp",         "--until-pc", "--max-instructions",
            "--count-writes", "--system",      "--dir",      "--frames",
            "--snapshot",     "--video-flags", "--audio",    "--capture",
            "--show-iff"};
        bool known = option == "--terminal" || option == "--input" || option == "--mpeg-dump" ||
                     option == "--run" || option == "--trace";
        for (const char* name : kValueOptions)
            known = known || option == name;
        if (!known) {
            std::fprintf(stderr, "orvane-run: unknown option %s\n", option.c_str());
            return 2;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "orvane-run: %s needs a value\n", option.c_str());
            return 2;
        }
        const std::string value = argv[++i];
        bool ok = true;
        if (option == "--model") {
            static const char* const kModels[] = {"68000", "68008", "68010", "68020",
                                                  "68040", "68070", "68341"};
            ok = false;
            for (const char* model : kModels)
                ok = ok || value == model;
            options->model = value;
            options->hasModel = true;
        } else if (option == "--system") {
            options->system = value;
        } else if (option == "--dir") {
            options->dir = value;
        } else if (option == "--ram") {
            const size_t colon = value.find(':');
            uint32_t address = 0;
            uint64_t size = 0;
            ok = colon != std::string::npos && ParseAddress(value.substr(0, colon), &address) &&
                 ParseNumber(value.substr(colon + 1), 0x1000000, &size) && size > 0;
            options->rams.emplace_back(address, static_cast<uint32_t>(size));
        } else if (option == "--rom" || option == "--load") {
            ImageOption image;
            ok = ParseFileAt(value, &image.file, &image.address);
            (option == "--rom" ? options->roms : options->loads).push_back(image);
        } else if (option == "--pc") {
            ok = options->hasPc = ParseAddress(value, &options->pc);
        } else if (option == "--ssp") {
            ok = options->hasSsp = ParseAddress(value, &options->ssp);
        } else if (option == "--until-pc") {
            ok = options->hasUntil = ParseAddress(value, &options->untilPc);
        } else if (option == "--max-instructions") {
            ok = ParseNumber(value, UINT64_MAX, &options->maxInstructions);
        } else if (option == "--frames") {
            ok = ParseNumber(value, UINT64_MAX, &options->frames) && options->frames > 0;
        } else if (option == "--snapshot") {
            ok = !value.empty();
            options->snapshot = value;
        } else if (option == "--video-flags") {
            uint64_t flags = 0;
            ok = ParseNumber(value, 0xFFFFFFFF, &flags);
            options->videoFlags = static_cast<uint32_t>(flags);
            options->hasVideoFlags = true;
        } else if (option == "--terminal") {
            ok = !value.empty();
            options->terminal = value;
        } else if (option == "--input") {
            ok = !value.empty();
            options->input = value;
        } else if (option == "--audio") {
            ok = !value.empty();
            options->audio = value;
        } else if (option == "--mpeg-dump") {
            ok = !value.empty();
            options->mpegDump = value;
        } else if (option == "--run") {
            ok = !value.empty();
            options->runFile = value;
        } else if (option == "--trace") {
            ok = ParseTraces(value, &options->traces);
        } else if (option == "--capture") {
            CaptureSpec request;
            ok = ParseCaptureSpec(value, &request);
            options->capture = value;
        } else if (option == "--show-iff") {
            ok = !value.empty();
            options->showIff = value;
        } else { // --count-writes
            uint32_t address = 0;
            ok = ParseAddress(value, &address);
            options->countWrites.push_back(address);
        }
        if (!ok) {
            std::fprintf(stderr, "orvane-run: bad value for %s: %s\n", option.c_str(),
                         value.c_str());
            return 2;
        }
    }
    if (options->debug && !options->terminal.empty()) {
        std::fprintf(stderr, "orvane-run: --debug and --terminal both take standard input\n");
        return 2;
    }
    // Without memory there is nothing to run; the usage tells what to give (and it is all a
    // run without arguments prints).
    if (options->system.empty() && options->rams.empty() && options->roms.empty() &&
        options->loads.empty() && options->showIff.empty()) {
        if (argc > 1)
            std::fprintf(stderr,
                         "orvane-run: nothing to run: give --system, --rom, --load or --ram\n");
        return 2;
    }
    return 0;
}

// Counts the bus writes that start at one address; never stops the run.
class WriteCounter : public CM68kWatchHandler {
  public:
    bool WatchHit(WatchEntry*, uint32_t, uint32_t flags, uint32_t) override {
        if (flags & AccessFlags::kWrite)
            ++count;
        return false;
    }
    uint64_t count = 0;
};

void PrintRegisters(const CM68kEmulator& emu) {
    for (int bank = 0; bank < 2; ++bank) {
        const char letter = bank == 0 ? 'D' : 'A';
        for (int i = 0; i < 8; ++i)
            std::printf("%c%d=%08X%c", letter, i, emu.m_regs[bank * 8 + i], i == 7 ? '\n' : ' ');
    }
    const bool supervisor = (emu.m_regs[kRegSr] & kSrSupervisor) != 0;
    const uint32_t usp = supervisor ? emu.m_regs[kRegOtherSp] : emu.m_regs[kRegA7];
    const uint32_t ssp = supervisor ? emu.m_regs[kRegA7] : emu.m_regs[kRegOtherSp];
    std::printf("PC=%08X SR=%04X USP=%08X SSP=%08X VBR=%08X\n", emu.m_regs[kRegPc],
                emu.m_regs[kRegSr] & 0xFFFF, usp, ssp, emu.m_regs[kRegVbr]);
}

// Ctrl-C while the debugger runs or traces the machine stops it at the next input check.
std::atomic<bool> s_debugInterrupt{false};
extern "C" void OnDebugInterrupt(int) {
    s_debugInterrupt.store(true);
    std::signal(SIGINT, OnDebugInterrupt);
}

// The debugger's console: standard input and output, aborted by Ctrl-C. Typed input stops a
// running command only when a user types it: the lines of a pipe or file that wait behind the
// command are no such input.
class CDebugConsole : public CStdioTerminal {
  public:
    CDebugConsole() : m_interactive(ORVANE_ISATTY(0) != 0) {}

  protected:
    int ImplReadAvailable() override {
        if (s_debugInterrupt.exchange(false))
            SetAbort();
        const int available = CStdioTerminal::ImplReadAvailable();
        return m_interactive || available < 0 ? available : 0;
    }

  private:
    bool m_interactive;
};

// Standard output alone, for the output of a command file run without the console.
class CStdoutSerial : public CSerial {
  public:
    CStdoutSerial() : CSerial(kFlagWritable) {}

  protected:
    int ImplWriteByte(int byte) override { return std::fputc(byte, stdout) == EOF ? -3 : 1; }
    int ImplWrite(const void* buffer, int n) override {
        const size_t written = std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
        std::fflush(stdout);
        return static_cast<int>(written);
    }
};

// Shows a processor reset in the debugger, as the machine driver does.
class CResetReporter : public CM68kMonitor {
  public:
    explicit CResetReporter(CM68kDebugger* debugger) : m_debugger(debugger) {}
    void ProcessorReset() override {
        m_debugger->Print();
        m_debugger->Print("processor reset");
        m_debugger->ShowRegisters();
    }

  private:
    CM68kDebugger* m_debugger;
};

// The host audio sink of --audio: every buffer the machine hands it is appended to the file as
// little-endian 16-bit samples, whatever the host's byte order.
class CRawAudioFile : public CAudio {
  public:
    explicit CRawAudioFile(const std::string& name) : m_file(OpenHostFile(name.c_str(), "wb")) {
        SetFormat(kFormatPcm);
    }
    ~CRawAudioFile() override { Close(); }
    bool IsOpen() const { return m_file != nullptr; }
    void* GetBuffer(int bytes) override {
        m_buffer.resize(bytes > 0 ? static_cast<size_t>(bytes + 1) / 2 : 1);
        return m_buffer.data();
    }
    void PutBuffer(void* buffer, int bytes) override {
        if (m_file == nullptr || buffer == nullptr || bytes <= 0)
            return;
        const auto* samples = static_cast<const int16_t*>(buffer);
        m_bytes.resize(static_cast<size_t>(bytes / 2) * 2);
        for (size_t i = 0; i < m_bytes.size() / 2; ++i) {
            const auto sample = static_cast<uint16_t>(samples[i]);
            m_bytes[2 * i] = static_cast<uint8_t>(sample);
            m_bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
        }
        m_failed =
            m_failed || std::fwrite(m_bytes.data(), 1, m_bytes.size(), m_file) != m_bytes.size();
    }
    // Closes the file; false when a write or the close failed.
    bool Close() {
        if (m_file == nullptr)
            return !m_failed;
        m_failed = std::fclose(m_file) != 0 || m_failed;
        m_file = nullptr;
        return !m_failed;
    }

  private:
    FILE* m_file;
    std::vector<int16_t> m_buffer;
    std::vector<uint8_t> m_bytes;
    bool m_failed = false;
};

// The host video sink with capture writers beside it: every presented frame also goes to each
// writer, as the window hands its frames to its capture writer.
class CCaptureVideo : public CMemoryVideo {
  public:
    void AddWriter(CVideoWriter* writer) { m_writers.push_back(writer); }
    void Present() override {
        CMemoryVideo::Present();
        if (m_writers.empty() || !HasFrame())
            return;
        m_frame = GetPresentedBgr24();
        const int width = GetPresentedWidth();
        for (CVideoWriter* writer : m_writers)
            writer->PutFrame(kFormatBgr24, GetFrameRate(), width, GetPresentedHeight(), 3 * width,
                             m_frame.data());
    }

  private:
    std::vector<CVideoWriter*> m_writers; // not owned
    std::vector<uint8_t> m_frame;
};

// The host audio sink with capture writers beside it: every buffer goes to each writer in this
// sink's format, then on to the next sink (the --audio file) when there is one.
class CCaptureAudio : public CAudio {
  public:
    explicit CCaptureAudio(CAudio* next) : m_next(next) {}
    void AddWriter(CAudioWriter* writer) { m_writers.push_back(writer); }
    void* GetBuffer(int bytes) override {
        if (m_next != nullptr)
            return m_next->GetBuffer(bytes);
        m_buffer.resize(bytes > 0 ? static_cast<size_t>(bytes + 1) / 2 : 1);
        return m_buffer.data();
    }
    void PutBuffer(void* buffer, int bytes) override {
        for (CAudioWriter* writer : m_writers)
            writer->WriteFromAudio(this, buffer, bytes);
        if (m_next != nullptr)
            m_next->PutBuffer(buffer, bytes);
    }

  private:
    CAudio* m_next;                       // not owned
    std::vector<CAudioWriter*> m_writers; // not owned
    std::vector<int16_t> m_buffer;
};

// A UTF-8 path made absolute against the working directory, staying UTF-8 (a path made from a
// narrow string would take the Windows code page instead).
std::string AbsoluteHostPath(const std::string& name) {
    const std::u8string text(name.begin(), name.end());
    const std::u8string absolute =
        std::filesystem::absolute(std::filesystem::path(text)).u8string();
    return std::string(absolute.begin(), absolute.end());
}

// The writers of --capture. Each gets everything it stores: the movie its sound and pictures,
// the WAVE file the sound, the PNG and CD-i IFF writers every kept frame.
struct CaptureSet {
    std::unique_ptr<CAviWriter> avi;
    std::unique_ptr<CWavWriter> wav;
    std::unique_ptr<CPngWriter> png;
    std::unique_ptr<CCdiWriter> cdi;
    std::unique_ptr<CCdiCapture> tap;
    std::unique_ptr<CCaptureAudio> audio;
    CaptureSpec request;

    // Makes the writers and puts them beside the sinks; false (with a message) when the machine
    // has no renderer for a CD-i IFF capture.
    bool Create(const std::string& text, CValues& values, const CM68kEmulator& emu,
                CCaptureVideo& video, CAudio* next) {
        if (text.empty())
            return true;
        ParseCaptureSpec(text, &request);
        // Names count from the working directory, as the snapshot's does, not from the file
        // locator's folder of ROM images.
        for (std::string* name : {&request.avi, &request.wav, &request.png, &request.cdi})
            if (!name->empty())
                *name = AbsoluteHostPath(*name);
        std::vector<CVideoWriter*> pictures;
        std::vector<CAudioWriter*> sounds;
        if (!request.avi.empty()) {
            avi = std::make_unique<CAviWriter>();
            avi->SetFileName(request.avi.c_str(), nullptr);
            pictures.push_back(avi.get());
            sounds.push_back(avi.get());
        }
        if (!request.wav.empty()) {
            wav = std::make_unique<CWavWriter>();
            wav->SetFileName(request.wav.c_str(), nullptr);
            sounds.push_back(wav.get());
        }
        if (!request.png.empty()) {
            png = std::make_unique<CPngWriter>();
            png->SetFileName(request.png.c_str(), &values);
            pictures.push_back(png.get());
        }
        if (!request.cdi.empty()) {
            auto* renderer =
                dynamic_cast<CCdiVideo*>(emu.FindDataPortByType(&kCdiVideoPortType, 0));
            if (renderer == nullptr) {
                std::fprintf(stderr, "orvane-run: the machine has no CD-i renderer for cdi=%s\n",
                             request.cdi.c_str());
                return false;
            }
            tap = std::make_unique<CCdiCapture>();
            tap->SetVideoPort(renderer);
            renderer->SetMonitor(tap.get());
            tap->EnableCapture(CCdiCapture::kSound | CCdiCapture::kPlaneData |
                               CCdiCapture::kDisplayControl);
            cdi = std::make_unique<CCdiWriter>();
            cdi->SetCapture(tap.get());
            cdi->SetFileName(request.cdi.c_str(), &values);
            pictures.push_back(cdi.get());
            sounds.push_back(cdi.get());
        }
        for (CVideoWriter* writer : pictures) {
            if (request.hasRate)
                writer->SetWriteRate(request.rate);
            if (request.hasScale)
                writer->SetWriteScale(request.scale);
            video.AddWriter(writer);
        }
        if (!sounds.empty()) {
            audio = std::make_unique<CCaptureAudio>(next);
            for (CAudioWriter* writer : sounds)
                audio->AddWriter(writer);
        }
        return true;
    }
    // Finishes every file.
    void Close() {
        if (avi)
            avi->Close();
        if (wav)
            wav->Close();
        if (png)
            png->InvokeClose();
        if (cdi)
            cdi->Close();
    }
    // One line per writer; false when one of them failed.
    bool Report() const {
        bool ok = true;
        const auto line = [&](const char* kind, const CFileWriter* writer, const std::string& name,
                              const char* last) {
            if (writer == nullptr)
                return;
            if (writer->HasFailed()) {
                std::fprintf(stderr, "orvane-run: the %s capture to %s failed\n", kind,
                             name.c_str());
                ok = false;
            }
            std::printf("capture %s: %s\n", kind, last);
        };
        line("avi", avi.get(), request.avi, avi ? avi->GetMovieName().GetText() : "");
        line("wav", wav.get(), request.wav, wav ? wav->GetCurrentName().GetText() : "");
        line("png", png.get(), request.png, png ? png->GetLastPath().GetText() : "");
        line("cdi", cdi.get(), request.cdi, cdi ? cdi->GetCurrentName().GetText() : "");
        return ok;
    }
};

// Installs the CPU model: a model device for the plain processors, the model flags directly
// for the two with on-chip peripherals (this runner installs none of those).
bool InstallModel(CM68kEmulator& emu, const std::string& model,
                  std::vector<std::unique_ptr<CM68kDevice>>& devices) {
    if (model == "68070") {
        emu.m_modelFlags = M68kModel::kScc68070;
        return true;
    }
    if (model == "68341") {
        emu.m_modelFlags = M68kModel::k68341;
        return true;
    }
    std::unique_ptr<CM68kDevice> device(CreateDevice(FindDeviceClass(model.c_str()), nullptr));
    if (!device || !emu.InstallDevice(device.get()) || !device->Finalize())
        return false;
    devices.push_back(std::move(device));
    return true;
}

// A processor stopped until an interrupt runs no instruction: when no interrupt waits and no
// device poll comes before the next input event, time goes on to that event directly (true).
// Otherwise the run goes on as usual (false).
bool RunToInputWhileStopped(CM68kEmulator& emu, uint32_t ahead, uint64_t* elapsed) {
    if (emu.m_slowFlags & M68kSlow::kInterruptPending)
        return false; // the processor wakes up first
    const int32_t toPoll = static_cast<int32_t>(emu.GetNextPollDue() - emu.m_clock);
    if (toPoll > 0 && static_cast<uint32_t>(toPoll) <= ahead)
        return false;
    emu.m_clock += ahead;
    *elapsed += ahead;
    return true;
}

// The last presented frame as a 24-bit PNG at the host frame size.
bool WriteSnapshot(const CMemoryVideo& video, const std::string& path) {
    if (!video.HasFrame()) {
        std::fprintf(stderr, "orvane-run: no frame was presented, %s not written\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> pixels = video.GetPresentedBgr24();
    const int width = video.GetPresentedWidth();
    Bitmap* bitmap = WrapBitmap(pixels.data(), width, video.GetPresentedHeight(), width,
                                BitmapFormat::kBgr24);
    const int result = bitmap != nullptr ? WritePngFile(path.c_str(), bitmap) : PngResult::kNoMemory;
    FreeBitmap(bitmap);
    if (result != PngResult::kOk) {
        std::fprintf(stderr, "orvane-run: cannot write PNG file %s: png_error %d\n", path.c_str(),
                     result);
        return false;
    }
    std::printf("snapshot: %s\n", path.c_str());
    return true;
}

// The stream sinks of the cartridge ports, as the machine driver attaches them: "fmv" gets the
// video decoder drawing into the first external video input, "fma" the audio decoder playing
// through the first external audio input, and with a dump folder every other port the numbered
// dump sink. The sinks live until the run ends.
void ConnectMpegPorts(CM68kEmulator& emu, const std::string& dumpFolder,
                      std::vector<std::unique_ptr<CMpeg>>& sinks) {
    for (int n = 0;; ++n) {
        auto* port = static_cast<CMpegPort*>(emu.FindDataPortByType(&kMpegPortType, n));
        if (port == nullptr)
            break;
        const CStr& name = port->GetName();
        if (name == "fmv") {
            auto sink = std::make_unique<CVideoMpeg>();
            if (auto* external =
                    static_cast<CExtVideoPort*>(emu.FindDataPortByType(&kExtVideoPortType, 0)))
                external->SetVideoPort(sink.get());
            port->SetMpeg(sink.get());
            sinks.push_back(std::move(sink));
        } else if (name == "fma") {
            auto sink = std::make_unique<CAudioMpeg>();
            if (auto* external =
                    static_cast<CExtAudioPort*>(emu.FindDataPortByType(&kExtAudioPortType, 0)))
                external->SetAudioPort(sink.get());
            port->SetMpeg(sink.get());
            sinks.push_back(std::move(sink));
        } else if (!dumpFolder.empty()) {
            auto sink = std::make_unique<CFileMpeg>(
                CFileMpeg::MakePattern(dumpFolder.c_str(), name.GetText()).GetText());
            port->SetMpeg(sink.get());
            sinks.push_back(std::move(sink));
        }
    }
}

// --show-iff: a CD-i IFF picture rendered through a renderer of its own, without a machine.
int ShowIff(const Options& options) {
    CMemoryVideo sink;
    std::unique_ptr<CCdiVideo> video;
    bool shown = false;
    {
        // The loader unbinds its plane memory when it goes, after the frame is rendered.
        CCdiImageLoader loader(nullptr, 1);
        video.reset(loader.CreateVideo(&sink));
        try {
            CFileArchive archive(options.showIff.c_str(), "rb");
            shown = loader.Load(archive) && loader.Display();
        } catch (const CArchiveException&) {
            shown = false;
        }
    }
    if (!shown) {
        std::fprintf(stderr, "orvane-run: cannot show %s\n", options.showIff.c_str());
        return 1;
    }
    std::printf("show-iff: %dx%d\n", sink.GetPresentedWidth(), sink.GetPresentedHeight());
    if (!options.snapshot.empty() && !WriteSnapshot(sink, options.snapshot))
        return 1;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CHostArguments arguments(argc, argv);
    Options options;
    const int parsed = ParseOptions(arguments.GetCount(), arguments.GetArgv(), &options);
    if (parsed == 1)
        return 0;
    if (parsed != 0) {
        PrintUsage(stderr);
        return 2;
    }
    // Standard output carries what the emulated serial ports send (with --terminal, or a port
    // without a stream prints there), standard input what --terminal sends them: both pass
    // every byte unchanged. Messages go to standard error alone, so they neither mix with that
    // data nor show twice when both streams are piped.
    SetBinaryStream(stdin);
    SetBinaryStream(stdout);
    SetLogFile(stderr);
    // Errors only: every trace category stays above the threshold.
    SetTraceLevel(1);
    for (int category = 1; category <= kTraceCategoryCount; ++category)
        SetTraceCategoryLevel(category, 2);
    // --trace: notices print, and only the categories named.
    if (!options.traces.empty() || options.debug) {
        SetTraceLevel(2);
        for (int category = 1; category <= kTraceCategoryCount; ++category)
            SetTraceCategoryLevel(category, 3);
        for (const auto& [category, level] : options.traces)
            SetTraceCategoryLevel(category, level);
    }
    RegisterOs9Classes();
    if (!options.showIff.empty())
        return ShowIff(options);
    RegisterCdiClasses();
    RegisterMachineClasses();
    if (options.hostCalls)
        RegisterClass(&CM68kHostModule::s_classRecord);

    std::vector<std::unique_ptr<CMpeg>> mpegSinks; // outlive the machine whose ports hold them
    CInputScript script;
    if (!options.input.empty()) {
        std::string error;
        if (!script.Load(options.input, &error)) {
            std::fprintf(stderr, "orvane-run: %s\n", error.c_str());
            return 1;
        }
    }

    CM68kEmulator emu;
    std::vector<std::unique_ptr<CM68kDevice>> devices;
    // A system build file names its CPU model itself; --model then overrides it. The build's
    // errors are printed as "file(line): text".
    CDirFiler filer;
    CValues values;
    std::unique_ptr<CM68kSystemBuilder> builder;
    if (!options.dir.empty())
        filer.AddSearchPath("*", options.dir.c_str());
    filer.MakeCurrent(); // build files, command files and symbol files are found through it
    if (!options.system.empty()) {
        // A file that is not there or does not open is reported once, by its name (the build
        // would report it without one, "#0: ..."): here, or by the file layer.
        if (!FileExists(filer.Resolve(options.system.c_str()).GetText())) {
            std::fprintf(stderr, "orvane-run: cannot open the system file %s\n",
                         options.system.c_str());
            return 1;
        }
        std::unique_ptr<CFileSerial> probe(filer.OpenFile(options.system.c_str(), "r"));
        if (!probe || probe->GetInput() == nullptr)
            return 1;
        probe.reset();
        builder = std::make_unique<CM68kSystemBuilder>(&emu, &values);
        if (!builder->ReadSystemFile(options.system.c_str())) {
            std::fprintf(stderr, "orvane-run: cannot build the system of %s\n",
                         options.system.c_str());
            return 1;
        }
    }
    if ((options.system.empty() || options.hasModel) &&
        !InstallModel(emu, options.model, devices)) {
        std::fprintf(stderr, "orvane-run: cannot install the %s model\n", options.model.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<CM68kMemory>> memories;
    for (const auto& [address, size] : options.rams) {
        auto ram = std::make_unique<CM68kMemory>();
        ram->SetName("ram");
        if (!ram->Allocate(size))
            return 1;
        std::memset(ram->GetBuffer(), 0, ram->GetAllocatedSize()); // RAM starts cleared here
        ram->SetBase(address);
        if (!emu.InstallMemory(ram.get()))
            return 1;
        memories.push_back(std::move(ram));
    }
    for (const ImageOption& image : options.roms) {
        std::vector<uint8_t> bytes;
        if (!ReadFile(image.file, &bytes) || bytes.empty()) {
            std::fprintf(stderr, "orvane-run: cannot read %s\n", image.file.c_str());
            return 1;
        }
        auto rom = std::make_unique<CM68kMemory>();
        rom->SetName("rom");
        if (!rom->Allocate(static_cast<int64_t>(bytes.size())))
            return 1;
        for (size_t i = 0; i < bytes.size(); ++i)
            rom->PokeByte(static_cast<uint32_t>(i), bytes[i]);
        rom->SetBase(image.address);
        rom->SetRights(AccessFlags::kRead);
        if (!emu.InstallMemory(rom.get()))
            return 1;
        memories.push_back(std::move(rom));
    }
    for (const ImageOption& image : options.loads) {
        std::vector<uint8_t> bytes;
        if (!ReadFile(image.file, &bytes)) {
            std::fprintf(stderr, "orvane-run: cannot read %s\n", image.file.c_str());
            return 1;
        }
        for (size_t i = 0; i < bytes.size(); ++i) {
            const uint32_t address = image.address + static_cast<uint32_t>(i);
            CM68kMemory* memory = emu.FindMemoryByAddress(address);
            if (memory == nullptr) {
                std::fprintf(stderr, "orvane-run: %s does not fit into memory at $%X\n",
                             image.file.c_str(), address);
                return 1;
            }
            memory->PokeByte(address - memory->GetBase(), bytes[i]);
        }
    }

    std::vector<std::unique_ptr<WriteCounter>> counters;
    for (uint32_t address : options.countWrites) {
        counters.push_back(std::make_unique<WriteCounter>());
        if (!emu.AddWatch(address, 1, AccessFlags::kWrite, counters.back().get(), 0))
            return 1;
    }
    if (options.hasUntil && !emu.AddWatch(options.untilPc, 1, AccessFlags::kProgram, nullptr, 0))
        return 1;

    // The terminal is attached before the reset, so that the device sees it from the start.
    std::unique_ptr<CStdioTerminal> terminal;
    if (!options.terminal.empty()) {
        terminal = std::make_unique<CStdioTerminal>();
        if (!ConnectTerminal(emu, options.terminal.c_str(), terminal.get()))
            return 1;
        CStdioTerminal::InstallBreakHandler();
    }

    // The video sink goes on the first free video port before the reset, as a window would.
    CCaptureVideo video;
    bool framesDone = false;
    bool videoAttached = false;
    if (options.WantsVideo()) {
        video.SetViewFlags(options.videoFlags);
        if (options.frames != 0)
            video.SetFrameLimit(options.frames, [&] {
                framesDone = true;
                emu.RequestStop();
            });
        videoAttached = AttachToFreePort<CVideoPort>(emu, &video) != nullptr;
    }

    // The machine's sound goes to the file through the first audio port without a sink.
    std::unique_ptr<CRawAudioFile> audio;
    CAudioPort* audioPort = nullptr;
    if (!options.audio.empty()) {
        audio = std::make_unique<CRawAudioFile>(options.audio);
        if (!audio->IsOpen()) {
            std::fprintf(stderr, "orvane-run: cannot write %s\n", options.audio.c_str());
            return 1;
        }
    }
    // The capture writers take the frames and the sound beside the sinks above.
    CaptureSet captures;
    if (!captures.Create(options.capture, values, emu, video, audio.get()))
        return 1;
    CAudio* audioSink = audio.get();
    if (captures.audio)
        audioSink = captures.audio.get();
    if (audioSink != nullptr) {
        audioPort = AttachToFreePort<CAudioPort>(emu, audioSink);
        const std::string& needy = !options.audio.empty() ? options.audio : captures.request.wav;
        if (audioPort == nullptr && !needy.empty()) {
            std::fprintf(stderr, "orvane-run: the machine has no audio port for %s\n",
                         needy.c_str());
            return 1;
        }
    }

    ConnectMpegPorts(emu, options.mpegDump, mpegSinks);

    // Without both start values the reset vectors at 0 must be readable.
    const bool resetOk = emu.ResetCpu();
    if (!resetOk && !(options.hasPc && options.hasSsp))
        return 1;
    if (options.hasSsp)
        emu.m_regs[kRegA7] = options.ssp;
    if (options.hasPc)
        emu.m_regs[kRegPc] = options.pc;

    // The debugger: a console on standard input and output with --debug; a command file's output
    // goes to standard output without it.
    std::unique_ptr<CSerial> console;
    std::unique_ptr<CM68kDebugger> debugger;
    std::unique_ptr<CResetReporter> resetReporter;
    if (options.debug || !options.runFile.empty()) {
        if (options.debug) {
            console = std::make_unique<CDebugConsole>();
            std::signal(SIGINT, OnDebugInterrupt);
        } else {
            console = std::make_unique<CStdoutSerial>();
        }
        SetLogTerminal(console.get());
        debugger = std::make_unique<CM68kDebugger>(console.get());
        debugger->SetEmulator(&emu);
        debugger->SetSystemBuilder(builder.get());
        resetReporter = std::make_unique<CResetReporter>(debugger.get());
        emu.m_resetHook = resetReporter.get();
    }
    // The orderly end of every way out: the trace file the debugger opened is closed and the
    // debugger leaves the machine before it goes.
    const auto finish = [&](int code) {
        FILE* log = GetLogFile();
        if (log != nullptr && log != stdout && log != stderr)
            std::fclose(log);
        SetLogFile(nullptr);
        emu.m_resetHook = nullptr;
        debugger.reset();
        SetLogTerminal(nullptr);
        return code;
    };
    if (!options.runFile.empty()) {
        CFileSerial file(options.runFile.c_str(), "r");
        if (file.GetInput() == nullptr) {
            std::fprintf(stderr, "orvane-run: cannot read %s\n", options.runFile.c_str());
            return finish(1);
        }
        debugger->RunCommandFile(file);
    }
    // With the debugger's console the debugger runs the machine; "q" or the end of its input
    // end the run, which then closes down as any other.
    const bool quit = debugger && debugger->IsQuitRequested();
    if (!quit && options.debug) {
        auto* debugConsole = static_cast<CDebugConsole*>(console.get());
        debugger->ShowRegisters();
        while (!debugger->IsQuitRequested()) {
            debugger->ReadCommandLine();
            if (debugConsole->IsInputDone())
                break;
        }
    }
    const bool runMachine = !quit && !options.debug;
    // Input events are counted in clocks from here: the devices hold their ports now.
    const bool scripted = !options.input.empty();
    if (scripted) {
        script.Attach(emu);
        script.Deliver(0);
    }
    uint64_t elapsed = 0;

    const auto start = std::chrono::steady_clock::now();
    uint64_t instructions = 0;
    bool halted = false;
    bool first = true;
    while (runMachine && instructions < options.maxInstructions) {
        if (terminal && !terminal->Pump())
            break; // the user ended the run with a second Ctrl-C
        const uint64_t left = options.maxInstructions - instructions;
        const auto slice =
            static_cast<uint32_t>(left < kSliceInstructions ? left : kSliceInstructions);
        uint32_t budget = kUnlimitedClocks;
        if (scripted && script.HasPending()) {
            const uint64_t ahead = script.NextClock() > elapsed ? script.NextClock() - elapsed : 0;
            budget = static_cast<uint32_t>(ahead < 1                  ? 1
                                           : ahead < kUnlimitedClocks ? ahead
                                                                      : kUnlimitedClocks);
            if (emu.IsStopped() && RunToInputWhileStopped(emu, budget, &elapsed)) {
                script.Deliver(elapsed);
                continue;
            }
        }
        const uint64_t before = emu.GetInstructionCount();
        elapsed += emu.Run(slice, budget, first);
        first = false;
        instructions += emu.GetInstructionCount() - before;
        if (scripted)
            script.Deliver(elapsed);
        if (framesDone)
            break;
        if (emu.IsStopped()) {
            // Waiting for an interrupt: the input still to come may bring one.
            if (scripted && script.HasPending())
                continue;
            break;
        }
        if (options.hasUntil && emu.m_regs[kRegPc] == options.untilPc &&
            (emu.m_slowFlags & M68kSlow::kWatchHit))
            break;
        // A double exception asks for a stop as a watch does; a STOP that an interrupt ended
        // within the slice leaves the stop request alone, and the run goes on.
        constexpr uint32_t kDoubleException = M68kSlow::kStopRequest | M68kSlow::kWatchHit;
        if ((emu.m_slowFlags & kDoubleException) == kDoubleException) {
            halted = true;
            break;
        }
    }
    if (terminal)
        DisconnectTerminal(emu, terminal.get());
    script.Detach();
    if (audioPort != nullptr)
        audioPort->SetAudio(nullptr);
    if (audio && !audio->Close()) {
        std::fprintf(stderr, "orvane-run: cannot write %s\n", options.audio.c_str());
        return finish(1);
    }
    captures.Close();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (runMachine) {
        std::printf("instructions: %" PRIu64 "\n", instructions);
        std::printf("clocks: %u\n", emu.m_clock);
        std::printf("mips: %.2f\n",
                    seconds > 0 ? static_cast<double>(instructions) / seconds / 1e6 : 0.0);
        for (size_t i = 0; i < counters.size(); ++i)
            std::printf("writes 0x%X: %" PRIu64 "\n", options.countWrites[i], counters[i]->count);
        if (options.regs)
            PrintRegisters(emu);
    }
    if (videoAttached && runMachine) {
        std::printf("frames: %" PRIu64 "\n", video.GetPresentCount());
        // The verify mode's differences between the old and the table combiners, summed over
        // every renderer of the machine.
        if (options.videoFlags & CVideo::kViewVerifyCombiners) {
            uint64_t misses = 0;
            for (int n = 0;; ++n) {
                auto* renderer =
                    dynamic_cast<CCdiVideo*>(emu.FindDataPortByType(&kCdiVideoPortType, n));
                if (renderer == nullptr)
                    break;
                misses += renderer->GetVerifyFailureTotal();
            }
            std::printf("miscombines: %" PRIu64 "\n", misses);
        }
    }
    if (!options.snapshot.empty() && !WriteSnapshot(video, options.snapshot))
        return finish(1);
    if (!captures.Report())
        return finish(1);
    return finish(halted ? 1 : 0);
}
