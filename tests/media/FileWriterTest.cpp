// Output naming of the capture writers: "$seq$" numbering past existing files, references to
// named values (made safe for a file name), the file locator, and the numbered names a writer
// gets for a file this run already wrote.
#include "media/capture/FileWriter.h"

#include "CaptureTestSupport.h"
#include "foundation/Filer.h"
#include "foundation/Serial.h"
#include "foundation/Values.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using namespace capture_test;

namespace {

class FileWriterTest : public ::testing::Test {
  protected:
    // The claimed paths are static and outlive a test. Left in place, they would make a later
    // claim of the same name come back with a number, so they are cleared on both sides.
    void SetUp() override { CFileWriter::ForgetCapturePaths(); }
    void TearDown() override { CFileWriter::ForgetCapturePaths(); }
    ScratchDir m_dir;
};

// Null values switch expansion off altogether: $seq$ stays in the name as text and no number is
// used up.
TEST_F(FileWriterTest, WithoutNamedValuesThePatternIsTheName) {
    CFileWriter writer;
    writer.SetFileName("movie$seq$.avi", nullptr);
    EXPECT_STREQ(writer.MakeFileName().GetText(), "movie$seq$.avi");
    EXPECT_STREQ(writer.MakeFileName().GetText(), "movie$seq$.avi");
    EXPECT_EQ(writer.GetSequence(), 0);
}

TEST_F(FileWriterTest, SequenceNumbersSkipFilesThatExist) {
    m_dir.Write("shot0000.png", "x");
    m_dir.Write("shot0001.png", "x");
    CValues values;
    CFileWriter writer;
    writer.SetFileName(m_dir.Path("shot$seq$.png").c_str(), &values);
    EXPECT_EQ(std::string(writer.MakeFileName().GetText()), m_dir.Path("shot0002.png"));
    // The sequence holds the next number to try. 0 and 1 exist, 2 is handed out, so it stands at
    // 3, while the named value keeps the four-digit text just used.
    EXPECT_EQ(writer.GetSequence(), 3);
    EXPECT_STREQ(values.GetValue("seq").GetText(), "0002");
    // Every call takes a number, whether or not a file was written under the last one.
    EXPECT_EQ(std::string(writer.MakeFileName().GetText()), m_dir.Path("shot0003.png"));
    // A new pattern starts counting again.
    writer.SetFileName(m_dir.Path("shot$seq$.png").c_str(), &values);
    EXPECT_EQ(writer.GetSequence(), 0);
    EXPECT_EQ(std::string(writer.MakeFileName().GetText()), m_dir.Path("shot0002.png"));
}

TEST_F(FileWriterTest, NumbersGrowAFifthDigitAfter9999) {
    CValues values;
    CFileWriter writer;
    writer.SetFileName(m_dir.Path("$seq$").c_str(), &values);
    CStr name;
    // The bound is inclusive: the first call gives 0000, so it takes 10001 calls to reach 10000.
    for (int i = 0; i <= 10000; ++i)
        name = writer.MakeFileName();
    EXPECT_EQ(std::string(name.GetText()), m_dir.Path("10000"));
}

TEST_F(FileWriterTest, ReferencesWithoutSeqAreExpandedAndNeverTested) {
    // The file exists under the very name the pattern expands to, yet the name comes back
    // unchanged. Only a pattern with $seq$ looks for a free one.
    m_dir.Write("cdi910-x.png", "x");
    CValues values;
    values.SetValue("model", "cdi910", 0);
    CFileWriter writer;
    writer.SetFileName(m_dir.Path("$model$-x.png").c_str(), &values);
    EXPECT_EQ(std::string(writer.MakeFileName().GetText()), m_dir.Path("cdi910-x.png"));
    EXPECT_EQ(std::string(writer.MakeFileName().GetText()), m_dir.Path("cdi910-x.png"));
    EXPECT_EQ(writer.GetSequence(), 0);
    // Both reference forms; an unknown name disappears.
    writer.SetFileName(m_dir.Path("$(model)_$none$.png").c_str(), &values);
    EXPECT_EQ(std::string(writer.MakeFileName().GetText()), m_dir.Path("cdi910_.png"));
}

TEST_F(FileWriterTest, NamedValuesCannotNameDirectories) {
    const struct {
        const char* value;
        const char* safe;
    } rows[] = {
        {"cdi910",        "cdi910"   },
        {"a/b",           "a_b"      },
        {"a\\b",          "a_b"      },
        {"C:evil",        "C_evil"   },
        {"../../etc",     "______etc"},
        {"x..y",          "x__y"     },
        {"v1.2",          "v1.2"     },
        {"...",           "___"      },
        {"tab\there\x7f", "tab_here_"},
        {"",              ""         },
    };
    for (const auto& row : rows)
        EXPECT_STREQ(CFileWriter::MakeNameSafe(row.value).GetText(), row.safe) << row.value;
    // The pattern's own separators stay.
    CValues values;
    values.SetValue("model", "../../escape", 0);
    CFileWriter writer;
    // Only the value is made safe, so the slashes written in the pattern still divide directories.
    // Nothing exists there, so the number is 0000.
    writer.SetFileName(m_dir.Path("out/$model$/$seq$.png").c_str(), &values);
    EXPECT_EQ(std::string(writer.MakeFileName().GetText()),
              m_dir.Path("out/______escape/0000.png"));
}

TEST_F(FileWriterTest, TheLocatorResolvesNamesAndTheirExistence) {
    m_dir.Write("snaps/pic0000.png", "x");
    CDirFiler filer;
    filer.AddSearchPath("*.png", m_dir.Path("snaps").c_str());
    filer.MakeCurrent();
    CValues values;
    CFileWriter writer;
    writer.SetFileName("pic$seq$.png", &values);
    // Paths compare by their parts: the locator joins with the host's separator.
    EXPECT_EQ(std::filesystem::path(writer.MakeFilePath().GetText()),
              std::filesystem::path(m_dir.Path("snaps/pic0001.png")));
    // The name itself stays unresolved.
    EXPECT_STREQ(writer.MakeFileName().GetText(), "pic0002.png");
    writer.SetFileName("", nullptr);
    EXPECT_STREQ(writer.MakeFilePath().GetText(), "");
}

TEST_F(FileWriterTest, OpenFileAndArchiveWriteTheNextName) {
    CFileWriter writer;
    writer.SetFileName("", nullptr);
    EXPECT_EQ(writer.OpenFile("wb"), nullptr);
    EXPECT_EQ(writer.OpenArchive("wb"), nullptr);
    writer.SetFileName(m_dir.Path("out.bin").c_str(), nullptr);
    std::unique_ptr<CSerialArchive> archive(writer.OpenArchive("wb"));
    ASSERT_NE(archive, nullptr);
    // The archive and its stream are deleted separately here. The stream is declared later, so it
    // is destroyed first.
    std::unique_ptr<CSerial> stream(archive->GetStream());
    archive->PutLong(0x01020304, ByteOrder::Big);
    // The file is read back while the archive is still open, so End() has to come before the
    // comparison.
    archive->End();
    EXPECT_EQ(m_dir.Read("out.bin"), std::string("\x01\x02\x03\x04", 4));
}

TEST_F(FileWriterTest, AFileWrittenInThisRunIsNeverReplaced) {
    // The order of the rows matters, as each claim counts against the ones before it. The number
    // goes before the extension; a dot in a directory name or at the start of a file name does not
    // begin one. Movie.AVI gets 2 because 1 is taken, and keeps its own spelling.
    const struct {
        const char* path;
        const char* claimed;
    } rows[] = {
        {"movie.avi",  "movie.avi"   },
        {"movie.avi",  "movie-1.avi" },
        {"Movie.AVI",  "Movie-2.AVI" }, // the same file where names ignore case
        {"movie.avi",  "movie-3.avi" },
        {"sound",      "sound"       },
        {"sound",      "sound-1"     },
        {"dir.d/clip", "dir.d/clip"  },
        {"dir.d/clip", "dir.d/clip-1"},
        {".hidden",    ".hidden"     },
        {".hidden",    ".hidden-1"   },
    };
    CapturedMessages messages(2);
    for (const auto& row : rows)
        EXPECT_STREQ(CFileWriter::ClaimCapturePath(row.path).GetText(), row.claimed) << row.path;
    EXPECT_NE(messages.Text().find(
                  "Capture file movie.avi was already written in this run; writing movie-1.avi"),
              std::string::npos)
        << messages.Text();
    const std::string before = messages.Text();
    // The third claim of this name, so it gets 2. Passing true leaves out the message but still
    // claims the path.
    EXPECT_STREQ(CFileWriter::ClaimCapturePath("sound", true).GetText(), "sound-2");
    EXPECT_EQ(messages.Text(), before); // quiet
}

TEST_F(FileWriterTest, AFailureIsReportedOnce) {
    CapturedMessages messages(2);
    CFileWriter writer;
    EXPECT_FALSE(writer.HasFailed());
    writer.ReportFailure("Cannot write %s", "a.wav");
    // The second report is dropped although its text differs: the writer remembers that it has
    // failed, not what it said.
    writer.ReportFailure("Cannot write %s", "b.wav");
    EXPECT_TRUE(writer.HasFailed());
    EXPECT_NE(messages.Text().find("Cannot write a.wav"), std::string::npos);
    EXPECT_EQ(messages.Text().find("b.wav"), std::string::npos);
}

} // namespace
