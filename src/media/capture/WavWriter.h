#pragma once
// WAVE sound capture: the host's sound as a RIFF "WAVE" file of one "fmt " and one "data" chunk,
// written through the IFF chunk writer and completed when the writer closes. A file that would
// grow past what a file archive can address continues in a numbered file.

#include "foundation/Iff.h"
#include "media/capture/AudioWriter.h"

#include <cstdint>

class CArchive;
class CFileSerial;
class CSerialArchive;

// The "fmt " chunk's data for PCM sound: tag 1, channels, rate, bytes a second, block alignment
// and bits, little-endian.
void WriteWaveFormat(CArchive& archive, int channels, int sampleRate, int bitsPerSample);

class CWavWriter : public CAudioWriter, public CIffWriter {
  public:
    // Sound bytes of one file: the archive over a file stream addresses 2 GiB.
    static constexpr uint32_t kMaxFileBytes = 0x7FFFFFFF;

    CWavWriter();
    ~CWavWriter() override;

    void Close() override;
    void WriteSamples(const void* data, int bytes) override;

    bool IsFileOpen() const { return GetCount() > 0; }
    const CStr& GetCurrentName() const { return m_fileName; }
    // Largest file, header included (tests make it small); whole sample frames always.
    void SetMaxFileBytes(uint32_t bytes) { m_maxFileBytes = bytes; }

  private:
    bool Open(bool continuation);
    // Ends both chunks and the archive; throws the archive's exception.
    void Finish();
    // Drops the file after a failure.
    void Abandon();

    CStr m_fileName;
    CFileSerial* m_stream = nullptr;     // owned
    CSerialArchive* m_archive = nullptr; // owned
    uint32_t m_dataBytes = 0;            // sound bytes in the open file
    uint32_t m_maxFileBytes = kMaxFileBytes;
};
