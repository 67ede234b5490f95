#pragma once
// Host audio sink: the CD-i audio decoder and the MPEG audio decoder hand it filled sample
// buffers. The window queues them on the sound device, the writers write them to their files.

#include <cstdint>

class CAudio {
  public:
    // Format codes.
    static constexpr int kFormatNone = 0;
    static constexpr int kFormatPcm = 1; // 44100 Hz, 16-bit samples, 2 channels
    static constexpr int kFormatOther = 2;

    CAudio();
    CAudio(const CAudio&) = delete;
    CAudio& operator=(const CAudio&) = delete;

    virtual ~CAudio();
    // A buffer of at least that many bytes for the source to fill, or null.
    virtual void* GetBuffer(int bytes);
    // The source hands a filled buffer back.
    virtual void PutBuffer(void* buffer, int bytes);

    // Code 1 sets 44100 Hz, 16 bits, 2 channels; code 0 clears all three; others keep them.
    void SetFormat(int code);

    int GetFormatCode() const { return m_formatCode; }
    int GetSampleRate() const { return m_sampleRate; }
    int GetBitsPerSample() const { return m_bitsPerSample; }
    int GetChannels() const { return m_channels; }
    // The CD-i audio decoder delivers sound only while set.
    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }
    // Low 24 bits: the event flags of the producer of the last buffer.
    uint32_t GetStatus() const { return m_status; }
    void SetStatus(uint32_t status) { m_status = status; }

  protected:
    int m_formatCode = kFormatNone;
    int m_sampleRate = 0; // samples a second
    int8_t m_bitsPerSample = 0;
    int8_t m_channels = 0;
    bool m_enabled = true;
    uint32_t m_status = 0;
};
