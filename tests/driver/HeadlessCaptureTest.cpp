// orvane-headless's capture files on the demo player, read back by programs that are not ours
// (ffprobe, Python's wave module, pngcheck), and a recorded run replayed into the same pictures.
#include "HeadlessCapture.h"
#include "DriverTestSupport.h"
#include "HeadlessTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace driver_test;

namespace {

bool HasProgram(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// What the shell command printed on standard output.
std::string CommandOutput(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

// The number after "key " in the program's summary line, or -1.
long long Summary(const HeadlessResult& result, const std::string& key) {
    const size_t line = result.output.rfind("\nframes ");
    if (line == std::string::npos)
        return -1;
    const size_t at = result.output.find(" " + key + " ", line);
    if (key != "frames" && at == std::string::npos)
        return -1;
    const size_t start = key == "frames" ? line + 8 : at + key.size() + 2;
    return std::stoll(result.output.substr(start));
}

class HeadlessCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "the readers run on the build host";
#else
        if (!CHeadlessCapture::IsAvailable())
            GTEST_SKIP() << "this build has no capture writers";
        if (!PlayerFolder::kHasDemoPlayer)
            GTEST_SKIP() << "this build has no demo player";
        folder.CopyDemoPlayer();
#endif
    }
    HeadlessResult Run(const std::string& arguments) {
        return RunHeadless(folder.Path(), "-nowait -term uart -disc demo.cdi -start " + arguments);
    }
    PlayerFolder folder;
};

TEST_F(HeadlessCaptureTest, MovieAndSoundAreReadByOtherPrograms) {
    // 40 fields at 50 a second kept at 25: every second one. The WAVE file takes the sound, so
    // the movie holds the pictures. Both go to the locator's snapshot folder, which the WAVE
    // writer does not make.
    folder.MakeDir("snap");
    const HeadlessResult result =
        Run("-quitafter 40 -writeavi movie.avi -writewav sound.wav -writerate 25");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(Summary(result, "frames"), 40) << result.output;
    const long long sound = Summary(result, "sound");
    ASSERT_GT(sound, 0) << result.output;

    if (HasProgram("ffprobe")) {
        const std::string probe =
            CommandOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=codec_type,width,height,nb_read_frames -of default=nw=1 \"" +
                          folder.Path("snap/movie.avi") + "\"");
        EXPECT_NE(probe.find("codec_type=video"), std::string::npos) << probe;
        EXPECT_NE(probe.find("nb_read_frames=20"), std::string::npos) << probe;
        EXPECT_NE(probe.find("width=768"), std::string::npos) << probe;
        const std::string audio = CommandOutput(
            "ffprobe -v error -select_streams a -show_entries stream=codec_type -of csv=p=0 \"" +
            folder.Path("snap/movie.avi") + "\"");
        EXPECT_EQ(audio, "") << "the movie has no sound of its own";
    }
    if (HasProgram("python3")) {
        // Every sound byte that the player gave is in the file, in whole sample frames.
        const std::string wave = CommandOutput(
            "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
            "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\" \"" +
            folder.Path("snap/sound.wav") + "\"");
        int channels = 0, width = 0, rate = 0;
        long long frames = 0;
        ASSERT_EQ(std::sscanf(wave.c_str(), "%d %d %d %lld", &channels, &width, &rate, &frames), 4)
            << wave;
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(width, 2);
        EXPECT_GT(rate, 0);
        EXPECT_EQ(frames * channels * width, sound) << wave;
    }
}

TEST_F(HeadlessCaptureTest, PicturesAtTheWriteRate) {
    // 20 fields at 50 a second kept at 10: every fifth one, numbered from 0.
    const HeadlessResult result =
        Run("-quitafter 20 -writepng 'shots/demo$seq$.png' -writerate 10");
    ASSERT_EQ(result.status, 0) << result.output;
    for (int n = 0; n < 4; n++) {
        char name[32];
        std::snprintf(name, sizeof name, "snap/shots/demo%04d.png", n);
        ASSERT_TRUE(folder.Exists(name)) << name << "\n" << result.output;
        EXPECT_EQ(folder.Read(name).substr(1, 3), "PNG");
        if (HasProgram("pngcheck")) {
            EXPECT_EQ(std::system(("pngcheck -q \"" + folder.Path(name) + "\"").c_str()), 0)
                << name;
        }
    }
    EXPECT_FALSE(folder.Exists("snap/shots/demo0004.png"));
}

TEST_F(HeadlessCaptureTest, ReplayedRunGivesTheSamePictures) {
    // The cursor follows the scripted pointer; the replay has only the recording.
    folder.Write("move.txt", "clock 8000000 pointer 40 40\n"
                             "clock 12000000 pointer 200 120\n"
                             "clock 13000000 pointer 200 120 1\n"
                             "clock 14000000 pointer 260 200\n");
    const std::string nvram = folder.Read("nvr/demo.nvr");
    const HeadlessResult recorded = Run("-quitafter 60 -inputscript move.txt -record take.inp "
                                        "-writepng 'a/$seq$.png' -writerate 10");
    ASSERT_EQ(recorded.status, 0) << recorded.output;
    // The replay starts from the same NVRAM, whose boot count the player shows.
    folder.Write("nvr/demo.nvr", nvram);
    const HeadlessResult replayed =
        Run("-quitafter 60 -playback take.inp -writepng 'b/$seq$.png' -writerate 10");
    ASSERT_EQ(replayed.status, 0) << replayed.output;
    EXPECT_NE(replayed.output.find("click "), std::string::npos) << replayed.output;
    int pictures = 0;
    for (int n = 0;; n++) {
        char name[16];
        std::snprintf(name, sizeof name, "%04d.png", n);
        if (!folder.Exists(std::string("snap/a/") + name))
            break;
        pictures++;
        EXPECT_EQ(folder.Read(std::string("snap/a/") + name),
                  folder.Read(std::string("snap/b/") + name))
            << name;
    }
    EXPECT_EQ(pictures, 12);
    // The pictures show the cursor moving.
    EXPECT_NE(folder.Read("snap/a/0003.png"), folder.Read("snap/a/0011.png"));
}

} // namespace
