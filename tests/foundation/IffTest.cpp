/*
 * Checks the chunk stack, the writer and the reader of IFF and RIFF files, in memory blocks and in
 * real files. Reader and writer handle the headers, while the chunk data goes straight through the
 * archive they share with the test. BeginChunk and EndChunk must nest, and NextStep must have
 * reached the data step before data is read. Expected bytes come from FileBuilder, so an error in
 * the writer cannot hide behind the same error in the reader. Header corrections show up as trace
 * warnings, which WarningCapture collects for comparison.
 */
#include "foundation/Iff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/Archive.h"
#include "foundation/Serial.h"
#include "foundation/Trace.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// Builds chunk files byte by byte, independent of the writer under test.
struct FileBuilder {
    Bytes bytes;
    // The array type accepts only a literal of exactly four characters, and the terminating NUL is
    // not copied. Ids shorter than that need their spaces, as in "ODD ".
    FileBuilder& Id(const char (&id)[5]) {
        bytes.insert(bytes.end(), id, id + 4);
        return *this;
    }
    // Highest byte first: 16 becomes 00 00 00 10.
    FileBuilder& Big(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(v >> shift));
        }
        return *this;
    }
    FileBuilder& Little(uint32_t v) {
        for (int shift = 0; shift <= 24; shift += 8) {
            bytes.push_back(static_cast<uint8_t>(v >> shift));
        }
        return *this;
    }
    FileBuilder& Data(const Bytes& data) {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    // The size field leaves out the padding byte: three bytes of data give a size of 3 but take up
    // 8 + 3 + 1 = 12 bytes. Sizes are written big-endian here, so RIFF files have to be put
    // together with Little instead.
    FileBuilder& Chunk(const char (&id)[5], const Bytes& data) {
        Id(id).Big(static_cast<uint32_t>(data.size())).Data(data);
        if (data.size() % 2 != 0) {
            bytes.push_back(0);
        }
        return *this;
    }
};

// The warnings printed while it lives, through a log file at threshold 2.
class WarningCapture {
  public:
    // One file per test: ctest runs the tests of the suite in parallel processes.
    WarningCapture()
        : m_path(fs::path(ORVANE_TEST_BINARY_DIR) /
                 (std::string("warnings-") +
                  testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt")) {
        // Opening with "w" empties the file, so text from an earlier capture under the same test
        // name cannot leak into this one.
        m_file = fopen(m_path.string().c_str(), "w+b");
        m_oldLevel = GetTraceLevel();
        SetTraceLevel(2);
        SetLogFile(m_file);
    }
    ~WarningCapture() {
        // The log has to be detached before the file is closed, or a later trace would write to a
        // closed FILE.
        SetLogFile(nullptr);
        SetTraceLevel(m_oldLevel);
        fclose(m_file);
    }
    std::string Text() {
        // The text is read back through a second handle, which sees only what has left the buffer
        // of the first.
        fflush(m_file);
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    fs::path m_path;
    // Owned: opened by the constructor and closed by the destructor.
    FILE* m_file;
    int m_oldLevel;
};

// The states of a whole walk, with the id of the innermost chunk at each begin.
std::vector<std::string> Walk(CIffReader& reader, int maxSteps = 100) {
    std::vector<std::string> steps;
    for (int i = 0; i < maxSteps; ++i) {
        IffReadState state = reader.NextStep();
        std::string step = GetIffReadStateName(state);
        // At an end step the finished chunk is still on top of the stack, so index -1 names the
        // chunk that ends and not its parent.
        if (state == IffReadState::ChunkBegin || state == IffReadState::ChunkEnd) {
            step += std::string(" ") + IffIdText(reader.GetChunkId(-1)).GetText();
        }
        steps.push_back(step);
        if (state == IffReadState::End) {
            return steps;
        }
    }
    // A reader that never reaches its end state gives a list that fails the comparison instead of
    // hanging the test.
    steps.push_back("no end");
    return steps;
}

// The first letter goes into the highest byte: F, O, R, M are 46, 4F, 52, 4D. The text form drops
// trailing spaces, which leaves nothing of an id made of four spaces. Group ids are compared with
// regard to case.
TEST(IffTest, IdTextsAndGroupIds) {
    EXPECT_STREQ(IffIdText(kIffCat).GetText(), "CAT");
    EXPECT_STREQ(IffIdText(MakeIffId("fmt ")).GetText(), "fmt");
    EXPECT_STREQ(IffIdText(MakeIffId("IMSG")).GetText(), "IMSG");
    EXPECT_STREQ(IffIdText(MakeIffId("    ")).GetText(), "");
    EXPECT_EQ(MakeIffId("FORM"), 0x464F524Du);
    for (uint32_t id : {kIffForm, kIffList, kIffCat, kIffProp, kIffRiff, kIffRifx}) {
        EXPECT_TRUE(IsIffGroupId(id)) << IffIdText(id).GetText();
    }
    EXPECT_FALSE(IsIffGroupId(MakeIffId("INPT")));
    EXPECT_FALSE(IsIffGroupId(MakeIffId("form")));
}

// Index 0 is the outermost chunk and -1 the innermost, so with nine records -9 and 0 name the same
// one. An index outside the stack is no error: it gives id 0, type 0xFFFFFFFF and a null record.
// The stack alone needs no archive, hence the null pointer.
TEST(IffTest, StackIndicesCountFromBothEnds) {
    CIffIoBase stack(nullptr);
    EXPECT_EQ(stack.GetChunkId(-1), 0u);
    EXPECT_EQ(stack.GetChunkType(-1), 0xFFFFFFFFu);
    EXPECT_EQ(stack.GetRecord(0), nullptr);
    EXPECT_EQ(stack.Pop(), nullptr);
    for (uint32_t i = 0; i < 9; ++i) {
        // Different ids make a wrong index visible. Only the first is a group id: adding 1 already
        // turns FORM into FORN.
        stack.Push({8 * i, kIffForm + i, i, i == 0 ? MakeIffId("INPT") : 0});
        // Room for 8 records is made at the first push and doubled to 16 by the ninth.
        EXPECT_EQ(stack.GetCapacity(), i < 8 ? 8 : 16);
    }
    EXPECT_EQ(stack.GetCount(), 9);
    EXPECT_EQ(stack.GetChunkId(-1), kIffForm + 8);
    EXPECT_EQ(stack.GetChunkId(-9), kIffForm);
    EXPECT_EQ(stack.GetChunkId(0), kIffForm);
    EXPECT_EQ(stack.GetChunkType(0), MakeIffId("INPT"));
    EXPECT_EQ(stack.GetChunkId(-10), 0u);
    EXPECT_EQ(stack.GetChunkType(9), 0xFFFFFFFFu);
    EXPECT_TRUE(stack.IsGroupChunk(0));
    EXPECT_FALSE(stack.IsGroupChunk(1));
    EXPECT_FALSE(stack.IsGroupChunk(20));
    // Pop returns the record that is on top afterwards, not the one it removed: with ids up to
    // kIffForm + 8 on the stack, the result is kIffForm + 7. When nothing is left it returns null.
    IffChunkRecord* inner = stack.Pop();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->id, kIffForm + 7);
}

TEST(IffTest, WriterPadsOddChunksAndPatchesAnUnknownFormSize) {
    uint8_t block[64] = {};
    CMemoryArchive archive(static_cast<void*>(block), sizeof block);
    CIffWriter writer(&archive);
    WarningCapture warnings;
    // 0xFFFFFFFF stands for a size not known yet. EndChunk goes back to write the real one, so the
    // archive must allow its position to be moved.
    writer.BeginChunk(kIffForm, 0xFFFFFFFF, MakeIffId("INPT"));
    writer.BeginChunk(MakeIffId("IVER"), 3);
    writer.WriteBytes("abc", 3);
    writer.EndChunk();
    writer.EndChunk();
    EXPECT_EQ(writer.GetCount(), 0);
    writer.EndChunk(); // nothing open: nothing happens
    // The padded member takes 8 + 3 + 1 = 12 bytes; the type adds 4, which gives a FORM size of
    // 16, and the FORM header adds 8 more.
    EXPECT_EQ(archive.GetPosition(), 24u);
    Bytes expected =
        FileBuilder().Id("FORM").Big(16).Id("INPT").Chunk("IVER", {'a', 'b', 'c'}).bytes;
    EXPECT_EQ(Bytes(block, block + 24), expected);
    // Only the FORM is reported. The member announced 3 bytes and got 3, since padding does not
    // count as data.
    EXPECT_EQ(warnings.Text(), "IFF UPDATE FORM#INPT [16] @8\n");
}

TEST(IffTest, WriterReportsSizesAndTypesThatDifferFromTheHeader) {
    struct Case {
        const char* name;
        uint32_t id;
        uint32_t size;
        uint32_t type;
        int bytes;
        uint32_t endType;
        const char* warning;
    };
    // A header that left something open, by size 0xFFFFFFFF or type 0, is completed with a plain
    // "IFF UPDATE". One that stated a size or type which turned out different is corrected too,
    // but reported as "UNEXPECTED". A header that was right gives no message. An end type of 0
    // keeps the type given at the beginning.
    const Case cases[] = {
        {"plain chunk given too small a size", MakeIffId("ABCD"), 4,          0,                 6, 0,
         "UNEXPECTED IFF UPDATE ABCD [6] @8\n"                                                                           },
        {"plain chunk with an unknown size",   MakeIffId("IMSG"), 0xFFFFFFFF, 0,                 2, 0,
         "IFF UPDATE IMSG [2] @8\n"                                                                                      },
        {"plain chunk with the right size",    MakeIffId("IMSG"), 2,          0,                 2, 0,                 ""},
        {"group type set at the end",          kIffList,          4,          0,                 0, MakeIffId("ICHN"),
         "IFF UPDATE LIST#ICHN [4] @8\n"                                                                                 },
        {"group type changed at the end",      kIffList,          4,          MakeIffId("AAAA"), 0, MakeIffId("ICHN"),
         "UNEXPECTED IFF UPDATE LIST#ICHN [4] @8\n"                                                                      },
        {"group size wrong",                   kIffCat,           8,          MakeIffId("IMAG"), 0, 0,
         "UNEXPECTED IFF UPDATE CAT#IMAG [4] @8\n"                                                                       },
    };
    for (const Case& c : cases) {
        uint8_t block[32] = {};
        CMemoryArchive archive(static_cast<void*>(block), sizeof block);
        CIffWriter writer(&archive);
        WarningCapture warnings;
        writer.BeginChunk(c.id, c.size, c.type);
        Bytes data(static_cast<size_t>(c.bytes), 0x5A);
        writer.WriteBytes(data.data(), c.bytes);
        writer.EndChunk(c.endType);
        EXPECT_EQ(warnings.Text(), c.warning) << c.name;
        // The header holds the patched values.
        CMemoryArchive in(static_cast<const void*>(block), sizeof block);
        EXPECT_EQ(in.GetLong(), c.id) << c.name;
        uint32_t written = in.GetLong();
        // The size of a group includes its four-byte type, so a group without members has size 4,
        // not 0.
        uint32_t dataSize = IsIffGroupId(c.id) ? static_cast<uint32_t>(c.bytes) + 4
                                               : static_cast<uint32_t>(c.bytes);
        EXPECT_EQ(written, dataSize) << c.name;
        if (IsIffGroupId(c.id)) {
            EXPECT_EQ(in.GetLong(), c.endType != 0 ? c.endType : c.type) << c.name;
        }
        // After patching the header EndChunk returns to the end of the data. For the ABCD row that
        // is 8 + 6 = 14. The sizes in the table are even, so no padding byte comes into it.
        EXPECT_EQ(archive.GetPosition(), 8 + dataSize) << c.name;
    }
}

TEST(IffTest, RiffHeaderSwitchesLaterSizesToLittleEndian) {
    uint8_t block[32] = {};
    CMemoryArchive archive(static_cast<void*>(block), sizeof block);
    CIffWriter writer(&archive);
    WarningCapture warnings;
    writer.BeginChunk(kIffRiff, 0xFFFFFFFF, MakeIffId("WAVE"));
    // The switch happens as soon as the RIFF chunk is begun, so its own size is little-endian as
    // well: 4 for the type, 8 for the inner header and 2 for the data make 14. Ids keep their byte
    // order.
    EXPECT_TRUE(archive.IsLittleEndian());
    writer.BeginChunk(MakeIffId("fmt "), 2);
    writer.WriteBytes("\x01\x02", 2);
    writer.EndChunk();
    writer.EndChunk();
    Bytes expected =
        FileBuilder().Id("RIFF").Little(14).Id("WAVE").Id("fmt ").Little(2).Data({1, 2}).bytes;
    EXPECT_EQ(Bytes(block, block + expected.size()), expected);
    EXPECT_EQ(warnings.Text(), "IFF UPDATE RIFF#WAVE [14] @8\n");

    // The reader switches the same way.
    CMemoryArchive in(static_cast<const void*>(block), static_cast<int>(expected.size()));
    CIffReader reader(&in);
    EXPECT_EQ(reader.NextStep(), IffReadState::ChunkBegin);
    EXPECT_EQ(reader.GetRecord(-1)->size, 14u);
    EXPECT_EQ(reader.NextStep(), IffReadState::ChunkBegin);
    EXPECT_EQ(reader.GetRecord(-1)->size, 2u);
    EXPECT_EQ(reader.NextStep(), IffReadState::ChunkData);
    // An order passed to the call overrides the one the archive was switched to; the bytes 01 02
    // read as little-endian would give 0x0201.
    EXPECT_EQ(in.GetWord(ByteOrder::Big), 0x0102);
}

TEST(IffTest, ReaderWalksTheChunkTree) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::string> steps;
    };
    // With its header this member takes 12 bytes. The next one takes 10, its single data byte
    // being padded, so a FORM holding both has size 4 + 22 = 26.
    const Bytes member1 = FileBuilder().Chunk("IVER", {1, 2, 3, 4}).bytes;
    const Bytes member2 = FileBuilder().Chunk("IMSG", {5}).bytes;
    Bytes members = member1;
    members.insert(members.end(), member2.begin(), member2.end());
    const Bytes list = FileBuilder()
                           .Id("LIST")
                           .Big(4 + static_cast<uint32_t>(member2.size()))
                           .Id("ICHN")
                           .Data(member2)
                           .bytes;
    Bytes nested = member1;
    nested.insert(nested.end(), list.begin(), list.end());
    // A plain chunk goes through begin, data and end. A group has no data step of its own: the
    // steps of its members stand between its begin and its end, and an empty group ends right
    // after it begins.
    const Case cases[] = {
        {"form with two plain members",
         FileBuilder()
             .Id("FORM")
             .Big(4 + static_cast<uint32_t>(members.size()))
             .Id("INPT")
             .Data(members)
             .bytes,
         {"CHUNK_BEGIN FORM", "CHUNK_BEGIN IVER", "CHUNK_DATA", "CHUNK_END IVER",
          "CHUNK_BEGIN IMSG", "CHUNK_DATA", "CHUNK_END IMSG", "CHUNK_END FORM", "END"}},
        {"list inside a form",
         FileBuilder()
             .Id("FORM")
             .Big(4 + static_cast<uint32_t>(nested.size()))
             .Id("INPT")
             .Data(nested)
             .bytes,
         {"CHUNK_BEGIN FORM", "CHUNK_BEGIN IVER", "CHUNK_DATA", "CHUNK_END IVER",
          "CHUNK_BEGIN LIST", "CHUNK_BEGIN IMSG", "CHUNK_DATA", "CHUNK_END IMSG", "CHUNK_END LIST",
          "CHUNK_END FORM", "END"}                                                    },
        {"empty form",
         FileBuilder().Id("FORM").Big(4).Id("IMAG").bytes,
         {"CHUNK_BEGIN FORM", "CHUNK_END FORM", "END"}                                },
        {"one plain chunk",
         FileBuilder().Chunk("ABCD",                       {9}).bytes,
         {"CHUNK_BEGIN ABCD", "CHUNK_DATA", "CHUNK_END ABCD", "END"}},
        {"no data",                             {},                                      {"END"}                                  },
    };
    for (const Case& c : cases) {
        CMemoryArchive in(static_cast<const void*>(c.file.data()), static_cast<int>(c.file.size()));
        CIffReader reader(&in);
        EXPECT_EQ(reader.GetState(), IffReadState::Null);
        EXPECT_EQ(Walk(reader), c.steps) << c.name;
        // The end state is final; another step stays there instead of starting over or throwing.
        EXPECT_EQ(reader.NextStep(), IffReadState::End) << c.name;
    }
}

// The type and two members of 12 bytes each make up the FORM size of 28. ODD has 3 bytes of data,
// so the reader must also step over a padding byte to find NEXT.
TEST(IffTest, ReaderConfinesDataToTheChunkAndSkipsWhatIsNotRead) {
    const Bytes file = FileBuilder()
                           .Id("FORM")
                           .Big(4 + 12 + 12)
                           .Id("TEST")
                           .Chunk("ODD ", {1, 2, 3})
                           .Chunk("NEXT", {4, 5, 6, 7})
                           .bytes;
    struct Case {
        const char* name;
        int bytesReadOfOdd; // at its data step
    };
    const Case cases[] = {
        {"nothing read", 0},
        {"part read",    2},
        {"all read",     3}
    };
    for (const Case& c : cases) {
        CMemoryArchive in(static_cast<const void*>(file.data()), static_cast<int>(file.size()));
        CIffReader reader(&in);
        reader.NextStep(); // FORM
        reader.NextStep(); // ODD
        ASSERT_EQ(reader.NextStep(), IffReadState::ChunkData) << c.name;
        // FORM header 8, type 4 and ODD header 8: the archive stands on the first data byte at 20.
        EXPECT_EQ(in.GetPosition(), 20u) << c.name;
        for (int i = 0; i < c.bytesReadOfOdd; ++i) {
            EXPECT_EQ(in.GetByte(), i + 1) << c.name;
        }
        // However much of the data was read, the next step moves on from the end of the chunk as
        // given by its header. ODD data fills 20 to 22, the padding is at 23 and NEXT begins at
        // 24.
        ASSERT_EQ(reader.NextStep(), IffReadState::ChunkEnd) << c.name;
        ASSERT_EQ(reader.NextStep(), IffReadState::ChunkBegin) << c.name;
        EXPECT_EQ(reader.GetChunkId(-1), MakeIffId("NEXT")) << c.name;
        ASSERT_EQ(reader.NextStep(), IffReadState::ChunkData) << c.name;
        uint8_t data[4];
        in.GetBytes(data, 4);
        EXPECT_EQ(Bytes(data, data + 4), Bytes({4, 5, 6, 7})) << c.name;
    }

    // Reading beyond the data of a chunk stops at its end, not in the next chunk.
    CMemoryArchive in(static_cast<const void*>(file.data()), static_cast<int>(file.size()));
    CIffReader reader(&in);
    reader.NextStep();
    reader.NextStep();
    reader.NextStep();
    uint8_t data[4];
    // Four bytes are asked of a chunk that has three. The archive itself still has more, so it is
    // the limit set by the reader that stops the call. The walk can go on after the exception.
    EXPECT_THROW(in.GetBytes(data, 4), CArchiveException);
    EXPECT_EQ(reader.NextStep(), IffReadState::ChunkEnd);
    EXPECT_EQ(reader.NextStep(), IffReadState::ChunkBegin);
    EXPECT_EQ(reader.GetChunkId(-1), MakeIffId("NEXT"));
}

// A walk over damaged data has two permitted outcomes: the end state, or an archive exception.
// Running out of steps with neither is a failure.
TEST(IffTest, DamagedFilesEndWithAnArchiveErrorAndNeverHang) {
    struct Case {
        const char* name;
        Bytes file;
        // Whether the data step reads until something throws, or leaves the data for the reader to
        // skip.
        bool readData;
        const char* message;
    };
    // The formatter cannot align this table of builder chains.
    // clang-format off
    const Case cases[] = {
        {"member larger than the file, data read",
         FileBuilder().Id("FORM").Big(24).Id("TEST").Id("DATA").Big(100).Data({1, 2}).bytes,
         true, "End of archive"},
        // A memory block cannot be positioned past its end; a file can, and then ends.
        {"member larger than the block, data skipped",
         FileBuilder().Id("FORM").Big(24).Id("TEST").Id("DATA").Big(100).Data({1, 2}).bytes,
         false, "End of archive"},
        {"header cut short", FileBuilder().Id("FORM").Big(20).Id("TEST").Data({'D', 'A'}).bytes, false,
         "End of archive"},
        {"size reaching past every position",
         FileBuilder().Id("FORM").Big(0xFFFFFFF8).Id("TEST").Chunk("DATA", {1}).bytes, false,
         "End of archive"},
        {"member size wrapping to an earlier position",
         FileBuilder().Id("FORM").Big(100).Id("TEST").Id("DATA").Big(0xFFFFFFF0).bytes, false,
         "End of archive"},
        {"group too small for its type",
         FileBuilder().Id("FORM").Big(0).Id("TEST").Chunk("DATA", {1}).bytes, false,
         "no exception"},
        {"member overshooting its group",
         FileBuilder()
             .Id("FORM")
             .Big(24)
             .Id("TEST")
             .Id("LIST")
             .Big(4)
             .Id("ABCD")
             .Chunk("DATA", {1, 2})
             .Chunk("MORE", {3})
             .bytes,
         false, "no exception"},
    }; // clang-format on

    // Two rows aim at 32-bit overflow. FORM data starts at 8, and 8 + 0xFFFFFFF8 wraps to 0; DATA
    // starts at 20, and 20 + 0xFFFFFFF0 wraps to 4. A reader trusting such a sum would jump back
    // and walk the same bytes again. In the overshooting row the members LIST and DATA take 12 +
    // 10 bytes, with the type 26, against a FORM size of 24, and the walk still ends normally.
    for (const Case& c : cases) {
        std::string message = "no exception";
        bool ended = false;
        CMemoryArchive in(static_cast<const void*>(c.file.data()), static_cast<int>(c.file.size()));
        CIffReader reader(&in);
        try {
            for (int i = 0; i < 100 && !ended; ++i) {
                IffReadState state = reader.NextStep();
                if (state == IffReadState::ChunkData && c.readData) {
                    // Left only through the exception that GetByte throws at the end of the data.
                    while (true) {
                        in.GetByte();
                    }
                }
                ended = state == IffReadState::End;
            }
        } catch (const CArchiveException& e) {
            message = e.GetMessageText().GetText();
            ended = true;
        }
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_TRUE(ended) << c.name;
    }
}

class IffFileTest : public testing::Test {
  protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // A directory per test keeps tests that run in parallel from touching each other's files.
        m_dir = fs::path(ORVANE_TEST_BINARY_DIR) / "iff" / info->name();
        // Removes what an earlier run left behind; nothing is deleted after the test, so the files
        // stay until the next run.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    std::string PathOf(const char* name) const { return (m_dir / name).string(); }
    fs::path m_dir;
};

// Writes FORM "INPT" with a header chunk and a message chunk of the given size.
void WriteRecording(CArchive& archive, int messageBytes) {
    CIffWriter writer(&archive);
    writer.BeginChunk(kIffForm, 0xFFFFFFFF, MakeIffId("INPT"));
    writer.BeginChunk(MakeIffId("IVER"), 0xFFFFFFFF);
    // The string bypasses the writer, which has to find out the chunk size when the chunk ends.
    archive.PutCountedString("version=1");
    writer.EndChunk();
    writer.BeginChunk(MakeIffId("IMSG"), 0xFFFFFFFF);
    for (int i = 0; i < messageBytes; ++i) {
        // The value wraps at 256, so the 1500-byte message repeats its pattern; the reading side
        // applies the same cast.
        archive.PutByte(static_cast<uint8_t>(i));
    }
    writer.EndChunk();
    writer.EndChunk();
}

// Reads it back: the header text and the message bytes, checked in order.
void ReadRecording(CArchive& archive, int messageBytes) {
    CIffReader reader(&archive);
    int messagesSeen = 0;
    // A full walk takes 9 steps: three for each of the two members, the begin and end of the FORM,
    // and the end state. The limit only stops a reader that does not finish.
    for (int i = 0; i < 20; ++i) {
        IffReadState state = reader.NextStep();
        if (state == IffReadState::End) {
            break;
        }
        if (state != IffReadState::ChunkData) {
            continue;
        }
        if (reader.GetChunkId(-1) == MakeIffId("IVER")) {
            EXPECT_STREQ(archive.GetCountedString().GetText(), "version=1");
        } else {
            ASSERT_EQ(reader.GetChunkId(-1), MakeIffId("IMSG"));
            // The size is the one without padding: a message of 487 bytes reports 487, although
            // 488 are in the file.
            EXPECT_EQ(reader.GetRecord(-1)->size, static_cast<uint32_t>(messageBytes));
            for (int b = 0; b < messageBytes; ++b) {
                ASSERT_EQ(archive.GetByte(), static_cast<uint8_t>(b)) << b;
            }
            ++messagesSeen;
        }
    }
    // Tells a finished walk from a loop that merely used up its 20 steps.
    EXPECT_EQ(reader.GetState(), IffReadState::End);
    // Holds for a message of 0 bytes as well, so an empty chunk still gets its data step.
    EXPECT_EQ(messagesSeen, 1);
}

// DATA claims 100 bytes and has 2. Unlike a memory block, a file can be positioned past its end,
// so skipping the data leads to a normal end of the walk, and the damage shows only when the data
// is read.
TEST_F(IffFileTest, TruncatedFileEndsTheWalkOrThrowsWhenItsDataIsRead) {
    const Bytes file =
        FileBuilder().Id("FORM").Big(24).Id("TEST").Id("DATA").Big(100).Data({1, 2}).bytes;
    std::string path = PathOf("cut.iff");
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is opened for reading.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    {
        CFileArchive in(path.c_str(), "rb");
        CIffReader reader(&in);
        EXPECT_EQ(Walk(reader),
                  std::vector<std::string>({"CHUNK_BEGIN FORM", "CHUNK_BEGIN DATA", "CHUNK_DATA",
                                            "CHUNK_END DATA", "CHUNK_END FORM", "END"}));
    }
    CFileArchive in(path.c_str(), "rb");
    CIffReader reader(&in);
    reader.NextStep();
    reader.NextStep();
    reader.NextStep();
    EXPECT_EQ(in.GetWord(), 0x0102);
    try {
        // The chunk header would still allow 98 more bytes; it is the end of the file that raises
        // the exception.
        in.GetByte();
        ADD_FAILURE() << "read past the data";
    } catch (const CArchiveException& e) {
        EXPECT_STREQ(e.GetMessageText().GetText(), "End of archive");
    }
}

TEST_F(IffFileTest, RecordingRoundTripsThroughEveryMedium) {
    // Sizes around the 512-byte file buffer, odd and even.
    for (int messageBytes : {0, 1, 487, 488, 489, 1500}) {
        std::string path = PathOf("rec.iff");
        WarningCapture warnings;
        {
            CFileSerial file(path.c_str(), "wb");
            CSerialArchive out(&file);
            WriteRecording(out, messageBytes);
            out.End();
        }
        // Searched for and not compared as a whole, because both members were begun with an
        // unknown size too and add messages of their own.
        EXPECT_NE(warnings.Text().find("IFF UPDATE FORM#INPT"), std::string::npos);
        {
            // The same file is read three ways, through a file archive, a serial archive and a
            // memory block, and has to give the same recording in each. The inner scopes close one
            // handle before the next is opened.
            CFileArchive in(path.c_str(), "rb");
            ReadRecording(in, messageBytes);
        }
        {
            CFileSerial file(path.c_str(), "rb");
            CSerialArchive in(&file);
            ReadRecording(in, messageBytes);
        }
        std::ifstream raw(path, std::ios::binary);
        Bytes bytes{std::istreambuf_iterator<char>(raw), {}};
        CMemoryArchive in(static_cast<const void*>(bytes.data()), static_cast<int>(bytes.size()));
        ReadRecording(in, messageBytes);
        {
            // Written through the file archive's own buffer, the file is the same.
            CFileArchive out(PathOf("buffered.iff").c_str(), "wb");
            WriteRecording(out, messageBytes);
        }
        // Read after the scope above has closed the archive, so what was still in its buffer has
        // reached the file.
        std::ifstream again(PathOf("buffered.iff"), std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(again), {}), bytes) << messageBytes;
    }
}

} // namespace
