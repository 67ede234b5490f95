// Helpers of the MPEG tests: a bit writer for hand-made streams, the audio frame CRC, running
// the external encoders and decoders (ffmpeg, twolame) and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#else
#include <sys/wait.h>
#endif

// Writes bits most significant first.
class BitWriter {
  public:
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (m_bit == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= static_cast<uint8_t>(0x80 >> m_bit);
            m_bit = (m_bit + 1) & 7;
        }
    }
    // Whole bytes, the last one padded with zeros.
    void PutBytes(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes)
            Put(b, 8);
    }
    void AlignWithZeros() {
        while (m_bit != 0)
            Put(0, 1);
    }
    void AlignWithOnes() {
        while (m_bit != 0)
            Put(1, 1);
    }
    size_t BitCount() const { return m_bytes.size() * 8 - (m_bit == 0 ? 0 : 8 - m_bit); }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

  private:
    std::vector<uint8_t> m_bytes;
    int m_bit = 0; // next bit of the last byte, 0 when a new byte starts
};

// The CRC of MPEG audio frames: polynomial 0x8005, initial value 0xFFFF.
class AudioCrc {
  public:
    void Add(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            const bool in = ((value >> i) & 1) != 0;
            const bool top = (m_crc & 0x8000) != 0;
            m_crc = static_cast<uint16_t>(m_crc << 1);
            if (in != top)
                m_crc ^= 0x8005;
        }
    }
    uint16_t Value() const { return m_crc; }

  private:
    uint16_t m_crc = 0xFFFF;
};

// A fresh folder under the temporary directory, removed with its files.
class TestFolder {
  public:
    TestFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("orvane-mpeg-") + (info ? info->name() : "test") + "-" +
                           std::to_string(std::random_device{}());
        for (char& c : name)
            if (c == '/')
                c = '_';
        m_path = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(m_path);
    }
    ~TestFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    std::string File(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Runs a shell command; its exit status, with what it printed (standard error included) in
// *output when given.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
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
#ifdef _WIN32
    return status;
#else
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// Whether the program runs here (installed by scripts/bootstrap.sh on Debian).
inline bool HaveProgram(const std::string& name) {
#ifdef _WIN32
    (void)name;
    return false; // the encoders are Linux packages; the cross-built tests do without them
#else
    return RunCommand("command -v " + name + " >/dev/null") == 0;
#endif
}

// The comparisons need the program: a Linux test fails without it, a cross-built one skips.
#ifdef _WIN32
#define REQUIRE_PROGRAM(name) GTEST_SKIP() << name << " runs only in the native tests"
#else
#define REQUIRE_PROGRAM(name)                                                                      \
    do {                                                                                           \
        if (!HaveProgram(name))                                                                    \
            FAIL() << name << " is missing (scripts/bootstrap.sh deps installs it)";               \
    } while (0)
#endif

// A layer II stream wrapped in a WAVE file (format 0x50), which ffmpeg decodes frame by frame
// without the raw demuxer's probe (that drops leading frames whose headers differ).
inline std::vector<uint8_t> WrapMpegAudioInWave(const std::vector<uint8_t>& stream, int rate,
                                                int channels) {
    std::vector<uint8_t> out;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    tag("RIFF");
    put32(static_cast<uint32_t>(4 + 8 + 16 + 8 + stream.size()));
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(0x50);
    put16(static_cast<uint32_t>(channels));
    put32(static_cast<uint32_t>(rate));
    put32(static_cast<uint32_t>(rate / 4));
    put16(1);
    put16(0);
    tag("data");
    put32(static_cast<uint32_t>(stream.size()));
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// Little-endian 16-bit samples.
inline std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}
