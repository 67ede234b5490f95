#pragma once
// The CD-i video renderer: a model of the player's two-plane display path. It keeps the state of
// plane A and plane B, runs their display control programs, decodes one line of pixel data per
// plane, combines both planes with backdrop, cursor and external (MPEG) video into one line of the
// attached host CVideo and presents the frame at every field end. The board's video device calls
// ScanLine once per emulated line; still pictures use ScanFrame.

#include "cdi/video/CdiExtVideoPort.h"
#include "cdi/video/DisplayInstruction.h"
#include "machine/ports/VideoPort.h"
#include "machine/sinks/PixelFormat.h"

#include <cstdint>
#include <memory>

class CCdiVideoMonitor;
class CVideo;

// The renderer's own port type; a "Video" port for every user that looks for one.
inline constexpr PortType kCdiVideoPortType{"CdiVideo", &kVideoPortType};

// Display geometry; a negative value given to SetMode keeps the current one.
struct VideoMode {
    int32_t fieldsPerFrame = -1; // 1, or 2 interlaced
    int32_t linesPerField = -1;  // 312 (PAL) or 262 (NTSC)
    int32_t firstActiveLine = -1;
    int32_t activeLines = -1;
    int32_t displayWidth = -1; // pixels; the host line holds twice as many
    int32_t decodeWidth = -1;  // pixels the plane decoders produce
};

// Bits of a decoded line entry (one entry per half-pixel, two per source pixel).
namespace VideoEntry {
constexpr uint32_t kColorMask = 0x00FFFFFF;
constexpr uint32_t kColorKey = 1u << 24;       // the colour matched the transparent colour
constexpr uint32_t kRgbTransparent = 1u << 25; // bit 15 of an RGB555 pixel
constexpr uint32_t kPixelStart = 1u << 28;     // first entry of a source pixel
constexpr uint32_t kNewSample = 1u << 29;      // set by the combiner on a fresh (unheld) sample
constexpr uint32_t kBackdropExternal = 1u << 31;
} // namespace VideoEntry

inline constexpr int kMaxDisplayWidth = 384;
inline constexpr int kLineEntries = 2 * kMaxDisplayWidth;
inline constexpr int kClutEntries = 384; // 256 + 128 spare entries
inline constexpr int kControlCacheEntries = 8;
// The external video buffer is never larger than this in either direction.
inline constexpr int kMaxExternalSize = 1024;

// State of one plane; block 0 is the sink for registers stored by the other plane's program.
struct PlaneState {
    uint32_t dca = 0xFFFFFFFF; // DCA pointer (24-bit), loaded by "dcr"
    uint32_t vsr = 0xFFFFFFFF; // field program and pixel data pointer (24-bit)
    uint32_t dprm = 0xFFFFFFFF;
    uint32_t icm = 0xFFFFFFFF;
    uint32_t tctl = 0xFFFFFFFF;
    uint32_t po = 0xFFFFFFFF;
    uint32_t cbnk = 0xFFFFFFFF;
    uint32_t tcol = 0xFFFFFFFF;
    uint32_t mcol = 0xFFFFFFFF;
    uint32_t yuv = 0xFFFFFFFF;
    uint32_t cpos = 0xFFFFFFFF;
    uint32_t cctl = 0xFFFFFFFF;
    uint32_t cpat[16];
    uint32_t rctl[8]; // only plane A's block holds them
    uint32_t bcol = 0xFFFFFFFF;
    uint32_t phld = 0xFFFFFFFF;
    uint32_t wfac = 0xFFFFFFFF;
    // Memory window.
    uint32_t memBase = 0xFFFFFFFF; // none
    uint32_t memSize = 0;          // bytes
    const uint16_t* memCells = nullptr;
    uint32_t defaultProgram = 0xFFFFFFFF; // none
    uint8_t enabled = 0;
    uint8_t enabledThisField = 0;
    uint8_t stopped = 0;
    uint8_t interruptSeen = 0;
    int clutOffset = 256; // bank offset; 256 until cbnk, so loads reach the spare entries
    uint32_t line[kLineEntries] = {};
    const uint32_t* linePtr = nullptr; // null when the plane shows nothing on this line
    uint8_t unknownMarks[256] = {};
    uint32_t* dcpCapture = nullptr;    // next captured word, null unless a capture tap is active
    uint32_t* dcpCaptureEnd = nullptr; // end of the capture buffer
    bool dcpCaptureOverflow = false;   // words were dropped at the end of the buffer
    // Per-line decode bookkeeping.
    const uint16_t* lineHost = nullptr; // window cells when the VSR lay inside at line start
    int32_t lineBytes = 0;              // bytes of the window from the VSR at line start
    uint32_t lineVsr = 0;               // VSR at line start
    uint32_t endVsr = 0;                // VSR after decoding
    uint32_t fetchWords = 0;            // bus words read on this line
    int lastPair = -1;                  // coding x 4 + file type of the last decoded line
    bool badReported = false;           // BAD PLANE traced for this pair
    bool unimplementedReported = false; // UNIMPLEMENTED traced for this pair

    PlaneState();
};

class CCdiVideo : public CVideoPort {
  public:
    CCdiVideo();
    ~CCdiVideo() override;
    const PortType* GetPortType() const override { return &kCdiVideoPortType; }
    // Re-applies the host geometry.
    void ConnectionChanged() override;

    // Set-up
    // Binds plane 1 (A) or 2 (B) to emulated memory: base address, size in bytes, host cells
    // and the default program address (0xFFFFFFFF for none).
    void SetPlaneMemory(int plane, uint32_t base, uint32_t size, const uint16_t* cells,
                        uint32_t defaultProgram);
    void EnablePlane(int plane);
    void DisablePlane(int plane);
    void Start();
    void Stop();
    // True when a value changed (and the host geometry was re-applied).
    bool SetMode(const VideoMode& mode);
    void ApplyHostGeometry();
    bool IsRunning() const { return m_line >= 0; }

    // Scanning
    // One emulated line; returns the larger of the two planes' fetch counts in bus words.
    uint32_t ScanLine();
    // One whole frame on a stopped renderer, left stopped.
    void ScanFrame();

    // Display control programs
    void ExecuteDisplayInstruction(int plane, DisplayInstruction word, bool trace);
    int FetchDisplayInstruction(int plane, uint32_t address);
    int RunFieldProgramStep(int plane);
    int RunLineProgramStep(int plane);
    uint32_t ReadDisplayRegister(int plane, DisplayInstruction word) const;
    void SetProgramPosition(int line, int count);

    // The bytes of emulated memory the plane's decoder consumed on the current line, copied in
    // address order to the destination (at most maxBytes of them); 0 when the plane had no
    // memory on this line.
    int CopyPlaneLineData(int plane, uint8_t* destination, int maxBytes) const;
    int GetPlaneLineByteCount(int plane) const;

    // External video window (set by the FMV device); clipped to the buffer before each use.
    void SetExternalSource(int x, int y);
    void SetExternalSize(int width, int height);
    void SetExternalPosition(int x, int y);
    void SetExternalBorder(uint32_t rgb);

    // Readable state
    int GetField() const { return m_field; }
    int GetLine() const { return m_line; }
    const VideoMode& GetMode() const { return m_mode; }
    int GetFrameRate() const;
    int GetHostScale() const { return 2; }
    uint32_t GetDefaultProgram(int plane) const;
    const PlaneState& GetPlane(int index) const {
        return m_planes[index == 1 || index == 2 ? index : 0];
    }
    PlaneState& Plane(int index) { return m_planes[index == 1 || index == 2 ? index : 0]; }
    uint32_t GetClutEntry(int index) const { return m_clut[index]; }
    CVideo* GetHost() const { return GetVideo(); }
    CCdiExtVideoPort& GetExternalPort() { return *m_external; }
    // Half-pixels of external video combined into the current field; -1 when a host line
    // could not be had.
    int GetVisiblePixels() const { return m_visiblePixels; }
    // The external sink's view flags at its last present.
    uint32_t GetExternalViewFlags() const { return m_externalViewFlags; }
    void SetExternalViewFlags(uint32_t flags) { m_externalViewFlags = flags; }
    // Times the control line was built, for tests of the cache.
    uint32_t GetControlLineBuilds() const { return m_controlBuilds; }
    // With the cache off every line builds its control line afresh (for tests of the cache).
    void SetControlCacheEnabled(bool on) { m_controlCacheEnabled = on; }
    // Misses of the verify mode on the last combined line (checks and miscombines).
    int GetVerifyFailures() const { return m_verifyFailures; }
    uint64_t GetVerifyFailureTotal() const { return m_verifyFailureTotal; }

    void SetMonitor(CCdiVideoMonitor* monitor) { m_monitor = monitor; }
    CCdiVideoMonitor* GetMonitor() const { return m_monitor; }

    // The external video buffer (owned by the renderer, filled through the external port).
    struct ExternalVideo {
        std::unique_ptr<uint8_t[]> buffer; // 3 bytes a pixel: blue, green, red
        int bufferWidth = 0;
        int bufferHeight = 0;
        int width = 0; // window
        int height = 0;
        int sourceX = 0;
        int sourceY = 0;
        int destX = 0;
        int destY = 0;
        uint32_t border = 0x101010;
    };
    ExternalVideo& External() { return m_ext; }
    // The window clipped to the buffer, as the combiners use it.
    void ClipExternalWindow();

    // Combining (CdiCombine.cpp); public so that the combiner templates reach them.
    struct LineSetup;
    using CombinerFunction = void (*)(CCdiVideo& video, const LineSetup& setup, uint8_t* out);
    // Decoding (CdiDecode.cpp): the two line entries of a pixel of one keyed CLUT colour.
    struct KeyedPixel {
        uint32_t first; // with the pixel-start bit
        uint32_t second;
    };
    // The combiner of a host pixel-format key: a specialised one, else the generic one.
    static CombinerFunction FindCombiner(PixelFormatWord key);
    static bool IsSpecialisedKey(PixelFormatWord key);

  private:
    friend class CCdiExtVideoPort;

    PlaneState& StoreBlock(int plane, uint32_t opcode);
    const PlaneState& StoreBlock(int plane, uint32_t opcode) const;
    uint32_t DecodePlaneLine(int plane);
    void StoreClutEntry(int index, uint32_t word);
    const KeyedPixel* KeyedClut(int plane);
    void CombineLine(int activeLine, uint8_t* out);
    struct ControlEntry;
    const ControlEntry& ControlLine(bool firstLine);
    void BuildControlLine(int entry, int length);
    void TraceBadPlane(int plane, int coding, int fileType, uint32_t skipWords, uint32_t skipEnd,
                       uint32_t words, uint32_t end);

    // Control-line cache entry.
    static constexpr int kMaxControlSegments = 16;
    struct ControlEntry {
        uint32_t key[11] = {}; // two-sets bit, weight A, weight B, region words
        int length = 0;
        uint16_t stamp = 0;
        std::unique_ptr<uint16_t[]> line;
        // Where the weights or region flags change: the first half-pixel of each segment of
        // equal entries (bar the edge bits); 0 segments when there are too many to list.
        int segments = 0;
        uint16_t segmentStart[kMaxControlSegments];
    };

    std::unique_ptr<CCdiExtVideoPort> m_external;
    PlaneState m_planes[3];
    uint32_t m_clut[kClutEntries];
    // The CLUT as one plane's decoders read it: per entry the two line entries of a pixel of
    // its colour (colour and that plane's colour-key bit, the first with the pixel-start bit),
    // kept up to date by CLUT loads and rebuilt when the plane's key colours change.
    struct KeyedClutState {
        bool valid = false;
        uint32_t keyMask = 0; // NOT mask colour, AND 0xFCFCFC
        uint32_t keyValue = 0;
        KeyedPixel entries[kClutEntries];
    };
    KeyedClutState m_keyedClut[2];
    // By plane: how many entries from the start of the decoded line hold pixels whose two
    // entries are equal but for the pixel-start bit (every coding but CLUT4 and RL3).
    int m_uniformEntries[3] = {};
    ControlEntry m_control[kControlCacheEntries];
    int m_controlFirst = 0;
    int m_controlSearch = 0;
    uint16_t m_controlStamp = 0;
    uint32_t m_controlBuilds = 0;
    bool m_controlCacheEnabled = true;
    uint32_t m_combinerKey = 0;
    CombinerFunction m_combiner;
    // Verify records (old combiner, table combiner), allocated at first use.
    std::unique_ptr<uint32_t[]> m_verifyOld;
    std::unique_ptr<uint32_t[]> m_verifyNew;
    int m_verifyFailures = 0;
    uint64_t m_verifyFailureTotal = 0;
    CCdiVideoMonitor* m_monitor = nullptr;
    VideoMode m_mode;
    int m_field = -1;
    int m_line = -1;
    int m_dcpLine = 0;
    int m_dcpCount = 0;
    ExternalVideo m_ext;
    int m_visiblePixels = 0;
    uint32_t m_externalViewFlags = 0;
};

class CM68kEmulator;

// Binds a plane to the machine's memory that maps `base` (none when nothing maps it), with the
// default program address base + 0x400.
void BindPlaneToMemory(CCdiVideo& video, const CM68kEmulator& emulator, int plane, uint32_t base);
