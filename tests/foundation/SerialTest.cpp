/*
 * Tests the serial streams over memory, strings, named files and C FILE streams, plus the base
 * class CSerial, reached directly and through two small streams that fail on demand. Calls give a
 * count or a byte, or else one of the kResult codes. Block and line transfers report what got
 * through before a failure, and the failure itself when nothing did. An end, once met, stays for
 * later transfers, while an error leaves a code for GetError. SerialFileTest adds a directory for
 * the tests that work on named files.
 */
#include "foundation/Serial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh directory per test for the file streams.
class SerialFileTest : public testing::Test {
  protected:
    // The directory carries the name of the running test and is emptied before use, so files of an
    // earlier run cannot affect the result. It is not removed afterwards. Tests of this fixture
    // must differ in name, or they would share a directory.
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::path(ORVANE_TEST_BINARY_DIR) / "serial" / info->name();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    std::string PathOf(const char* name) const { return (m_dir / name).string(); }
    // Binary mode stores line ends as given. The unnamed stream is destroyed at the end of the
    // statement, which flushes and closes the file before a test opens it.
    void WriteFile(const char* name, const std::string& content) const {
        std::ofstream(m_dir / name, std::ios::binary) << content;
    }
    std::string ReadFile(const char* name) const {
        std::ifstream in(m_dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path m_dir;
};

// A writable stream that takes a fixed number of bytes and then fails with a given result.
class CLimitedSerial : public CSerial {
  public:
    CLimitedSerial(int room, int failure)
        : CSerial(kFlagWritable), m_room(room), m_failure(failure) {}
    std::string m_written;

  protected:
    // Accepts m_room bytes and then fails. An error goes through Fail, so that GetError has a code
    // to give; other results are returned as they are. With room 3 and the text hello, h, e and l
    // are kept and the fourth call fails.
    int ImplWriteByte(int byte) override {
        if (static_cast<int>(m_written.size()) >= m_room) {
            return m_failure == kResultError ? Fail(SerialError::Overrun) : m_failure;
        }
        m_written.push_back(static_cast<char>(byte));
        return 0;
    }

  private:
    int m_room;
    int m_failure;
};

// A readable stream over a text whose reads fail with a given result after the text.
class CScriptedSerial : public CSerial {
  public:
    CScriptedSerial(std::string text, int failure)
        : CSerial(kFlagReadable), m_text(std::move(text)), m_failure(failure) {}

  protected:
    // The position stays put at the end of the text, so a repeated read meets the same failure
    // again. The cast through unsigned char keeps the byte 0xFF at 255; as a signed char it would
    // turn negative and leave the byte range.
    int ImplReadByte() override {
        if (m_position >= m_text.size()) {
            return m_failure == kResultError ? Fail(SerialError::Framing) : m_failure;
        }
        return static_cast<unsigned char>(m_text[m_position++]);
    }

  private:
    std::string m_text;
    size_t m_position = 0;
    int m_failure;
};

class CCountingMonitor : public CSerialMonitor {
  public:
    void NotifyInput() override { ++m_count; }
    int m_count = 0;
};

TEST(SerialTest, MemoryStreamReadsItsBytesThenEndsForGood) {
    const unsigned char data[] = {0x41, 0x00, 0xFF};
    CMemorySerial serial(data, 3);
    EXPECT_EQ(serial.GetSize(), 3);
    EXPECT_EQ(serial.ReadAvailable(), 3);
    EXPECT_EQ(serial.ReadByte(), 0x41);
    EXPECT_EQ(serial.ReadAvailable(), 2);
    EXPECT_EQ(serial.ReadByte(), 0x00);
    EXPECT_EQ(serial.ReadByte(), 0xFF);
    // Taking the last byte does not set the end; it takes one more read that finds nothing.
    EXPECT_FALSE(serial.IsAtEnd());
    EXPECT_EQ(serial.ReadByte(), CSerial::kResultEnd);
    EXPECT_TRUE(serial.IsAtEnd());
    // Sticky: every read now ends at once, whatever its kind.
    char line[8];
    unsigned char block[4];
    EXPECT_EQ(serial.ReadAvailable(), CSerial::kResultEnd);
    EXPECT_EQ(serial.ReadLine(line, sizeof line), CSerial::kResultEnd);
    EXPECT_EQ(serial.Read(block, 4), CSerial::kResultEnd);
    EXPECT_EQ(serial.GetError(), 0);
}

// Once the data is used up, ReadAvailable gives the end result rather than 0, and asking is enough
// to set the end; no failed read is needed. The size 1 leaves the literal's terminator out of the
// stream.
TEST(SerialTest, ReadAvailableAtTheEndMakesTheEndSticky) {
    const char data[] = "x";
    CMemorySerial serial(data, 1);
    EXPECT_EQ(serial.ReadByte(), 'x');
    EXPECT_EQ(serial.ReadAvailable(), CSerial::kResultEnd);
    EXPECT_TRUE(serial.IsAtEnd());
}

// Calls with bad arguments or in the wrong direction must fail before they do anything. A case
// therefore gets its own stream over abc, and afterwards the first byte must still be there and no
// end be set. After that good read the error code is 0 again.
TEST(SerialTest, InvalidCallsGiveErrorFiveWithoutSideEffects) {
    const char data[] = "abc";
    char buffer[8] = "zz";
    struct Case {
        const char* name;
        int (*call)(CSerial&, char*);
    };
    const Case cases[] = {
        {"write byte on a read-only stream",   [](CSerial& s, char*) { return s.WriteByte('q'); }         },
        {"write block on a read-only stream",  [](CSerial& s, char* b) { return s.Write(b, 1); }          },
        {"write string on a read-only stream",
         [](CSerial& s,                                       char*) { return s.WriteString("q", -1); }   },
        {"null read buffer",                   [](CSerial& s, char*) { return s.Read(nullptr, 1); }       },
        {"negative read count",                [](CSerial& s, char* b) { return s.Read(b, -1); }          },
        {"null line buffer",                   [](CSerial& s, char*) { return s.ReadLine(nullptr, 4); }   },
        {"empty line buffer",                  [](CSerial& s, char* b) { return s.ReadLine(b, 0); }       },
        {"null line string",                   [](CSerial& s, char*) { return s.ReadLineString(nullptr); }},
        {"null text",                          [](CSerial& s, char*) { return s.WriteString(nullptr, 3); }},
        {"null write block",                   [](CSerial& s, char*) { return s.Write(nullptr, 3); }      },
    };
    for (const Case& c : cases) {
        CMemorySerial serial(data, 3);
        EXPECT_EQ(c.call(serial, buffer), CSerial::kResultError) << c.name;
        EXPECT_EQ(serial.GetError(), static_cast<int>(SerialError::InvalidOperation)) << c.name;
        EXPECT_FALSE(serial.IsAtEnd()) << c.name;
        // Nothing was consumed.
        EXPECT_EQ(serial.ReadByte(), 'a') << c.name;
        EXPECT_EQ(serial.GetError(), 0) << c.name;
    }
    CStringSerial output;
    EXPECT_EQ(output.ReadByte(), CSerial::kResultError);
    EXPECT_EQ(output.GetError(), static_cast<int>(SerialError::InvalidOperation));
    EXPECT_EQ(output.ReadAvailable(), CSerial::kResultError);
}

// The newline is kept in the line and counted in the result. A line that is too long comes in
// pieces: with size 4, abcdef and its newline are read as abc, def and a last piece of just the
// newline, because one byte is reserved for the terminator. A last line without newline is
// returned normally, and the end comes with the next call.
TEST(SerialTest, ReadLineSplitsAtNewlinesAndEndsAtTheData) {
    struct Case {
        const char* name;
        const char* data;
        int size;
        std::vector<std::string> lines; // then -1
    };
    const Case cases[] = {
        {"two letters without newline", "ab",       16, {"ab"}              },
        {"newline stays in the line",   "x\ny",     16, {"x\n", "y"}        },
        {"empty lines",                 "\n\n",     16, {"\n", "\n"}        },
        {"long line cut to size - 1",   "abcdef\n", 4,  {"abc", "def", "\n"}},
        {"no data",                     "",         16, {}                  },
    };
    for (const Case& c : cases) {
        CMemorySerial serial(c.data, static_cast<int>(strlen(c.data)));
        char buffer[16];
        for (const std::string& line : c.lines) {
            EXPECT_EQ(serial.ReadLine(buffer, c.size), static_cast<int>(line.size())) << c.name;
            EXPECT_EQ(std::string(buffer), line) << c.name;
        }
        // Old content in the buffer shows whether a read at the end really stores an empty string.
        memcpy(buffer, "junk", 5);
        EXPECT_EQ(serial.ReadLine(buffer, c.size), CSerial::kResultEnd) << c.name;
        EXPECT_STREQ(buffer, "") << c.name;
    }
}

// One byte has room for the terminator alone, so the call answers 0, which is neither end nor
// error, and consumes nothing.
TEST(SerialTest, ReadLineOfSizeOneStoresOnlyTheTerminator) {
    CMemorySerial serial("ab", 2);
    char buffer[2] = {'q', 'q'};
    EXPECT_EQ(serial.ReadLine(buffer, 1), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(serial.ReadByte(), 'a');
}

// Bytes read before a failure win over the failure: after a and b the result is 2, while the same
// error on the first byte is returned as it is. Errors, breaks and aborts do not set the end.
TEST(SerialTest, BaseLineReadKeepsWhatWasReadBeforeAFailure) {
    struct Case {
        const char* name;
        const char* text;
        int failure;
        int expected;
        const char* line;
    };
    const Case cases[] = {
        {"error on the first byte", "",   CSerial::kResultError,   CSerial::kResultError,   ""  },
        {"break on the first byte", "",   CSerial::kResultBreak,   CSerial::kResultBreak,   ""  },
        {"abort on the first byte", "",   CSerial::kResultAborted, CSerial::kResultAborted, ""  },
        {"error after two bytes",   "ab", CSerial::kResultError,   2,                       "ab"},
        {"break after two bytes",   "ab", CSerial::kResultBreak,   2,                       "ab"},
    };
    for (const Case& c : cases) {
        CScriptedSerial serial(c.text, c.failure);
        char buffer[8];
        EXPECT_EQ(serial.ReadLine(buffer, 8), c.expected) << c.name;
        EXPECT_STREQ(buffer, c.line) << c.name;
        EXPECT_FALSE(serial.IsAtEnd()) << c.name;
    }
}

// The first read hands out the three bytes it got, and the break shows up when the next read finds
// nothing before it. A count of 0 succeeds even on a stream whose next byte fails.
TEST(SerialTest, BaseBlockReadStopsAtTheFirstFailure) {
    CScriptedSerial partial("abc", CSerial::kResultBreak);
    char buffer[8] = {};
    EXPECT_EQ(partial.Read(buffer, 8), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(partial.Read(buffer, 8), CSerial::kResultBreak);

    CScriptedSerial failing("", CSerial::kResultError);
    EXPECT_EQ(failing.Read(buffer, 8), CSerial::kResultError);
    EXPECT_EQ(failing.GetError(), static_cast<int>(SerialError::Framing));
    EXPECT_EQ(failing.Read(buffer, 0), 0);
}

TEST(SerialTest, ReadLineStringGrowsItsBufferUntilTheNewline) {
    // 127 characters fill the first buffer exactly; 300 take three sizes.
    for (int length : {0, 1, 126, 127, 128, 255, 300, 1000}) {
        std::string line(static_cast<size_t>(length), 'z');
        line += '\n';
        // The second line shows whether the first call stopped at the newline; bytes read ahead
        // and dropped would be missing from next.
        std::string data = line + "next\n";
        CMemorySerial serial(data.data(), static_cast<int>(data.size()));
        CStr text("old content");
        EXPECT_EQ(serial.ReadLineString(&text), length + 1) << length;
        EXPECT_EQ(std::string(text.GetText()), line) << length;
        EXPECT_EQ(text.GetLength(), length + 1) << length;
        EXPECT_EQ(serial.ReadLineString(&text), 5) << length;
        EXPECT_STREQ(text.GetText(), "next\n");
    }
}

// ReadLineString differs here from ReadLine, which would answer 2: a last line without newline
// gives the end result although ab is stored. A caller that looks at the result alone would lose
// that line. The second call finds nothing and empties the text.
TEST(SerialTest, ReadLineStringAtTheEndGivesTheEndAndKeepsThePartialLine) {
    CMemorySerial serial("ab", 2);
    CStr text;
    EXPECT_EQ(serial.ReadLineString(&text), CSerial::kResultEnd);
    EXPECT_STREQ(text.GetText(), "ab");
    EXPECT_EQ(serial.ReadLineString(&text), CSerial::kResultEnd);
    EXPECT_STREQ(text.GetText(), "");
}

// The count is an upper limit, and a negative count sets none; the NUL ends the text in either
// case. The array below has text behind its NUL, and of its 5 bytes the first two are written.
TEST(SerialTest, WriteStringCutsAtTheNul) {
    struct Case {
        const char* name;
        const char* text;
        int n;
        int expected;
        const char* written;
    };
    const Case cases[] = {
        {"count beyond a short text",        "abc", 5,  3, "abc"},
        {"negative count writes to the NUL", "abc", -1, 3, "abc"},
        {"zero count writes nothing",        "abc", 0,  0, ""   },
        {"count shorter than the text",      "abc", 2,  2, "ab" },
        {"empty text",                       "",    -1, 0, ""   },
    };
    for (const Case& c : cases) {
        CStringSerial serial;
        EXPECT_EQ(serial.WriteString(c.text, c.n), c.expected) << c.name;
        EXPECT_STREQ(serial.GetText().GetText(), c.written) << c.name;
    }
    const char embedded[] = {'a', 'b', '\0', 'c', 'd'};
    CStringSerial serial;
    EXPECT_EQ(serial.WriteString(embedded, 5), 2);
    EXPECT_STREQ(serial.GetText().GetText(), "ab");
}

TEST(SerialTest, StringStreamCollectsWritesAndReadsAGivenText) {
    CStringSerial output;
    EXPECT_EQ(output.WriteSpace(), 1);
    // The low eight bits are written and returned, so 0x1FF gives 0xFF. The result is the byte
    // itself, not a count as with Write.
    EXPECT_EQ(output.WriteByte(0x1FF), 0xFF);
    EXPECT_EQ(output.WriteByte('A'), 'A');
    EXPECT_EQ(output.Write("bc", 2), 2);
    EXPECT_EQ(output.Write("zz", 0), 0);
    EXPECT_EQ(output.Write("\0x", 2), 2); // NUL bytes are kept
    // Six bytes: 0xFF, A, b, c, NUL and x. Write counts the NUL at index 4, where WriteString
    // would stop.
    EXPECT_EQ(output.GetSize(), 6);
    EXPECT_EQ(output.GetText().GetText()[4], '\0');
    // The literal is split because a hexadecimal escape takes in all hex digits that follow, and
    // A, b and c are such digits.
    EXPECT_EQ(std::string(output.GetText().GetText(), 4), "\xFF"
                                                          "Abc");

    // A string stream made from a text is read-only. ReadAvailable counts down what is left: 5 at
    // first, 2 after the line hi and its newline.
    CStringSerial input(CStr("hi\nyo"));
    EXPECT_EQ(input.WriteByte('x'), CSerial::kResultError);
    EXPECT_EQ(input.GetSize(), 5);
    EXPECT_EQ(input.ReadAvailable(), 5);
    char line[8];
    EXPECT_EQ(input.ReadLine(line, 8), 3);
    EXPECT_EQ(input.ReadAvailable(), 2);
    EXPECT_EQ(input.ReadLine(line, 8), 2);
    EXPECT_STREQ(line, "yo");
    EXPECT_EQ(input.ReadByte(), CSerial::kResultEnd);
}

// A partial write gives the number of bytes that went out, so the caller learns of the end through
// IsAtEnd: with room 3 the result is 3 and the end is set. An error after three bytes gives the
// same 3 without setting the end. With no room at all the failure itself is the result.
TEST(SerialTest, BaseWriteReportsWhatWentOutBeforeAFailure) {
    struct Case {
        const char* name;
        int room;
        int failure;
        int expected;
        bool ended;
    };
    const Case cases[] = {
        {"everything fits",         8, CSerial::kResultEnd,   5,                     false},
        {"end after three bytes",   3, CSerial::kResultEnd,   3,                     true },
        {"error after three bytes", 3, CSerial::kResultError, 3,                     false},
        {"end on the first byte",   0, CSerial::kResultEnd,   CSerial::kResultEnd,   true },
        {"error on the first byte", 0, CSerial::kResultError, CSerial::kResultError, false},
    };
    for (const Case& c : cases) {
        CLimitedSerial serial(c.room, c.failure);
        EXPECT_EQ(serial.Write("hello", 5), c.expected) << c.name;
        EXPECT_EQ(serial.IsAtEnd(), c.ended) << c.name;
        EXPECT_EQ(serial.m_written, std::string("hello").substr(0, static_cast<size_t>(c.room)))
            << c.name;
    }
    CLimitedSerial serial(0, CSerial::kResultEnd);
    EXPECT_EQ(serial.WriteByte('a'), CSerial::kResultEnd);
    EXPECT_EQ(serial.WriteString("abc", -1), CSerial::kResultEnd);
}

TEST(SerialTest, BaseSlotsFailWithTheirErrorCodes) {
    // Both direction flags are set, so ReadByte and WriteByte below are not refused as invalid
    // operations and show what the base class does.
    CSerial serial(CSerial::kFlagReadable | CSerial::kFlagWritable);
    struct Case {
        const char* name;
        int (*call)(CSerial&);
        int error;
    };
    // Codes 8, 9 and 10 belong to size, position and control line calls that the base class does
    // not carry out; they have no text of their own.
    const Case cases[] = {
        {"size",             [](CSerial& s) { return s.GetSize(); },            8 },
        {"get position",     [](CSerial& s) { return s.GetPosition(); },        9 },
        {"set position",     [](CSerial& s) { return s.SetPosition(0); },       9 },
        {"get control line", [](CSerial& s) { return s.GetControlLine(1); },    10},
        {"set control line", [](CSerial& s) { return s.SetControlLine(2, 1); }, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(serial), CSerial::kResultError) << c.name;
        EXPECT_EQ(serial.GetError(), c.error) << c.name;
        EXPECT_STREQ(serial.GetErrorText(), "Unknown error") << c.name;
    }
    EXPECT_EQ(serial.Reserved4(7), 0);
    EXPECT_EQ(serial.Reserved11(), 0);
    EXPECT_EQ(serial.Reserved16(1, 2), 0);
    EXPECT_EQ(serial.ResetInput(), 0);
    EXPECT_EQ(serial.SendBreak(100), 0);
    EXPECT_EQ(serial.WriteSpace(), CSerial::kResultEnd);
    EXPECT_EQ(serial.GetKind(), CSerial::kKindPlain);
    EXPECT_EQ(serial.ReadByte(), CSerial::kResultEnd);
    EXPECT_TRUE(serial.IsAtEnd());
    EXPECT_EQ(serial.WriteByte('a'), CSerial::kResultEnd);
}

TEST(SerialTest, ErrorTexts) {
    struct Case {
        int code;
        const char* text;
    };
    // Codes 8 to 10 occur in other tests here but share the fallback text; -1 and 11 lie just
    // outside the codes used and must get it as well.
    const Case cases[] = {
        {0,  "No error"            },
        {1,  "Parity error"        },
        {2,  "Framing error"       },
        {3,  "Parity/framing error"},
        {4,  "Overrun error"       },
        {5,  "Invalid operation"   },
        {6,  "File i/o error"      },
        {7,  "Unspecified error"   },
        {8,  "Unknown error"       },
        {9,  "Unknown error"       },
        {10, "Unknown error"       },
        {-1, "Unknown error"       },
        {11, "Unknown error"       },
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(CSerial::GetErrorText(c.code), c.text) << c.code;
    }
}

// Setting a listener notifies it at once, but only if it is a new one: setting first twice leaves
// its count at 1. When second takes over, it alone is told and first stays at 2. Null takes the
// listener away, so the stream holds no pointer to the monitors, which are declared after it and
// destroyed before it.
TEST(SerialTest, ListenerIsNotifiedWhenItChangesAndOnInput) {
    CStringSerial serial;
    CCountingMonitor first;
    CCountingMonitor second;
    serial.NotifyListener(); // no listener: nothing happens
    serial.SetListener(&first);
    EXPECT_EQ(first.m_count, 1);
    serial.SetListener(&first);
    EXPECT_EQ(first.m_count, 1);
    serial.NotifyListener();
    EXPECT_EQ(first.m_count, 2);
    serial.SetListener(&second);
    EXPECT_EQ(second.m_count, 1);
    EXPECT_EQ(first.m_count, 2);
    EXPECT_EQ(serial.GetListener(), &second);
    serial.SetListener(nullptr);
    EXPECT_EQ(serial.GetListener(), nullptr);
}

TEST(SerialTest, AbortFlagIsSetAndCleared) {
    CStringSerial serial;
    serial.SetAbort();
    EXPECT_TRUE(serial.IsAborted());
    EXPECT_EQ(serial.GetFlags() & CSerial::kFlagAbort, CSerial::kFlagAbort);
    serial.ClearAbort();
    EXPECT_FALSE(serial.IsAborted());
}

TEST(SerialTest, ReportStreamErrorPrintsTheFormatOrTheErrorText) {
    CMemorySerial serial("", 0);
    // The memory stream cannot be written, so this call fails and leaves the error whose text the
    // first report prints.
    serial.WriteByte(1);
    testing::internal::CaptureStderr();
    ReportStreamError(&serial, nullptr);
    ReportStreamError(&serial, "Cannot close files (%s)", "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Invalid operation\nCannot close files (x)\n");
}

TEST_F(SerialFileTest, FileWrittenThenReadBackWithPositions) {
    std::string path = PathOf("data.txt");
    {
        // The block ends the life of out, so the file is closed and its data flushed before it is
        // read back.
        CFileSerial out(path.c_str(), "wb");
        EXPECT_EQ(out.GetKind(), CSerial::kKindFile);
        EXPECT_TRUE(out.IsWritable());
        EXPECT_FALSE(out.IsReadable());
        EXPECT_EQ(out.WriteString("first\n", -1), 6);
        EXPECT_EQ(out.WriteByte('2'), '2');
        EXPECT_EQ(out.Write("\nend", 4), 4);
        EXPECT_EQ(out.GetPosition(), 11);
        EXPECT_EQ(out.WriteSpace(), 0x7fffffff);
        EXPECT_EQ(out.ReadByte(), CSerial::kResultError);
    }
    EXPECT_EQ(ReadFile("data.txt"), "first\n2\nend");

    CFileSerial in(path.c_str(), "rb");
    EXPECT_EQ(in.GetSize(), 11);
    // A file stream answers 0 here although 11 bytes can be read, so 0 does not mean the end.
    EXPECT_EQ(in.ReadAvailable(), 0);
    char line[32];
    EXPECT_EQ(in.ReadLine(line, 32), 6);
    EXPECT_STREQ(line, "first\n");
    EXPECT_EQ(in.GetPosition(), 6);
    EXPECT_EQ(in.ReadByte(), '2');
    // Index 8 is the e of end, behind the 6 bytes of the first line, the 2 and its newline. Eight
    // bytes are asked for and three are left, so the read is short; the zeroed block supplies the
    // terminator that the string comparison needs.
    EXPECT_EQ(in.SetPosition(8), 0);
    char block[8] = {};
    EXPECT_EQ(in.Read(block, 8), 3);
    EXPECT_STREQ(block, "end");
    EXPECT_EQ(in.ReadLine(line, 32), CSerial::kResultEnd);
    EXPECT_TRUE(in.IsAtEnd());
    EXPECT_EQ(in.SetPosition(0), 0);
    EXPECT_EQ(in.ReadByte(), CSerial::kResultEnd); // the end stays
    EXPECT_EQ(in.SetPosition(-1), CSerial::kResultError);
    EXPECT_EQ(in.GetError(), 9);
}

TEST_F(SerialFileTest, OpenModesGiveTheDirections) {
    WriteFile("f.bin", "abc");
    struct Case {
        const char* mode;
        bool readable;
        bool writable;
    };
    const Case cases[] = {
        {"r",   true,  false},
        {"rb",  true,  false},
        {"r+",  true,  true },
        {"rb+", true,  true },
        {"w",   false, true },
        {"a",   false, true },
        {"ab",  false, true },
        {"w+",  true,  true },
    };
    for (const Case& c : cases) {
        // Modes with w empty the file, so it is written anew for each case.
        WriteFile("f.bin", "abc");
        CFileSerial serial(PathOf("f.bin").c_str(), c.mode);
        EXPECT_EQ(serial.IsReadable(), c.readable) << c.mode;
        EXPECT_EQ(serial.IsWritable(), c.writable) << c.mode;
        EXPECT_FALSE(serial.IsAtEnd()) << c.mode;
        EXPECT_EQ(serial.GetFlags() & CSerial::kFlagOwnsStreams, CSerial::kFlagOwnsStreams);
    }
    WriteFile("f.bin", "abc");
    CFileSerial update(PathOf("f.bin").c_str(), "r+b");
    EXPECT_EQ(update.ReadByte(), 'a');
    // C requires a positioning call between reading and writing on an update stream, even though
    // the position is already 1.
    EXPECT_EQ(update.SetPosition(1), 0);
    EXPECT_EQ(update.WriteByte('X'), 'X');
    // Closes the stream so that X reaches the file before it is read. The result counts the input
    // and the output side, both set here, and is 0 once nothing is open.
    EXPECT_EQ(update.CloseFiles(), 2);
    EXPECT_EQ(update.CloseFiles(), 0);
    EXPECT_EQ(ReadFile("f.bin"), "aXc");
}

// A failed open throws nothing: the constructor prints a message and the stream starts at its end,
// so transfers give the end result. GetSize instead gives an error with code 6, while for the
// empty name in the last case it gives the end.
TEST_F(SerialFileTest, MissingFileReportsAndEndsEveryTransfer) {
    std::string path = PathOf("missing.rom");
    testing::internal::CaptureStderr();
    CFileSerial serial(path.c_str(), "r");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot open file " + path + "\n");
    EXPECT_TRUE(serial.IsAtEnd());
    EXPECT_EQ(serial.ReadByte(), CSerial::kResultEnd);
    char line[4];
    EXPECT_EQ(serial.ReadLine(line, 4), CSerial::kResultEnd);
    EXPECT_EQ(serial.GetPosition(), CSerial::kResultEnd);
    EXPECT_EQ(serial.GetSize(), CSerial::kResultError);
    EXPECT_EQ(serial.GetError(), 6);

    testing::internal::CaptureStderr();
    CFileSerial nowhere((m_dir / "no" / "dir.txt").string().c_str(), "w");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(nowhere.WriteByte('a'), CSerial::kResultEnd);

    testing::internal::CaptureStderr();
    CFileSerial unnamed("", "r");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(unnamed.GetSize(), CSerial::kResultEnd);
}

#ifndef _WIN32
TEST_F(SerialFileTest, NameThatDiffersOnlyInCaseOpensTheExistingFile) {
    // Folder and file both differ in case from the names asked for. Writing under a further
    // spelling must replace the content of CDI605.ROM; the single entry counted at the end shows
    // that no second file was made beside it.
    fs::create_directories(m_dir / "Roms");
    std::ofstream(m_dir / "Roms" / "CDI605.ROM", std::ios::binary) << "rom";
    CFileSerial serial(PathOf("roms/cdi605.rom").c_str(), "rb");
    EXPECT_FALSE(serial.IsAtEnd());
    EXPECT_EQ(serial.GetSize(), 3);
    EXPECT_EQ(serial.ReadByte(), 'r');
    {
        CFileSerial out(PathOf("ROMS/Cdi605.rom").c_str(), "wb");
        EXPECT_EQ(out.WriteString("new", -1), 3);
    }
    EXPECT_EQ(ReadFile("Roms/CDI605.ROM"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "Roms"), fs::directory_iterator()), 1);
}
#endif

TEST_F(SerialFileTest, StdioStreamsReadWriteAndClose) {
    std::string path = PathOf("stdio.txt");
    WriteFile("stdio.txt", "one\ntwo");
    FILE* input = fopen(path.c_str(), "rb");
    FILE* output = fopen(PathOf("out.txt").c_str(), "wb");
    {
        // The third argument hands both FILE streams over, so they are closed with the serial and
        // out.txt is complete after the block.
        CStdioSerial serial(input, output, true);
        EXPECT_EQ(serial.GetKind(), CSerial::kKindStdio);
        EXPECT_EQ(serial.GetInput(), input);
        EXPECT_EQ(serial.GetOutput(), output);
        EXPECT_EQ(serial.ReadAvailable(), 0);
        EXPECT_EQ(serial.GetSize(), CSerial::kResultError);
        EXPECT_EQ(serial.GetError(), 8);
        CStr line;
        EXPECT_EQ(serial.ReadLineString(&line), 4);
        EXPECT_EQ(serial.Write(line.GetText(), line.GetLength()), 4);
        // A last line without newline ends with the end result; the text is kept.
        EXPECT_EQ(serial.ReadLineString(&line), CSerial::kResultEnd);
        EXPECT_STREQ(line.GetText(), "two");
        EXPECT_TRUE(serial.IsAtEnd());
    }
    EXPECT_EQ(ReadFile("out.txt"), "one\n");

    CStdioSerial none(nullptr, nullptr, false);
    EXPECT_FALSE(none.IsReadable());
    EXPECT_FALSE(none.IsWritable());
    EXPECT_EQ(none.WriteSpace(), CSerial::kResultEnd);
    EXPECT_EQ(none.CloseFiles(), 0);

    FILE* shared = fopen(path.c_str(), "rb");
    // The same FILE serves as input and output. Closing it twice would be undefined behaviour in
    // C, so it must be closed once although both fields are counted.
    CStdioSerial both(shared, shared, false);
    EXPECT_EQ(both.CloseFiles(), 2); // two fields set, one stream closed once
    EXPECT_EQ(both.GetInput(), nullptr);
}

TEST_F(SerialFileTest, StdioReadErrorGivesFileError) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows C library reads a write-only stream as ended, without an error";
#endif
    // Reading a stream opened only for writing is a stream error, not an end.
    FILE* output = fopen(PathOf("w.txt").c_str(), "wb");
    // The write-only FILE is passed as input, so the stream counts as readable and the read gets
    // as far as the C library, where it fails.
    CStdioSerial serial(output, nullptr, true);
    EXPECT_EQ(serial.ReadByte(), CSerial::kResultError);
    EXPECT_EQ(serial.GetError(), 6);
    // An error does not stick like an end: the line read below fails with the error again, not
    // with the end.
    EXPECT_FALSE(serial.IsAtEnd());
    char line[8];
    EXPECT_EQ(serial.ReadLine(line, 8), CSerial::kResultError);
    EXPECT_EQ(serial.GetError(), 6);
}

} // namespace
