/*
 * Tests how the player tells files apart, describes them, keeps its list of recent files, and
 * opens discs and NVRAM images. A file's content or its stored type gives its kind, the
 * description fills a list entry, and opening passes the file to a port of the emulated machine.
 * The fixture supplies those ports through a small device, attached once the driver is
 * initialized, as it needs the driver's emulator, and detached before the driver is destroyed.
 * Disc images are made from a synthetic disc, so titles and sizes come from real image data.
 */
#include "CdiDiscGenerator.h"
#include "DriverTestSupport.h"
#include "driver/Platform.h"
#include "machine/bus/M68kHandler.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/ports/DiscPort.h"
#include "machine/ports/NvramPort.h"
#include "storage/FileDisc.h"
#include "storage/SectorLayout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace driver_test;

namespace {

// A device with a Disc port and an Nvram port, as the player's drive and NVRAM chips have.
class TestNvramPort : public CNvramPort {
  public:
    // Records the file name the port holds at the moment of loading, which shows that the name was
    // set before the load. A test clears loadResult to play a failing load.
    bool LoadNvram() override {
        loads.push_back(GetFileName().GetText());
        return loadResult;
    }
    bool loadResult = true;
    std::vector<std::string> loads;
};

class PortDevice : public CM68kHandler {
  public:
    // The handler goes in first, and each step runs only if the one before it succeeded.
    bool Attach(CM68kEmulator& emulator) {
        if (!emulator.InstallHandler(this))
            return false;
        disc.SetDescription(CStr("Test drive"));
        return RegisterPort(&disc, "drive") && RegisterPort(&nvram, "nvram");
    }
    // The ports are taken out before the handler that registered them.
    void Detach(CM68kEmulator& emulator) {
        emulator.RemoveDataPort(&disc);
        emulator.RemoveDataPort(&nvram);
        emulator.RemoveHandler(this);
    }
    CDiscPort disc;
    TestNvramPort nvram;
};

// The disc with other identifiers in its label (block 16), the sector made again.
SyntheticDisc Relabel(SyntheticDisc disc, const char* volume, const char* album,
                      const char* publisher) {
    uint8_t data[2324];
    // The label data starts 24 bytes into the raw sector, after 12 bytes of sync, 4 of header and
    // 8 of subheader.
    std::memcpy(data, disc.sectors[16].data() + 24, sizeof data);
    // Fills a field with spaces and lays the text over its start, without a terminating zero. The
    // text must fit the field, since its whole length is copied. An empty text leaves the field
    // blank.
    auto put = [&](size_t at, size_t size, const char* text) {
        std::memset(data + at, ' ', size);
        std::memcpy(data + at, text, std::strlen(text));
    };
    // The fields must not overlap: volume takes bytes 40 to 71, album 190 to 317, and publisher
    // starts right after it at 318.
    put(40, 32, volume);
    put(190, 128, album);
    put(318, 128, publisher);
    // Block 16 has the absolute address 166, because 150 sectors, two seconds at 75 a second, come
    // before block 0.
    disc.sectors[16] = MakeSector(150 + 16, 0, 0, 0x09, 0, data, sizeof data);
    return disc;
}

std::string DiscImage(SyntheticDisc disc = MakeSyntheticDisc()) {
    const std::vector<uint8_t> bytes = MakeLayoutImage(disc, kLayoutRaw);
    return std::string(bytes.begin(), bytes.end());
}

class OrvaneFilesTest : public ::testing::Test {
  protected:
    OrvaneFilesTest() {
        folder.WriteSystem();
        folder.Write("rom/cdi210.rom", Bytes(RomImage({"kernel"})));
    }
    // The driver is declared after the device and so destroyed before it. The device must
    // therefore leave the emulator here, while the driver still exists. Nothing is detached if no
    // driver was built or the ports were not attached.
    ~OrvaneFilesTest() override {
        if (driver && attached)
            device.Detach(*driver->GetEmulator());
    }
    // Call this once in a test: a second call would replace the driver without detaching the
    // device from the first one's emulator.
    TestOrvane& Build(const char* commandLine = "", bool withPorts = true) {
        driver = std::make_unique<TestOrvane>(folder.Ini());
        EXPECT_TRUE(driver->Parse(commandLine));
        driver->Initialize(driver->args.get());
        if (withPorts)
            attached = device.Attach(*driver->GetEmulator());
        return *driver;
    }
    std::string Path(const char* name) { return folder.Path(name); }

    PlayerFolder folder;
    PortDevice device;
    bool attached = false;
    std::unique_ptr<TestOrvane> driver;
};

// ---------------------------------------------------------------------------------------------
// Kinds

TEST_F(OrvaneFilesTest, KindByContent) {
    struct Case {
        const char* name;
        std::string content;
        FileKind kind;
    };
    const std::string nvram = std::string("\xDE\xAD\xC0\xDE", 4) + std::string(12, 'x');
    // The length is given because the text contains zero bytes, at which a plain literal would
    // end: 4 for FORM, 4 for the size, 8 for INPTIVER.
    const std::string recording("FORM\0\0\0\x10INPTIVER", 16);
    // The literal is split because a hex escape takes every hex digit that follows, and the A of
    // AIFF is one.
    const std::string otherForm("FORM\0\0\0\x10"
                                "AIFF",
                                12);
    // clang-format off
    const Case cases[] = {
        {"NvramMagic", nvram,     FileKind::Nvram},
        {"Recording",  recording, FileKind::Recording},
        {"OtherForm",  otherForm, FileKind::Disc},
        {"ShortFile",  "ab",      FileKind::Disc},
        {"EmptyFile",  "",        FileKind::Disc},
    };
    // clang-format on
    Build();
    // A readable file that is neither NVRAM nor a recording counts as a disc, even an empty one.
    // Only the missing file gives Unknown.
    for (const Case& c : cases) {
        folder.Write(c.name, c.content);
        EXPECT_EQ(SniffFileType(Path(c.name).c_str()), c.kind) << c.name;
    }
    EXPECT_EQ(SniffFileType(Path("missing").c_str()), FileKind::Unknown);
}

TEST(FileKind, ByTypeText) {
    struct Case {
        const char* type;
        FileKind kind;
    };
    // The type text is compared with its case, and a disc type needs a known sector size: 2352 and
    // 2048 pass, 2047 does not.
    const Case cases[] = {
        {"NVRAM",    FileKind::Nvram    },
        {"INPUT",    FileKind::Recording},
        {"CDI/2352", FileKind::Disc     },
        {"CDI/2048", FileKind::Disc     },
        {"CDI/2047", FileKind::Unknown  },
        {"?",        FileKind::Unknown  },
        {"nvram",    FileKind::Unknown  },
        {"x/abc",    FileKind::Unknown  }
    };
    for (const Case& c : cases) {
        RecentFile entry;
        entry.type = c.type;
        EXPECT_EQ(GetRecentFileKind(entry), c.kind) << c.type;
    }
}

TEST(ContainsNoCase, FindsPartsWithoutRegardToCase) {
    // An empty part is found in any text, even an empty one, but nothing is found in a null text.
    EXPECT_TRUE(ContainsNoCase("Hotel Mario", "mario"));
    EXPECT_TRUE(ContainsNoCase("Hotel Mario", ""));
    EXPECT_TRUE(ContainsNoCase("", ""));
    EXPECT_FALSE(ContainsNoCase("Hotel", "hotels"));
    EXPECT_FALSE(ContainsNoCase(nullptr, "x"));
}

// ---------------------------------------------------------------------------------------------
// Descriptions

TEST_F(OrvaneFilesTest, DiscDescriptionFromItsLabel) {
    Build();
    struct Case {
        const char* name;
        const char* volume;
        const char* album;
        const char* publisher;
        const char* title;
    };
    const Case cases[] = {
        {"VolumeFirst",       "VOLUME", "ALBUM", "PUBLISHER", "VOLUME"   },
        {"AlbumWhenNoVolume", "",       "ALBUM", "PUBLISHER", "ALBUM"    },
        {"PublisherLast",     "",       "",      "PUBLISHER", "PUBLISHER"},
        {"Unnamed",           "",       "",      "",          "Unnamed"  },
    };
    // Each case overwrites the same image and starts with a new entry, so no title is left from
    // the case before.
    for (const Case& c : cases) {
        folder.Write("disc.bin",
                     DiscImage(Relabel(MakeSyntheticDisc(), c.volume, c.album, c.publisher)));
        RecentFile entry;
        entry.file = Path("disc.bin").c_str();
        EXPECT_EQ(DescribeFile(entry), FileKind::Disc) << c.name;
        EXPECT_STREQ(entry.title.GetText(), c.title) << c.name;
        EXPECT_STREQ(entry.type.GetText(), "CDI/2352") << c.name;
        CFileDisc image;
        ASSERT_TRUE(image.OpenImage(Path("disc.bin").c_str(), 0));
        const int32_t n = image.GetSize();
        char size[16];
        // The size is minutes, seconds and frames, with 75 frames a second and 4500 a minute. 5000
        // sectors would give 01:06:50.
        std::snprintf(size, sizeof size, "%02d:%02d:%02d", n / 4500, (n / 75) % 60, n % 75);
        EXPECT_STREQ(entry.size.GetText(), size) << c.name;
    }
}

TEST_F(OrvaneFilesTest, NvramDescriptionAndModelTitle) {
    Build();
    folder.Write("nvr/cdi210.nvr", std::string("\xDE\xAD\xC0\xDE", 4) + std::string(1020, 0));
    // The title comes from the model file with the same base name. The comment line is passed
    // over, spaces around the words and the title are dropped, and the first of the two titles
    // wins.
    folder.Write("sys/cdi210.mdl", "* model\n  set   title =  Philips CD-i 210  \nset title = x\n");
    RecentFile entry;
    entry.file = Path("nvr/cdi210.nvr").c_str();
    entry.name = "cdi210.nvr";
    entry.title = "cdi210.nvr";
    EXPECT_EQ(DescribeFile(entry), FileKind::Nvram);
    EXPECT_STREQ(entry.type.GetText(), "NVRAM");
    EXPECT_STREQ(entry.size.GetText(), "1KB");
    EXPECT_STREQ(entry.title.GetText(), "NVRAM for Philips CD-i 210");

    // 2004 bytes are shown as 2KB, so the size is not cut down to whole kilobytes, which would
    // give 1KB.
    folder.Write("nvr/other.nvr", std::string("\xDE\xAD\xC0\xDE", 4) + std::string(2000, 0));
    // Neither line sets a title, the second for want of a space, so the entry keeps the title it
    // came with.
    folder.Write("sys/other.mdl", "set name = x\nsettitle = y\n");
    RecentFile plain;
    plain.file = Path("nvr/other.nvr").c_str();
    plain.name = "other.nvr";
    plain.title = "other.nvr";
    EXPECT_EQ(DescribeFile(plain), FileKind::Nvram);
    EXPECT_STREQ(plain.size.GetText(), "2KB");
    EXPECT_STREQ(plain.title.GetText(), "other.nvr");
}

// ---------------------------------------------------------------------------------------------
// Opening and the list

TEST_F(OrvaneFilesTest, OpeningADiscInsertsItAndKeepsTheList) {
    TestOrvane& d = Build();
    folder.Write("discs/demo.bin", DiscImage());
    const std::string file = Path("discs/demo.bin");
    // Unknown leaves it to the driver to find the kind from the content.
    EXPECT_TRUE(d.OpenRecentFile(file.c_str(), FileKind::Unknown));
    ASSERT_NE(device.disc.GetDisc(), nullptr);
    // The driver itself is the selector. The cast compares the addresses as the same base type.
    EXPECT_EQ(device.disc.GetDiscSelector(), static_cast<CDiscSelector*>(&d));
    EXPECT_STREQ(d.GetValue("disc").GetText(), "demo.bin");
    EXPECT_STREQ(d.GetValue("disctitle").GetText(), "ORVANE TEST DISC");
    EXPECT_EQ(d.titleChanges, 1);
    ASSERT_EQ(d.GetFileCount(), 1);
    EXPECT_STREQ(d.GetFile(0)->type.GetText(), "CDI/2352");
    // The list is saved as soon as the disc is opened, under the file's full path.
    EXPECT_NE(
        folder.Read("orvane.ini").find("file0=" + std::string(GetFullPath(file.c_str()).GetText())),
        std::string::npos);

    // Opening another file and the first again moves the first to the end, once.
    folder.Write("discs/other.bin", DiscImage());
    EXPECT_TRUE(d.OpenRecentFile(Path("discs/other.bin").c_str(), FileKind::Disc));
    EXPECT_TRUE(d.OpenRecentFile(file.c_str(), FileKind::Disc));
    ASSERT_EQ(d.GetFileCount(), 2);
    EXPECT_STREQ(d.GetFile(1)->name.GetText(), "demo.bin");
    EXPECT_EQ(d.titleChanges, 3);

    // Taking the disc out.
    EXPECT_TRUE(d.InsertDisc(nullptr, nullptr, nullptr));
    EXPECT_EQ(device.disc.GetDisc(), nullptr);
    // Taking the disc out removes the values that described it, and counts as one more title
    // change.
    EXPECT_FALSE(d.Contains("disc"));
    EXPECT_FALSE(d.Contains("disctitle"));
    EXPECT_FALSE(d.Contains("discsize"));
    EXPECT_EQ(d.titleChanges, 4);
}

TEST_F(OrvaneFilesTest, ADiscWithoutPortIsStillDescribed) {
    TestOrvane& d = Build("", false);
    // No device is attached, so no port can take the disc, yet opening succeeds and sets the
    // values.
    folder.Write("demo.bin", DiscImage());
    EXPECT_TRUE(d.OpenRecentFile(Path("demo.bin").c_str(), FileKind::Disc));
    EXPECT_STREQ(d.GetValue("disc").GetText(), "demo.bin");
    EXPECT_EQ(d.titleChanges, 1);
}

TEST_F(OrvaneFilesTest, FilesThatDoNotOpenStayUnsavedInTheList) {
    TestOrvane& d = Build();
    // This content has no known start, so it is taken for a disc and fails only when opened as an
    // image.
    folder.Write("junk.bin", std::string(5000, 'j'));
    EXPECT_FALSE(d.OpenRecentFile(Path("junk.bin").c_str(), FileKind::Unknown));
    EXPECT_EQ(d.GetFileCount(), 1);
    // The entry exists in memory, but the settings file gets no list.
    EXPECT_EQ(folder.Read("orvane.ini").find("[files]"), std::string::npos);
    EXPECT_EQ(device.disc.GetDisc(), nullptr);
    // A recording is listed but never opened here.
    folder.Write("take.inp", std::string("FORM\0\0\0\x04INPT", 12));
    EXPECT_FALSE(d.OpenRecentFile(Path("take.inp").c_str(), FileKind::Unknown));
    EXPECT_EQ(d.GetFileCount(), 2);
}

TEST_F(OrvaneFilesTest, NvramGoesToTheNvramPort) {
    TestOrvane& d = Build();
    device.nvram.SetFileName(CStr("old.nvr"));
    folder.Write("nvr/a.nvr", std::string("\xDE\xAD\xC0\xDE", 4));
    EXPECT_TRUE(d.OpenRecentFile(Path("nvr/a.nvr").c_str(), FileKind::Unknown));
    EXPECT_STREQ(device.nvram.GetFileName().GetText(),
                 GetFullPath(Path("nvr/a.nvr").c_str()).GetText());
    device.nvram.loadResult = false;
    folder.Write("nvr/b.nvr", std::string("\xDE\xAD\xC0\xDE", 4));
    const CStr before = device.nvram.GetFileName();
    EXPECT_FALSE(d.OpenRecentFile(Path("nvr/b.nvr").c_str(), FileKind::Nvram));
    // After a failed load the port has its former name back. The two recorded loads show that the
    // second was tried.
    EXPECT_STREQ(device.nvram.GetFileName().GetText(), before.GetText());
    EXPECT_EQ(device.nvram.loads.size(), 2u);
}

TEST_F(OrvaneFilesTest, FindRecentFileByTitleThenName) {
    TestOrvane& d = Build();
    struct Entry {
        const char* name;
        const char* title;
        const char* type;
    };
    for (const Entry& e : {
             Entry{"hotel.bin", "Hotel Mario",     "CDI/2352"},
             Entry{"zelda.bin", "Wand of Gamelon", "CDI/2352"},
             Entry{"mario.nvr", "NVRAM for mario", "NVRAM"   },
             Entry{"link.bin",  "Faces of Evil",   "CDI/2352"}
    }) {
        RecentFile* entry = d.AddEntry();
        entry->file = e.name;
        entry->name = e.name;
        entry->title = e.title;
        entry->type = e.type;
    }
    // A search succeeds only with a single match. The dash stands for no entry, whether nothing or
    // too much matched.
    auto found = [&](const char* search, FileKind kind) -> std::string {
        RecentFile* entry = d.FindRecentFile(search, kind);
        return entry ? entry->name.GetText() : "-";
    };
    EXPECT_EQ(found("mario", FileKind::Disc), "hotel.bin");
    EXPECT_EQ(found("mario", FileKind::Unknown), "-");      // two titles hold it
    EXPECT_EQ(found("ZELDA", FileKind::Disc), "zelda.bin"); // by name, no title holds it
    // Three disc titles hold an o. Only one disc name does, hotel.bin, but names are tried only
    // when no title matches, so the search stays ambiguous.
    EXPECT_EQ(found("o", FileKind::Disc), "-");
    EXPECT_EQ(found("", FileKind::Nvram), "mario.nvr"); // the only one of its kind
    // The empty search fits all three discs.
    EXPECT_EQ(found("", FileKind::Disc), "-");
}

TEST_F(OrvaneFilesTest, StartupFilesFromTheCommandLine) {
    folder.Write("nvr/a.nvr", std::string("\xDE\xAD\xC0\xDE", 4));
    folder.Write("demo.bin", DiscImage());
    folder.Write("plain.bin", DiscImage());
    // The NVRAM file is given by its bare name and found in the nvr folder, while the discs have
    // full paths.
    TestOrvane& d =
        Build(("-nvram a.nvr -disc " + Path("demo.bin") + " " + Path("plain.bin")).c_str());
    EXPECT_TRUE(d.OpenStartupFiles(d.args.get()));
    EXPECT_EQ(device.nvram.loads.size(), 1u);
    // The plain argument came last, so its disc is in the drive.
    EXPECT_STREQ(d.GetValue("disc").GetText(), "plain.bin");
    // The NVRAM file and both discs are listed, though only one disc can be in the drive.
    EXPECT_EQ(d.GetFileCount(), 3);
}

TEST_F(OrvaneFilesTest, SelectDiscByPathOrSearch) {
    TestOrvane& d = Build();
    folder.Write("demo.bin", DiscImage());
    ASSERT_TRUE(d.OpenRecentFile(Path("demo.bin").c_str(), FileKind::Disc));
    // Empties the drive, so that the disc value read below can only come from SelectDisc.
    EXPECT_TRUE(d.InsertDisc(nullptr, nullptr, nullptr));
    // A recording names a file that is elsewhere now; its title finds the listed disc.
    EXPECT_TRUE(d.SelectDisc("/gone/demo.bin", "orvane test"));
    EXPECT_STREQ(d.GetValue("disc").GetText(), "demo.bin");
    // Neither the path nor the search text leads to a file.
    EXPECT_FALSE(d.SelectDisc("/gone/x.bin", "nothing like it"));
}

} // namespace
