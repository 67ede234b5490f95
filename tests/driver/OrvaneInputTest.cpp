/*
 * Input recording and playback are driven here the way a user starts them, through the command
 * line. Start builds a driver in a prepared player folder, parses the options, initializes the
 * machine and starts recording or playback; the tests then look at the console text, the captured
 * messages, the driver's named values and the files left behind. Playback tests first make their
 * input with WriteRecording. A recording is complete only once its driver is destroyed, so tests
 * that read one reset the driver first.
 */
#include "DriverTestSupport.h"
#include "driver/Platform.h"
#include "foundation/Archive.h"
#include "machine/input/M68kInputDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace driver_test;

namespace {

class OrvaneInputTest : public ::testing::Test {
  protected:
    // The system file and its ROM exist before any driver does, so every Start of a test sees the
    // same player.
    OrvaneInputTest() {
        folder.WriteSystem();
        folder.Write("rom/cdi210.rom", Bytes(RomImage({"kernel"})));
    }
    // May be called again within a test: the previous driver is destroyed first, which also closes
    // a recording it still had open.
    TestOrvane& Start(const std::string& commandLine) {
        driver.reset();
        driver = std::make_unique<TestOrvane>(folder.Ini());
        EXPECT_TRUE(driver->Parse(commandLine.c_str()));
        driver->OpenConsole();
        // Without this reset the assignment would construct the new capture while the old one
        // still exists. Capturing begins after Parse and OpenConsole, so Printed sees nothing from
        // those two.
        messages.reset();
        messages = std::make_unique<CapturedMessages>(2);
        driver->Initialize(driver->args.get());
        driver->StartRecordPlayback();
        return *driver;
    }
    // A recording whose header holds the given values, written with the machine's own stream.
    void WriteRecording(const std::string& name,
                        const std::vector<std::pair<const char*, const char*>>& header) {
        CValues values;
        for (const auto& [key, value] : header)
            values.SetValue(key, CStr(value), 0);
        CM68kInputDevice stream;
        CFileArchive archive(folder.Path(name).c_str(), "wb");
        stream.WriteRecordHeader(&archive, &values);
        // Ends the recording while the archive is still open; as the later local, the archive is
        // destroyed before the stream.
        stream.StopRecording();
    }
    bool Printed(const std::string& text) const {
        return messages->Text().find(text) != std::string::npos;
    }
    bool OnConsole(const std::string& text) const {
        return driver->ConsoleText().find(text) != std::string::npos;
    }
    // Collects bits 2, 4 and 8 of the named value into one mask. A value with none of them gives
    // 0, while -1 means that there is no such value, so the two cases stay apart.
    int Flags(const char* name) const {
        for (int i = 0; i < driver->GetCount(); i++)
            if (driver->GetNameAt(i) == name)
                return (driver->TestFlagsAt(i, 2) ? 2 : 0) | (driver->TestFlagsAt(i, 4) ? 4 : 0) |
                       (driver->TestFlagsAt(i, 8) ? 8 : 0);
        return -1;
    }

    PlayerFolder folder;
    std::unique_ptr<TestOrvane> driver;
    std::unique_ptr<CapturedMessages> messages;
};

TEST_F(OrvaneInputTest, RecordingHeaderHoldsTheDocumentedSettings) {
    const std::string take = folder.Path("take.inp");
    // Both foo and title are given through -set, but only title is expected in the header.
    Start("-record " + take + " -model cdi210 -pal -bootverbose -set foo=1 -set title=T");
    EXPECT_TRUE(OnConsole("Recording input to " + take + "...\n")) << driver->ConsoleText();
    driver.reset(); // the recording is closed with the driver
    const std::string file = folder.Read("take.inp");
    // An IFF file starts with FORM and a four-byte length, which puts the form type at offset 8.
    ASSERT_EQ(file.substr(0, 4), "FORM");
    EXPECT_EQ(file.substr(8, 4), "INPT");
    // Switches are stored as bare names, so their length byte is part of the search: 3 for pal and
    // 0x0b, or 11, for bootverbose. That second literal is split because the b that follows would
    // otherwise be read as another hex digit of the escape.
    for (const std::string& text :
         {std::string("version=") + GetProgramVersionText(), std::string("model=cdi210"),
          std::string("title=T"), std::string("\x03pal"),
          std::string("\x0b"
                      "bootverbose"),
          std::string("romcode="), std::string("datetime=")})
        EXPECT_NE(file.find(text), std::string::npos) << text;
    for (const char* absent : {"foo=", "record=", "dvccode=", "extcode=", "system="})
        EXPECT_EQ(file.find(absent), std::string::npos) << absent;
}

TEST_F(OrvaneInputTest, RecordingThatCannotStart) {
    // A directory cannot be opened as a file for writing, so the path exists and the recording
    // still fails.
    folder.MakeDir("adir");
    Start("-record " + folder.Path("adir"));
    EXPECT_TRUE(OnConsole("Cannot open record file '" + folder.Path("adir") + "'\n"))
        << driver->ConsoleText();
    EXPECT_TRUE(Printed("Could not start recording\n"));
}

TEST_F(OrvaneInputTest, PlaybackAppliesRecordedSettingsUnlessGiven) {
    WriteRecording("take.inp",
                   {
                       {"model",     "cdi605"},
                       {"pal",       ""      },
                       {"bootshell", ""      },
                       {"version",   "0.0.9" }
    });
    // The recording and the command line disagree on both the model and the video standard.
    TestOrvane& d = Start("-playback " + folder.Path("take.inp") + " -model cdi210 -ntsc");
    EXPECT_TRUE(OnConsole("Playing back input from " + folder.Path("take.inp") + "...\n"));
    EXPECT_STREQ(d.GetValue("model").GetText(), "cdi210");
    EXPECT_FALSE(d.Contains("ntsc"));
    // Mask 4 marks a value that came from the recording; the same setting given on the command
    // line has 2, as GivenVideoStandardStays shows.
    EXPECT_EQ(Flags("pal"), 4);
    EXPECT_EQ(Flags("bootshell"), 4);
    EXPECT_STREQ(d.GetValue("version").GetText(), "0.0.9");
    // Played-back values are never saved.
    ASSERT_TRUE(d.SaveSettings());
    EXPECT_EQ(folder.Read("orvane.ini").find("bootshell"), std::string::npos);
}

TEST_F(OrvaneInputTest, GivenVideoStandardStays) {
    WriteRecording("take.inp", {
                                   {"pal", ""}
    });
    TestOrvane& d = Start("-playback " + folder.Path("take.inp") + " -pal");
    // Exactly 2: the recorded pal neither replaces the given one nor adds its own bit, which would
    // make 6.
    EXPECT_EQ(Flags("pal"), 2);
    EXPECT_FALSE(d.Contains("ntsc"));
}

TEST_F(OrvaneInputTest, RecordingHeaderCannotSetWhatTheProgramWritesRunsOrOpens) {
    // The command file really exists, so a missing "Running" on the console cannot be put down to
    // a file that was not found.
    folder.Write("cmds.run", "g\n");
    WriteRecording("crafted.inp", {
                                      {"record",        folder.Path("written.inp").c_str()},
                                      {"run",           "cmds.run"                        },
                                      {"system",        "evil.bld"                        },
                                      {"terminal.uart", "uart"                            },
                                      {"nvram",         "x.nvr"                           },
                                      {"disc",          "x.bin"                           },
                                      {"snapname",      "/tmp/x"                          },
                                      {"debug",         ""                                },
                                      {"model",         "cdi210"                          }
    });
    TestOrvane& d = Start("-playback " + folder.Path("crafted.inp"));
    // The recorded system name is left out of this loop and judged by the system in use; model is
    // the one entry that must get through.
    for (const char* name :
         {"record", "run", "terminal.uart", "nvram", "disc", "snapname", "debug"}) {
        EXPECT_FALSE(d.Contains(name)) << name;
        EXPECT_TRUE(Printed(std::string("setting ") + name + " ignored")) << name;
    }
    EXPECT_STREQ(d.GetSystem().GetText(), "cdisys.bld");
    EXPECT_STREQ(d.GetValue("model").GetText(), "cdi210");
    EXPECT_FALSE(folder.Exists("written.inp"));
    EXPECT_FALSE(OnConsole("Running"));
    d.Start();
    d.Idle();
    // The file is looked for again after the machine has started, idled and been destroyed, as a
    // recording could also appear that late.
    driver.reset();
    EXPECT_FALSE(folder.Exists("written.inp"));
}

TEST_F(OrvaneInputTest, PlaybackThatCannotStartNamesItsFile) {
    // Opens and begins like a recording but has no INPT type, so playback fails later than for the
    // missing file.
    folder.Write("broken.inp", "FORM\0\0\0\x10XXXX");
    Start("-playback " + folder.Path("missing.inp"));
    EXPECT_TRUE(OnConsole("Cannot open playback file '" + folder.Path("missing.inp") + "'\n"))
        << driver->ConsoleText();
    EXPECT_TRUE(Printed("Could not playback channels"));
    // The second Start begins with an empty capture, so the message must come from this file.
    Start("-playback " + folder.Path("broken.inp"));
    EXPECT_TRUE(Printed("Cannot play back " + folder.Path("broken.inp") + ": "))
        << messages->Text();
}

TEST_F(OrvaneInputTest, RecordAndPlaybackAtOnce) {
    WriteRecording("in.inp", {
                                 {"model", "cdi210"}
    });
    Start("-playback " + folder.Path("in.inp") + " -record " + folder.Path("out.inp"));
    EXPECT_TRUE(OnConsole("Recording input to"));
    EXPECT_TRUE(OnConsole("Playing back input from"));
    driver.reset();
    // Reads the finished file; one shorter than eight bytes makes substr throw, which fails the
    // test as well.
    EXPECT_EQ(folder.Read("out.inp").substr(8, 4), "INPT");
}

} // namespace
