/*
 * Default sink that offers no buffer and ignores returned ones, plus the format state.
 */
#include "machine/sinks/Audio.h"

CAudio::CAudio() = default;

CAudio::~CAudio() = default;

void* CAudio::GetBuffer(int) { return nullptr; }

void CAudio::PutBuffer(void*, int) {}

void CAudio::SetFormat(int code) {
    // Stored for every code, so it can change while the three values below stay.
    m_formatCode = code;
    if (code == kFormatPcm) {
        m_sampleRate = 44100;
        m_bitsPerSample = 16;
        m_channels = 2;
    } else if (code == kFormatNone) {
        m_sampleRate = 0;
        m_bitsPerSample = 0;
        m_channels = 0;
    }
}
