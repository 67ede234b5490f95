/*
 * Moves an MPEG video stream from a ring buffer through the picture decoder to a video output.
 * Decode copies the ring into one linear block, lets the decoder read the headers and the picture,
 * and skips the bytes used; finished frames come back through OnDecodedFrame. Present then draws
 * the waiting frame and passes on the flags gathered in m_flags since the last presentation. Clear
 * returns all of this to the state before the first picture.
 */
#include "media/mpeg/VideoMpeg.h"

#include "foundation/Timing.h"
#include "foundation/Trace.h"
#include "machine/sinks/Video.h"
#include "media/mpeg/MpegVideoTables.h"

#include <cstring>

CVideoMpeg::CVideoMpeg() : CBufferMpeg(kRingSize) {
    std::memset(m_linear, 0, sizeof m_linear);
    m_decoder.SetFrameSink(this);
    SetStreamType(kTypeVideo);
    m_lastTraceMs = GetMsClock();
}

// Dropping m_started also makes the next sequence header count as new in TakeSequence, even if its
// rate and size are unchanged.
void CVideoMpeg::Clear() {
    CBufferMpeg::Clear();
    m_decoder.Restart();
    m_started = false;
    m_hasPending = false;
    m_pending = CMpegVideoDecoder::Frame{};
    m_lastPicture = false;
    m_flags = 0;
}

void CVideoMpeg::TakeSequence() {
    const CMpegVideoDecoder::SequenceHeader& sequence = m_decoder.GetSequence();
    const int code = sequence.pictureRate;
    // The forbidden code 0 and the reserved codes have no rate: no automatic timing.
    const int rate = kPictureRates[code] > 0 ? kPictureRates[code] : 0;
    // Compares two fractions by cross-multiplying, so that 25 per 1 equals 25000 per 1000. A
    // repeated header that changes nothing leaves the rate and size alone.
    if (m_started && m_rate * 1000 == rate * m_samplesPerUnit &&
        GetInfo(kInfoWidth) == sequence.horizontalSize &&
        GetInfo(kInfoHeight) == sequence.verticalSize)
        return;
    m_rate = rate;
    m_samplesPerUnit = 1000;
    SetInfo(kInfoWidth, sequence.horizontalSize);
    SetInfo(kInfoHeight, sequence.verticalSize);
    if (rate == 0)
        TraceMpeg("MPEG SEQ %dx%d RATE CODE %d UNKNOWN", sequence.horizontalSize,
                  sequence.verticalSize, code);
    else
        TraceMpeg("MPEG SEQ %dx%d %gHz", sequence.horizontalSize, sequence.verticalSize,
                  rate / 1000.0);
}

uint32_t CVideoMpeg::Decode(int units) {
    uint32_t gathered = 0;
    for (int unit = 0; unit < units; ++unit) {
        // Peek leaves the bytes in the ring; they go only with the Skip calls below, so a picture
        // that is still incomplete can be tried again with more data.
        const uint32_t fill = Peek(m_linear, GetFill());
        size_t consumed = 0;
        const int rc = m_decoder.ReadHeaders(m_linear, fill, false, &consumed);
        if (rc == CMpegVideoDecoder::kShort) {
            // A unit that cannot complete in a full ring is given up from its first start code.
            if (fill == GetSize() && consumed + 4 <= fill)
                consumed += 4;
            Skip(static_cast<uint32_t>(consumed));
            TraceDeviceAccess("MPV SHORT MPEG READ");
            m_flags |= MpegFlags::kBuf;
            gathered |= MpegFlags::kBuf;
            return gathered;
        }
        if (rc == CMpegVideoDecoder::kSequenceEnd) {
            Skip(static_cast<uint32_t>(consumed));
            m_flags |= MpegFlags::kEos;
            gathered |= MpegFlags::kEos;
            TraceMpeg("MPEG EOS");
            // The flush comes before m_lastPicture is set, because OnDecodedFrame clears that mark
            // for each frame it receives.
            m_decoder.FlushLastFrame();
            m_lastPicture = true;
            return gathered;
        }
        m_flags |= static_cast<uint32_t>(rc);
        gathered |= static_cast<uint32_t>(rc);
        if (gathered & MpegFlags::kSos)
            TakeSequence();
        if (gathered & MpegFlags::kGop) {
            const CMpegVideoDecoder::GroupHeader& group = m_decoder.GetGroup();
            SetInfo(kInfoHours, group.hours);
            SetInfo(kInfoMinutes, group.minutes);
            SetInfo(kInfoSeconds, group.seconds);
            SetInfo(kInfoPictures, group.pictures);
            SetInfo(kInfoDrop, group.drop);
            TraceMpeg("MPEG GOP %02d:%02d:%02d.%02d DROP=%d CLOSED=%d BROKEN=%d", group.hours,
                      group.minutes, group.seconds, group.pictures, group.drop, group.closed,
                      group.broken);
        }
        if (gathered & MpegFlags::kPic) {
            const CMpegVideoDecoder::PictureHeader& picture = m_decoder.GetPicture();
            SetInfo(kInfoTemporalReference, picture.temporalReference);
            const int type = picture.codingType;
            TraceMpeg("MPEG PIC TYPE=%c TEMP=%d VBV=%d", type <= 4 ? "?IPBD"[type] : '?',
                      picture.temporalReference, picture.vbvDelay);
        }
        // The first picture after a Clear needs StartSequence before it is decoded; later sequence
        // headers do not repeat it.
        if (!m_started) {
            m_decoder.StartSequence();
            m_started = true;
        }
        m_decoder.DecodePicture();
        Skip(static_cast<uint32_t>(consumed));
        const int now = GetMsClock();
        TraceMpeg("MPEG DEC %u -> %u :%d", static_cast<uint32_t>(consumed), GetFill(),
                  DiffMs(m_lastTraceMs, now));
        m_lastTraceMs = now;
    }
    return gathered;
}

// Holds a single frame: a new one replaces a frame that was not presented yet.
void CVideoMpeg::OnDecodedFrame(const CMpegVideoDecoder::Frame& frame, int) {
    m_pending = frame;
    m_hasPending = true;
    m_lastPicture = false;
}

uint32_t CVideoMpeg::Present() {
    if (!m_hasPending)
        return 0;
    uint32_t result = MpegFlags::kPic;
    m_flags |= MpegFlags::kPic;
    if (m_lastPicture) {
        m_flags |= MpegFlags::kLpd;
        result |= MpegFlags::kLpd;
    }
    CVideo* peer = GetVideo();
    // Without an output the frame stays pending and m_flags is kept, so a later call can still
    // show it.
    if (peer == nullptr)
        return result;
    const int width = m_pending.width;
    const int height = m_pending.height;
    const int rate = kPictureRates[m_pending.rateCode & 15];
    peer->SetPixelFormat(CVideo::kFormatBgr24);
    // Rounds thousandths of a hertz to whole hertz: 23976 becomes 24. A forbidden or reserved code
    // gives 0.
    peer->SetFrameRate(rate > 0 ? (rate + 500) / 1000 : 0);
    peer->SetFrameSize(width, height);
    if (uint8_t* target = peer->GetLine(0, 0, width, height)) {
        // An output that reports no line length is taken as tightly packed, three bytes per pixel.
        const int stride = peer->GetBytesPerLine() != 0 ? peer->GetBytesPerLine() : width * 3;
        CMpegVideoDecoder::ConvertYuvToRgb24(target, stride, m_pending);
        peer->Unlock(target);
    }
    // The top byte of the status belongs to the output and is kept; the lower 24 bits are replaced
    // by the gathered flags, which then start again from zero.
    peer->SetStatus((peer->GetStatus() & 0xFF000000u) | (m_flags & 0x00FFFFFFu));
    m_flags = 0;
    peer->Present();
    m_hasPending = false;
    return result;
}
