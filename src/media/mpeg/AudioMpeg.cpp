/*
 * Takes MPEG audio frames out of the ring buffer and passes the decoded samples to the connected
 * audio output. Decode runs once per unit: it borrows a buffer from the peer, has DecodeNextFrame
 * fill it, sets the peer's status flags and hands the buffer back. Clear rearms the first-frame
 * handling, so the frame after it is muted and flagged again.
 */
#include "media/mpeg/AudioMpeg.h"

#include "foundation/Timing.h"
#include "foundation/Trace.h"
#include "machine/sinks/Audio.h"

#include <cstring>

CAudioMpeg::CAudioMpeg() : CBufferMpeg(kRingSize) {
    std::memset(m_linear, 0, sizeof m_linear);
    SetStreamType(kTypeAudio);
    m_lastTraceMs = GetMsClock();
}

void CAudioMpeg::Clear() {
    CBufferMpeg::Clear();
    m_started = false;
}

void CAudioMpeg::ConnectionChanged() {
    if (CAudio* peer = GetAudio())
        peer->SetFormat(CAudio::kFormatPcm);
}

int CAudioMpeg::DecodeNextFrame(int16_t* out) {
    // The frame search needs contiguous bytes, but the ring may wrap. m_linear is as large as the
    // ring, so the whole fill fits, and nothing is consumed until Skip.
    const uint32_t fill = Peek(m_linear, GetFill());
    size_t start = 0;
    size_t length = 0;
    switch (CMpegAudioDecoder::FindFrame(m_linear, fill, false, &start, &length)) {
    case CMpegAudioDecoder::Search::Whole: {
        const int bytes = m_decoder.DecodeFrame(m_linear + start, length, out);
        // Drops the bytes before the frame along with it: start 3 and length 400 skip 403. This
        // happens whatever DecodeFrame returns, so a frame that gives no sound is not tried again.
        Skip(static_cast<uint32_t>(start + length));
        return bytes;
    }
    case CMpegAudioDecoder::Search::Partial:
        TraceDeviceAccess("MPA SHORT MPEG READ");
        // A frame that cannot complete in a full ring is given up.
        Skip(static_cast<uint32_t>(start + (fill == GetSize() ? 1 : 0)));
        return 0;
    case CMpegAudioDecoder::Search::None:
        TraceDeviceAccess("MPA SHORT MPEG READ");
        Skip(static_cast<uint32_t>(start));
        return 0;
    }
    return 0;
}

uint32_t CAudioMpeg::Decode(int units) {
    uint32_t result = 0;
    for (int unit = 0; unit < units; ++unit) {
        const uint32_t before = GetReadPosition();
        // Without a peer the unit decodes nothing, and the stream stays buffered.
        if (CAudio* peer = GetAudio()) {
            auto* buffer =
                static_cast<int16_t*>(peer->GetBuffer(CMpegAudioDecoder::kMaxOutputBytes));
            if (buffer == nullptr)
                TraceMpeg("NO AUDIO DATA");
            const int bytes = DecodeNextFrame(buffer);
            uint32_t flags = 0;
            if (bytes > 0) {
                if (!m_started) {
                    // The first frame after a clear is heard as silence.
                    std::memset(buffer, 0, static_cast<size_t>(bytes));
                    flags = MpegFlags::kDec;
                    m_started = true;
                }
                const auto word = static_cast<int32_t>(m_decoder.GetHeader().word);
                // The update flag is raised only when the header word differs from the one last
                // recorded.
                if (word != GetInfo(kInfoAudioHeader)) {
                    SetInfo(kInfoAudioHeader, word);
                    flags |= MpegFlags::kUpd;
                }
                m_rate = 44100;
                // Samples per channel in one frame: 384 for layer I, 1152 for layer II.
                m_samplesPerUnit = m_decoder.GetHeader().layer == 1 ? 384 : 1152;
            } else {
                flags = MpegFlags::kUnf;
            }
            // Replaces the low 24 bits and keeps the peer's top 8: 0x12000034 with flags 2 becomes
            // 0x12000002.
            peer->SetStatus((peer->GetStatus() & 0xFF000000u) | (flags & 0x00FFFFFFu));
            // The buffer goes back even with 0 bytes, before the early return below.
            peer->PutBuffer(buffer, bytes);
            result |= flags;
            if (bytes == 0)
                return result;
        }
        // Adding the size undoes a wrap of the read position: from 10200 to 360 in a ring of 10240
        // is 400 bytes.
        const uint32_t consumed = (GetReadPosition() - before + GetSize()) % GetSize();
        const int now = GetMsClock();
        TraceMpeg("MPEG DEC %u -> %u :%d", consumed, GetFill(), DiffMs(m_lastTraceMs, now));
        m_lastTraceMs = now;
    }
    return result;
}
