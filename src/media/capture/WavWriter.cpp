/*
 * Streams PCM sound into RIFF WAVE files, opening a file only once there are bytes to put in it.
 * WriteSamples drives the work: it calls Open when no chunk is open, fills the data chunk up to a
 * frame-aligned limit, and calls Finish on a full file so that its loop opens the next one. The
 * count of open chunks doubles as the file-open state, so Finish and Abandon must both bring it to
 * 0. Archive exceptions end in WriteSamples or Close, which report them and call Abandon.
 */
#include "media/capture/WavWriter.h"

#include "foundation/Archive.h"
#include "foundation/Serial.h"
#include "foundation/Trace.h"

#include <algorithm>

namespace {

constexpr uint32_t kWave = MakeIffId("WAVE");
constexpr uint32_t kFormat = MakeIffId("fmt ");
constexpr uint32_t kData = MakeIffId("data");
// "RIFF" size "WAVE", "fmt " 16 and its data, "data" size.
constexpr uint32_t kHeaderBytes = 44;

} // namespace

void WriteWaveFormat(CArchive& archive, int channels, int sampleRate, int bitsPerSample) {
    // Bytes of one sample frame: 2 channels of 16 bits give 4, and at 44100 Hz the byte rate below
    // is 176400.
    const uint32_t blockAlign = static_cast<uint32_t>(channels * bitsPerSample / 8);
    archive.PutWord(1, ByteOrder::Little); // PCM
    archive.PutWord(static_cast<uint16_t>(channels), ByteOrder::Little);
    archive.PutLong(static_cast<uint32_t>(sampleRate), ByteOrder::Little);
    archive.PutLong(static_cast<uint32_t>(sampleRate) * blockAlign, ByteOrder::Little);
    archive.PutWord(static_cast<uint16_t>(blockAlign), ByteOrder::Little);
    archive.PutWord(static_cast<uint16_t>(bitsPerSample), ByteOrder::Little);
}

CWavWriter::CWavWriter() : CIffWriter(nullptr) {}

// Close catches archive exceptions itself, so none of them leaves the destructor.
CWavWriter::~CWavWriter() { Close(); }

bool CWavWriter::Open(bool continuation) {
    const CStr path = MakeFilePath();
    if (path.IsEmpty())
        return false;
    // Saved before m_fileName is replaced, because the warning names both files.
    const CStr previous = m_fileName;
    m_fileName = ClaimCapturePath(path, continuation);
    if (continuation)
        WarningMessage("WAVE file %s is full; the sound continues in %s", previous.GetText(),
                       m_fileName.GetText());
    m_stream = new CFileSerial(m_fileName.GetText(), "wb");
    if (m_stream->IsAtEnd()) {
        delete m_stream;
        m_stream = nullptr;
        ReportFailure("Cannot create WAVE file %s", m_fileName.GetText());
        return false;
    }
    m_archive = new CCaptureArchive(m_stream);
    SetArchive(m_archive);
    BeginChunk(kIffRiff, 0xFFFFFFFF, kWave);
    // The six fields of WriteWaveFormat take 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes.
    BeginChunk(kFormat, 16);
    WriteWaveFormat(*m_archive, GetChannels(), GetSampleRate(), GetBitsPerSample());
    EndChunk();
    BeginChunk(kData, 0xFFFFFFFF);
    m_dataBytes = 0;
    return true;
}

void CWavWriter::WriteSamples(const void* data, int bytes) {
    if (HasFailed() || data == nullptr || bytes <= 0)
        return;
    // The limit below is a multiple of this: with a maximum of 103 bytes and 4-byte frames, (103 -
    // 44) / 4 * 4 = 56 sound bytes.
    const uint32_t block = static_cast<uint32_t>(GetChannels() * GetBitsPerSample() / 8);
    if (block == 0 || GetSampleRate() <= 0)
        return; // no sound format to describe
    // Room for whole sample frames behind the header.
    const uint32_t limit =
        (std::max(m_maxFileBytes, kHeaderBytes + block) - kHeaderBytes) / block * block;
    const auto* bytesIn = static_cast<const uint8_t*>(data);
    uint32_t left = static_cast<uint32_t>(bytes);
    try {
        bool continuation = false;
        while (left > 0) {
            if (!IsFileOpen() && !Open(continuation))
                return;
            const uint32_t room = limit - std::min(limit, m_dataBytes);
            // A full file is ended only when more bytes are waiting, so no empty continuation is
            // created. Open sets m_dataBytes back to 0.
            if (room == 0) {
                Finish();
                continuation = true;
                continue;
            }
            const uint32_t n = std::min(left, room);
            WriteBytes(bytesIn, static_cast<int>(n));
            m_dataBytes += n;
            bytesIn += n;
            left -= n;
        }
    } catch (const CArchiveException& error) {
        ReportFailure("Cannot write WAVE file %s: %s", m_fileName.GetText(), error.what());
        Abandon();
    }
}

void CWavWriter::Finish() {
    if (!IsFileOpen())
        return;
    // Chunks end innermost first. The pointers are cleared only after End, so if one of these
    // calls throws, Abandon can still free both objects.
    EndChunk(); // "data"
    EndChunk(); // "RIFF"
    m_archive->End();
    SetArchive(nullptr);
    delete m_archive;
    m_archive = nullptr;
    delete m_stream;
    m_stream = nullptr;
}

void CWavWriter::Abandon() {
    // Finish may have thrown with chunks still on the stack; left there, they would keep
    // IsFileOpen true.
    while (GetCount() > 0)
        Pop();
    SetArchive(nullptr);
    delete m_archive;
    m_archive = nullptr;
    delete m_stream; // closes the file
    m_stream = nullptr;
}

void CWavWriter::Close() {
    try {
        Finish();
    } catch (const CArchiveException& error) {
        ReportFailure("Cannot write WAVE file %s: %s", m_fileName.GetText(), error.what());
        Abandon();
    }
}
