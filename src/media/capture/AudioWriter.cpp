/*
 * Base of the sound writers: callers fill the memory from GetBuffer and pass it to PutBuffer,
 * which leads to the virtual WriteSamples, while WriteWithFormat calls Close before it switches
 * format.
 */
#include "media/capture/AudioWriter.h"

#include <cstddef>

CAudioWriter::CAudioWriter() { SetFormat(kFormatPcm); }

CAudioWriter::~CAudioWriter() = default;

void* CAudioWriter::GetBuffer(int bytes) {
    // Growing may move the memory and clears it, so a pointer from an earlier call is invalid
    // after a larger request.
    if (bytes > 0 && m_buffer.size() < static_cast<size_t>(bytes))
        m_buffer.assign(static_cast<size_t>(bytes), 0);
    return m_buffer.empty() ? nullptr : m_buffer.data();
}

void CAudioWriter::PutBuffer(void* buffer, int bytes) {
    if (buffer != nullptr && bytes > 0)
        WriteSamples(buffer, bytes);
}

void CAudioWriter::Close() {}

void CAudioWriter::WriteSamples(const void*, int) {}

void CAudioWriter::WriteWithFormat(int code, const void* data, int bytes) {
    if (code != GetFormatCode()) {
        Close();
        SetFormat(code);
    }
    if (data != nullptr && bytes > 0)
        WriteSamples(data, bytes);
}

void CAudioWriter::WriteFromAudio(const CAudio* source, const void* data, int bytes) {
    WriteWithFormat(source != nullptr ? source->GetFormatCode() : kFormatNone, data, bytes);
}
