// Shared by the capture tests: files in a scratch folder, the independent readers (ffprobe,
// ffmpeg, Python's wave module, pngcheck) run as commands when they are installed, and frames
// and sound made up from a seed.
#pragma once

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace capture_test {

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
           static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}
inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
inline std::string Text4(const std::vector<uint8_t>& b, size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

struct CommandResult {
    int status = -1;
    std::string output;
};

inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

#ifndef _WIN32
inline bool HasProgram(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs the command with its standard error joined to its output.
inline CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    result.status = pclose(pipe);
    return result;
}
#else
inline bool HasProgram(const char*) { return false; }
inline CommandResult RunCommand(const std::string&) { return {}; }
#endif

inline bool HasFfmpeg() { return HasProgram("ffmpeg") && HasProgram("ffprobe"); }

// ffmpeg decodes every packet of the file without an error.
inline void ExpectFfmpegAccepts(const std::string& path) {
    const CommandResult run =
        RunCommand("ffmpeg -nostdin -v error -xerror -i " + Quoted(path) + " -f null -");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "") << path;
}

// Frames of the first video stream as ffprobe counts them by decoding.
inline int FfprobeFrameCount(const std::string& path) {
    const CommandResult run =
        RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                   "stream=nb_read_frames -of csv=p=0 " +
                   Quoted(path));
    EXPECT_EQ(run.status, 0) << run.output;
    return std::atoi(run.output.c_str());
}

// The first video stream as 24-bit frames (blue, green, red), top row first, or the first sound
// stream as 16-bit little-endian samples, as ffmpeg extracts them.
inline std::vector<uint8_t> FfmpegExtract(const std::string& path, bool video,
                                          const std::string& scratch) {
    const std::string args = video ? " -map 0:v:0 -f rawvideo -pix_fmt bgr24 "
                                   : " -map 0:a:0 -f s16le -acodec pcm_s16le ";
    const CommandResult run = RunCommand("ffmpeg -nostdin -v error -xerror -y -i " + Quoted(path) +
                                         args + Quoted(scratch));
    EXPECT_EQ(run.status, 0) << run.output;
    return ReadBytes(scratch);
}

// Python's wave module reads the file: channels, sample width, rate and the frames' bytes.
struct WaveRead {
    bool ok = false;
    int channels = 0;
    int width = 0;
    int rate = 0;
    std::vector<uint8_t> frames;
};

inline WaveRead PythonWave(const std::string& path, const std::string& scratch) {
    WaveRead read;
    const std::string script = "import sys, wave\n"
                               "w = wave.open(sys.argv[1], 'rb')\n"
                               "open(sys.argv[2], 'wb').write(w.readframes(w.getnframes()))\n"
                               "print(w.getnchannels(), w.getsampwidth(), w.getframerate())\n";
    const CommandResult run =
        RunCommand("python3 -c " + Quoted(script) + " " + Quoted(path) + " " + Quoted(scratch));
    if (run.status != 0 ||
        std::sscanf(run.output.c_str(), "%d %d %d", &read.channels, &read.width, &read.rate) != 3) {
        ADD_FAILURE() << "python's wave refuses " << path << ": " << run.output;
        return read;
    }
    read.frames = ReadBytes(scratch);
    read.ok = true;
    return read;
}

inline void ExpectPngcheckAccepts(const std::string& path) {
    const CommandResult run = RunCommand("pngcheck -q " + Quoted(path));
    EXPECT_EQ(run.status, 0) << run.output;
}

// A 24-bit frame, top row first, rows `stride` bytes apart, whose pixels tell frame, row and
// column apart.
inline std::vector<uint8_t> MakeFrame(int width, int height, int stride, int seed) {
    std::vector<uint8_t> frame(static_cast<size_t>(stride) * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = frame.data() + static_cast<size_t>(y) * stride + 3 * x;
            p[0] = static_cast<uint8_t>(x * 7 + seed);
            p[1] = static_cast<uint8_t>(y * 5 + seed * 3);
            p[2] = static_cast<uint8_t>((x ^ y) + seed * 11);
        }
    return frame;
}

// Interleaved stereo samples; channel 1 differs from channel 0.
inline std::vector<int16_t> MakeSound(size_t frames, int seed) {
    std::vector<int16_t> sound(2 * frames);
    uint32_t state = 0x12345u + static_cast<uint32_t>(seed);
    for (size_t i = 0; i < sound.size(); ++i) {
        state = state * 1103515245u + 12345u;
        sound[i] = static_cast<int16_t>(state >> 16);
        if (sound[i] == 0)
            sound[i] = 1; // zeros are kept for the padding
    }
    return sound;
}

inline std::vector<uint8_t> SoundBytes(const std::vector<int16_t>& sound) {
    std::vector<uint8_t> bytes(sound.size() * 2);
    for (size_t i = 0; i < sound.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(sound[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(sound[i]) >> 8);
    }
    return bytes;
}

} // namespace capture_test
