/*
 * Cuts a buffered stream into units that end with a picture or a sequence end code, reads the
 * headers above the slices, and moves decoded pictures through three frame stores into display
 * order. A caller passes bytes to ReadHeaders and, when the result has kPictureFlag, calls
 * DecodePicture while those bytes are still in place, because m_bits keeps reading from them where
 * the header parsing stopped. Reference pictures alternate between m_forward and m_backward and
 * are handed out one reference late; B pictures go through m_auxiliary and are handed out at once.
 * FlushLastFrame delivers the reference still held back when a sequence ends.
 */
#include "media/mpeg/MpegVideoDecoder.h"

#include "foundation/Trace.h"
#include "media/mpeg/MpegVideoTables.h"
#include "media/mpeg/MpegVideoVlc.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The largest size_t, which no real position reaches. Test for it before adding an offset, since
// the sum would wrap to a small number.
constexpr size_t kNoCode = ~size_t{0};

// The position of the next 00 00 01 prefix at or after `from`, or kNoCode.
size_t FindStartCode(const uint8_t* data, size_t size, size_t from) {
    // Searches for the 01 byte and then checks the two bytes before it. With a prefix at 5 and a
    // search from 0, the hit is at 7 and 5 is returned. After a miss, at + 1 puts the next memchr
    // one byte past the old hit, so the loop advances.
    while (from + 3 <= size) {
        const void* hit = std::memchr(data + from + 2, 0x01, size - from - 2);
        if (hit == nullptr)
            return kNoCode;
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data) - 2;
        if (data[at] == 0 && data[at + 1] == 0)
            return at;
        from = at + 1;
    }
    return kNoCode;
}

// Start codes that belong to a picture's data: slices, user data and extensions.
bool IsPictureDataCode(uint8_t code) {
    return (code >= 0x01 && code <= 0xAF) || code == 0xB2 || code == 0xB5;
}

inline uint8_t ClipSample(int value) {
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

} // namespace

CMpegVideoDecoder::CMpegVideoDecoder()
    : m_tables(GetVideoVlcTables()),
      m_storage(new uint8_t[3 * (kStoreLumaBytes + kStoreLumaBytes / 2)]) {
    std::memcpy(m_sequence.intraMatrix, kDefaultIntraMatrix, 64);
    std::memset(m_sequence.nonIntraMatrix, 16, 64);
    std::memset(m_blocks, 0, sizeof m_blocks);
    // One allocation is split into three stores of one and a half luminance areas: Y, then Cb and
    // Cr of a quarter each. Cb and Cr are adjacent, so a single memset below covers both.
    uint8_t* base = m_storage.get();
    for (Frame& frame : m_frames) {
        frame.planes[0] = base;
        frame.planes[1] = base + kStoreLumaBytes;
        frame.planes[2] = frame.planes[1] + kStoreLumaBytes / 4;
        base = frame.planes[2] + kStoreLumaBytes / 4;
        // Stores start black.
        std::memset(frame.planes[0], 16, kStoreLumaBytes);
        std::memset(frame.planes[1], 128, kStoreLumaBytes / 2);
    }
    m_forward = &m_frames[0];
    m_backward = &m_frames[1];
    m_auxiliary = &m_frames[2];
    m_current = m_backward;
    // Must come before the loop below, which copies the coded size computed here. The provisional
    // 320x320 gives 20x20 macroblocks, so the stores have a usable geometry before any header
    // arrives.
    StartSequence();
    for (Frame& frame : m_frames) {
        frame.codedWidth = m_codedWidth;
        frame.codedHeight = m_codedHeight;
        frame.width = m_sequence.horizontalSize;
        frame.height = m_sequence.verticalSize;
        frame.rateCode = m_sequence.pictureRate;
    }
}

CMpegVideoDecoder::~CMpegVideoDecoder() = default;

void CMpegVideoDecoder::Restart() {
    m_pictureCounter = 0;
    m_pictureData = nullptr;
    m_pictureBytes = 0;
    m_pictureDecodable = false;
}

void CMpegVideoDecoder::StartSequence() {
    // Rounds up to whole macroblocks: a height of 250 gives 16 rows and a coded height of 256.
    m_mbWidth = (m_sequence.horizontalSize + 15) / 16;
    m_mbHeight = (m_sequence.verticalSize + 15) / 16;
    m_codedWidth = 16 * m_mbWidth;
    m_codedHeight = 16 * m_mbHeight;
}

// Units and headers

int CMpegVideoDecoder::ReadHeaders(const uint8_t* data, size_t size, bool endOfStream,
                                   size_t* consumed) {
    m_pictureDecodable = false;
    const size_t first = FindStartCode(data, size, 0);
    if (first == kNoCode) {
        // No start code: only the last two bytes may begin one.
        *consumed = endOfStream || size < 2 ? size : size - 2;
        return kShort;
    }
    size_t unitEnd = kNoCode;
    // Needs the byte after the prefix as well, because that byte tells the codes apart. Sequence,
    // group and other codes are passed over until a picture or a sequence end fixes the unit's
    // end.
    for (size_t at = first; at != kNoCode && at + 4 <= size;
         at = FindStartCode(data, size, at + 4)) {
        const uint8_t code = data[at + 3];
        if (code == 0xB7) {
            unitEnd = at + 4;
            break;
        }
        if (code != 0x00)
            continue;
        size_t next = FindStartCode(data, size, at + 4);
        while (next != kNoCode && next + 4 <= size && IsPictureDataCode(data[next + 3]))
            next = FindStartCode(data, size, next + 4);
        // A prefix whose code byte has not arrived yet could still be a slice, so the picture's
        // end stays open until more data comes or the stream ends.
        if (next != kNoCode && next + 4 <= size)
            unitEnd = next;
        else if (endOfStream)
            unitEnd = size;
        break;
    }
    if (unitEnd == kNoCode) {
        *consumed = endOfStream ? size : first;
        return kShort;
    }
    *consumed = unitEnd;
    // The reader is bounded by the unit, so a damaged picture cannot run on into the next one.
    m_bits.Start(data + first, unitEnd - first);
    int flags = 0;
    while (m_bits.NextStartCode()) {
        const uint32_t code = m_bits.Read(32);
        switch (code) {
        case 0x000001B3:
            ParseSequenceHeader();
            if (m_sequenceValid)
                flags |= kSequenceFlag;
            break;
        case 0x000001B8:
            ParseGroupHeader();
            flags |= kGroupFlag;
            break;
        case 0x00000100:
            m_pictureDecodable = ParsePictureHeader();
            m_pictureData = data + first;
            m_pictureBytes = unitEnd - first;
            return flags | kPictureFlag;
        case 0x000001B7:
            return kSequenceEnd;
        default:
            TraceMpeg("Unexpected startcode %08x (ignored)", code);
            break;
        }
    }
    // A header ran over the code that ended the unit: nothing of it can be decoded.
    return kShort;
}

void CMpegVideoDecoder::SkipExtensionsAndUserData() {
    // Leaves m_bits at the first start code that is neither extension nor user data. After a
    // picture header this is where DecodePictureData starts looking for a slice. At the end of the
    // unit Peek32 gives 0 and the loop stops.
    m_bits.NextStartCode();
    for (;;) {
        const uint32_t code = m_bits.Peek32();
        if (code != 0x000001B5 && code != 0x000001B2)
            break;
        m_bits.Skip(32);
        m_bits.NextStartCode();
    }
}

void CMpegVideoDecoder::ParseSequenceHeader() {
    // Fields are read into a copy, so a rejected header leaves the size and matrices in m_sequence
    // as they were.
    SequenceHeader header = m_sequence;
    header.horizontalSize = static_cast<int>(m_bits.Read(12));
    header.verticalSize = static_cast<int>(m_bits.Read(12));
    header.aspectRatio = static_cast<int>(m_bits.Read(4));
    header.pictureRate = static_cast<int>(m_bits.Read(4));
    header.bitRate = static_cast<int>(m_bits.Read(18));
    m_bits.Skip(1); // marker
    header.vbvBufferSize = static_cast<int>(m_bits.Read(10));
    header.constrained = static_cast<int>(m_bits.Read(1));
    // A sent matrix arrives in zigzag order and is stored in natural order, as the block decoders
    // index it. Without one the default returns; a matrix from an earlier header is not kept.
    if (m_bits.ReadBit()) {
        for (int i = 0; i < 64; ++i)
            header.intraMatrix[kZigzagScan[i]] = static_cast<uint8_t>(m_bits.Read(8));
    } else {
        std::memcpy(header.intraMatrix, kDefaultIntraMatrix, 64);
    }
    if (m_bits.ReadBit()) {
        for (int i = 0; i < 64; ++i)
            header.nonIntraMatrix[kZigzagScan[i]] = static_cast<uint8_t>(m_bits.Read(8));
    } else {
        std::memset(header.nonIntraMatrix, 16, 64);
    }
    SkipExtensionsAndUserData();
    // The stores hold pictures of at least one macroblock whose coded area fits them.
    const int codedArea = ((header.horizontalSize + 15) & ~15) * ((header.verticalSize + 15) & ~15);
    // The area counts, not the separate sides: 720x576 gives 414720 samples and fits the 442368 of
    // a store. The minimum of 16 also guarantees that a 16x16 prediction source fits inside any
    // reference.
    if (header.horizontalSize < 16 || header.verticalSize < 16 || codedArea > kStoreLumaBytes) {
        TraceMpeg("MPEG SEQ %dx%d CANNOT BE DECODED", header.horizontalSize, header.verticalSize);
        m_sequenceValid = false;
        return;
    }
    const bool resized = header.horizontalSize != m_sequence.horizontalSize ||
                         header.verticalSize != m_sequence.verticalSize;
    // Stored before StartSequence, which takes its size from m_sequence.
    m_sequence = header;
    m_sequenceValid = true;
    if (resized)
        StartSequence();
}

void CMpegVideoDecoder::ParseGroupHeader() {
    m_group.drop = static_cast<int>(m_bits.Read(1));
    m_group.hours = static_cast<int>(m_bits.Read(5));
    m_group.minutes = static_cast<int>(m_bits.Read(6));
    m_bits.Skip(1); // marker
    m_group.seconds = static_cast<int>(m_bits.Read(6));
    m_group.pictures = static_cast<int>(m_bits.Read(6));
    m_group.closed = static_cast<int>(m_bits.Read(1));
    m_group.broken = static_cast<int>(m_bits.Read(1));
    SkipExtensionsAndUserData();
}

bool CMpegVideoDecoder::ParsePictureHeader() {
    PictureHeader& p = m_picture;
    p.temporalReference = static_cast<int>(m_bits.Read(10));
    p.codingType = static_cast<int>(m_bits.Read(3));
    p.vbvDelay = static_cast<int>(m_bits.Read(16));
    p.fullPelForward = p.forwardCode = p.fullPelBackward = p.backwardCode = 0;
    if (p.codingType == kTypeP || p.codingType == kTypeB) {
        p.fullPelForward = static_cast<int>(m_bits.Read(1));
        p.forwardCode = static_cast<int>(m_bits.Read(3));
    }
    if (p.codingType == kTypeB) {
        p.fullPelBackward = static_cast<int>(m_bits.Read(1));
        p.backwardCode = static_cast<int>(m_bits.Read(3));
    }
    while (m_bits.ReadBit())
        m_bits.Skip(8); // extra information
    SkipExtensionsAndUserData();
    // DecodeMacroblock uses the coding type minus one as a table index, so only 1 to 4 may pass.
    if (p.codingType < kTypeI || p.codingType > kTypeD) {
        TraceMpeg("MPEG PIC TYPE %d FORBIDDEN (SKIPPED)", p.codingType);
        return false;
    }
    // The vector decoder shifts by f_code minus one, so 0 would give a negative shift count.
    if ((p.codingType == kTypeP || p.codingType == kTypeB) &&
        (p.forwardCode == 0 || (p.codingType == kTypeB && p.backwardCode == 0))) {
        TraceMpeg("MPEG PIC F_CODE 0 (SKIPPED)");
        return false;
    }
    if (!m_sequenceValid) {
        TraceMpeg("MPEG PIC WITHOUT A DECODABLE SEQUENCE (SKIPPED)");
        return false;
    }
    return true;
}

// Pictures

bool CMpegVideoDecoder::DecodePicture() {
    if (!m_pictureDecodable)
        return false;
    // Decoding uses up the bits of m_bits, so the same unit cannot be decoded a second time.
    m_pictureDecodable = false;
    if (m_picture.codingType == kTypeB) {
        m_current = m_auxiliary;
    } else {
        // The newer reference becomes the forward one, and the older store is overwritten by this
        // picture. B pictures leave both references alone.
        std::swap(m_forward, m_backward);
        m_current = m_backward;
    }
    // Set before decoding, because prediction and reconstruction take their line strides from the
    // store. References keep their own geometry across a size change.
    m_current->codedWidth = m_codedWidth;
    m_current->codedHeight = m_codedHeight;
    m_current->width = m_sequence.horizontalSize;
    m_current->height = m_sequence.verticalSize;
    m_current->rateCode = m_sequence.pictureRate;
    DecodePictureData();
    if (m_pictureCounter != 0)
        HandOut(m_picture.codingType == kTypeB ? *m_auxiliary : *m_forward, m_pictureCounter - 1);
    ++m_pictureCounter;
    return true;
}

void CMpegVideoDecoder::FlushLastFrame() {
    // Once per sequence: the next sequence starts counting afresh, so the picture handed out
    // here is not handed out again by its first picture.
    if (m_pictureCounter == 0)
        return;
    HandOut(*m_backward, m_pictureCounter - 1);
    m_pictureCounter = 0;
}

void CMpegVideoDecoder::HandOut(const Frame& frame, int number) {
    if (m_sink != nullptr)
        m_sink->OnDecodedFrame(frame, number);
}

void CMpegVideoDecoder::ConvertYuvToRgb24(uint8_t* dest, int destStride, const Frame& frame) {
    if (dest == nullptr)
        return;
    const int stride = frame.codedWidth;
    for (int i = 0; i < frame.height; ++i) {
        const uint8_t* y = frame.planes[0] + static_cast<ptrdiff_t>(i) * stride;
        const uint8_t* cb = frame.planes[1] + static_cast<ptrdiff_t>(stride / 2) * (i / 2);
        const uint8_t* cr = frame.planes[2] + static_cast<ptrdiff_t>(stride / 2) * (i / 2);
        uint8_t* out = dest + static_cast<ptrdiff_t>(i) * destStride;
        for (int j = 0; j < frame.width; ++j) {
            // 16.16 fixed point, with 32768 added to round. Luminance 16 gives 0 and 235 gives 255
            // when both chroma values are 128; strong colours can leave the range, hence the
            // clipping.
            const int luma = 76309 * (y[j] - 16);
            const int u = cb[j / 2] - 128;
            const int v = cr[j / 2] - 128;
            out[3 * j + 0] = ClipSample((luma + 132798 * u + 32768) >> 16);
            out[3 * j + 1] = ClipSample((luma - 53109 * v - 24759 * u + 32768) >> 16);
            out[3 * j + 2] = ClipSample((luma + 104448 * v + 32768) >> 16);
        }
    }
}
