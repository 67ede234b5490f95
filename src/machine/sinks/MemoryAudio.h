#pragma once
// A host audio sink that keeps every buffer it is given, for tests and headless tools: each
// buffer handed back is stored as it came (interleaved host-order 16-bit frames for the PCM
// format), in arrival order. Buffers from GetBuffer are its own scratch space.

#include "machine/sinks/Audio.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CMemoryAudio : public CAudio {
  public:
    CMemoryAudio() = default;

    // A scratch buffer of at least that many bytes (1 for a smaller request).
    void* GetBuffer(int bytes) override;
    // Keeps the first `bytes` bytes of the buffer; an empty buffer is kept as one with no bytes.
    void PutBuffer(void* buffer, int bytes) override;

    // The buffers in the order they were handed back.
    const std::vector<std::vector<uint8_t>>& GetBuffers() const { return m_buffers; }
    // Every 16-bit sample of every buffer, in order (frames interleaved, left first).
    std::vector<int16_t> GetSamples() const;
    size_t GetByteCount() const;
    void Clear() { m_buffers.clear(); }

  private:
    std::vector<uint8_t> m_scratch;
    std::vector<std::vector<uint8_t>> m_buffers;
};
