/*
 * Checks the query string built for a report, the table of rows that goes with it, and the helpers
 * for encoding and version values. The fixture fixes the host date and supplies a minimal set of
 * values and facts. Each test changes these and builds the query again, comparing it with text in
 * which only the check value is computed.
 */
#include "driver/ReportQuery.h"

#include "driver/Platform.h"
#include "driver/RomIdentity.h"
#include "foundation/Values.h"
#include "machine/sinks/HostClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ReportQueryTest : public ::testing::Test {
  protected:
    // With the clock fixed, the date part is known to be 2024-03-07 and the queries can be
    // compared as whole strings.
    ReportQueryTest() {
        const HostLocalTime fixed = MakeHostLocalTime(2024, 3, 7, 12, 0, 0);
        SetFixedHostTime(&fixed);
        facts.systemRomCode = "12345";
        facts.fileVersion = "0.1.0";
        values.SetValue("model", CStr("cdi210"), 0);
    }
    // The fixed time is a global setting, so it is lifted again for the tests that follow.
    ~ReportQueryTest() override { SetFixedHostTime(nullptr); }

    std::string Query(bool full, CValues* rows = nullptr) {
        return BuildReportQuery(values, facts, full, rows).GetText();
    }
    // Computes the check value from the version and title as they are at the time of the call, so
    // the expected text follows changes a test has made.
    std::string Cfg() {
        return GetConfigurationCheckValue(facts.fileVersion.GetText(),
                                          values.GetValue("title").GetText())
            .GetText();
    }

    CValues values;
    ReportFacts facts;
};

TEST_F(ReportQueryTest, ShortQueryHoldsCheckValueAndRomCode) {
    EXPECT_EQ(Query(false), "&cfg=" + Cfg() + "&rom=12345");
    // An empty ROM code takes the whole "&rom=" piece with it, not just its value.
    facts.systemRomCode = "";
    EXPECT_EQ(Query(false), "&cfg=" + Cfg());
}

TEST_F(ReportQueryTest, FullQueryWithoutDiscExtensionOrCartridge) {
    EXPECT_EQ(Query(true), "&cfg=" + Cfg() + "&rom=12345&sys=cdi210&dat=2024-03-07");
    // Here the name stays: without a model the query still carries an empty "&sys=".
    values.Remove("model");
    EXPECT_EQ(Query(true), "&cfg=" + Cfg() + "&rom=12345&sys=&dat=2024-03-07");
}

TEST_F(ReportQueryTest, FullQueryWithEveryPiece) {
    facts.extensionRomCode = "222";
    facts.cartridgeRomCode = "333";
    values.SetValue("extend", CStr("ext210"), 0);
    values.SetValue("dvcart", CStr("ampeg"), 0);
    // The byte E9 is encoded as it stands, giving %e9 with lowercase digits. In the disc size
    // below, the colons become dots, so 00:32:10 is sent as 00.32.10.
    values.SetValue("disc", CStr("my disc\xE9.bin"), 0);
    values.SetValue("discsize", CStr("00:32:10"), 0);
    values.SetValue("disctitle", CStr("Hotel Mario"), 0);
    EXPECT_EQ(Query(true), "&cfg=" + Cfg() +
                               "&rom=12345&ext=222&dvc=333&sys=cdi210,ext210,ampeg"
                               "&dat=2024-03-07&fil=my%20disc%e9.bin&siz=00.32.10"
                               "&cdi=Hotel%20Mario");
}

TEST_F(ReportQueryTest, EveryValueIsEncodedOutsideTheUnreservedCharacters) {
    // The comma that joins the parts of "sys" stays plain, while a comma inside a value, as in the
    // title below, becomes %2c. The two therefore remain distinguishable.
    values.SetValue("model", CStr("a&b=c d"), 0);
    values.SetValue("extend", CStr("x#y"), 0);
    values.SetValue("disctitle", CStr("A-Z_a.z~0+9*'(),$!"), 0);
    EXPECT_EQ(Query(true), "&cfg=" + Cfg() + "&rom=12345&sys=a%26b%3dc%20d,x%23y&dat=2024-03-07" +
                               "&cdi=A-Z_a.z~0%2b9%2a%27%28%29%2c%24%21");
}

TEST_F(ReportQueryTest, DiscSizeThatDoesNotReadLeavesOutSiz) {
    values.SetValue("discsize", CStr("12:xx"), 0);
    EXPECT_EQ(Query(true).find("&siz="), std::string::npos);
}

TEST_F(ReportQueryTest, RowsInOrderWithTheirConditions) {
    values.SetValue("disctitle", CStr("Title"), 0);
    values.SetValue("disc", CStr("d.bin"), 0);
    values.SetValue("discsize", CStr("00:01:02"), 0);
    values.SetValue("title", CStr("Philips CD-i 210"), 0);
    values.SetValue("exttitle", CStr("Extension"), 0);
    facts.extensionRomCode = "9";
    CValues rows;
    Query(true, &rows);
    std::vector<std::string> names;
    for (int i = 0; i < rows.GetCount(); i++)
        names.push_back(std::string(rows.GetNameAt(i).GetText()) + "=" +
                        rows.GetValueAt(i).GetText());
    EXPECT_EQ(names,
              (std::vector<std::string>{"CD-i title=Title", "Disc file=d.bin", "Disc size=00:01:02",
                                        std::string("Orvane=") + GetProgramVersionText(),
                                        "CD-i player=Philips CD-i 210", "ROM code=12345",
                                        "Extension=Extension", "EXT code=9", "Date=2024-03-07"}));
    // The same values give nine rows for the full query but only six for the short one.
    CValues shortRows;
    Query(false, &shortRows);
    EXPECT_EQ(shortRows.GetCount(), 6);
}

TEST_F(ReportQueryTest, CheckValueDependsOnVersionAndTitle) {
    // Each check value is taken before the next change, so the first comparison differs only in
    // the title and the second only in the version.
    const std::string base = Cfg();
    values.SetValue("title", CStr("Philips CD-i 210"), 0);
    const std::string titled = Cfg();
    facts.fileVersion = "0.2.0";
    EXPECT_NE(base, titled);
    EXPECT_NE(titled, Cfg());
    // A different key from the known-ROM lists'.
    EXPECT_NE(std::string(GetConfigurationCheckValue("", "").GetText()),
              std::string(FoldToDecimal(HashString("", HashString("", kKnownRomKey))).GetText()));
}

TEST(EncodeQueryValue, AppendsPrefixAndEncodedBytes) {
    CStr out("start");
    EncodeQueryValue("&x=", out, "a b\x01\xFF");
    EXPECT_STREQ(out.GetText(), "start&x=a%20b%01%ff");
    // A null prefix and a null value append nothing, and the earlier contents stay.
    EncodeQueryValue(nullptr, out, nullptr);
    EXPECT_STREQ(out.GetText(), "start&x=a%20b%01%ff");
}

TEST(VersionValues, ProgramsOwnBlockHoldsTheFileVersion) {
    // Loading comes first, as the queries below read from the block it loads.
    const bool loaded = LoadVersionInfo(nullptr);
    int length = 0;
    const char* version = QueryVersionValue("FileVersion", &length);
#ifdef _WIN32
    // The test program carries no version resource of its own.
    (void)loaded;
    (void)version;
#else
    ASSERT_TRUE(loaded);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, GetProgramVersionText());
    EXPECT_EQ(length, int(std::string(version).size()));
    EXPECT_STREQ(GetFileVersionText().GetText(), GetProgramVersionText());
#endif
    // For an unknown name the length is set back to 0 rather than keeping the value from the query
    // before.
    EXPECT_EQ(QueryVersionValue("NoSuchValue", &length), nullptr);
    EXPECT_EQ(length, 0);
}
#ifndef _WIN32
TEST(VersionValues, OtherFilesHaveNoBlock) { EXPECT_FALSE(LoadVersionInfo("/bin/sh")); }
#endif

} // namespace
