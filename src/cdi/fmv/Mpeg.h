#pragma once
// The sink of one MPEG elementary stream, fed by the cartridge's system stream front end: the
// front end writes the payload of its selected stream, asks for units to be decoded when their
// time has come and for the due unit to be presented. The decoders and the dump sink implement
// it; the front end and the FMV devices read the stream information it keeps.

#include <cstdint>

class CVideo;

// The event word of Decode and Present, ORed into the front end's status.
struct MpegFlags {
    static constexpr uint32_t kSos = 0x1;     // sequence header read
    static constexpr uint32_t kGop = 0x2;     // group-of-pictures header read
    static constexpr uint32_t kPic = 0x4;     // picture header read; picture presented
    static constexpr uint32_t kLpd = 0x8;     // last picture of the sequence presented
    static constexpr uint32_t kBuf = 0x20;    // input ran dry before a whole unit
    static constexpr uint32_t kEos = 0x200;   // sequence end code read
    static constexpr uint32_t kEoi = 0x400;   // system stream end code
    static constexpr uint32_t kIso = 0x10000; // set with EOI at the system end code; no name
    static constexpr uint32_t kCsu = 0x20000;
    static constexpr uint32_t kUpd = 0x40000;  // audio frame header changed
    static constexpr uint32_t kUnf = 0x80000;  // no audio frame could be decoded
    static constexpr uint32_t kDec = 0x100000; // first audio frame since the last clear
    static constexpr uint32_t kOvf = 0x200000;
};

// The names of the set bits in bit order, separated by blanks; "NULL" when no set bit has a
// name. Writes at most size - 1 characters and returns the text.
const char* FormatMpegFlags(uint32_t flags, char* text, int size);

class CMpeg {
  public:
    // Stream types.
    static constexpr int kTypeNull = 0;
    static constexpr int kTypeSystem = 1;
    static constexpr int kTypeAudio = 2;
    static constexpr int kTypeVideo = 3;

    // Stream information words, -1 while unknown.
    static constexpr int kInfoWidth = 0;
    static constexpr int kInfoHeight = 1;
    static constexpr int kInfoTemporalReference = 2;
    static constexpr int kInfoHours = 3;
    static constexpr int kInfoMinutes = 4;
    static constexpr int kInfoSeconds = 5;
    static constexpr int kInfoPictures = 6;
    static constexpr int kInfoDrop = 7;
    static constexpr int kInfoAudioHeader = 8; // the last audio frame header word
    static constexpr int kInfoAttenuation = 9; // set by the FMV audio device; survives a clear
    static constexpr int kInfoCount = 10;

    CMpeg();
    CMpeg(const CMpeg&) = delete;
    CMpeg& operator=(const CMpeg&) = delete;
    virtual ~CMpeg();

    // Forgets everything buffered and restarts the stream. The base traces and resets the
    // stream information.
    virtual void Clear();
    // Appends elementary stream bytes (whole packs for a sink of type SYSTEM).
    virtual void Write(const uint8_t* bytes, int count);
    // Decodes up to `units` units; returns MpegFlags.
    virtual uint32_t Decode(int units);
    // Shows the unit that is due; returns MpegFlags.
    virtual uint32_t Present();
    // The video sink the pictures are drawn into, or none.
    virtual CVideo* GetVideoOutput() const;

    // Clears first (seeing the old type) when the type changes.
    void SetStreamType(int type);
    int GetStreamType() const { return m_streamType; }
    // "MPEG CLEAR %s" in category "mpg"; rate 0, samples per unit 1, the first nine
    // information words -1.
    void TraceClear();
    static const char* GetStreamTypeName(int type);

    // One unit lasts samples per unit / rate seconds; 0 rate is unknown.
    int32_t GetRate() const { return m_rate; }
    int32_t GetSamplesPerUnit() const { return m_samplesPerUnit; }
    int32_t GetInfo(int index) const { return m_info[index]; }
    void SetInfo(int index, int32_t value) { m_info[index] = value; }
    int32_t GetAttenuation() const { return m_info[kInfoAttenuation]; }
    void SetAttenuation(int32_t word) { m_info[kInfoAttenuation] = word; }

  protected:
    int32_t m_streamType = kTypeNull;
    int32_t m_rate = 0;
    int32_t m_samplesPerUnit = 1;
    int32_t m_info[kInfoCount];
};
