// The writers made from the write values, as the program entry makes them for the window (one
// sound writer and one picture writer, a later one replacing an earlier one), and the snapshot
// writer made from the snapshot values.
#include "media/capture/CaptureWriters.h"

#include "cdi/video/CdiCapture.h"
#include "foundation/Values.h"
#include "media/capture/AviWriter.h"
#include "media/capture/CdiWriter.h"
#include "media/capture/PngWriter.h"
#include "media/capture/WavWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Fills a value table, has the factory functions build writers from it, and checks which writer
// ends up with the sound and which with the pictures. CaptureWriters owns the writer objects and
// also carries two plain pointers, sound and pictures, that select among them or are null. KindOf
// turns such a pointer back into a kind, so the table of cases can name the expected writer. The
// remaining tests cover the CD-i capture's enabled kinds, the rate and scale settings, file name
// patterns and the separate snapshot writer.
enum class Kind { None, Avi, Wav, Png, Cdi };

Kind KindOf(const CaptureWriters& w, const void* writer) {
    if (writer == nullptr)
        return Kind::None;
    // The movie writer has a sound base and a picture base, which may sit at different addresses
    // inside one object. Each must be cast to its base before the type is dropped to void, or a
    // match could be missed. An absent writer casts to null, which cannot match because null was
    // handled above.
    if (writer == static_cast<const void*>(static_cast<CAudioWriter*>(w.avi.get())) ||
        writer == static_cast<const void*>(static_cast<CVideoWriter*>(w.avi.get())))
        return Kind::Avi;
    if (writer == static_cast<const void*>(static_cast<CAudioWriter*>(w.wav.get())))
        return Kind::Wav;
    if (writer == static_cast<const void*>(static_cast<CVideoWriter*>(w.png.get())))
        return Kind::Png;
    // This is the fallback and compares nothing: a pointer to a newly added kind of writer would
    // be reported as Cdi until it gets its own test above.
    return Kind::Cdi;
}

TEST(CaptureWritersTest, TheWriteValuesMakeOneSoundAndOnePictureWriter) {
    using Values = std::vector<std::pair<const char*, const char*>>;
    const struct {
        const char* name;
        Values values;
        Kind sound, pictures;
        // The two avi flags are compared only when a movie writer exists, so their false in the
        // PNG-only rows is just filler. captureWindow is checked for every row.
        bool aviSound, aviPictures, captureWindow;
    } rows[] = {
        {"a movie",                         {{"writeavi", "m.avi"}}, Kind::Avi, Kind::Avi, true, true,  true},
        {"a silent movie",
         {{"writeavi", "m.avi"}, {"writesilent", ""}},
         Kind::None,
         Kind::Avi,
         false,                                                                                  true,
         true                                                                                               },
        {"a blank movie",
         {{"writeavi", "m.avi"}, {"writeblank", ""}},
         Kind::Avi,
         Kind::None,
         true,                                                                                   false,
         true                                                                                               },
        {"the WAVE file takes the sound",
         {{"writeavi", "m.avi"}, {"writewav", "s.wav"}},
         Kind::Wav,
         Kind::Avi,
         false,                                                                                  true,
         true                                                                                               },
        {"the PNG files take the pictures",
         {{"writeavi", "m.avi"}, {"writepng", "$seq$.png"}},
         Kind::Avi,
         Kind::Png,
         true,                                                                                   false,
         true                                                                                               },
        {"a CD-i capture takes both",
         {{"writeavi", "m.avi"}, {"writecdi", "$seq$.cdi"}},
         Kind::Cdi,
         Kind::Cdi,
         true,                                                                                   true,
         false                                                                                              },
        {"the emulated picture",
         {{"writepng", "x.png"}, {"writeview", "video"}},
         Kind::None,
         Kind::Png,
         false,                                                                                  false,
         false                                                                                              },
        {"another view",
         {{"writepng", "x.png"}, {"writeview", "window"}},
         Kind::None,
         Kind::Png,
         false,                                                                                  false,
         true                                                                                               },
    };
    for (const auto& row : rows) {
        CValues values;
        for (const auto& [name, value] : row.values)
            values.SetValue(name, value, 0);
        const CaptureWriters writers = CreateCaptureWriters(values);
        EXPECT_EQ(KindOf(writers, writers.sound), row.sound) << row.name;
        EXPECT_EQ(KindOf(writers, writers.pictures), row.pictures) << row.name;
        EXPECT_EQ(writers.captureWindow, row.captureWindow) << row.name;
        if (writers.avi) {
            // A WAVE or PNG writer that takes over one half switches that half off in the movie
            // writer. The CD-i row expects both flags to stay on, although neither selected
            // pointer refers to the movie writer any more.
            EXPECT_EQ(writers.avi->GetWriteSound(), row.aviSound) << row.name;
            EXPECT_EQ(writers.avi->GetWriteVideo(), row.aviPictures) << row.name;
            EXPECT_STREQ(writers.avi->GetPattern().GetText(), "m.avi") << row.name;
        }
    }
}

TEST(CaptureWritersTest, ACdiCaptureRecordsWhatItsValuesAllow) {
    const struct {
        const char* extra;
        // A bit mask: writesilent takes away bit 0 (7 becomes 6), and writeblank takes away the
        // other two bits (7 becomes 1).
        uint32_t kinds;
    } rows[] = {
        {nullptr,       7},
        {"writesilent", 6},
        {"writeblank",  1}
    };
    for (const auto& row : rows) {
        CValues values;
        values.SetValue("writecdi", "f$seq$.cdi", 0);
        values.SetValue("model", "player", 0);
        if (row.extra != nullptr)
            values.SetValue(row.extra, "", 0);
        const CaptureWriters writers = CreateCaptureWriters(values);
        ASSERT_TRUE(writers.cdi && writers.capture);
        EXPECT_EQ(writers.capture->GetEnabled(), row.kinds);
        // The writer refers to the same capture object that CaptureWriters owns, not to one of its
        // own.
        EXPECT_EQ(writers.cdi->GetCapture(), writers.capture.get());
        // The name takes the named values.
        EXPECT_STREQ(writers.cdi->MakeFileName().GetText(), "f0000.cdi");
    }
}

TEST(CaptureWritersTest, RateAndScaleGoToThePictureWriter) {
    CValues values;
    values.SetValue("writepng", "$model$-$seq$.png", 0);
    values.SetValue("model", "cdi910", 0);
    values.SetValue("writerate", "20", 0);
    values.SetValue("writescale", "3", 0);
    const CaptureWriters writers = CreateCaptureWriters(values);
    ASSERT_TRUE(writers.png);
    EXPECT_EQ(writers.png->GetWriteRate(), 20);
    EXPECT_EQ(writers.png->GetWriteScale(), 3);
    // Both placeholders are filled in: $model$ from the value table and $seq$ as a four-digit
    // number starting at 0000.
    EXPECT_STREQ(writers.png->MakeFileName().GetText(), "cdi910-0000.png");
    // Without a picture writer the rate has nothing to go to.
    CValues sound;
    sound.SetValue("writewav", "s.wav", 0);
    sound.SetValue("writerate", "20", 0);
    const CaptureWriters only = CreateCaptureWriters(sound);
    // The pointer stays null even though a rate was given, so code that applies the rate has to
    // check for a picture writer first.
    EXPECT_EQ(only.pictures, nullptr);
    ASSERT_TRUE(only.wav);
    EXPECT_STREQ(only.wav->GetPattern().GetText(), "s.wav");
}

TEST(CaptureWritersTest, SnapshotsAreNamedScaledAndViewedByTheirValues) {
    CValues values;
    values.SetValue("model", "demo", 0);
    // The function returns a plain pointer that the caller must delete, hence the unique_ptr.
    std::unique_ptr<CPngWriter> plain(CreateSnapshotWriter(values));
    EXPECT_STREQ(plain->GetPattern().GetText(), "$model$/$seq$.png");
    // The writer keeps the address of the table, not a copy, so the table must outlive it. Here
    // values is declared first and is therefore destroyed last.
    EXPECT_EQ(plain->GetNamedValues(), &values);
    EXPECT_EQ(plain->GetWriteScale(), 1);
    values.SetValue("snapname", "shots/pic.png", 0);
    values.SetValue("snapscale", "2", 0);
    values.SetValue("snapview", "video", 0);
    std::unique_ptr<CPngWriter> named(CreateSnapshotWriter(values));
    // The extension is added to snapname as given, even when the name already ends in it.
    EXPECT_STREQ(named->GetPattern().GetText(), "shots/pic.png.png");
    EXPECT_EQ(named->GetWriteScale(), 2);
    EXPECT_STREQ(named->GetWriteView().GetText(), "video");
}

} // namespace
