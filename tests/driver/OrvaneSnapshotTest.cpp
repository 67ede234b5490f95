// The driver's snapshot writer: named by the snap values, expanded against the named values and
// written through the file locator.
#include "DriverTestSupport.h"

#include <gtest/gtest.h>

#include "foundation/Filer.h"
#include "machine/sinks/Video.h"
#include "media/capture/PngWriter.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace driver_test;

namespace {

// The first three fields are the values given to the driver, the last three what the writer must
// make of them.
struct SnapshotCase {
    const char* snapname; // null: not set
    const char* snapscale;
    const char* snapview;
    const char* pattern;
    int scale;
    const char* view;
};

TEST(OrvaneSnapshot, WriterTakesTheSnapValues) {
    // Without values the writer falls back to a folder per model with numbered pictures, scale 1
    // and no view; an empty snapname counts as not set.
    const SnapshotCase cases[] = {
        {nullptr,       nullptr, nullptr,  "$model$/$seq$.png", 1, ""      },
        {"",            nullptr, nullptr,  "$model$/$seq$.png", 1, ""      },
        {"shot",        "2",     "video",  "shot.png",          2, "video" },
 // ".png" is added also to a name that ends in it.
        {"shots/a.png", "3",     "window", "shots/a.png.png",   3, "window"},
    };
    for (const SnapshotCase& c : cases) {
        // A new folder and driver for each case keep the values of one from reaching the next.
        PlayerFolder folder;
        TestOrvane driver(folder.Ini());
        // Null entries are skipped, so the value is really absent; the empty string is a case of
        // its own.
        for (const auto& [name, value] : {
                 std::pair{"snapname",  c.snapname },
                 std::pair{"snapscale", c.snapscale},
                 std::pair{"snapview",  c.snapview }
        })
            if (value != nullptr)
                driver.SetValue(name, CStr(value), 2);
        CPngWriter* writer = driver.CreateSnapshotWriter(driver);
        ASSERT_NE(writer, nullptr);
        EXPECT_STREQ(writer->GetPattern().GetText(), c.pattern) << c.pattern;
        // The writer refers to the driver's own values and holds no copy, so it has to be deleted
        // before the driver.
        EXPECT_EQ(writer->GetNamedValues(), &driver);
        EXPECT_EQ(writer->GetWriteScale(), c.scale) << c.pattern;
        EXPECT_STREQ(writer->GetWriteView().GetText(), c.view) << c.pattern;
        COrvane::DeleteSnapshotWriter(writer);
    }
    // Deleting a null writer must be harmless.
    COrvane::DeleteSnapshotWriter(nullptr);
}

TEST(OrvaneSnapshot, OneFrameIsOnePictureInTheSnapshotFolder) {
    PlayerFolder folder;
    TestOrvane driver(folder.Ini());
    driver.SetValue("model", CStr("demo"), 0);
    CPngWriter* writer = driver.CreateSnapshotWriter(driver);
    // Four by two pixels of three bytes, 24 in all; a row therefore takes 4 * 3 = 12 bytes.
    const std::vector<uint8_t> pixels(4 * 2 * 3, 0x80);
    writer->PutFrame(CVideo::kFormatBgr24, 50, 4, 2, 4 * 3, pixels.data());
    COrvane::DeleteSnapshotWriter(writer);
    // The model value fills $model$ and the first number is 0000; the snap folder is not part of
    // the pattern.
    ASSERT_TRUE(folder.Exists("snap/demo/0000.png"));
    // A PNG file starts with the byte 0x89, so the letters begin at offset 1.
    EXPECT_EQ(folder.Read("snap/demo/0000.png").substr(1, 3), "PNG");
    EXPECT_FALSE(folder.Exists("snap/demo/0001.png"));
}

} // namespace
