// MPEG tool: runs the player's MPEG decoders and system stream front end on files.
//   orvane-mpeg audio FILE                 layer I/II elementary stream -> s16le stereo
//   orvane-mpeg video FILE [--yuv|--rgb]   MPEG-1 video elementary stream -> raw pictures
//   orvane-mpeg demux FILE --stream ID     one stream's payload of a system stream
// Everything goes to standard output; pictures in the order the decoder hands them out, as
// planar 4:2:0 at display size or as the video sink's 24-bit lines (blue, green, red).
#include "cdi/fmv/CdiMpeg.h"
#include "cdi/fmv/Mpeg.h"
#include "foundation/Trace.h"
#include "media/mpeg/MpegAudioDecoder.h"
#include "media/mpeg/MpegVideoDecoder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Loads the whole input into memory, then runs one of three loops over it, chosen by the first
// argument. The audio loop finds and decodes a frame at a time, while the video and demux loops
// give their decoder or front end a sink object that it calls back with output. Everything written
// passes through WriteOut, and each sink latches the first failure for its loop to turn into exit
// code 1. Bad arguments give exit code 2 before the file is opened.
void PrintUsage(FILE* out) {
    std::fprintf(out, "Usage: orvane-mpeg audio FILE\n"
                      "       orvane-mpeg video FILE [--yuv|--rgb]\n"
                      "       orvane-mpeg demux FILE --stream ID\n"
                      "Decodes to standard output: audio as 16-bit little-endian stereo, video\n"
                      "pictures as planar 4:2:0 (--yuv, the default) or 24-bit BGR lines (--rgb),\n"
                      "demux the payload of stream ID (0xE0 video 0, 0xC0 audio 0).\n");
}

// Windows opens standard output in text mode, which would put a carriage return before each 0x0A
// byte of the samples or pictures, so this has to run before the first data byte.
void SetBinaryOutput() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// Appends to the vector; an empty file succeeds and adds nothing.
bool ReadFile(const char* name, std::vector<uint8_t>* bytes) {
    FILE* file = std::fopen(name, "rb");
    if (file == nullptr)
        return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + n);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart,
    // and it must be asked before fclose.
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

bool WriteOut(const void* data, size_t size) { return std::fwrite(data, 1, size, stdout) == size; }

int DecodeAudio(const std::vector<uint8_t>& data) {
    auto decoder = std::make_unique<CMpegAudioDecoder>();
    // The constant counts bytes and a sample takes two, hence the half.
    int16_t samples[CMpegAudioDecoder::kMaxOutputBytes / 2];
    size_t at = 0;
    while (at < data.size()) {
        size_t start = 0;
        size_t length = 0;
        const auto found =
            CMpegAudioDecoder::FindFrame(data.data() + at, data.size() - at, true, &start, &length);
        if (found != CMpegAudioDecoder::Search::Whole)
            break; // no sync word, or a last frame cut off: no sound from it
        // A result of zero or less writes nothing, and the loop goes on with the next frame.
        const int bytes = decoder->DecodeFrame(data.data() + at + start, length, samples);
        if (bytes > 0 && !WriteOut(samples, static_cast<size_t>(bytes)))
            return 1;
        // The start offset counts from the search position: with at 100, start 4 and length 417,
        // the next search begins at 521.
        at += start + length;
    }
    return 0;
}

// Writes each handed-out picture.
class CPictureWriter : public CMpegVideoDecoder::CFrameSink {
  public:
    explicit CPictureWriter(bool rgb) : m_rgb(rgb) {}

    void OnDecodedFrame(const CMpegVideoDecoder::Frame& frame, int) override {
        const int width = frame.width;
        const int height = frame.height;
        if (m_rgb) {
            m_line.resize(static_cast<size_t>(width) * 3 * static_cast<size_t>(height));
            CMpegVideoDecoder::ConvertYuvToRgb24(m_line.data(), width * 3, frame);
            // Once a write has failed, the short circuit skips all later ones, so m_ok never turns
            // true again.
            m_ok = m_ok && WriteOut(m_line.data(), m_line.size());
            return;
        }
        // Rows lie codedWidth bytes apart but only the display width is written: at width 350 and
        // codedWidth 352, row 2 starts at byte 704 and gives 350 bytes.
        for (int y = 0; y < height; ++y)
            m_ok = m_ok && WriteOut(frame.planes[0] + static_cast<size_t>(y) * frame.codedWidth,
                                    static_cast<size_t>(width));
        // Odd sizes round up, so a 35 by 25 picture has chroma planes of 18 by 13.
        const int chromaWidth = (width + 1) / 2;
        for (int plane = 1; plane <= 2; ++plane) {
            for (int y = 0; y < (height + 1) / 2; ++y)
                m_ok = m_ok && WriteOut(frame.planes[plane] +
                                            static_cast<size_t>(y) * (frame.codedWidth / 2),
                                        static_cast<size_t>(chromaWidth));
        }
    }
    bool IsOk() const { return m_ok; }

  private:
    bool m_rgb;
    bool m_ok = true;
    std::vector<uint8_t> m_line;
};

int DecodeVideo(const std::vector<uint8_t>& data, bool rgb) {
    auto decoder = std::make_unique<CMpegVideoDecoder>();
    CPictureWriter writer(rgb);
    decoder->SetFrameSink(&writer);
    bool started = false;
    size_t at = 0;
    while (at < data.size() && writer.IsOk()) {
        size_t consumed = 0;
        const int rc = decoder->ReadHeaders(data.data() + at, data.size() - at, true, &consumed);
        at += consumed;
        // Without progress the same call would repeat forever, so the loop ends; otherwise it
        // retries from the new position.
        if (rc == CMpegVideoDecoder::kShort) {
            if (consumed == 0)
                break;
            continue;
        }
        // The decoder still holds a picture here, which the flush hands to the writer. Reading
        // goes on, as more data may follow.
        if (rc == CMpegVideoDecoder::kSequenceEnd) {
            decoder->FlushLastFrame();
            continue;
        }
        if (!started) {
            decoder->StartSequence();
            started = true;
        }
        decoder->DecodePicture();
    }
    return writer.IsOk() ? 0 : 1;
}

// The front end's sink for one stream: writes its payload out.
class CPayloadWriter : public CMpeg {
  public:
    // A negative count cast to size_t would become a huge length, so only positive counts are
    // written.
    void Write(const uint8_t* bytes, int count) override {
        if (count > 0)
            m_ok = m_ok && WriteOut(bytes, static_cast<size_t>(count));
    }
    bool IsOk() const { return m_ok; }

  private:
    bool m_ok = true;
};

int Demux(const std::vector<uint8_t>& data, uint8_t stream) {
    CCdiMpeg frontEnd("DMX");
    CPayloadWriter writer;
    frontEnd.SetMpeg(&writer);
    frontEnd.SelectStream(stream);
    std::vector<uint16_t> words(data.size() / 2);
    // The first byte becomes the high half whatever the host's byte order: 0x01 0xBA gives 0x01BA.
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
    constexpr size_t kChunk = 1176;
    for (size_t i = 0; i < words.size(); i += kChunk) {
        // The last piece may be shorter: 3000 words go out as 1176, 1176 and 648.
        const size_t n = words.size() - i < kChunk ? words.size() - i : kChunk;
        frontEnd.PutWords(words.data() + i, static_cast<int>(n));
    }
    // The halved word count leaves out an odd last byte: 5 bytes make two words and this one call.
    if (data.size() % 2 != 0)
        frontEnd.PutByte(data.back());
    // The writer is declared after the front end and so destroyed first; detaching it keeps the
    // front end from holding a dead pointer.
    frontEnd.SetMpeg(nullptr);
    return writer.IsOk() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    SetTraceLevel(1);
    for (int category = 1; category <= kTraceCategoryCount; ++category)
        SetTraceCategoryLevel(category, 2);
    // Tested before the argument count, since --help comes without a file.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage(stdout);
        return 0;
    }
    if (argc < 3) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    const char* file = argv[2];
    bool rgb = false;
    // Minus one marks a missing ID, because 0 is accepted as a value.
    int stream = -1;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        // An option counts only with its own command, so "audio FILE --rgb" is refused as unknown.
        // When both formats are given, the last wins.
        if (command == "video" && (option == "--yuv" || option == "--rgb")) {
            rgb = option == "--rgb";
        } else if (command == "demux" && option == "--stream" && i + 1 < argc) {
            char* end = nullptr;
            // strtoul sets errno on overflow but never clears it, so an older error would look
            // like a bad ID.
            errno = 0;
            // Base 0 takes C syntax: 0xE0, 224 and 0340 are the same ID.
            const unsigned long id = std::strtoul(argv[++i], &end, 0);
            if (errno != 0 || end == argv[i] || *end != '\0' || id > 0xFF) {
                std::fprintf(stderr, "orvane-mpeg: bad stream id %s\n", argv[i]);
                return 2;
            }
            stream = static_cast<int>(id);
        } else {
            std::fprintf(stderr, "orvane-mpeg: unknown option %s\n", option.c_str());
            PrintUsage(stderr);
            return 2;
        }
    }
    if (command != "audio" && command != "video" && command != "demux") {
        PrintUsage(stderr);
        return 2;
    }
    if (command == "demux" && stream < 0) {
        std::fprintf(stderr, "orvane-mpeg: demux needs --stream ID\n");
        return 2;
    }
    std::vector<uint8_t> data;
    if (!ReadFile(file, &data)) {
        std::fprintf(stderr, "orvane-mpeg: cannot read %s\n", file);
        return 1;
    }
    SetBinaryOutput();
    int result;
    if (command == "audio")
        result = DecodeAudio(data);
    else if (command == "video")
        result = DecodeVideo(data, rgb);
    else
        result = Demux(data, static_cast<uint8_t>(stream));
    // Buffered output may fail only when flushed, for example on a full disk, after every fwrite
    // has reported success.
    if (std::fflush(stdout) != 0)
        result = 1;
    return result;
}
