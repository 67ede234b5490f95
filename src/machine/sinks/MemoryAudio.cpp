/*
 * Collects audio in memory: a caller fills the scratch buffer and hands it back, and a copy joins
 * the stored list that the sample and byte queries read.
 */
#include "machine/sinks/MemoryAudio.h"

#include <algorithm>
#include <cstring>

void* CMemoryAudio::GetBuffer(int bytes) {
    const size_t wanted = bytes > 0 ? static_cast<size_t>(bytes) : 1;
    // Growing may move the scratch, so an earlier pointer holds only until a larger request.
    if (m_scratch.size() < wanted)
        m_scratch.resize(wanted);
    return m_scratch.data();
}

void CMemoryAudio::PutBuffer(void* buffer, int bytes) {
    const auto* data = static_cast<const uint8_t*>(buffer);
    const size_t count = data != nullptr && bytes > 0 ? static_cast<size_t>(bytes) : 0;
    m_buffers.emplace_back(data, data + count);
}

std::vector<int16_t> CMemoryAudio::GetSamples() const {
    std::vector<int16_t> samples;
    samples.reserve(GetByteCount() / 2);
    for (const std::vector<uint8_t>& buffer : m_buffers) {
        const size_t at = samples.size();
        samples.resize(at + buffer.size() / 2);
        // An odd last byte of a buffer is dropped: 5 bytes give 2 samples.
        std::memcpy(samples.data() + at, buffer.data(), buffer.size() / 2 * 2);
    }
    return samples;
}

size_t CMemoryAudio::GetByteCount() const {
    size_t bytes = 0;
    for (const std::vector<uint8_t>& buffer : m_buffers)
        bytes += buffer.size();
    return bytes;
}
