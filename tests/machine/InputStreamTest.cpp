/*
 * Tests for recording machine input into an IFF FORM and playing it back. Inputs attach to a
 * stream, which numbers them as channels; the recording half drives them and compares the bytes
 * written with chunks built by hand, and the replay half feeds hand-built chunks to the stream and
 * looks at what the ports deliver. A replay follows a fixed order: ReadRecordHeader,
 * MatchChannels, then NextMessage and PlayMessage in turn until no message is left. Time comes
 * from the clock field of ClockedStream, which the tests set by hand, so expected time stamps are
 * exact. Refused headers surface as CArchiveException, while a damaged message ends the replay
 * without one.
 */
#include "machine/input/InputStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "MachineTestSupport.h"
#include "foundation/Archive.h"
#include "foundation/Trace.h"
#include "foundation/Values.h"
#include "machine/input/Input.h"
#include "machine/ports/DiscPort.h"
#include "machine/ports/KeyboardPort.h"
#include "machine/sinks/Pointer.h"

namespace {

using namespace input_test;

// ---------------------------------------------------------------------------------------------
// Payloads

std::vector<uint8_t> WritePayload(const char* format, ...) {
    // Large enough for the longest payload used here, a 70000-character string with its 7-byte
    // count. The archive writes straight into this block, and afterwards the block is cut to the
    // archive's position, so callers compare just the bytes produced.
    std::vector<uint8_t> block(200000);
    CMemoryArchive archive(static_cast<void*>(block.data()), static_cast<int>(block.size()));
    archive.BeginStoring();
    va_list values;
    va_start(values, format);
    WriteInputPayload(archive, format, &values);
    va_end(values);
    const uint32_t size = archive.GetPosition();
    archive.End();
    block.resize(size);
    return block;
}

// A conversion is a percent sign, optional digits and one letter; what follows the letter is plain
// text. In "xpos=%wd" the conversion is %w and the d is skipped like "xpos=". So 0x1234, 0xFFFF
// and 5 under the pointer format give two big-endian words and one byte, five bytes in all.
TEST(InputPayload, ConversionsAndTheirBytes) {
    const struct {
        const char* why;
        std::vector<uint8_t> got;
        std::vector<uint8_t> expected;
    } rows[] = {
        {"pointer format: word, word, byte",
         WritePayload("xpos=%wd ypos=%wd state=%bx", 0x1234,                           0xFFFF,                                                                            5),
         {0x12, 0x34, 0xFF, 0xFF, 0x05}},
        {"digits after the percent sign are skipped",
         WritePayload("%12w%3b",           7, 9),
         {0x00, 0x07, 0x09}},
        {"a long is big-endian",                                WritePayload("%l",                         0x01020304),                                                         {1, 2, 3, 4}                                                                                                                    },
        {"unknown letters and plain text stand for nothing",                       WritePayload("a%db%%c%q"),{}},
        {"a string is counted",                                WritePayload("file=%s",                                              "ab"),                                                                                          {2, 'a', 'b'}},
        {"a percent sign at the end stands for nothing",                     WritePayload("%w%",                           1),{0, 1}                                                                                                                     },
    };
    // Vectors are compared whole, so a surplus byte from a skipped letter fails a row just as a
    // wrong value does.
    for (const auto& row : rows) {
        EXPECT_EQ(row.got, row.expected) << row.why;
    }
}

// The count in front of a string grows in steps. 300 is 0x012C and does not fit the one-byte
// count, so it is stored as FF 01 2C, giving 3 + 300 = 303 bytes. 70000 is 0x00011170 and does not
// fit a word either, so it is stored as FF FF FF 00 01 11 70, giving 7 + 70000 = 70007 bytes.
TEST(InputPayload, LongStringsUseTheLongerCounts) {
    const std::string s300(300, 'x');
    const std::vector<uint8_t> b300 = WritePayload("%s", s300.c_str());
    ASSERT_EQ(b300.size(), 303u);
    EXPECT_EQ(b300[0], 0xFF);
    EXPECT_EQ(b300[1], 0x01);
    EXPECT_EQ(b300[2], 0x2C);
    const std::string s70k(70000, 'y');
    const std::vector<uint8_t> b70k = WritePayload("%s", s70k.c_str());
    ASSERT_EQ(b70k.size(), 70007u);
    const std::vector<uint8_t> head(b70k.begin(), b70k.begin() + 7);
    EXPECT_EQ(head, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x11, 0x70}));

    // The same bytes go back through the reader, which shows that both directions agree on the
    // escaped count and not just that the writer produces it.
    CMemoryArchive archive(static_cast<const void*>(b300.data()), static_cast<int>(b300.size()));
    archive.BeginLoading();
    CStr text;
    va_list* none = nullptr;
    (void)none;
    // ReadInputPayload takes a va_list pointer, and one can only be started inside a variadic
    // function. A test body is not variadic, so this local struct supplies such a function.
    struct Reader {
        static void Read(CArchive& a, const char* format, ...) {
            va_list values;
            va_start(values, format);
            ReadInputPayload(a, format, &values);
            va_end(values);
        }
    };
    // When reading, the variable arguments are addresses of the destinations, where writing takes
    // the values themselves.
    Reader::Read(archive, "%s", &text);
    EXPECT_EQ(text.GetLength(), 300);
}

// SetMessageFormat returns true only when the table changes. That result separates a new or
// different format from a repeated one, which matters to recording because a changed format needs
// a new type definition in the file.
TEST(InputChannel, MessageFormatTable) {
    CNullInput input("x");
    EXPECT_EQ(input.GetMessageFormat(0), nullptr);
    EXPECT_FALSE(input.SetMessageFormat(-1, "%b")) << "a negative type is refused";
    // Setting type 2 in an empty table makes room for types 0, 1 and 2, hence the count of 3. Type
    // 1 then exists with an empty format, while type 0 gave nullptr before the table had grown.
    EXPECT_TRUE(input.SetMessageFormat(2, "%b"));
    EXPECT_EQ(input.GetTypeCount(), 3) << "the table grows to type + 1";
    EXPECT_STREQ(input.GetMessageFormat(1), "") << "entries in between are empty";
    EXPECT_FALSE(input.SetMessageFormat(2, "%b")) << "the same format is no change";
    EXPECT_TRUE(input.SetMessageFormat(2, "%w"));
    EXPECT_FALSE(input.WriteMessage(0, "%b", 1)) << "no stream, nothing written";
    EXPECT_FALSE(input.IsRecording());
    EXPECT_FALSE(input.IsPlaying());
}

// A channel number identifies an input for as long as the stream lives. If number 1 were handed
// out again after its owner left, messages meant for the old input could reach the new one.
TEST(InputStreamChannels, NumbersStayWhenAChannelLeaves) {
    ClockedStream stream;
    auto a = std::make_unique<CNullInput>("a");
    CNullInput b("b");
    a->AttachStream(&stream);
    b.AttachStream(&stream);
    EXPECT_EQ(a->GetChannel(), 1);
    EXPECT_EQ(b.GetChannel(), 2);
    // Destroying an attached input takes it out of the stream, so slot 1 reads as nullptr instead
    // of keeping a dangling pointer. Slot 2 does not move down, and the next input to attach gets
    // 3.
    a.reset();
    EXPECT_EQ(stream.GetChannel(1), nullptr);
    EXPECT_EQ(stream.GetChannel(2), &b);
    CNullInput c("c");
    c.AttachStream(&stream);
    EXPECT_EQ(c.GetChannel(), 3);
}

// ---------------------------------------------------------------------------------------------
// Recording

struct Recorder {
    // The archive is built over the storage of block, so block has to be declared before it:
    // members are initialised in declaration order, not in the order of this list.
    Recorder() : block(65536), archive(static_cast<void*>(block.data()), 65536) {}
    // Ends the recording and returns just the bytes of the finished FORM. Recording must stop
    // first, because the size in the FORM header is read back from the block right afterwards.
    std::vector<uint8_t> Finish(ClockedStream& stream) {
        stream.StopRecording();
        // Bytes 4 to 7 hold the FORM size in big-endian order, not counting the 8 bytes of id and
        // size. Bytes 00 00 00 40 mean 64, so 72 bytes are returned. The top byte is widened to
        // unsigned before the shift, since shifting it by 24 as an int could reach the sign bit.
        const uint32_t formSize =
            static_cast<uint32_t>(block[4]) << 24 | block[5] << 16 | block[6] << 8 | block[7];
        return std::vector<uint8_t>(block.begin(), block.begin() + 8 + formSize);
    }
    std::vector<uint8_t> block;
    CMemoryArchive archive;
};

// Compares a whole recording byte for byte: header strings, channel list, one type definition and
// two messages. The second message follows without another definition because its format has not
// changed.
TEST(InputRecording, FileLayout) {
    ClockedStream stream;
    CPointer host;
    LoggingPointerPort pointer("slave", &stream);
    LoggingPointerPort idle("ikat", &stream);
    pointer.AttachStream(&stream);
    idle.AttachStream(&stream);
    // The source is set before the header is written, because the channel list goes out with the
    // header and lists a port only if it has a source. The idle port still holds channel 2 but
    // does not appear.
    pointer.SetPointer(&host);
    CValues values;
    values.SetValue("version", "0.1", 0);
    values.SetValue("romcode", "", 0);

    Recorder recorder;
    stream.WriteRecordHeader(&recorder.archive, &values);
    EXPECT_TRUE(pointer.IsRecording());
    stream.clock = 0x10203;
    // The values are wider than their fields on purpose. The file keeps the low bits: 0x12345
    // becomes the word 0x2345, -2 becomes 0xFFFE and 0x105 becomes the byte 0x05.
    host.SetState(0x12345, -2, 0x105);
    pointer.NotifyPointer();
    stream.clock = 0x20000;
    host.SetState(1, 2, 3);
    pointer.NotifyPointer();
    const std::vector<uint8_t> file = recorder.Finish(stream);

    Bytes iver = Iver(0x0100, 15000000, {"version=0.1", "romcode"});
    Bytes ichn;
    ichn.u8(1).str("slave:Pointer"); // the idle port has no source and is not listed
    Bytes imsg;
    // A definition starts with channel byte 0 and a second 0, then names the channel and type it
    // describes and gives the format as a counted string. It has to precede the first message of
    // that type, since a reader learns the payload layout from it.
    imsg.u8(0).u8(0).u8(1).u8(0).str("xpos=%wd ypos=%wd state=%bx");
    // A message holds channel, type, a long that is zero here, the clock as a long, and then the
    // payload laid out by the format.
    imsg.u8(1).u8(0).u32(0).u32(0x10203).u16(0x2345).u16(0xFFFE).u8(0x05);
    imsg.u8(1).u8(0).u32(0).u32(0x20000).u16(1).u16(2).u8(3);
    Bytes chunks;
    chunks.chunk("IVER", iver).chunk("ICHN", ichn).chunk("IMSG", imsg);
    EXPECT_EQ(file, Form(chunks));
    EXPECT_FALSE(stream.IsRecording());
}

// Three messages of type 3 on one channel give two definitions. The first "%b" is announced, the
// second is not, and "%w" is announced again because a reader would otherwise still take the
// payload for one byte.
TEST(InputRecording, TypeDefinitionRepeatsOnlyWhenTheFormatChanges) {
    ClockedStream stream;
    CNullInput input("n");
    input.AttachStream(&stream);
    Recorder recorder;
    stream.WriteRecordHeader(&recorder.archive, nullptr);
    input.WriteMessage(3, "%b", 1);
    input.WriteMessage(3, "%b", 2);
    input.WriteMessage(3, "%w", 3);
    const std::vector<uint8_t> file = recorder.Finish(stream);
    Bytes imsg;
    imsg.u8(0).u8(0).u8(1).u8(3).str("%b");
    imsg.u8(1).u8(3).u32(0).u32(0).u8(1);
    imsg.u8(1).u8(3).u32(0).u32(0).u8(2);
    imsg.u8(0).u8(0).u8(1).u8(3).str("%w");
    imsg.u8(1).u8(3).u32(0).u32(0).u16(3);
    Bytes chunks;
    chunks.chunk("IVER", Iver()).chunk("ICHN", Bytes()).chunk("IMSG", imsg);
    EXPECT_EQ(file, Form(chunks));
}

// A record keeps its channel in one byte, and channel byte 0 starts a type definition: channel
// 256 would be written as 0 and turn its message into a definition that breaks the replay.
TEST(InputRecording, OnlyChannelsThatFitAByteAreRecorded) {
    // Channel numbers start at 1, so inputs[n - 1] holds channel n: index 254 is channel 255, the
    // last one that fits, and index 255 is channel 256.
    ClockedStream stream;
    std::vector<std::unique_ptr<CNullInput>> inputs;
    for (int n = 1; n <= 256; ++n) {
        inputs.push_back(std::make_unique<CNullInput>("n"));
        inputs.back()->AttachStream(&stream);
    }
    Recorder recorder;
    stream.WriteRecordHeader(&recorder.archive, nullptr);
    EXPECT_TRUE(inputs[254]->WriteMessage(0, "%b", 1)) << "channel 255";
    EXPECT_FALSE(inputs[255]->WriteMessage(0, "%b", 2)) << "channel 256";
    // The type is stored in a single byte as well, so 256 is out of range even on channel 1.
    EXPECT_FALSE(inputs[0]->WriteMessage(256, "%b", 3)) << "type 256";
    const std::vector<uint8_t> file = recorder.Finish(stream);
    // The refused writes leave no trace, not even a type definition. One definition and one
    // message, both for channel 255, make up the whole chunk.
    Bytes imsg;
    imsg.u8(0).u8(0).u8(255).u8(0).str("%b");
    imsg.u8(255).u8(0).u32(0).u32(0).u8(1);
    Bytes chunks;
    chunks.chunk("IVER", Iver()).chunk("ICHN", Bytes()).chunk("IMSG", imsg);
    EXPECT_EQ(file, Form(chunks));
}

// ---------------------------------------------------------------------------------------------
// Replay

struct Replay {
    // The archive is built from file.data() and file.size(), so file must be declared first and
    // already hold the moved bytes when the archive is initialised.
    explicit Replay(std::vector<uint8_t> bytes)
        : file(std::move(bytes)),
          archive(static_cast<const void*>(file.data()), static_cast<int>(file.size())) {}
    std::vector<uint8_t> file;
    CMemoryArchive archive;
};

// Reads a header into a fresh stream and returns the text of the exception, or an empty string if
// the header was accepted. Pass values to see which header strings were read, even when the file
// is refused.
std::string HeaderError(const std::vector<uint8_t>& bytes, CValues* values = nullptr) {
    ClockedStream stream;
    Replay replay(bytes);
    try {
        stream.ReadRecordHeader(&replay.archive, values);
    } catch (const CArchiveException& e) {
        EXPECT_FALSE(stream.IsPlaying()) << "a refused file leaves no replay behind";
        return e.what();
    }
    return "";
}

// Each row damages one thing in an otherwise good header, so the message tells which check refused
// it. The two errors "End of archive" come from reading past the data, not from a check of the
// header's contents.
TEST(InputReplay, DamagedHeadersAreRefused) {
    Bytes ok;
    ok.chunk("IVER", Iver()).chunk("ICHN", Bytes()).chunk("IMSG", Bytes());
    // Two words make a version chunk of 4 bytes. It is reported as a missing version although the
    // chunk is there, because it is too short to hold the fixed fields.
    Bytes shortVersion;
    shortVersion.chunk("IVER", Bytes().u16(0x100).u16(0))
        .chunk("ICHN", Bytes())
        .chunk("IMSG", Bytes());
    // The count announces 200 characters but only four follow in the chunk. The read must stop at
    // the chunk's limit instead of taking the rest of the string from the chunks behind it.
    Bytes countPastChunk;
    countPastChunk.chunk("IVER", Iver().u8(200).id("abcd"))
        .chunk("ICHN", Bytes())
        .chunk("IMSG", Bytes());
    // The last argument replaces the size written in the chunk header, while the chunk's real
    // contents stay as they are.
    Bytes hugeIver;
    hugeIver.chunk("IVER", Iver(), 0xFFFFFFF0).chunk("ICHN", Bytes()).chunk("IMSG", Bytes());
    Bytes noVersion;
    noVersion.chunk("ICHN", Bytes()).chunk("IVER", Iver()).chunk("IMSG", Bytes());
    // Twenty bytes are the FORM header of 12 and the IVER chunk header of 8, so nothing of the
    // version data is left. The FORM size still gives the full length, which is why the size check
    // passes and the read itself fails.
    std::vector<uint8_t> truncated = Form(ok);
    truncated.resize(20);
    const struct {
        const char* why;
        std::vector<uint8_t> bytes;
        const char* message;
    } rows[] = {
        {"a good header",                   Form(ok),                     ""                                   },
        {"an empty file",                   {},                           "Unrecognized input file format"     },
        {"a FORM of another type",          Form(ok,                      -1,                                    "AIFF"), "Unrecognized input file format"},
        {"a FORM too small to hold the header", Form(ok,                             29),                              "Unrecognized input file format"},
        {"a header without ICHN below the minimum size",
         Form(Bytes().chunk("IVER",Iver()).chunk("IMSG",      Bytes())),
         "Unrecognized input file format"},
        {"not a FORM at all",         Bytes().chunk("LIST",                    ok).data,                                           "Unrecognized input file format"},
        {"no version chunk first",                                 Form(noVersion),                                           "Missing input file version"                                                   },
        {"a version chunk of 4 bytes", Form(shortVersion),                             "Missing input file version"},
        {"another version",
         Form(Bytes().chunk("IVER",Iver(0x0200)).chunk("ICHN",Bytes()).chunk("IMSG", Bytes())),
         "Bad input file version"},
        {"another clock",
         Form(Bytes()
                  .chunk("IVER",     Iver(0x0100,                          44100))
                  .chunk("ICHN", Bytes())
                  .chunk("IMSG", Bytes())),
         "Input file has different clock frequency"},
        {"a string count past its chunk",       Form(countPastChunk),                        "Bad input file structure"                                                                                                      },
        {"a version chunk size past the file",                                 Form(hugeIver),                                               "End of archive"                                                                                },
        {"cut inside the version chunk",   truncated, "End of archive"                            },
    };
    // HeaderError gives an empty string for the good header, so the one comparison covers
    // acceptance and refusal alike.
    for (const auto& row : rows) {
        EXPECT_EQ(HeaderError(row.bytes), row.message) << row.why;
    }
}

// How a header string is taken depends on what came before it. In {"a=1", "pal"} the bare string
// follows a value and becomes a name; standing first, a bare string would have become the model.
TEST(InputReplay, HeaderStringsBecomeValues) {
    const struct {
        const char* why;
        std::vector<std::string> strings;
        std::vector<std::pair<std::string, std::string>> expected;
    } rows[] = {
        {"name=value pairs, the first = splits",                 {"a=1", "b=x=y"}, {{"a", "1"}, {"b", "x=y"}}},
        {"a first bare string is the model, the next the title",
         {"cdi605", "Burn:Cycle"},
         {{"model", "cdi605"}, {"title", "Burn:Cycle"}}                                                      },
        {"a bare string after values is a name",                 {"a=1", "pal"},   {{"a", "1"}, {"pal", ""}} },
        {"after model and title bare strings are ignored",
         {"m", "t", "x"},
         {{"model", "m"}, {"title", "t"}}                                                                    },
        {"empty strings are ignored",                            {"", "a=1"},      {{"a", "1"}}              },
    };
    for (const auto& row : rows) {
        // A new CValues for each row, because the model and title rules depend on what has already
        // been read and the count is checked exactly.
        CValues values;
        Bytes chunks;
        chunks.chunk("IVER", Iver(0x0100, 15000000, row.strings))
            .chunk("ICHN", Bytes())
            .chunk("IMSG", Bytes());
        EXPECT_EQ(HeaderError(Form(chunks), &values), "") << row.why;
        // The count is asserted, not just expected, because the loop below indexes row.expected
        // with it.
        ASSERT_EQ(values.GetCount(), static_cast<int>(row.expected.size())) << row.why;
        for (int i = 0; i < values.GetCount(); ++i) {
            EXPECT_EQ(values.GetNameAt(i).GetText(), row.expected[i].first) << row.why;
            EXPECT_EQ(values.GetValueAt(i).GetText(), row.expected[i].second) << row.why;
        }
    }
}

// The strings are read before the version is judged. A caller that catches the exception can
// therefore still look up values such as romcode in a file it cannot play.
TEST(InputReplay, RefusedVersionStillReadsTheStrings) {
    CValues values;
    Bytes chunks;
    chunks.chunk("IVER", Iver(0x0200, 15000000, {"romcode=1"}))
        .chunk("ICHN", Bytes())
        .chunk("IMSG", Bytes());
    EXPECT_EQ(HeaderError(Form(chunks), &values), "Bad input file version");
    EXPECT_STREQ(values.GetValue("romcode").GetText(), "1");
}

// Channel matching: the current channels of a replay.
struct MatchSetup {
    // Attaching in this order fixes the numbers the matching tests rely on: the pointer ports
    // slave, ikat and cdic get channels 1, 2 and 3, and the disc port gets 4. The disc shares the
    // name cdic with a pointer port, so a match by name alone would be ambiguous.
    MatchSetup() {
        for (const char* name : {"slave", "ikat", "cdic"}) {
            pointers.push_back(std::make_unique<LoggingPointerPort>(name, &stream));
            pointers.back()->AttachStream(&stream);
        }
        disc.SetName("cdic");
        disc.AttachStream(&stream);
    }
    // Declared first and so destroyed last: the ports attached to the stream are gone before it
    // is.
    ClockedStream stream;
    std::vector<std::unique_ptr<LoggingPointerPort>> pointers;
    CDiscPort disc;
};

// The pointer entries use up the pointer channels one by one. "ikat" takes channel 2 by its exact
// name, "other" takes 1 as the first free one, "gone" takes 3 as the last, and "late" is left with
// a null input. The disc entry goes to 4 because the type has to agree, not just the name.
TEST(InputReplay, ChannelsMatchByTypeThenName) {
    MatchSetup setup;
    Bytes ichn;
    ichn.u8(1).str("ikat:Pointer");  // exact name and type
    ichn.u8(2).str("other:Pointer"); // type only: the first free pointer channel
    ichn.u8(3).str("gone:Pointer");  // one more pointer than is free after the first two...
    ichn.u8(4).str("late:Pointer");  // ...and this one finds none
    ichn.u8(5).str("cdic:Disc");     // a different type with a shared name
    ichn.u8(5).str("again:Disc");    // a recorded channel mapped twice is skipped
    ichn.u8(0).str("zero:Pointer");  // channel 0 does not exist
    ichn.u8(6).str("nocolon");       // malformed entries are skipped
    ichn.u8(7).str(":Pointer");
    ichn.u8(8).str("name:");
    ichn.u8(9).str("joy:Joystick"); // a type nobody has
    Bytes chunks;
    chunks.chunk("IVER", Iver()).chunk("ICHN", ichn).chunk("IMSG", Bytes());
    Replay replay(Form(chunks));
    setup.stream.ReadRecordHeader(&replay.archive, nullptr);
    // Reading the header only loads the list; the mapping exists after this call.
    ASSERT_TRUE(setup.stream.MatchChannels());
    EXPECT_EQ(setup.stream.GetMappedChannel(1), 2);
    EXPECT_EQ(setup.stream.GetMappedChannel(2), 1);
    EXPECT_EQ(setup.stream.GetMappedChannel(3), 3);
    const int late = setup.stream.GetMappedChannel(4);
    // The setup occupies channels 1 to 4, so a number above 4 can only be an input the matching
    // added itself.
    ASSERT_GT(late, 4) << "a null input was added";
    EXPECT_STREQ(setup.stream.GetChannel(late)->GetTypeName().GetText(), "Null");
    EXPECT_STREQ(setup.stream.GetChannel(late)->GetChannelName().GetText(), "late");
    EXPECT_EQ(setup.stream.GetMappedChannel(5), 4);
    // Skipped entries map to 0, which is free to mean "no channel" because channel numbers start
    // at 1.
    for (int r : {6, 7, 8}) {
        EXPECT_EQ(setup.stream.GetMappedChannel(r), 0) << r;
    }
    EXPECT_GT(setup.stream.GetMappedChannel(9), 4);
    setup.stream.StopPlayback();
    EXPECT_EQ(setup.stream.GetChannel(late), nullptr) << "the replay's null inputs go with it";
}

TEST(InputReplay, WithoutChannelListChannelsMapToThemselves) {
    MatchSetup setup;
    Bytes chunks;
    // The string is needed for more than its text. Its count byte and seven characters add 8
    // bytes, as many as the absent ICHN header takes away; with no string at all, this FORM would
    // be refused as too small.
    chunks.chunk("IVER", Iver(0x0100, 15000000, {"model=x"})).chunk("IMSG", Bytes());
    Replay replay(Form(chunks));
    setup.stream.ReadRecordHeader(&replay.archive, nullptr);
    ASSERT_TRUE(setup.stream.MatchChannels());
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(setup.stream.GetMappedChannel(n), n);
    }
    ClockedStream idle;
    EXPECT_FALSE(idle.MatchChannels()) << "no replay, nothing to match";
}

// Messages of a hand-made recording on the channels of MatchSetup: recorded channel 1 is
// "slave:Pointer".
std::vector<Delivery> PlayAll(const Bytes& imsg, bool* stillPlaying = nullptr) {
    // The setup lives in this function, so the playing state and the log are copied out before it
    // goes.
    MatchSetup setup;
    CPointer host;
    setup.pointers[0]->SetPointer(&host);
    Bytes ichn;
    // MatchSetup has no keyboard channel, so the second entry is matched to a null input. Payloads
    // recorded on channel 2 have to be skipped by their format, since no port takes them.
    ichn.u8(1).str("slave:Pointer").u8(2).str("kbd:Keyboard");
    Bytes chunks;
    chunks.chunk("IVER", Iver()).chunk("ICHN", ichn).chunk("IMSG", imsg);
    Replay replay(Form(chunks));
    setup.stream.ReadRecordHeader(&replay.archive, nullptr);
    EXPECT_TRUE(setup.stream.MatchChannels());
    // NextMessage reads the next message header and PlayMessage hands the message to its channel.
    // The clock is moved to the message's time in between, as a running machine would have reached
    // it by then, and the logged deliveries carry that time.
    while (setup.stream.NextMessage()) {
        setup.stream.clock = setup.stream.GetPendingClocks();
        setup.stream.PlayMessage();
    }
    if (stillPlaying != nullptr) {
        *stillPlaying = setup.stream.IsPlaying();
    }
    return setup.pointers[0]->log;
}

// Builds the record that announces a format. Its first byte is 0 in place of a channel, and the
// second byte 0 says that a format string follows; the channel and type bytes come after these
// two.
Bytes PointerDefinition(uint8_t channel = 1, const char* format = "xpos=%wd ypos=%wd state=%bx") {
    Bytes b;
    b.u8(0).u8(0).u8(channel).u8(0).str(format);
    return b;
}

// Builds a message of type 0 in the pointer format, 10 bytes of header and 5 of payload. It can be
// read only after a PointerDefinition for the same channel.
Bytes PointerMessage(uint32_t clock, int x, int y, int state, uint8_t channel = 1) {
    Bytes b;
    b.u8(channel)
        .u8(0)
        .u32(0)
        .u32(clock)
        .u16(static_cast<uint32_t>(x))
        .u16(static_cast<uint32_t>(y));
    b.u8(static_cast<uint32_t>(state));
    return b;
}

// Each stream puts a record that cannot be used between two good pointer messages. The second good
// one is the real check: if the reader skipped one byte too few or too many, the message at clock
// 300 would be misread or lost.
TEST(InputReplay, MessagesTheReaderCannotUseAreSkippedInStep) {
    const std::vector<Delivery> good = {
        {100, 1, 2, 3},
        {300, 7, 8, 9}
    };
    Bytes unknownChannel; // recorded channel 9 is in no channel list
    unknownChannel.raw(PointerDefinition()).raw(PointerMessage(100, 1, 2, 3));
    unknownChannel.u8(0).u8(0).u8(9).u8(4).str("%l%s");
    // The length to skip comes from the recorded format. "%l%s" with "noise" takes 4 bytes for the
    // long, 1 for the count and 5 for the text, 10 in all, so the string's own count has to be
    // read on the way.
    unknownChannel.u8(9).u8(4).u32(0).u32(200).u32(0xDEADBEEF).str("noise");
    unknownChannel.raw(PointerMessage(300, 7, 8, 9));

    Bytes keyboard; // keyboard playback reads nothing, so its payload is skipped
    keyboard.raw(PointerDefinition()).raw(PointerMessage(100, 1, 2, 3));
    keyboard.u8(0).u8(0).u8(2).u8(0).str("%w%w");
    keyboard.u8(2).u8(0).u32(0).u32(200).u16(0x4141).u16(0x4242);
    keyboard.raw(PointerMessage(300, 7, 8, 9));

    Bytes otherFormat; // a pointer message of another format is refused and skipped
    otherFormat.raw(PointerDefinition()).raw(PointerMessage(100, 1, 2, 3));
    otherFormat.u8(0).u8(0).u8(1).u8(1).str("%l");
    // Type 1 of the pointer channel is defined as one long. The port expects its own format, so it
    // refuses the message, and the 4 bytes still have to be passed over.
    otherFormat.u8(1).u8(1).u32(0).u32(200).u32(5);
    otherFormat.raw(PointerMessage(300, 7, 8, 9));

    Bytes markerOnly; // a record of only channel and type changes nothing
    markerOnly.raw(PointerDefinition()).raw(PointerMessage(100, 1, 2, 3));
    // With 5 as its second byte, a record on channel 0 ends after the channel and type; no format
    // string follows as it does after a 0.
    markerOnly.u8(0).u8(5).u8(1).u8(0);
    markerOnly.raw(PointerMessage(300, 7, 8, 9));

    const struct {
        const char* why;
        Bytes imsg;
    } rows[] = {
        {"a message on an unknown channel", unknownChannel},
        {"a keyboard message",              keyboard      },
        {"a message of another format",     otherFormat   },
        {"a channel and type record",       markerOnly    },
    };
    for (const auto& row : rows) {
        bool playing = false;
        EXPECT_EQ(PlayAll(row.imsg, &playing), good) << row.why;
    }
}

// Damage in the message chunk ends the replay quietly: what was played before it stays delivered,
// NextMessage stops yielding messages and IsPlaying turns false. No exception leaves the loop in
// PlayAll.
TEST(InputReplay, DamagedMessagesEndTheReplay) {
    Bytes cut; // the recording ends inside a message
    // Six of the ten header bytes are present; the clock is missing.
    cut.raw(PointerDefinition()).raw(PointerMessage(100, 1, 2, 3)).u8(1).u8(0).u32(0);
    Bytes hugeString; // a type definition whose count reaches past the chunk
    hugeString.raw(PointerDefinition()).raw(PointerMessage(100, 1, 2, 3));
    // The longest count form announces 0xFFFFFFF0 characters. The reader must not trust this
    // number when it reserves memory or works out where the string ends.
    hugeString.u8(0).u8(0).u8(1).u8(0).u8(0xFF).u16(0xFFFF).u32(0xFFFFFFF0);
    Bytes shortPayload; // the chunk ends inside a payload
    // The payload needs 5 bytes and the chunk ends after 2, in the middle of the position.
    shortPayload.raw(PointerDefinition())
        .raw(PointerMessage(100, 1, 2, 3))
        .u8(1)
        .u8(0)
        .u32(0)
        .u32(200)
        .u16(5);
    const struct {
        const char* why;
        Bytes imsg;
    } rows[] = {
        {"cut inside a message header",   cut         },
        {"a string count past the chunk", hugeString  },
        {"a payload cut short",           shortPayload},
    };
    for (const auto& row : rows) {
        // Starts as true so that the false expected below must have come from PlayAll.
        bool playing = true;
        const std::vector<Delivery> delivered = PlayAll(row.imsg, &playing);
        EXPECT_EQ(delivered, (std::vector<Delivery>{
                                 {100, 1, 2, 3}
        }))
            << row.why;
        EXPECT_FALSE(playing) << row.why;
    }
}

// A wrong chunk where the messages should begin is a fault of the file's structure. It is noticed
// only at the first NextMessage, after the header and the matching have succeeded, and it throws,
// unlike damage inside the message chunk.
TEST(InputReplay, AnUnexpectedChunkInsteadOfMessagesIsRefused) {
    ClockedStream stream;
    Bytes chunks;
    // The long inside JUNK also keeps the FORM from being refused as too small, which would end
    // the test at the header.
    chunks.chunk("IVER", Iver()).chunk("JUNK", Bytes().u32(1));
    Replay replay(Form(chunks));
    stream.ReadRecordHeader(&replay.archive, nullptr);
    ASSERT_TRUE(stream.MatchChannels());
    try {
        stream.NextMessage();
        FAIL() << "no exception";
    } catch (const CArchiveException& e) {
        EXPECT_STREQ(e.what(), "Bad input file structure");
    }
}

// Messages recorded at clock 0 describe the state at the start, so they are played in one go
// without the clock moving. The first message with a later time has been read by then and must
// stay pending; dropping it would lose the state at clock 50.
TEST(InputReplay, InitialMessagesPlayUntilTheFirstTimedOne) {
    MatchSetup setup;
    CPointer host;
    setup.pointers[0]->SetPointer(&host);
    Bytes imsg;
    imsg.raw(PointerDefinition()).raw(PointerMessage(0, 1, 1, 1)).raw(PointerMessage(0, 2, 2, 2));
    imsg.raw(PointerMessage(50, 3, 3, 3));
    Bytes chunks;
    // There is no channel list, so recorded channel 1 is current channel 1, the slave pointer.
    chunks.chunk("IVER", Iver()).chunk("IMSG", imsg);
    Replay replay(Form(chunks));
    setup.stream.ReadRecordHeader(&replay.archive, nullptr);
    ASSERT_TRUE(setup.stream.MatchChannels());
    setup.stream.PlayInitialMessages();
    EXPECT_EQ(setup.pointers[0]->log, (std::vector<Delivery>{
                                          {0, 1, 1, 1},
                                          {0, 2, 2, 2}
    }));
    EXPECT_TRUE(setup.stream.HasPendingMessage());
    EXPECT_EQ(setup.stream.GetPendingClocks(), 50u);
}

// Two recordings one after the other on the same channels: the second defines the pointer format
// again, or its messages could not be read back.
TEST(InputReplay, EachRecordingOfASessionReplays) {
    ClockedStream stream;
    CPointer host;
    LoggingPointerPort port("slave", &stream);
    port.AttachStream(&stream);
    port.SetPointer(&host);
    std::vector<std::vector<uint8_t>> files;
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass gets its own block and archive. Finish stops the recording before they are
        // destroyed, so the stream does not go on writing to them.
        Recorder recorder;
        stream.WriteRecordHeader(&recorder.archive, nullptr);
        stream.clock = 100u + static_cast<uint32_t>(pass);
        // The two button and host flags together are the 5 expected in the log, and the passes
        // differ in clock and x so that a mixed-up file would show.
        host.SetState(pass + 1, 2, CPointer::kButton1 | CPointer::kHostInput);
        port.NotifyPointer();
        files.push_back(recorder.Finish(stream));
    }
    for (int pass = 0; pass < 2; ++pass) {
        // Drops whatever the notifications while recording, or the previous pass, left in the log.
        port.log.clear();
        Replay replay(files[static_cast<size_t>(pass)]);
        stream.ReadRecordHeader(&replay.archive, nullptr);
        ASSERT_TRUE(stream.MatchChannels());
        while (stream.NextMessage()) {
            stream.clock = stream.GetPendingClocks();
            stream.PlayMessage();
        }
        EXPECT_EQ(port.log, (std::vector<Delivery>{
                                {100u + static_cast<uint32_t>(pass), pass + 1, 2, 5}
        }))
            << "recording " << pass + 1;
        // Running out of messages leaves the stream in playback; only damage clears the state.
        // That is how a caller can tell the two ends of the loop apart, and why playback is
        // stopped explicitly afterwards.
        EXPECT_TRUE(stream.IsPlaying()) << "read to its end without damage";
        stream.StopPlayback();
    }
}

// The last current channel is a channel like any other, whether the recording names its
// channels or not.
TEST(InputReplay, AMessageOnTheHighestChannelIsDelivered) {
    for (const bool withList : {true, false}) {
        SCOPED_TRACE(withList ? "matched by the channel list" : "on identical channels");
        ClockedStream stream;
        // Declared before the ports, so the sources outlive the ports that point to them.
        CPointer hosts[3];
        std::vector<std::unique_ptr<LoggingPointerPort>> ports;
        for (const char* name : {"a", "b", "c"}) {
            ports.push_back(std::make_unique<LoggingPointerPort>(name, &stream));
            ports.back()->AttachStream(&stream);
            // The index is that of the port just added: the first port gets hosts[0], the third
            // hosts[2].
            ports.back()->SetPointer(&hosts[ports.size() - 1]);
        }
        Bytes imsg;
        imsg.raw(PointerDefinition(3)).raw(PointerMessage(70, 1, 2, 3, 3));
        Bytes chunks;
        chunks.chunk("IVER", Iver());
        // Both ways must lead from recorded channel 3 to current channel 3, once through the name
        // "c" and once because numbers stay as they are without a list. An upper bound that is off
        // by one in either path would lose the message.
        if (withList) {
            chunks.chunk("ICHN", Bytes().u8(3).str("c:Pointer"));
        }
        chunks.chunk("IMSG", imsg);
        Replay replay(Form(chunks));
        stream.ReadRecordHeader(&replay.archive, nullptr);
        ASSERT_TRUE(stream.MatchChannels());
        ASSERT_TRUE(stream.NextMessage());
        EXPECT_EQ(stream.CurrentInput(), ports[2].get());
        stream.clock = 70;
        EXPECT_TRUE(stream.PlayMessage());
        EXPECT_EQ(ports[2]->log, (std::vector<Delivery>{
                                     {70, 1, 2, 3}
        }));
    }
}

TEST(InputReplay, RecordingWhileReplayingWritesItsOwnTypeDefinitions) {
    // Replay a pointer state and record what the device sees into a second recording.
    MatchSetup setup;
    CPointer host;
    setup.pointers[0]->SetPointer(&host);
    Bytes imsg;
    imsg.raw(PointerDefinition()).raw(PointerMessage(40, 4, 5, 6));
    Bytes chunks;
    chunks.chunk("IVER", Iver()).chunk("IMSG", imsg);
    Replay replay(Form(chunks));
    setup.stream.ReadRecordHeader(&replay.archive, nullptr);
    ASSERT_TRUE(setup.stream.MatchChannels());
    Recorder recorder;
    // Recording starts while the replay is running on the same stream. The list in the new file
    // names only slave, since the other ports have no source.
    setup.stream.WriteRecordHeader(&recorder.archive, nullptr);
    ASSERT_TRUE(setup.stream.NextMessage());
    setup.stream.clock = 40;
    ASSERT_TRUE(setup.stream.PlayMessage());
    // The host moves during the replay. The device keeps the replayed 4, 5, 6, so the log stays at
    // one entry, but the host's 9, 9, 1 is what goes into the second recording at clock 40.
    host.SetState(9, 9, 1);
    setup.pointers[0]->NotifyPointer();
    EXPECT_EQ(setup.pointers[0]->log.size(), 1u) << "host input during replay is not passed on";
    const std::vector<uint8_t> second = recorder.Finish(setup.stream);
    Bytes ichn;
    ichn.u8(1).str("slave:Pointer");
    Bytes expected;
    // The definition here comes from the new recording itself. The one read from the replayed file
    // does not count as already written, or this file could not be read on its own.
    expected.chunk("IVER", Iver())
        .chunk("ICHN", ichn)
        .chunk("IMSG", Bytes().raw(PointerDefinition()).raw(PointerMessage(40, 9, 9, 1)));
    EXPECT_EQ(second, Form(expected));
}

// The messages a recording and its replay print, in order: header values and channels while
// recording; header values, channel matches, each played message and what its channel did while
// replaying; and the reason when a damaged record stops the replay.
TEST(InputReplay, RecordingAndReplayReportWhatTheyDo) {
    QuietTraceLevels quiet;
    SetTraceCategoryLevel(kTraceDev, 2);
    // The selector does nothing; it gives the disc port a source, without which the port would be
    // missing from the recorded channel list.
    struct Selector : CDiscSelector {
        void SelectDisc(const CStr&, const CStr&) override {}
    } selector;
    ClockedStream stream;
    CPointer host;
    LoggingPointerPort pointer("slave", &stream);
    pointer.AttachStream(&stream);
    pointer.SetPointer(&host);
    CDiscPort disc;
    disc.SetName("cdic");
    disc.AttachStream(&stream);
    disc.SetDiscSelector(&selector);

    std::string recorded;
    {
        // This capture ends with the block, so the lines of the recording do not mix with those of
        // the replay captured below.
        MessageCapture messages;
        CValues values;
        values.SetValue("version", "1", 0);
        values.SetValue("pal", "", 0);
        Recorder recorder;
        stream.WriteRecordHeader(&recorder.archive, &values);
        recorder.Finish(stream);
        // The lines of the stream itself; the chunk writer reports its size updates.
        std::istringstream lines(messages.Text());
        for (std::string line; std::getline(lines, line);) {
            // Tests for the prefix alone: a search from position 0 backwards can match only at the
            // start of the line.
            if (line.rfind("IFF ", 0) != 0) {
                recorded += line + "\n";
            }
        }
    }
    EXPECT_EQ(recorded, "Record version=1\n"
                        "Record pal\n"
                        "Record channel1 slave:Pointer\n"
                        "Record channel2 cdic:Disc\n");

    Bytes ichn;
    // The third entry has a type that no port offers, so it falls to a null input. That is what
    // the "ignored" and "PLAYBACK null" lines report.
    ichn.u8(1).str("slave:Pointer").u8(2).str("cdic:Disc").u8(3).str("joy:Joystick");
    Bytes imsg;
    imsg.raw(PointerDefinition()).raw(PointerMessage(100, 1, 2, 3));
    imsg.u8(0).u8(0).u8(2).u8(0).str("file=%s title=%s");
    imsg.u8(2).u8(0).u32(0).u32(200).str("a.bin").str("Title A");
    imsg.u8(0).u8(0).u8(3).u8(1).str("%w");
    imsg.u8(3).u8(1).u32(0).u32(300).u16(7);
    imsg.u8(1).u8(0).u32(0).u32(400).u16(1); // cut short by the chunk's end
    Bytes chunks;
    chunks.chunk("IVER", Iver(0x0100, 15000000, {"version=1"}))
        .chunk("ICHN", ichn)
        .chunk("IMSG", imsg);
    Replay replay(Form(chunks));
    MessageCapture messages;
    stream.ReadRecordHeader(&replay.archive, nullptr);
    ASSERT_TRUE(stream.MatchChannels());
    // The clock is left alone here; the printed clocks come from the messages, not from the
    // stream. The message at 400 has a complete header, so its time line still appears before the
    // replay stops on the missing payload.
    while (stream.NextMessage()) {
        stream.PlayMessage();
    }
    EXPECT_FALSE(stream.IsPlaying());
    EXPECT_EQ(messages.Text(), "Playback version=1\n"
                               "Playback channel1 slave:Pointer on slave\n"
                               "Playback channel2 cdic:Disc on cdic\n"
                               "Playback channel3 joy:Joystick ignored\n"
                               "PLAYBACK time=0 clocks=100\n"
                               "PLAYBACK xpos=1 ypos=2 state=3\n"
                               "PLAYBACK time=0 clocks=200\n"
                               "PLAYBACK file=a.bin title=Title A\n"
                               "PLAYBACK time=0 clocks=300\n"
                               "PLAYBACK null\n"
                               "PLAYBACK time=0 clocks=400\n"
                               "Input playback stopped: Input message cut short\n");
}

// What a channel's read checks against the pending message: recorded channel 1 ("slave") holds a
// pointer message of type 0, and recorded channel 2 has no current channel.
TEST(InputReplay, AReadOfAnotherChannelTypeOrFormatIsRefused) {
    MatchSetup setup;
    // The same format that PointerDefinition writes by default, so the first row agrees with the
    // recorded definition.
    const char* const kPointer = CPointer::kMessageFormat;
    const struct {
        const char* why;
        // Channel 1 is matched through the list below, while 9 is in no list and therefore has no
        // current channel.
        int recordedChannel; // of the pending message
        // What the caller claims to be reading. Channel 0 is a wildcard that switches off the
        // channel and type checks, but a negative number is not and counts as a mismatch.
        int channel, type;
        const char* format;
        const char* error; // empty: the read may go on
    } rows[] = {
        {"the message's own channel, type and format",                 1, 1,  0, kPointer, ""                                  },
        {"another channel",                                            1, 2,  0, kPointer, "Input channel mismatch"            },
        {"a channel number below 0",                                   1, -1, 0, kPointer, "Input channel mismatch"            },
        {"another type",                                               1, 1,  1, kPointer, "Input message type mismatch"       },
        {"another format",                                             1, 1,  0, "%l",     "Input message type format mismatch"},
        {"channel 0 skips channel and type, not the format",           1, 0,  5, "%l",
         "Input message type format mismatch"                                                                                  },
        {"channel 0 without a format checks nothing",                  1, 0,  5, nullptr,  ""                                  },
        {"a message without a current channel has no format to check", 9, 0,  0, "%l",     ""                                  },
    };
    // The rows share one setup, so each has to finish its replay before the next header is read.
    for (const auto& row : rows) {
        Bytes imsg;
        imsg.raw(PointerDefinition(static_cast<uint8_t>(row.recordedChannel)))
            .raw(PointerMessage(10, 1, 2, 3, static_cast<uint8_t>(row.recordedChannel)));
        Bytes chunks;
        chunks.chunk("IVER", Iver())
            .chunk("ICHN", Bytes().u8(1).str("slave:Pointer"))
            .chunk("IMSG", imsg);
        Replay replay(Form(chunks));
        setup.stream.ReadRecordHeader(&replay.archive, nullptr);
        ASSERT_TRUE(setup.stream.MatchChannels());
        ASSERT_TRUE(setup.stream.NextMessage()) << row.why;
        std::string error;
        try {
            // On success the caller gets the replay's own archive and reads the payload from it.
            // The checks run against the pending message, so NextMessage has to come first.
            EXPECT_EQ(setup.stream.BeginMessageRead(row.channel, row.type, row.format),
                      &replay.archive)
                << row.why;
        } catch (const CArchiveException& e) {
            error = e.what();
        }
        // An empty text means that nothing was thrown, so rows that may go on and rows that are
        // refused share this comparison.
        EXPECT_EQ(error, row.error) << row.why;
        setup.stream.StopPlayback();
    }
    // With the last replay stopped the result is nullptr, not an exception, even though the
    // arguments match those of the first row.
    EXPECT_EQ(setup.stream.BeginMessageRead(1, 0, kPointer), nullptr) << "no replay, no archive";
}

} // namespace
