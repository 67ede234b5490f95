#pragma once
// The MPEG-1 system stream front end of the FMV cartridge. Each cartridge device owns one: it
// finds start codes in the bytes the device receives, collects pack headers and the packets of
// one selected elementary stream, writes their payload to the stream sink attached to its port,
// keeps a queue of decode times from the stream's time stamps, and asks the sink to decode
// units when their time has come and to present one when the device says so.
//
// Stream times are 32-bit values in units of 1/22500 s: a 33-bit 90 kHz stamp shifted right by
// 2, with bit 31 a copy of bit 30, so that times wrap like 32-bit numbers.

#include "foundation/Str.h"
#include "machine/ports/MpegPort.h"

#include <cstdint>

class CCdiMpeg : public CMpegPort {
  public:
    static constexpr int kUnitSize = 2352;
    static constexpr int kQueueSize = 32;
    // No time: in the queue head, the SCR base and the parser.
    static constexpr uint32_t kNoTime = 0x80000000;

    explicit CCdiMpeg(const char* name);

    // A new sink starts with a clear.
    void ConnectionChanged() override;

    // Back to the start of a stream; the sink is cleared.
    void Reset();
    // 0xE0 + n for video stream n, 0xC0 + n for audio stream n.
    void SelectStream(uint8_t id) { m_streamId = id; }
    uint8_t GetSelectedStream() const { return m_streamId; }
    // The device clock and its frequency, for the millisecond values of the traces.
    void SetClock(uint32_t clock, uint32_t frequency);
    // Whether packets of other streams are parsed (for their trace only) while "mpg" traces.
    void SetParseOtherStreams(bool on) { m_parseOtherStreams = on; }

    // Stream input.
    void PutByte(uint8_t byte);
    void PutWord(uint16_t word); // high byte first
    void PutWords(const uint16_t* words, int count);

    // Advances stream time by n bytes of the stream's mux rate.
    void AdvanceByBytes(int n);
    // Asks the sink to show the due unit; its flags join the status.
    uint32_t Present();
    // Both return the status before the change.
    uint32_t SetFlags(uint32_t flags);
    uint32_t ClearFlags(uint32_t flags);

    uint32_t GetStatus() const { return m_status; }
    int GetQueueCount() const { return m_queueCount; }
    // The next decode time, kNoTime when none is queued.
    uint32_t GetQueueHead() const { return m_queueCount > 0 ? m_queue[m_queueHead] : kNoTime; }
    uint32_t GetScrBase() const { return m_scrBase; }
    uint32_t GetMuxRate() const { return m_muxRate; }
    uint32_t GetPayloadCount() const { return m_payloadCount; }
    const CStr& GetName() const { return m_name; }
    CMpeg* GetSink() const { return GetMpeg(); }

    // The stream time of a 5-byte SCR, PTS or DTS field.
    static uint32_t StreamTime(const uint8_t* field);
    // Whether time a comes before time b.
    static bool IsBefore(uint32_t a, uint32_t b) { return ((a - b) & 0x40000000u) != 0; }

  private:
    void BeginPacket(uint8_t code);
    void StoreByte(uint8_t byte);
    void EndUnit();
    void ParseUnit();
    void ParsePacket(uint8_t code, int unitLength);
    void ParsePack();
    // The stream time now, from the last pack's SCR and the bytes received since.
    uint32_t Now() const;
    bool HasScr() const { return m_scrBase != kNoTime; }
    void Queue(uint32_t time);
    int AutoDecode(uint32_t time);
    void Decode(uint32_t time);
    // Milliseconds of device clock since `since`, or -1 when either is unknown.
    int64_t MillisecondsSince(int64_t since) const;
    void TraceFlags(const char* what, uint32_t flags) const;

    CStr m_name;
    // Parser.
    int m_state = 0;
    uint8_t m_unit[kUnitSize];
    uint8_t* m_write = nullptr; // next unit byte; null while a packet is skipped
    uint16_t m_remaining = 0;
    bool m_parseOtherStreams = true;
    uint8_t m_streamId = 0;
    uint32_t m_status = 0;
    // Clocks.
    int64_t m_deviceClock = -1;
    int64_t m_frequency = -1;
    int64_t m_lastDecodeClock = -1;
    int64_t m_lastPresentClock = -1;
    int64_t m_lastPackClock = -1;
    int64_t m_lastScr = -1;
    uint32_t m_scrBase = kNoTime;
    uint32_t m_muxRate = 0; // units of 50 bytes a second
    uint16_t m_bytesReceived = 0;
    uint16_t m_elapsedBytes = 0;
    // Decode times.
    uint32_t m_queue[kQueueSize];
    int m_queueCount = 0;
    int m_queueTail = 0;
    int m_queueHead = 0;
    bool m_queuedSinceReset = false; // the slot before the tail holds a time of this stream
    uint32_t m_payloadCount = 0;
};
