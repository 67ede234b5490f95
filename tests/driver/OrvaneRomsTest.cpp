/*
 * The driver's identification of ROMs is tested here: the code computed from the image, the name
 * found by rule, the lists of known ROMs, the marker for an unknown one and the codes in the
 * report query. The fixture keeps the bytes of the system ROM and works out the expected code and
 * check number from them independently of the driver. Build makes a fresh driver over the same
 * folder, so a test that changes a ROM, a rule or a list writes the file first and builds
 * afterwards.
 */
#include "DriverTestSupport.h"
#include "driver/RomIdentity.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

using namespace driver_test;

namespace {

class OrvaneRomsTest : public ::testing::Test {
  protected:
    // The rule in cditypes.rul lists the two modules that the system ROM image is made with. The
    // extension ROM has no rule, which is what gives it the "Unknown ROM" name.
    OrvaneRomsTest() : rom(RomImage({"kernel", "cdi210mod"}, 0x20000)) {
        folder.WriteSystem("cdi210.rom", "$200000 ext210.rom name=extrom\n");
        folder.Write("rom/cdi210.rom", Bytes(rom));
        folder.Write("rom/ext210.rom", Bytes(RomImage({"extmod"}, 0x20000, 0x200000)));
        folder.Write("cditypes.rul", "cdi210.rom: Philips CD-i 210\nkernel cdi210mod\n");
    }
    TestOrvane& Build() {
        driver.reset();
        driver = std::make_unique<TestOrvane>(folder.Ini());
        EXPECT_TRUE(driver->Parse(""));
        driver->Initialize(driver->args.get());
        return *driver;
    }
    // The code the ROM must have, computed with zlib over the bytes a code covers.
    std::string ExpectedCode() const {
        // The code covers all but the last 65533 bytes: for an image of 0x20000, or 131072, bytes
        // that is the first 65539. The image must not be smaller than 65533 bytes, or the unsigned
        // subtraction would wrap. zlib inverts its result at the end, and the ~ takes that back.
        const uint32_t crc = ~uint32_t(crc32(0L, rom.data(), uInt(rom.size() - 65533)));
        // Folds the two halves into 16 bits, written in decimal: 0x12345678 would give 0x1234 ^
        // 0x5678 = 0x444C, so "17484".
        return std::to_string((crc >> 16) ^ (crc & 0xFFFF));
    }
    std::string Check() const { return std::to_string(GetRomCheckValue(ExpectedCode().c_str())); }
    // Appends a [roms] section and keeps what the file held before. It must run before Build for
    // the new driver to find the entry.
    void WriteKnown(const std::string& file, const std::string& value) {
        std::string content = folder.Read(file);
        content += "\n[roms]\n" + ExpectedCode() + "=" + value + "\n";
        folder.Write(file, content);
    }
    // Captures only what the check itself prints. The result is 1 for a known ROM, 0 for an
    // unknown one and -1 without a system ROM.
    int CheckKnown(std::string& messages) {
        CapturedMessages captured(2);
        const int result = driver->CheckKnownRom();
        messages = captured.Text();
        return result;
    }

    std::vector<uint8_t> rom;
    PlayerFolder folder;
    std::unique_ptr<TestOrvane> driver;
};

TEST_F(OrvaneRomsTest, CodesAndNamesOfTheMachinesRoms) {
    TestOrvane& d = Build();
    // A null name stands for the system ROM; other ROMs go by their name in the system file.
    EXPECT_EQ(std::string(d.GetRomCode(nullptr).GetText()), ExpectedCode());
    EXPECT_FALSE(d.GetRomCode("extrom").IsEmpty());
    EXPECT_NE(std::string(d.GetRomCode("extrom").GetText()), ExpectedCode());
    // A ROM the machine lacks has an empty code and an empty name, unlike extrom, which is present
    // but matches no rule.
    EXPECT_TRUE(d.GetRomCode("dvcrom").IsEmpty());
    EXPECT_STREQ(d.GetRomName(nullptr).GetText(), "Philips CD-i 210");
    EXPECT_STREQ(d.GetRomName("extrom").GetText(), "Unknown ROM");
    EXPECT_STREQ(d.GetRomName("dvcrom").GetText(), "");
}

TEST_F(OrvaneRomsTest, SystemRomWithoutRuleHasTheDefaultName) {
    folder.Write("cditypes.rul", "");
    EXPECT_STREQ(Build().GetRomName(nullptr).GetText(), "CD-i system ROM");
}

TEST_F(OrvaneRomsTest, KnownRomCheck) {
    // An entry is the check number, optionally followed by a comma and a name. The settings are
    // asked first and answer silently; cdiroms.ini comes next and prints the name. An entry with
    // the wrong number counts as absent, so a wrong one in the settings still lets the list
    // answer.
    struct Case {
        const char* name;
        std::string settingsEntry; // in orvane.ini, empty: none
        std::string knownEntry;    // in cdiroms.ini, empty: none
        int result;
        std::string message;
    };
    const std::string check = Check();
    // Flipping the lowest bit gives a number that is certain to differ from the right one.
    const std::string wrong = std::to_string(GetRomCheckValue(ExpectedCode().c_str()) ^ 1);
    const std::string unknown = "Found unknown Philips CD-i 210 system ROM\n";
    // clang-format off
    const Case cases[] = {
        {"UnknownEverywhere", "", "", 0, unknown},
        {"KnownToTheSettingsSilently", check + ",Mine", "", 1, ""},
        {"KnownToTheSystemList", "", check + ",Philips 210/05", 1,
         "Found known Philips 210/05\n"},
        {"WrongNumberInTheSettingsIsAbsent", wrong + ",Mine", check + ",Listed", 1,
         "Found known Listed\n"},
        {"WrongNumberEverywhere", wrong + ",Mine", wrong + ",Listed", 0, unknown},
        {"NumberOnlyGivesAnEmptyName", "", check, 1, "Found known \n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Both files start afresh for each case, so no entry is left over from the one before.
        folder.Write("orvane.ini", "[dirs]\nroot=" + folder.Path() + "\n");
        folder.Write("cdiroms.ini", "");
        if (!c.settingsEntry.empty())
            WriteKnown("orvane.ini", c.settingsEntry);
        if (!c.knownEntry.empty())
            WriteKnown("cdiroms.ini", c.knownEntry);
        Build();
        std::string messages;
        EXPECT_EQ(CheckKnown(messages), c.result) << c.name;
        EXPECT_EQ(messages, c.message) << c.name;
    }
}

TEST_F(OrvaneRomsTest, RememberedRomIsKnownAfterwards) {
    TestOrvane& d = Build();
    std::string messages;
    EXPECT_EQ(CheckKnown(messages), 0);
    EXPECT_TRUE(d.RememberSystemRom(nullptr));
    EXPECT_NE(folder.Read("orvane.ini").find(ExpectedCode() + "=" + Check() + ",Philips CD-i 210"),
              std::string::npos)
        << folder.Read("orvane.ini");
    // Asked of the same driver, so remembering takes effect without a restart, and silently, as
    // for other entries in the settings.
    EXPECT_EQ(CheckKnown(messages), 1);
    EXPECT_EQ(messages, "");
    EXPECT_FALSE(d.RememberSystemRom("dvcrom"));
}

TEST_F(OrvaneRomsTest, UnknownRomMarker) {
    TestOrvane& d = Build();
    EXPECT_FALSE(d.IsUnknownRomMarked());
    EXPECT_TRUE(d.MarkUnknownRom());
    EXPECT_TRUE(d.IsUnknownRomMarked());
    // Another system ROM is not the marked one.
    rom = RomImage({"kernel", "cdi210mod", "other"}, 0x20000);
    folder.Write("rom/cdi210.rom", Bytes(rom));
    EXPECT_FALSE(Build().IsUnknownRomMarked());
    // Without a system ROM there is nothing to tell the notice about.
    folder.Write("rom/cdi210.rom", Bytes(RomImage({"sysgo"})));
    TestOrvane& none = Build();
    // With no system ROM the answer is yes although nothing was marked, and marking fails.
    EXPECT_TRUE(none.IsUnknownRomMarked());
    EXPECT_FALSE(none.MarkUnknownRom());
    std::string messages;
    EXPECT_EQ(CheckKnown(messages), -1);
}

TEST_F(OrvaneRomsTest, ReportQueryCarriesTheRomCodes) {
    TestOrvane& d = Build();
    const std::string query = d.BuildReportQuery(true, nullptr).GetText();
    EXPECT_NE(query.find("&rom=" + ExpectedCode()), std::string::npos) << query;
    EXPECT_NE(query.find("&ext=" + std::string(d.GetRomCode("extrom").GetText())),
              std::string::npos)
        << query;
    // A missing ROM leaves its parameter out altogether instead of sending an empty one.
    EXPECT_EQ(query.find("&dvc="), std::string::npos);
    // Searching backwards from position 0 can match only there, so this tests that the query
    // starts with "&cfg=".
    EXPECT_EQ(query.rfind("&cfg=", 0), 0u);
}

} // namespace
