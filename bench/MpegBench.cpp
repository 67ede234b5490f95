// MPEG benchmark: our decoders and system stream front end beside ffmpeg on the same streams,
// which ffmpeg makes from its synthetic sources at the start of the run.
//
//   orvane_mpeg_bench [--runs N]
//
// Video: pictures a second of our MPEG-1 decoder and of "ffmpeg -threads 1" (decoding to the
// null muxer) on a 352 x 288 stream of 250 pictures, and their ratio. Audio: times real time
// of our layer II decoder and of ffmpeg's on 10 s of 44.1 kHz stereo at 224 kbit/s. Front end:
// MB/s of a VCD system stream through PutWords with the video stream selected.
#include "cdi/fmv/CdiMpeg.h"
#include "cdi/fmv/Mpeg.h"
#include "foundation/Trace.h"
#include "media/mpeg/MpegAudioDecoder.h"
#include "media/mpeg/MpegVideoDecoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Times our MPEG decoders and system stream front end, and sets the decoders beside ffmpeg on the
// same files. The main function has ffmpeg make three streams in a temporary folder, loads them
// into memory, and in each round collects seconds from DecodeVideo, DecodeAudio, PutStream and
// FfmpegSeconds. Speeds are then worked out from the median times. Run starts every ffmpeg
// command: it merges stderr into the captured text, drains the pipe before pclose, and returns the
// wait status, or -1 with *output untouched when no pipe opens.
int Run(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    const int status = pclose(pipe);
    if (output != nullptr)
        *output = text;
    return status;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// Takes the values by copy, so sorting leaves the caller's list in run order. An even count gives
// the upper middle value: 4, 1, 3, 2 gives 3. An empty list gives 0.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// ffmpeg's own wall time of a decode ("-benchmark" prints rtime), seconds.
double FfmpegSeconds(const std::string& arguments) {
    std::string output;
    // The timing line goes to stderr, so this relies on Run merging the two streams. A failed
    // command is reported as 0 seconds.
    if (Run("ffmpeg -hide_banner -nostats -threads 1 -benchmark " + arguments + " -f null -",
            &output) != 0)
        return 0;
    // Skips the six characters of the label and lets atof stop at the unit: "rtime=0.512s" gives
    // 0.512.
    const size_t at = output.find("rtime=");
    return at == std::string::npos ? 0 : std::atof(output.c_str() + at + 6);
}

// Counts pictures without touching their pixels, so the measured time holds decoding and not the
// cost of using the output.
class CCountingSink : public CMpegVideoDecoder::CFrameSink {
  public:
    void OnDecodedFrame(const CMpegVideoDecoder::Frame&, int) override { ++frames; }
    int frames = 0;
};

// Seconds to decode the whole stream; the pictures handed out in *frames.
double DecodeVideo(const std::vector<uint8_t>& data, int* frames) {
    auto decoder = std::make_unique<CMpegVideoDecoder>();
    CCountingSink sink;
    decoder->SetFrameSink(&sink);
    // The decoder and sink are set up before the clock starts, leaving allocation out of the
    // result.
    const auto start = Clock::now();
    size_t at = 0;
    bool started = false;
    while (at < data.size()) {
        size_t consumed = 0;
        const int rc = decoder->ReadHeaders(data.data() + at, data.size() - at, true, &consumed);
        // Advances before the return code is looked at, because every outcome may have used up
        // input.
        at += consumed;
        if (rc == CMpegVideoDecoder::kShort) {
            // A short result without progress would repeat forever on the same bytes, so it ends
            // the loop; with progress, the search goes on from the new position.
            if (consumed == 0)
                break;
            continue;
        }
        if (rc == CMpegVideoDecoder::kSequenceEnd) {
            // With B pictures, a decoder holds back the latest reference picture until a later one
            // arrives. At the sequence end nothing follows, so it has to be flushed to be counted.
            decoder->FlushLastFrame();
            continue;
        }
        // Runs once, after the first headers have been read and before the first picture is
        // decoded.
        if (!started) {
            decoder->StartSequence();
            started = true;
        }
        decoder->DecodePicture();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *frames = sink.frames;
    return seconds;
}

// Seconds to decode the layer II stream; the samples a channel in *samples.
double DecodeAudio(const std::vector<uint8_t>& data, long* samples) {
    auto decoder = std::make_unique<CMpegAudioDecoder>();
    std::vector<int16_t> pcm(CMpegAudioDecoder::kMaxOutputBytes / 2);
    long total = 0;
    const auto start = Clock::now();
    size_t at = 0;
    while (at < data.size()) {
        size_t begin = 0;
        size_t length = 0;
        // The search gives begin relative to the pointer passed in, so the next position is at +
        // begin + length. Anything other than a whole frame ends the loop, including a truncated
        // frame at the end.
        if (CMpegAudioDecoder::FindFrame(data.data() + at, data.size() - at, true, &begin,
                                         &length) != CMpegAudioDecoder::Search::Whole)
            break;
        // The byte count is divided by 4, two channels of two bytes each: a layer II frame of 1152
        // samples a channel is 4608 bytes and adds 1152.
        total += decoder->DecodeFrame(data.data() + at + begin, length, pcm.data()) / 4;
        at += begin + length;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *samples = total;
    return seconds;
}

class CByteCounter : public CMpeg {
  public:
    void Write(const uint8_t*, int count) override { bytes += count; }
    long bytes = 0;
};

// Seconds to put the system stream through the front end, as words.
double PutStream(const std::vector<uint16_t>& words, long* payload) {
    CCdiMpeg frontEnd("MPV");
    CByteCounter sink;
    frontEnd.SetMpeg(&sink);
    frontEnd.SelectStream(0xE0);
    const auto start = Clock::now();
    constexpr size_t kChunk = 1172; // the FMV device's DMA buffer
    // The index counts words, not bytes, and the last chunk may be shorter: 3000 words go in as
    // 1172, 1172 and 656.
    for (size_t i = 0; i < words.size(); i += kChunk)
        frontEnd.PutWords(words.data() + i, static_cast<int>(std::min(kChunk, words.size() - i)));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *payload = sink.bytes;
    // The sink is declared after the front end and so is destroyed before it; detaching it keeps
    // the front end from holding a pointer to a dead object.
    frontEnd.SetMpeg(nullptr);
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
    }
    SetTraceLevel(1);
    for (int category = 1; category <= kTraceCategoryCount; ++category)
        SetTraceCategoryLevel(category, 2);
    // The random suffix keeps benchmarks running at the same time out of each other's folder,
    // which is removed on both the failure path and the normal one.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("orvane-mpeg-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    const std::string video = (folder / "cif.m1v").string();
    const std::string audio = (folder / "audio.mp2").string();
    const std::string system = (folder / "vcd.mpg").string();
    std::string output;
    // The commands are joined by ||, so the first failure stops the rest and output holds that
    // command's messages for the report.
    if (Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 250 "
            "-c:v mpeg1video -b:v 1150k -g 12 -bf 2 -f mpeg1video \"" +
                video + "\"",
            &output) != 0 ||
        Run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -f lavfi -i "
            "sine=frequency=1250:sample_rate=44100 -filter_complex amerge=inputs=2 -t 10 "
            "-c:a mp2 -b:a 224k -f mp2 \"" +
                audio + "\"",
            &output) != 0 ||
        Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100 -t 10 -target pal-vcd \"" +
                system + "\"",
            &output) != 0) {
        std::fprintf(stderr, "orvane_mpeg_bench: ffmpeg could not make the streams:\n%s",
                     output.c_str());
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::vector<uint8_t> videoBytes = ReadBytes(video);
    // Appends the MPEG sequence end code, so that DecodeVideo meets one and flushes the last
    // picture. Only the copy in memory gets it; ffmpeg reads the file as written.
    videoBytes.insert(videoBytes.end(), {0x00, 0x00, 0x01, 0xB7});
    const std::vector<uint8_t> audioBytes = ReadBytes(audio);
    const std::vector<uint8_t> systemBytes = ReadBytes(system);
    std::vector<uint16_t> words(systemBytes.size() / 2);
    // Packs bytes into words with the first byte high: 00 00 01 BA becomes 0x0000 and 0x01BA. An
    // odd last byte is dropped.
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint16_t>(systemBytes[2 * i] << 8 | systemBytes[2 * i + 1]);

    std::vector<double> ourVideo, theirVideo, ourAudio, theirAudio, frontEnd;
    int frames = 0;
    long samples = 0;
    long payload = 0;
    // Our decoders and ffmpeg take turns within a round, so a gradual change in host speed affects
    // both sides.
    for (int run = 0; run < runs; ++run) {
        ourVideo.push_back(DecodeVideo(videoBytes, &frames));
        theirVideo.push_back(FfmpegSeconds("-i \"" + video + "\""));
        ourAudio.push_back(DecodeAudio(audioBytes, &samples));
        theirAudio.push_back(FfmpegSeconds("-i \"" + audio + "\""));
        frontEnd.push_back(PutStream(words, &payload));
    }
    const double ourFps = frames / Median(ourVideo);
    // 250 is the picture count requested from ffmpeg when the stream was made, whereas our side
    // divides the pictures it really handed out.
    const double theirFps = 250 / Median(theirVideo);
    const double seconds = samples / 44100.0;
    const double ourAudioSpeed = seconds / Median(ourAudio);
    const double theirAudioSpeed = 10.0 / Median(theirAudio);
    // Decimal megabytes of the whole system stream, so the front end's speed is in input bytes
    // rather than extracted payload.
    const double megabytes = static_cast<double>(words.size() * 2) / 1e6;
    std::printf("MPEG benchmark (median of %d runs)\n", runs);
    std::printf("  video 352x288, %d pictures: orvane %.0f fps, ffmpeg -threads 1 %.0f fps, "
                "ratio %.2f\n",
                frames, ourFps, theirFps, ourFps / theirFps);
    std::printf("  audio layer II 224 kbit/s, %.1f s: orvane %.0fx real time, ffmpeg %.0fx, "
                "ratio %.2f\n",
                seconds, ourAudioSpeed, theirAudioSpeed, ourAudioSpeed / theirAudioSpeed);
    std::printf("  front end PutWords, %.2f MB (%.2f MB of video payload): %.0f MB/s\n", megabytes,
                payload / 1e6, megabytes / Median(frontEnd));
    std::filesystem::remove_all(folder);
    return 0;
}
