#pragma once
// Sound capture sink: takes the host's sound buffers like the sound device does and hands them
// to a writer's file. The window's audio output passes every buffer it plays on to it.

#include "machine/sinks/Audio.h"
#include "media/capture/FileWriter.h"

#include <cstdint>
#include <vector>

class CAudioWriter : public CAudio, public virtual CFileWriter {
  public:
    // Starts in the host format (44100 Hz, 16 bits, 2 channels).
    CAudioWriter();
    ~CAudioWriter() override;

    // The writer's sample buffer, grown to at least that many bytes.
    void* GetBuffer(int bytes) override;
    // Writes a non-empty buffer (WriteSamples).
    void PutBuffer(void* buffer, int bytes) override;
    // Finishes the output file; nothing here.
    virtual void Close();
    // Appends sound in the writer's format; nothing here.
    virtual void WriteSamples(const void* data, int bytes);

    // A change of format finishes the file first.
    void WriteWithFormat(int code, const void* data, int bytes);
    void WriteFromAudio(const CAudio* source, const void* data, int bytes);

  private:
    std::vector<uint8_t> m_buffer;
};
