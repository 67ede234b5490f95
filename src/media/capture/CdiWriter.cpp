/*
 * Writes each captured frame as an IFF file of its own, taking pixels and display control words
 * from the capture monitor and not from the frame pointer passed in. Sound calls only queue a
 * count of sample frames, and the next picture writes the queue ahead of itself inside a common
 * group. Chunk sizes are computed before anything is written, so the size sums and the writing
 * code must change together. A finished or failed file is torn down completely, and the next call
 * opens another unless a failure stopped the writer.
 */
#include "media/capture/CdiWriter.h"

#include "cdi/video/CdiCapture.h"
#include "foundation/Archive.h"
#include "foundation/Iff.h"
#include "foundation/Serial.h"
#include "foundation/Trace.h"
#include "media/capture/CdiImageLoader.h"

#include <algorithm>

namespace {

constexpr uint32_t kImag = MakeIffId("IMAG");
constexpr uint32_t kAiff = MakeIffId("AIFF");
constexpr uint32_t kNoHint = MakeIffId("    ");
constexpr uint32_t kIhdr = MakeIffId("IHDR");
constexpr uint32_t kIdcp = MakeIffId("IDCP");
constexpr uint32_t kIdat = MakeIffId("IDAT");
constexpr uint32_t kComm = MakeIffId("COMM");
constexpr uint32_t kApcm = MakeIffId("APCM");
constexpr uint32_t kNopWord = 0x10000000;
// This lies outside the models 2 to 10 that CCdiImageLoader accepts, so the loader refuses
// captured frames at their header.
constexpr uint16_t kCaptureModel = 99;
// Two bytes of channels, four of sample frames, two of sample size and ten of rate.
constexpr uint32_t kCommBytes = 18;
// FORM "AIFF" with "COMM" and an empty "APCM".
constexpr uint32_t kSoundGroupBytes = 8 + 4 + (8 + kCommBytes) + 8;

// IFF chunks start at even offsets, so a size of 5 takes up 6 bytes and a size of 4 stays 4.
uint32_t Padded(uint32_t size) { return size + (size & 1); }

// A plane's part of the frame record, checked against the arrays that hold it.
struct PlaneRecord {
    // Points into the capture's own array, so a record is valid only while the capture is left
    // unchanged.
    const std::vector<uint32_t>* words = nullptr;
    std::vector<std::pair<uint32_t, uint32_t>> segments; // [begin, end) of segment 0, 1, ...
    uint32_t dataBegin = 0;
    uint32_t dataEnd = 0;
};

PlaneRecord ReadPlane(const CCdiCapture& capture, int plane) {
    PlaneRecord record;
    const std::vector<uint32_t>& offsets = capture.GetControlOffsets(plane);
    const std::vector<uint32_t>& words = capture.GetControlWords(plane);
    const int lines = capture.GetLines();
    const int captured = std::min(capture.GetLineCount(), lines);
    record.words = &words;
    // Segment 0 is the field program, segment k + 1 the program run after line k; segments of
    // lines the tap did not reach this frame are empty.
    for (int k = 0; k <= lines; ++k) {
        uint32_t begin = 0;
        uint32_t end = 0;
        // A segment ends where the next one begins, so it needs the following offset as well. The
        // begin is limited to the array and the end is kept at or after the begin, so the lengths
        // taken later cannot wrap.
        if (k <= captured && static_cast<size_t>(k) + 1 < offsets.size()) {
            begin = std::min<uint32_t>(offsets[static_cast<size_t>(k)],
                                       static_cast<uint32_t>(words.size()));
            end = std::clamp<uint32_t>(offsets[static_cast<size_t>(k) + 1], begin,
                                       static_cast<uint32_t>(words.size()));
        }
        record.segments.emplace_back(begin, end);
    }
    const std::vector<uint32_t>& lineOffsets = capture.GetLineOffsets(plane);
    const std::vector<uint8_t>& data = capture.GetPlaneData(plane);
    // The pixel range runs from the first line's offset to the one after the last captured line;
    // when that offset is absent the plane has no data.
    if (static_cast<size_t>(captured) < lineOffsets.size()) {
        record.dataBegin = std::min<uint32_t>(lineOffsets[0], static_cast<uint32_t>(data.size()));
        record.dataEnd = std::clamp<uint32_t>(lineOffsets[static_cast<size_t>(captured)],
                                              record.dataBegin, static_cast<uint32_t>(data.size()));
    }
    return record;
}

// Slots a line uses: the position after its last instruction that is not a NOP.
uint32_t UsedSlots(const PlaneRecord& record, int line) {
    const auto [begin, end] = record.segments[static_cast<size_t>(line)];
    // NOPs between instructions count, since they hold later ones in their slots: instruction,
    // NOP, instruction, NOP uses 3 slots.
    for (uint32_t i = end; i > begin; --i)
        if (DisplayOpcode((*record.words)[i - 1]) != DisplayOp::kNop)
            return i - begin;
    return 0;
}

void PutWord16(CArchive& archive, uint32_t value) {
    archive.PutWord(static_cast<uint16_t>(value), ByteOrder::Big);
}

// The AIFF common chunk's rate: an 80-bit extended float.
void PutExtended(CArchive& archive, uint32_t value) {
    // The exponent starts as if bit 31 of the value were set and drops by one for each shift. For
    // 44100, which is 0xAC44, 16 shifts give exponent 16398 and mantissa 0xAC44000000000000.
    int exponent = 16383 + 31;
    uint64_t mantissa = static_cast<uint64_t>(value) << 32;
    // Zero has no set bit, so the normalising loop would never end.
    if (value == 0) {
        exponent = 0;
    } else {
        while ((mantissa & (1ull << 63)) == 0) {
            mantissa <<= 1;
            --exponent;
        }
    }
    PutWord16(archive, static_cast<uint32_t>(exponent));
    archive.PutLong(static_cast<uint32_t>(mantissa >> 32), ByteOrder::Big);
    archive.PutLong(static_cast<uint32_t>(mantissa), ByteOrder::Big);
}

} // namespace

CCdiWriter::CCdiWriter() = default;

CCdiWriter::~CCdiWriter() { CloseMovie(); }

bool CCdiWriter::Open() {
    // Both the sound and the frame path call this; the first one creates the file and later calls
    // join it until the file is finished.
    if (m_stream != nullptr)
        return true;
    if (HasFailed())
        return false;
    // The name is used as it comes, not resolved through the file locator.
    m_fileName = MakeFileName();
    if (m_fileName.IsEmpty())
        return false;
    m_stream = new CFileSerial(m_fileName.GetText(), "wb");
    if (m_stream->IsAtEnd()) {
        delete m_stream;
        m_stream = nullptr;
        ReportFailure("Cannot create CD-i file %s", m_fileName.GetText());
        return false;
    }
    // Each layer writes through the one before it, which is why Abandon deletes them in reverse.
    m_archive = new CCaptureArchive(m_stream);
    m_iff = new CIffWriter(m_archive);
    return true;
}

void CCdiWriter::WriteSoundGroups() {
    for (uint32_t frames : m_soundGroups) {
        // The declared size leaves out the 8 bytes of id and length: 46 - 8 = 38.
        m_iff->BeginChunk(kIffForm, kSoundGroupBytes - 8, kAiff);
        m_iff->BeginChunk(kComm, kCommBytes);
        PutWord16(*m_archive, 2);                   // channels
        m_archive->PutLong(frames, ByteOrder::Big); // sample frames
        PutWord16(*m_archive, 16);                  // sample size
        PutExtended(*m_archive, 44100);
        m_iff->EndChunk();
        // The sound itself is not kept: the chunk marks where it played.
        m_iff->BeginChunk(kApcm, 0);
        m_iff->EndChunk();
        m_iff->EndChunk();
    }
    m_soundGroups.clear();
}

void CCdiWriter::WriteSamples(const void*, int bytes) {
    if (m_capture == nullptr || HasFailed() || bytes <= 0)
        return;
    if (!Open())
        return;
    // The sample data is ignored and only its length counts: 4608 bytes of 16-bit stereo are 4608
    // / 4 = 1152 sample frames. The lower limit of 1 guards the division when the format is not
    // set.
    const int block = std::max(1, GetChannels() * GetBitsPerSample() / 8);
    m_soundGroups.push_back(static_cast<uint32_t>(bytes / block));
}

void CCdiWriter::WriteFrame(const uint8_t*) {
    if (m_capture == nullptr || HasFailed())
        return;
    if (!Open())
        return;
    const CCdiCapture& capture = *m_capture;
    const int lines = std::clamp(capture.GetLines(), 0, 0xFFFF);
    const PlaneRecord planes[2] = {ReadPlane(capture, 1), ReadPlane(capture, 2)};

    // The line table has one width for all lines, that of the line using the most slots. Segment 0
    // is left out because the field program is written separately with its own count.
    uint32_t slots = 0;
    for (const PlaneRecord& plane : planes)
        for (int line = 1; line <= lines; ++line)
            slots = std::max(slots, UsedSlots(plane, line));
    if (slots > static_cast<uint32_t>(kMaxLineSlots)) {
        TraceVideo("CDI WRITER %u DCA SLOTS IN A LINE, %d KEPT", slots, kMaxLineSlots);
        slots = kMaxLineSlots;
    }
    // When no line has an instruction, the line table is dropped and a line count of 0 is written.
    const uint32_t written = slots > 0 ? static_cast<uint32_t>(lines) : 0;
    uint32_t counts[2];
    uint32_t dataBytes = 0;
    // Four leading bytes and twelve for each of the two planes: 4 + 2 * (4 + 2 + 2 + 4) = 28. A
    // plane with 5 field words and 280 lines of 2 slots then adds 4 * (5 + 560) = 2260.
    uint32_t idcpBytes = 28;
    for (int p = 0; p < 2; ++p) {
        const auto [begin, end] = planes[p].segments[0];
        counts[p] = std::min<uint32_t>(end - begin, 0xFFFF);
        idcpBytes += 4 * (counts[p] + written * slots);
        dataBytes += planes[p].dataEnd - planes[p].dataBegin;
    }
    // The pixel chunk declares its unpadded size, but the enclosing form must count the pad byte
    // too.
    const uint32_t formBytes =
        4 + (8 + kImageHeaderBytes) + (8 + idcpBytes) + (8 + Padded(dataBytes));

    try {
        if (!m_soundGroups.empty()) {
            const auto groups = static_cast<uint32_t>(m_soundGroups.size());
            m_iff->BeginChunk(kIffCat, 4 + groups * kSoundGroupBytes + 8 + formBytes, kNoHint);
            WriteSoundGroups();
        }
        m_iff->BeginChunk(kIffForm, formBytes, kImag);
        m_iff->BeginChunk(kIhdr, kImageHeaderBytes);
        PutWord16(*m_archive, static_cast<uint32_t>(std::clamp(capture.GetWidth(), 0, 0xFFFF)));
        PutWord16(*m_archive, 0); // line size
        PutWord16(*m_archive, static_cast<uint32_t>(lines));
        PutWord16(*m_archive, kCaptureModel);
        PutWord16(*m_archive, 0);              // depth
        m_archive->PutLong(0, ByteOrder::Big); // DYUV kind and start
        m_iff->EndChunk();

        m_iff->BeginChunk(kIdcp, idcpBytes);
        m_archive->PutByte(0x04);
        m_archive->PutByte(0x0C);
        m_archive->PutByte(static_cast<uint8_t>(slots * 4));
        m_archive->PutByte(0x03); // planes A and B
        for (int p = 0; p < 2; ++p) {
            m_archive->PutLong(0x400, ByteOrder::Big);
            PutWord16(*m_archive, counts[p]);
            PutWord16(*m_archive, written);
            m_archive->PutLong(planes[p].dataEnd - planes[p].dataBegin, ByteOrder::Big);
        }
        for (int p = 0; p < 2; ++p) {
            const PlaneRecord& plane = planes[p];
            const std::vector<uint32_t>& words = *plane.words;
            const uint32_t field = plane.segments[0].first;
            for (uint32_t i = 0; i < counts[p]; ++i)
                m_archive->PutLong(words[field + i], ByteOrder::Big);
            for (uint32_t line = 1; line <= written; ++line) {
                const auto [begin, end] = plane.segments[line];
                // Lines with fewer instructions are filled up with NOPs, and those with more are
                // cut at the common width.
                for (uint32_t s = 0; s < slots; ++s)
                    m_archive->PutLong(begin + s < end ? words[begin + s] : kNopWord,
                                       ByteOrder::Big);
            }
        }
        m_iff->EndChunk();

        m_iff->BeginChunk(kIdat, dataBytes);
        for (int p = 0; p < 2; ++p) {
            const std::vector<uint8_t>& data = capture.GetPlaneData(p + 1);
            const uint32_t n = planes[p].dataEnd - planes[p].dataBegin;
            if (n > 0)
                m_iff->WriteBytes(data.data() + planes[p].dataBegin, static_cast<int>(n));
        }
        m_iff->EndChunk();
        m_iff->EndChunk(); // FORM
        // A group is still open here only if sound was waiting; without sound the form was the
        // outermost chunk.
        if (m_iff->GetCount() > 0)
            m_iff->EndChunk(); // CAT
        // Closing the file here gives each picture its own file. The sound queue is empty by now,
        // so Finish adds no second group.
        Finish();
    } catch (const CArchiveException& error) {
        ReportFailure("Cannot write CD-i file %s: %s", m_fileName.GetText(), error.what());
        Abandon();
    }
}

void CCdiWriter::Finish() {
    if (m_stream == nullptr)
        return;
    if (!m_soundGroups.empty()) {
        // Sound with no picture after it: the file is a group of its sound groups.
        const auto groups = static_cast<uint32_t>(m_soundGroups.size());
        m_iff->BeginChunk(kIffCat, 4 + groups * kSoundGroupBytes, kNoHint);
        WriteSoundGroups();
        m_iff->EndChunk();
    }
    // Ending the archive can raise its exception; the callers catch it and call Abandon
    // themselves, so the layers are released either way.
    m_archive->End();
    Abandon();
}

void CCdiWriter::Abandon() {
    m_soundGroups.clear();
    delete m_iff;
    m_iff = nullptr;
    delete m_archive;
    m_archive = nullptr;
    delete m_stream; // closes the file when it is still open
    m_stream = nullptr;
}

void CCdiWriter::CloseMovie() {
    // The destructor comes through here, so an archive error is caught and reported instead of
    // leaving the destructor.
    try {
        Finish();
    } catch (const CArchiveException& error) {
        ReportFailure("Cannot write CD-i file %s: %s", m_fileName.GetText(), error.what());
        Abandon();
    }
}
