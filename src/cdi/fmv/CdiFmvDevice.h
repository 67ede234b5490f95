#pragma once
// "fmv": the MPEG video decoder of the full-motion-video cartridge as the player's CPU sees it.
// A 512-byte register window through which the cartridge driver feeds the MPEG system stream
// (word by word or by DMA from channel 2 of the SCC68070's controller), reads decoder status and
// picture information, places the decoded picture on the screen and takes interrupts. Its
// front end "MPV" is the machine's "MPEG" port of the same name; the pictures of the sink
// attached there reach the renderer through its external video input. On cartridges of revision
// 0x50 and later the upper 256 bytes belong to the "fma" audio device.

#include "cdi/fmv/CdiMpegDevice.h"
#include "cdi/fmv/FmvRenderer.h"

#include <cstdint>
#include <memory>

class CCdiFmaDevice;
class CM68kMemory;
struct ClassRecord;

class CCdiFmvDevice : public CCdiMpegDevice {
  public:
    static ClassRecord s_classRecord; // "fmv"

    static constexpr uint32_t kPollClocks = 2666;
    static constexpr int kDmaWords = 1172;
    static constexpr int kInterruptSlot = 10;
    // ISR bits besides the front end's SOS, GOP, PIC, LPD, BUF, EOS and EOI.
    static constexpr uint16_t kIsrTimer = 0x100;
    static constexpr uint16_t kIsrStop = 0x1000;

    CCdiFmvDevice();
    ~CCdiFmvDevice() override;

    void Reset() override;
    void Poll() override;

    uint32_t AccessRegister(uint32_t offset, uint32_t flags, uint32_t value) override;
    // The DMA side's reads and writes stay visible beside the register window's.
    using CM68kDmaData::ReadByte;
    using CM68kDmaData::ReadLong;
    using CM68kDmaData::ReadWord;
    using CM68kDmaData::WriteByte;
    using CM68kDmaData::WriteLong;
    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    uint32_t ReadLong(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    void WriteLong(uint32_t offset, uint32_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // DMA data: each word joins the DMA buffer.
    void WriteWord(uint16_t value) override;

    // The renderer found at reset (of the first "vsd", or the first "vdsc" when there is one);
    // a test may put its own.
    void SetRenderer(CFmvRenderer* renderer) { m_renderer = renderer; }
    bool IsStreaming() const { return m_state.streaming; }
    uint16_t GetIsr() const { return m_state.isr; }

  private:
    // What a reset clears.
    struct State {
        uint32_t imgsz = 0xFFFFFFFF; // width << 16 | height, as the driver or a sequence set it
        uint16_t imgrt = 0xFFFF;
        uint16_t ier = 0;
        uint16_t isr = 0;
        uint16_t tcnt = 0xFFFF; // timer counter; 0xFFFF stops it
        uint16_t trld = 0xFFFF; // timer reload
        uint32_t border = 0x101010;
        uint16_t voff = 0xFFFF;
        uint16_t hoff = 0xFFFF;
        uint32_t scrpos = 0xFFFFFFFF; // Y << 16 | X
        uint32_t decwin = 0xFFFFFFFF; // H << 16 | W
        uint32_t decoff = 0xFFFFFFFF; // Y << 16 | X
        uint16_t r8c = 0;
        uint16_t dclk = 0;
        int dclkPrescaler = 8; // polls until DCLK counts again
        uint16_t ra0 = 0xFFFF;
        uint16_t ra6 = 0xFFFF;
        uint16_t rb4 = 0xFFFF;
        uint16_t strm = 0xFFFF;
        int rateDivisor = 1; // 1..8: the stream arrives at 1 / divisor of the CD rate
        int pollCount = 0;
        bool streaming = false;
        bool inActiveArea = false;
        int dmaCount = 0;
    };

    // One poll's work on the stream: time, picture size, presentation; the new ISR bits.
    uint32_t PollFrontEnd();
    void WriteSysCmd(uint16_t value);
    void WriteVidCmd(uint16_t value);
    // The buffered DMA words to the front end.
    void FlushDma();
    void PutStreamWord(uint16_t word);
    void SetFrontEndClock();
    void UpdateInterrupt();
    void SetMemoryRights(uint32_t rights);
    // The cartridge driver's trace buffer (a debugging aid of its own).
    void LookUpDriverTrace();
    void DumpDriverTrace();

    void Event(const char* format, ...) ORVANE_PRINTF(2, 3);
    uint32_t Unimplemented(const char* kind, uint32_t offset);
    void UnimplementedWrite(const char* kind, uint32_t offset, uint32_t value, int digits);

    CCdiFmaDevice* m_fma = nullptr;     // found at reset
    CM68kMemory* m_dvcram = nullptr;    // found at reset
    CCdiFmvRenderer m_machineRenderer;  // the machine's, when it has one
    CFmvRenderer* m_renderer = nullptr; // found at reset
    State m_state;
    uint16_t m_dma[kDmaWords] = {};
    // The driver trace buffer: [start, end) and the next record; -1 while not looked up, 0
    // when there is none.
    int64_t m_traceStart = -1;
    int64_t m_traceEnd = -1;
    int64_t m_traceRead = -1;
};
