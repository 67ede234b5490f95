/*
 * Checks CArchive and its memory, serial and file forms: the bytes they store, how these load
 * again, limits, seeks, and the exact text of the exceptions. Most layout tests store through
 * Stored into a memory block and load the result with a second archive. ThrowText turns an
 * exception into a string, so that failures compare like ordinary values. An archive is idle,
 * loading or storing, and much here depends on the order in which a direction is entered, ended
 * and switched. The file tests work in a directory that ArchiveFileTest makes for each test.
 */
#include "foundation/Archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "ScratchDir.h"
#include "foundation/Serial.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// The message of the CArchiveException that the call throws, or "no exception".
template <class F> std::string ThrowText(F&& call) {
    // Only CArchiveException is turned into text. Another exception type passes through and fails
    // the test that made the call.
    try {
        call();
    } catch (const CArchiveException& e) {
        // Both ways of asking for the text must agree, and this is checked on every expected
        // failure in the file.
        EXPECT_STREQ(e.what(), e.GetMessageText().GetText());
        return e.GetMessageText().GetText();
    }
    return "no exception";
}

// What a storing routine writes, taken from a memory block.
template <class F> Bytes Stored(F&& routine) {
    // Must hold the largest result stored through here, a counted string of 70000 characters with
    // its count of seven bytes. A memory archive does not grow its block.
    Bytes block(80000);
    // The casts to void* and const void* select different constructors. Only the void* form can
    // store.
    CMemoryArchive archive(static_cast<void*>(block.data()), static_cast<int>(block.size()));
    // Sets the direction before the routine runs, so a two-way routine such as Record::Transfer
    // stores instead of loading.
    archive.EnsureStoring();
    routine(archive);
    // The position marks the end of the result, so a routine that seeks back must return to the
    // end, or its last bytes are cut off.
    block.resize(archive.GetPosition());
    return block;
}

// Makes test data in which neighbouring bytes differ, so a byte read from the wrong place shows
// up. Values wrap at 256: index 36 gives 253 and index 37 gives 260, stored as 4. The pattern
// repeats after 256 bytes.
Bytes Sequence(int n) {
    Bytes bytes(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
    }
    return bytes;
}

// Gives each file test its own directory, named after the test, so the same file name in two tests
// does not clash.
class ArchiveFileTest : public testing::Test {
  protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::path(ORVANE_TEST_BINARY_DIR) / "archive" / info->name();
        // Clears what an earlier run left behind, so a test cannot pass by reading an old file.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    std::string PathOf(const char* name) const { return (m_dir / name).string(); }
    void WriteFile(const char* name, const Bytes& content) const {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete when the function returns.
        std::ofstream(m_dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
    }
    Bytes ReadFile(const char* name) const {
        std::ifstream in(m_dir / name, std::ios::binary);
        // These iterators read raw bytes without skipping white space, and the empty braces stand
        // for the end of the stream.
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    fs::path m_dir;
};

TEST(ArchiveTest, CountsUseOneThreeOrSevenBytes) {
    struct Case {
        uint32_t n;
        ByteOrder order;
        Bytes bytes;
    };
    // Counts up to 254 take one byte. 0xFF announces a 16-bit count, and 0xFFFF in that place
    // announces a 32-bit one, so 255 and 65535 already need the next longer form. The byte order
    // applies to the wider parts: 70000 is 0x00011170 and comes out little-endian as 70 11 01 00
    // after three bytes of 0xFF.
    const Case cases[] = {
        {0,     ByteOrder::Big,    {0x00}                                    },
        {254,   ByteOrder::Big,    {0xFE}                                    },
        {255,   ByteOrder::Big,    {0xFF, 0x00, 0xFF}                        },
        {255,   ByteOrder::Little, {0xFF, 0xFF, 0x00}                        },
        {65534, ByteOrder::Big,    {0xFF, 0xFF, 0xFE}                        },
        {65535, ByteOrder::Big,    {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF}},
        {70000, ByteOrder::Little, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Stored([&](CArchive& a) { a.PutCount(c.n, c.order); }), c.bytes) << c.n;
        // A counted string of that length reads back whole.
        std::string text(c.n, 'q');
        Bytes stored = Stored([&](CArchive& a) { a.PutCountedString(text.c_str(), c.order); });
        // Only the count and the characters are stored, with no terminating zero.
        EXPECT_EQ(stored.size(), c.bytes.size() + c.n) << c.n;
        CMemoryArchive in(static_cast<const void*>(stored.data()), static_cast<int>(stored.size()));
        CStr back = in.GetCountedString(c.order);
        EXPECT_EQ(back.GetLength(), static_cast<int>(c.n)) << c.n;
        EXPECT_EQ(in.GetPosition(), stored.size()) << c.n;
    }
    // A null text is stored like an empty one, as a count of zero.
    EXPECT_EQ(Stored([](CArchive& a) { a.PutCountedString(nullptr); }), Bytes{0x00});
}

TEST(ArchiveTest, ValuesFollowTheByteOrderOfEachCall) {
    struct Case {
        const char* name;
        bool littleDefault;
        ByteOrder order;
        Bytes longBytes;
    };
    // The order given in a call wins over the archive's setting, which matters only for
    // ByteOrder::Default. A fresh archive is big-endian.
    const Case cases[] = {
        {"little-endian",                      false, ByteOrder::Little,         {0x44, 0x33, 0x22, 0x11}},
        {"big-endian",                         false, ByteOrder::Big,            {0x11, 0x22, 0x33, 0x44}},
        {"default on a fresh archive",         false, ByteOrder::Default,        {0x11, 0x22, 0x33, 0x44}},
        {"default after little-endian is set", true,  ByteOrder::Default,        {0x44, 0x33, 0x22, 0x11}},
        {"explicit big over a little default", true,  ByteOrder::Big,            {0x11, 0x22, 0x33, 0x44}},
        {"bit 0 of an order selects little",
         false,                                       static_cast<ByteOrder>(3),
         {0x44, 0x33, 0x22, 0x11}                                                                        },
    };
    for (const Case& c : cases) {
        Bytes bytes = Stored([&](CArchive& a) {
            // The result is false even when little-endian is being switched on, so it does not
            // report the new setting.
            EXPECT_FALSE(a.SetLittleEndian(c.littleDefault));
            a.PutLong(0x11223344, c.order);
        });
        EXPECT_EQ(bytes, c.longBytes) << c.name;
        Bytes words = Stored([&](CArchive& a) {
            a.SetLittleEndian(c.littleDefault);
            a.PutWord(0xA1B2, c.order);
        });
        // 0x44 is the lowest byte of 0x11223344; when it comes first, the row expects
        // little-endian, and the word must follow suit.
        bool little = c.longBytes[0] == 0x44;
        EXPECT_EQ(words, little ? Bytes({0xB2, 0xA1}) : Bytes({0xA1, 0xB2})) << c.name;

        CMemoryArchive in(static_cast<const void*>(bytes.data()), 4);
        // The stored bytes carry no mark of their order, so the reader has to be given the same
        // setting as the writer.
        in.SetLittleEndian(c.littleDefault);
        EXPECT_EQ(in.GetLong(c.order), 0x11223344u) << c.name;
    }
}

TEST(ArchiveTest, ArraysOfValues) {
    const uint16_t words[] = {0x0102, 0xFFFE};
    const uint32_t longs[] = {0x01020304, 0x80000000};
    // The order applies within each element and never to the array as a whole: the first element
    // stays first, and 0x80000000 in little-endian becomes 00 00 00 80.
    Bytes bytes = Stored([&](CArchive& a) {
        a.PutWords(words, 2, ByteOrder::Big);
        a.PutLongs(longs, 2, ByteOrder::Little);
    });
    EXPECT_EQ(bytes,
              Bytes({0x01, 0x02, 0xFF, 0xFE, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x80}));
    CMemoryArchive in(static_cast<const void*>(bytes.data()), static_cast<int>(bytes.size()));
    uint16_t wordsBack[2];
    uint32_t longsBack[2];
    in.GetWords(wordsBack, 2, ByteOrder::Big);
    in.GetLongs(longsBack, 2, ByteOrder::Little);
    EXPECT_EQ(wordsBack[1], 0xFFFE);
    EXPECT_EQ(longsBack[0], 0x01020304u);
    EXPECT_EQ(longsBack[1], 0x80000000u);
}

// One routine writes and reads the same record.
struct Record {
    uint8_t flag = 0;
    uint16_t word = 0;
    uint32_t value = 0;
    int16_t delta = 0;
    int32_t offset = 0;
    uint16_t table[3] = {};
    char tag[4] = {};
    uint8_t raw[2] = {};
    CStr name;

    // Stores the fields or fills them, depending on the direction of the archive. The order of the
    // calls is the record's layout, so a change here alters both directions at once and they
    // cannot drift apart.
    void Transfer(CArchive& a) {
        a.TransferByte(flag);
        a.TransferWord(word, ByteOrder::Little);
        a.TransferLong(value);
        a.TransferShort(delta);
        a.TransferInt(offset, ByteOrder::Little);
        a.TransferWords(table, 3);
        a.TransferChars(tag, 4);
        a.TransferBytes(raw, 2);
        a.TransferString(name);
    }
};

TEST(ArchiveTest, TwoWayTransfersStoreAndLoadTheSameRecord) {
    Record out;
    out.flag = 0x80;
    out.word = 0x1234;
    out.value = 0xDEADBEEF;
    // Negative values show that the sign survives the way through the bytes in both byte orders.
    out.delta = -2;
    out.offset = -100000;
    out.table[0] = 1;
    out.table[2] = 0xFFFF;
    // Copies exactly four characters without a terminating zero, which is why the tag is later
    // compared with an explicit length.
    memcpy(out.tag, "IVER", 4);
    out.raw[1] = 9;
    out.name = "cdi605";
    Bytes bytes = Stored([&](CArchive& a) { out.Transfer(a); });
    // The terms follow the fields in Transfer. The final 7 is one count byte plus the six letters
    // of "cdi605", and the sum is 32.
    ASSERT_EQ(bytes.size(), 1u + 2 + 4 + 2 + 4 + 6 + 4 + 2 + 7);
    EXPECT_EQ(bytes[1], 0x34); // little-endian word
    // The flag is at 0, the word at 1 and 2 and the value at 3 to 6, so delta starts at 7; -2 is
    // 0xFFFE.
    EXPECT_EQ(bytes[7], 0xFF); // big-endian -2
    EXPECT_EQ(bytes[8], 0xFE);

    CMemoryArchive in(static_cast<const void*>(bytes.data()), static_cast<int>(bytes.size()));
    Record back;
    back.Transfer(in);
    EXPECT_EQ(back.flag, 0x80);
    EXPECT_EQ(back.word, 0x1234);
    EXPECT_EQ(back.value, 0xDEADBEEFu);
    EXPECT_EQ(back.delta, -2);
    EXPECT_EQ(back.offset, -100000);
    EXPECT_EQ(back.table[2], 0xFFFF);
    EXPECT_EQ(std::string(back.tag, 4), "IVER");
    EXPECT_EQ(back.raw[1], 9);
    EXPECT_STREQ(back.name.GetText(), "cdi605");
    // Loading must use up precisely what storing produced, with nothing left over.
    EXPECT_TRUE(in.IsExhausted());
}

TEST(ArchiveTest, LoadStringEndsAtTheFirstNulButConsumesAllBytes) {
    const uint8_t data[] = {'A', 'B', 0, 'C', 'D', 'E'};
    CMemoryArchive in(static_cast<const void*>(data), 6);
    // Takes A, B, 0, C and D from the data but keeps only what stands before the zero. The next
    // byte is therefore E, which keeps fields of fixed width aligned.
    CStr text = in.LoadString(5);
    EXPECT_EQ(text.GetLength(), 2);
    EXPECT_STREQ(text.GetText(), "AB");
    EXPECT_EQ(in.GetPosition(), 5u);
    EXPECT_EQ(in.GetByte(), 'E');
    // The data is used up by now, and a length of zero still gives an empty text instead of an
    // exception.
    EXPECT_EQ(in.LoadString(0).GetLength(), 0);
}

TEST(ArchiveTest, DamagedCountEndsAtTheDataInsteadOfReservingIt) {
    // A 32-bit count near 4 GB followed by three bytes.
    const uint8_t data[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 'a', 'b', 'c'};
    CMemoryArchive in(static_cast<const void*>(data), sizeof data);
    EXPECT_EQ(ThrowText([&] { in.GetCountedString(); }), "End of archive");
}

TEST(ArchiveTest, MemoryLimitHoldsBytesBackUntilItChanges) {
    const Bytes data = Sequence(10);
    CMemoryArchive in(static_cast<const void*>(data.data()), 10);
    // Set before the first byte is loaded, so the limit must also hold for data that is fetched
    // later.
    in.SetLimit(4);
    EXPECT_EQ(in.GetLimit(), 4u);
    uint8_t got[10];
    in.GetBytes(got, 4);
    EXPECT_EQ(got[3], data[3]);
    EXPECT_TRUE(in.IsExhausted());
    EXPECT_EQ(ThrowText([&] { in.GetByte(); }), "End of archive");
    // A refused read does not move the position, so reading can resume exactly there once the
    // limit is lifted.
    EXPECT_EQ(in.GetPosition(), 4u);
    in.SetLimit(CArchive::kNoLimit);
    EXPECT_FALSE(in.IsExhausted());
    in.GetBytes(got + 4, 6);
    EXPECT_EQ(Bytes(got, got + 10), data);
    // The block is not loaded a second time: reading on throws.
    EXPECT_EQ(ThrowText([&] { in.GetByte(); }), "End of archive");
    EXPECT_TRUE(in.IsAtEnd());
}

TEST(ArchiveTest, LimitBelowTheCurrentPositionEndsAtOnce) {
    const Bytes data = Sequence(10);
    CMemoryArchive in(static_cast<const void*>(data.data()), 10);
    // A count of zero neither touches the pointer nor moves the position: the next byte is still
    // the first.
    in.GetBytes(nullptr, 0);
    EXPECT_EQ(in.GetByte(), data[0]);
    EXPECT_EQ(in.GetByte(), data[1]);
    // A limit is an absolute position, not a number of bytes left. With two bytes already read, 1
    // leaves nothing to read, and 3 below allows exactly one more byte.
    in.SetLimit(1);
    EXPECT_TRUE(in.IsExhausted());
    EXPECT_EQ(ThrowText([&] { in.GetByte(); }), "End of archive");
    in.SetLimit(3);
    EXPECT_EQ(in.GetByte(), data[2]);
    EXPECT_EQ(ThrowText([&] { in.GetByte(); }), "End of archive");
}

TEST(ArchiveTest, SeekInsideTheBufferKeepsTheLimit) {
    const Bytes data = Sequence(10);
    CMemoryArchive in(static_cast<const void*>(data.data()), 10);
    in.GetByte();
    in.GetByte();
    in.SetLimit(4);
    // After going back to 1, the limit of 4 still stands, so the bytes at 1, 2 and 3 are readable
    // and the fourth read throws.
    in.Seek(1);
    EXPECT_EQ(in.GetPosition(), 1u);
    EXPECT_EQ(in.GetByte(), data[1]);
    EXPECT_EQ(in.GetByte(), data[2]);
    EXPECT_EQ(in.GetByte(), data[3]);
    EXPECT_EQ(ThrowText([&] { in.GetByte(); }), "End of archive");
    // Beyond the limit nothing is readable, and the limit gives the bytes back when it goes.
    in.Seek(6);
    EXPECT_EQ(ThrowText([&] { in.GetByte(); }), "End of archive");
    // The position stayed at 6 through the refused read, so the byte there comes next.
    in.SetLimit(CArchive::kNoLimit);
    EXPECT_EQ(in.GetByte(), data[6]);
}

TEST(ArchiveTest, SeekToTheMediumPositionDropsUnreadBytes) {
    const Bytes data = Sequence(10);
    CMemoryArchive in(static_cast<const void*>(data.data()), 10);
    EXPECT_EQ(in.GetByte(), data[0]);
    // A position equal to the size is valid; only the read after it throws. The limit of what Seek
    // accepts is tested below with 11, one past the end.
    in.Seek(10);
    EXPECT_EQ(in.GetPosition(), 10u);
    EXPECT_EQ(ThrowText([&] { in.GetByte(); }), "End of archive");
    // Going back works even after the unread bytes were dropped, because the block can be loaded
    // again.
    in.Seek(0);
    EXPECT_EQ(in.GetByte(), data[0]);
    // Past the block there is nothing; the failed seek leaves the archive where it was.
    EXPECT_EQ(ThrowText([&] { in.Seek(11); }), "End of archive");
    EXPECT_EQ(in.GetPosition(), 1u);
    EXPECT_EQ(in.GetByte(), data[1]);
}

TEST(ArchiveTest, MemoryBlocksBeyondSixteenBitCountsReadWhole) {
    // 40000 is above 32767, the largest value of a signed 16-bit number.
    const Bytes data = Sequence(40000);
    CMemoryArchive in(static_cast<const void*>(data.data()), 40000);
    Bytes got(40000);
    in.GetBytes(got.data(), 40000);
    EXPECT_EQ(got, data);
    EXPECT_EQ(in.GetPosition(), 40000u);
    in.Seek(35000);
    EXPECT_EQ(in.GetByte(), data[35000]);
    // The comma runs both calls in order. Seeking to the end is allowed, so the exception comes
    // from the read.
    EXPECT_EQ(ThrowText([&] { in.Seek(40000), in.GetByte(); }), "End of archive");
}

TEST(ArchiveTest, EmptyMemoryBlockIsAtEnd) {
    // With a size of zero a null block is accepted, and the end is reported before anything is
    // read.
    CMemoryArchive in(static_cast<const void*>(nullptr), 0);
    EXPECT_TRUE(in.IsAtEnd());
    EXPECT_TRUE(in.IsExhausted());
    EXPECT_EQ(ThrowText([&] { in.GetByte(); }), "End of archive");
}

TEST(ArchiveTest, MemoryBlockStoresInPlaceUpToItsSize) {
    uint8_t block[6] = {};
    CMemoryArchive out(static_cast<void*>(block), 6);
    out.PutLong(0x01020304);
    EXPECT_EQ(out.GetPosition(), 4u);
    // Going back overwrites single bytes in place: the second byte of 01 02 03 04 becomes AA and
    // the others stay. The position must then be set to 4 again before the word is added.
    out.Seek(1);
    out.PutByte(0xAA);
    out.Seek(4);
    out.PutWord(0xBBCC);
    EXPECT_EQ(Bytes(block, block + 6), Bytes({0x01, 0xAA, 0x03, 0x04, 0xBB, 0xCC}));
    // Six bytes are in the block, so the seventh has no room. It is refused instead of being
    // written past the end.
    EXPECT_EQ(ThrowText([&] { out.PutByte(0); }), "Archive could not store");
    out.End();
    EXPECT_TRUE(out.IsIdle());

    const uint8_t constant[4] = {};
    CMemoryArchive readOnly(static_cast<const void*>(constant), 4);
    EXPECT_EQ(ThrowText([&] { readOnly.PutByte(1); }), "Archive is not storing");
    // Asking for the storing direction fails on its own, even before a byte is put.
    EXPECT_EQ(ThrowText([&] { readOnly.EnsureStoring(); }), "Archive is not storing");
}

TEST(ArchiveTest, ModeErrors) {
    uint8_t block[4] = {1, 2, 3, 4};
    // The calls are plain function pointers, which works because the lambdas capture nothing.
    struct Case {
        const char* name;
        void (*call)(CArchive&);
        const char* message;
    };
    // The Begin calls refuse when the other direction is active, whereas the Ensure calls used
    // after the loop switch over. Get, Put and IsAtEnd need the matching direction.
    const Case cases[] = {
        {"load while storing",
         [](CArchive& a) {
             a.EnsureStoring();
             a.GetByte();
         }, "Archive is not loading" },
        {"store while loading",
         [](CArchive& a) {
             a.EnsureLoading();
             a.PutByte(1);
         }, "Archive is not storing" },
        {"begin storing while loading",
         [](CArchive& a) {
             a.BeginLoading();
             a.BeginStoring();
         }, "Archive already loading"},
        {"begin loading while storing",
         [](CArchive& a) {
             a.BeginStoring();
             a.BeginLoading();
         }, "Archive already storing"},
        {"at-end test while storing",
         [](CArchive& a) {
             a.BeginStoring();
             a.IsAtEnd();
         }, "Archive is not loading" },
    };
    for (const Case& c : cases) {
        // A fresh archive for each row, since the direction entered by one row would otherwise
        // carry over into the next.
        CMemoryArchive archive(static_cast<void*>(block), 4);
        EXPECT_EQ(ThrowText([&] { c.call(archive); }), c.message) << c.name;
    }
    // Ensure switches direction by ending the other one.
    CMemoryArchive archive(static_cast<void*>(block), 4);
    EXPECT_EQ(archive.GetByte(), 1);
    archive.EnsureStoring();
    EXPECT_TRUE(archive.IsStoring());
    archive.PutByte(9);
    archive.EnsureLoading();
    EXPECT_TRUE(archive.IsLoading());
    // The block was 1, 2, 3, 4. Getting 9 shows that loading starts again at the byte just stored
    // and does not carry on behind it, where 2 or 3 would be.
    EXPECT_EQ(archive.GetByte(), 9);
}

TEST(ArchiveTest, BaseMediumThrowsForEveryOperation) {
    struct Case {
        const char* name;
        void (*call)(CArchive&);
        const char* message;
    };
    // CArchive itself has no medium behind it, so each operation that needs one ends in its own
    // message. In the two "end" rows the Begin call succeeds and the exception comes from End.
    const Case cases[] = {
        {"size",         [](CArchive& a) { a.GetSize(); },          "Archive size not implemented"        },
        {"position",     [](CArchive& a) { a.GetPosition(); },      "Archive get position not implemented"},
        {"set position", [](CArchive& a) { a.SetFilePosition(1); },
         "Archive set position not implemented"                                                           },
        {"load",         [](CArchive& a) { a.GetByte(); },          "Archive loading not implemented"     },
        {"store",        [](CArchive& a) { a.PutByte(0); },         "Archive storing not implemented"     },
        {"end storing",
         [](CArchive& a) {
             a.BeginStoring();
             a.End();
         },                                                         "Archive could not end storing"       },
        {"end loading",
         [](CArchive& a) {
             a.BeginLoading();
             a.End();
         },                                                         "Archive could not end loading"       },
    };
    for (const Case& c : cases) {
        CArchive archive;
        EXPECT_EQ(ThrowText([&] { c.call(archive); }), c.message) << c.name;
    }
    CArchive idle;
    // Ending an archive that never began a direction does nothing, so it needs no medium and does
    // not throw.
    EXPECT_EQ(ThrowText([&] { idle.End(); }), "no exception");
    EXPECT_EQ(idle.GetLimit(), CArchive::kNoLimit);
    EXPECT_TRUE(idle.IsIdle());
}

// A readable stream that fails with a given result after its text.
class CFailingSerial : public CSerial {
  public:
    // Keeps the pointer and does not copy the text, so the text must outlive the stream. The flags
    // allow both directions, so a failure comes from the methods below and not from a missing
    // permission.
    CFailingSerial(const char* text, int failure)
        : CSerial(kFlagReadable | kFlagWritable), m_text(text), m_failure(failure) {}

  protected:
    int ImplReadByte() override {
        if (*m_text == '\0') {
            // An error has to go through Fail, which is given the cause; other results, such as
            // the end of the stream, are returned as they are.
            return m_failure == kResultError ? Fail(SerialError::Parity) : m_failure;
        }
        // The cast keeps bytes from 0x80 up positive where char is signed, so they come back as
        // 128 to 255.
        return static_cast<unsigned char>(*m_text++);
    }
    // Every write fails with the chosen result, whatever the byte.
    int ImplWriteByte(int) override { return m_failure; }

  private:
    const char* m_text;
    int m_failure;
};

TEST(ArchiveTest, SerialArchiveReadsAndWritesThroughTheStream) {
    // The length is given explicitly, so the terminating zero of the literal is not part of the
    // stream.
    CMemorySerial memory("\x12\x34", 2);
    CSerialArchive in(&memory);
    EXPECT_EQ(in.GetStream(), &memory);
    EXPECT_EQ(in.GetSize(), 2u);
    EXPECT_EQ(in.GetWord(), 0x1234);
    // Running out of data and a failing stream have different messages: this one is for the end,
    // and "Read error" below is for an error reported by the stream.
    EXPECT_EQ(ThrowText([&] { in.GetByte(); }), "Archive could not load");
    EXPECT_TRUE(in.IsAtEnd());

    CFailingSerial broken("a", CSerial::kResultError);
    CSerialArchive failing(&broken);
    EXPECT_EQ(failing.GetByte(), 'a');
    EXPECT_EQ(ThrowText([&] { failing.GetByte(); }), "Read error");

    CStringSerial text;
    CSerialArchive collected(&text);
    collected.EnsureStoring();
    collected.PutLong(0x41424344, ByteOrder::Little);
    // The lowest byte, 0x44 or D, goes first. The text is complete without a call to End, so the
    // serial archive does not hold these bytes back.
    EXPECT_STREQ(text.GetText().GetText(), "DCBA");

    CFailingSerial full("", CSerial::kResultEnd);
    CSerialArchive out(&full);
    EXPECT_EQ(ThrowText([&] { out.PutByte(1); }), "Write error");
    // A failed write leaves the direction as it was.
    EXPECT_TRUE(out.IsStoring());

    // A string stream cannot be positioned, and the archive turns that into an exception.
    CSerialArchive unpositioned(&text);
    EXPECT_EQ(ThrowText([&] { unpositioned.SetFilePosition(3); }), "Position error");
}

TEST_F(ArchiveFileTest, FileLimitHoldsBackTheRestOfTheSecondBuffer) {
    const Bytes data = Sequence(1000);
    WriteFile("big.bin", data);
    // The mode decides the direction: an archive opened with "rb" is loading from the start,
    // without a Begin or Ensure call.
    CFileArchive in(PathOf("big.bin").c_str(), "rb");
    EXPECT_TRUE(in.IsLoading());
    EXPECT_EQ(in.GetBufferSize(), CFileArchive::kBufferSize);
    EXPECT_EQ(in.GetSize(), 1000u);
    in.SetLimit(600);
    Bytes got(600);
    in.GetBytes(got.data(), 512);
    // GetFilePosition tells how far the file itself has been read, and GetPosition how far the
    // caller has got. They agree here because exactly one buffer of 512 bytes is used up.
    EXPECT_EQ(in.GetFilePosition(), 512u);
    in.GetBytes(got.data() + 512, 88);
    // The second load fetched the remaining 488 bytes although only 88 of them lie below the
    // limit, so the file stands at 1000 while the caller stands at 600.
    EXPECT_EQ(in.GetFilePosition(), 1000u);
    EXPECT_EQ(in.GetPosition(), 600u);
    EXPECT_EQ(got, Bytes(data.begin(), data.begin() + 600));
    EXPECT_EQ(ThrowText([&] { in.GetByte(); }), "End of archive");
    in.SetLimit(CArchive::kNoLimit);
    Bytes rest(400);
    // These 400 bytes were already in the buffer, held back by the limit. If they were thrown away
    // at the limit they would be lost here, since the file is already at its end.
    in.GetBytes(rest.data(), 400);
    EXPECT_EQ(rest, Bytes(data.begin() + 600, data.end()));
    EXPECT_EQ(ThrowText([&] { in.GetByte(); }), "End of archive");
}

TEST_F(ArchiveFileTest, FileSeeksInsideAndOutsideTheBuffer) {
    const Bytes data = Sequence(1000);
    WriteFile("seek.bin", data);
    CFileArchive in(PathOf("seek.bin").c_str(), "rb");
    in.GetByte();
    in.Seek(300); // inside the first buffer
    EXPECT_EQ(in.GetByte(), data[300]);
    in.Seek(512); // the end of the loaded data: the next byte is the one there
    EXPECT_EQ(in.GetByte(), data[512]);
    in.Seek(100); // before the loaded data
    EXPECT_EQ(in.GetPosition(), 100u);
    EXPECT_EQ(in.GetByte(), data[100]);
    // The end of the file is a valid place to seek to; only reading there throws.
    in.Seek(1000);
    EXPECT_TRUE(in.IsAtEnd());
    EXPECT_EQ(ThrowText([&] { in.GetByte(); }), "End of archive");
}

TEST_F(ArchiveFileTest, FileStoresThroughItsBuffer) {
    const Bytes data = Sequence(1300);
    {
        CFileArchive out(PathOf("out.bin").c_str(), "wb");
        EXPECT_TRUE(out.IsStoring());
        // More than two buffers of 512 bytes, so the beginning has to reach the file while the end
        // is still pending.
        out.PutBytes(data.data(), 1300);
        // Counts pending bytes as well as those already in the file.
        EXPECT_EQ(out.GetPosition(), 1300u);
        // Patch inside the pending buffer and before it.
        out.Seek(1200);
        out.PutByte(0xEE);
        out.Seek(10);
        out.PutByte(0xDD);
        // Returns to the end before the last byte is added; without this it would land at 11,
        // right after the patch at 10.
        out.Seek(1300);
        out.PutByte(0xCC);
        // The destructor writes what is pending.
    }
    Bytes expected = data;
    expected[1200] = 0xEE;
    expected[10] = 0xDD;
    expected.push_back(0xCC);
    EXPECT_EQ(ReadFile("out.bin"), expected);

    CFileArchive small(PathOf("small.bin").c_str(), "wb");
    small.PutLong(0x01020304, ByteOrder::Little);
    // Writes out the pending bytes, so the file can be read back while the archive object still
    // exists.
    small.End();
    EXPECT_TRUE(small.IsIdle());
    EXPECT_EQ(ReadFile("small.bin"), Bytes({4, 3, 2, 1}));
}

TEST_F(ArchiveFileTest, FileErrorsNameThePath) {
    std::string missing = PathOf("missing.iff");
    // The constructor opens the file and throws itself, so no archive exists after a failure.
    EXPECT_EQ(ThrowText([&] { CFileArchive in(missing.c_str(), "rb"); }),
              "Cannot open archive file " + missing);
#ifndef _WIN32
    // An open file can be removed here, not on Windows.
    WriteFile("gone.bin", Bytes(4));
    std::string gone = PathOf("gone.bin");
    CFileArchive in(gone.c_str(), "rb");
    // Removes only the name; the stream stays open. GetSize fails all the same, so it depends on
    // the path and not just on the open stream.
    fs::remove(m_dir / "gone.bin");
    EXPECT_EQ(ThrowText([&] { in.GetSize(); }), "Cannot get size of archive file " + gone);
#endif
}

TEST_F(ArchiveFileTest, HostFailuresNameThePath) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a FIFO, and a C library that fails reads of a write-only stream";
#else
    const std::string pipe = PathOf("pipe");
    // A pipe has no position, which makes both telling and setting one fail in the C library. The
    // archives below open it for reading and writing, since opening one end alone would wait for a
    // partner.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    WriteFile("plain.bin", Sequence(4));
    const std::string plain = PathOf("plain.bin");
    struct Row {
        const char* name;
        // A std::function and not a function pointer, because the actions capture the paths.
        std::function<void()> action;
        std::string expected;
    };
    const Row rows[] = {
        {"position of a pipe",                    [&] { CFileArchive(pipe.c_str(), "r+b").GetFilePosition(); },
         "Cannot get position of archive file " + pipe                                                                                                },
        {"seek on a pipe",                        [&] { CFileArchive(pipe.c_str(), "r+b").SetFilePosition(2); },
         "Cannot set position of archive file " + pipe                                                                                                },
        {"reading a stream opened for appending",
         [&] {
             CFileArchive out(plain.c_str(), "ab");
             // Changing the direction succeeds although the stream was opened for writing only;
             // the failure shows at the first read.
             out.EnsureLoading();
             out.GetByte();
         },                                                                                                      "Error reading archive file " + plain},
        {"writing a stream opened for reading",
         [&] {
             CFileArchive in(plain.c_str(), "rb");
             in.EnsureStoring();
             in.PutByte(1);
             // PutByte only places the byte in the buffer. The write, and with it the error, comes
             // when End empties it.
             in.End();
         },                                                                                                      "Error writing archive file " + plain},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Set up before the action, so error lines given while the archive is destroyed after the
        // throw are collected as well.
        CapturedMessages messages(1);
        EXPECT_EQ(ThrowText(r.action), r.expected);
    }
    // The destructor cannot throw: a byte it still fails to write becomes an error line.
    CapturedMessages messages(1);
    {
        // The inner block ends the archive's life while the messages are still being captured. End
        // is not called, so the destructor is left to write the byte.
        CFileArchive in(plain.c_str(), "rb");
        in.EnsureStoring();
        in.PutByte(1);
    }
    EXPECT_EQ(messages.Text(), "Error writing archive file " + plain + "\n");
    // None of the failed attempts, the one in append mode included, changed the file.
    EXPECT_EQ(ReadFile("plain.bin"), Sequence(4));
#endif
}

TEST_F(ArchiveFileTest, StoringLimitRefusesTheByteAtIt) {
    CFileSerial file(PathOf("limit.bin").c_str(), "wb");
    CSerialArchive out(&file);
    out.EnsureStoring();
    // With a limit of 2 the positions 0 and 1 may be written, and the byte that would go to
    // position 2 is refused.
    out.SetLimit(2);
    out.PutByte(1);
    out.PutByte(2);
    EXPECT_EQ(ThrowText([&] { out.PutByte(3); }), "Limit of archive");
    out.SetLimit(CArchive::kNoLimit);
    // The refused 3 left no gap and did not move the position, so 4 takes its place and the file
    // holds 1, 2, 4.
    out.PutByte(4);
    out.End();
    EXPECT_EQ(ReadFile("limit.bin"), Bytes({1, 2, 4}));
}

TEST_F(ArchiveFileTest, SerialArchiveOverAFileClosesItWhenItEnds) {
    WriteFile("s.bin", Bytes({0xCA, 0xFE, 0xBA, 0xBE}));
    CFileSerial file(PathOf("s.bin").c_str(), "rb");
    CSerialArchive in(&file);
    // Seeking is the first thing done with this archive, so it must work before any byte has been
    // loaded.
    in.Seek(2);
    EXPECT_EQ(in.GetPosition(), 2u);
    EXPECT_EQ(in.GetWord(), 0xBABE);
    // Ending the archive also closes the file of the stream it was given. The CFileSerial object
    // itself lives on, and reading from it afterwards reports the end instead of failing.
    in.End();
    EXPECT_TRUE(in.IsIdle());
    EXPECT_EQ(file.GetInput(), nullptr);
    EXPECT_EQ(file.ReadByte(), CSerial::kResultEnd);
}

} // namespace
