/*
 * Checks the host-dependent functions against the real system: program path, path handling, file
 * replacement, and waiting with a quit request. Expectations that differ between Windows and other
 * hosts are chosen by the preprocessor.
 */
#include "driver/Platform.h"

#include "ScratchDir.h"
#include "foundation/Filer.h"
#include "foundation/Timing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Platform, ProgramPathNamesThisProgram) {
    const CStr path = GetProgramPath();
    ASSERT_FALSE(path.IsEmpty());
    EXPECT_TRUE(FileExists(path.GetText())) << path.GetText();
    // Tied to the name of the test executable; renaming that target means changing this text too.
    EXPECT_NE(std::string(path.GetText()).find("orvane_driver_tests"), std::string::npos);
    EXPECT_STREQ(GetProgramVersionText(), ORVANE_VERSION);
}

TEST(Platform, FullPathResolvesDotComponents) {
#ifndef _WIN32
    struct Case {
        const char* name;
        const char* full;
    };
    // Repeated slashes are merged and a trailing one is kept, and ".." at the root stays at the
    // root.
    const Case cases[] = {
        {"/a/b/../c", "/a/c"  },
        {"/a/./b//c", "/a/b/c"},
        {"/a/b/",     "/a/b/" },
        {"/../x",     "/x"    },
        {"/",         "/"     },
    };
    for (const Case& c : cases)
        EXPECT_STREQ(GetFullPath(c.name).GetText(), c.full) << c.name;
#endif
    // The current directory is not known here, so two spellings of the same file are compared with
    // each other instead of with a fixed path.
    const std::string relative = GetFullPath("x/../y.bin").GetText();
    EXPECT_EQ(relative, std::string(GetFullPath("y.bin").GetText()));
    EXPECT_FALSE(IsRelativePath(relative.c_str())) << relative;
    EXPECT_TRUE(GetFullPath("").IsEmpty());
    EXPECT_TRUE(GetFullPath(nullptr).IsEmpty());
}

TEST(Platform, PathComparisonFollowsTheHost) {
    EXPECT_TRUE(IsSamePath("/x/Disc.bin", "/x/Disc.bin"));
    EXPECT_TRUE(IsSamePath(nullptr, ""));
    EXPECT_FALSE(IsSamePath("/x/a", "/x/b"));
#ifdef _WIN32
    EXPECT_TRUE(IsSamePath("C:\\X\\Disc.BIN", "c:\\x\\disc.bin"));
#else
    EXPECT_FALSE(IsSamePath("/x/Disc.bin", "/x/disc.bin"));
#endif
}

TEST(Platform, IniPathsInThisHostsSpelling) {
#ifdef _WIN32
    EXPECT_STREQ(HostPathFromIni("a\\b/c").GetText(), "a\\b/c");
#else
    EXPECT_STREQ(HostPathFromIni("..\\roms\\cdi").GetText(), "../roms/cdi");
    EXPECT_STREQ(HostPathFromIni("/plain/path").GetText(), "/plain/path");
#endif
    EXPECT_STREQ(HostPathFromIni(nullptr).GetText(), "");
}

TEST(Platform, ReplaceFileRenamesOverTheTarget) {
    ScratchDir dir;
    dir.Write("new", "fresh");
    dir.Write("old", "stale");
    EXPECT_TRUE(ReplaceHostFile(dir.Path("new").c_str(), dir.Path("old").c_str()));
    EXPECT_EQ(dir.Read("old"), "fresh");
    EXPECT_FALSE(dir.Exists("new"));
    // A replacement whose source does not exist must report failure and leave the target's
    // contents as they were.
    EXPECT_FALSE(ReplaceHostFile(dir.Path("missing").c_str(), dir.Path("old").c_str()));
    EXPECT_EQ(dir.Read("old"), "fresh");
    EXPECT_TRUE(DeleteHostFile(dir.Path("old").c_str()));
    EXPECT_FALSE(DeleteHostFile(dir.Path("old").c_str()));
}

TEST(Platform, WaitSleepsAndEndsOnAQuitRequest) {
    const int start = GetMsClock();
    WaitHostMilliseconds(30);
    EXPECT_GE(ElapsedMs(start), 30);
    WaitHostMilliseconds(0);
    RequestHostQuit();
    EXPECT_TRUE(IsHostQuitRequested());
    EXPECT_THROW(WaitHostMilliseconds(1000), CQuitException);
    // The request stays set after the exception. Left in place, it would make later waits in this
    // process throw as well.
    ClearHostQuitRequest();
    EXPECT_FALSE(IsHostQuitRequested());
}

} // namespace
