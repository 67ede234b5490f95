/*
 * Checks how pointer, keyboard, disc and serial ports work with the host objects connected to
 * them, and how input is recorded and replayed. Connecting a host object enables the pointer,
 * keyboard and disc ports; a notification then hands pointer or key input to the device, unless a
 * recording is being replayed. The recording tests write into a memory block: header first, then
 * the input, then the stop. They read the same block back, match the channels and play the
 * messages, which act on the pointer or the disc selector. Small subclasses log what arrives.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "InputTestSupport.h"
#include "TestTempFile.h"
#include "foundation/Archive.h"
#include "foundation/Serial.h"
#include "foundation/Trace.h"
#include "machine/ports/DiscPort.h"
#include "machine/ports/KeyboardPort.h"
#include "machine/ports/PointerPort.h"
#include "machine/ports/SerialPort.h"
#include "machine/sinks/Disc.h"
#include "machine/sinks/Keyboard.h"
#include "machine/sinks/Pointer.h"

namespace {

using namespace input_test;

TEST(PointerPort, SourceEnablesTheChannel) {
    ClockedStream stream;
    LoggingPointerPort port("slave", &stream);
    CPointer host;
    EXPECT_TRUE(CastPort(&port, &kInputPortType) != nullptr);
    EXPECT_FALSE(port.IsEnabled());
    port.SetPointer(&host);
    EXPECT_TRUE(port.IsEnabled());
    EXPECT_STREQ(port.GetChannelName().GetText(), "slave");
    EXPECT_STREQ(port.GetTypeName().GetText(), "Pointer");
    port.SetPointer(nullptr);
    EXPECT_FALSE(port.IsEnabled());
}

TEST(PointerPort, HostInputReachesTheDeviceOnlyOutsideReplay) {
    ClockedStream stream;
    LoggingPointerPort port("slave", &stream);
    CPointer host;
    port.SetPointer(&host);
    host.SetState(5, 6, 1);
    port.NotifyPointer();
    EXPECT_EQ(port.log, (std::vector<Delivery>{
                            {0, 5, 6, 1}
    }))
        << "no stream: passed on";
    // The port counts as having no stream until this call, although the constructor was given one.
    port.AttachStream(&stream);
    Bytes chunks;
    // The smallest recording the test needs, a version chunk and an empty message chunk. Reading
    // its header is enough to put the stream into replay, so the next state is held back though
    // there is no message to play.
    chunks.chunk("IVER", Iver(0x0100, 15000000, {"a=1"})).chunk("IMSG", Bytes());
    const std::vector<uint8_t> file = Form(chunks);
    CMemoryArchive archive(static_cast<const void*>(file.data()), static_cast<int>(file.size()));
    stream.ReadRecordHeader(&archive, nullptr);
    host.SetState(7, 8, 1);
    port.NotifyPointer();
    EXPECT_EQ(port.log.size(), 1u) << "during replay the device sees only recorded states";
}

TEST(Pointer, StateMoveAndRecordedRange) {
    struct Cursor : CPointer {
        std::vector<std::pair<int, int>> moves;
        // Only MoveTo ends up here: the log has one entry after three SetState calls. MoveTo also
        // updates the stored position, as GetX shows.
        void MoveCursor(int32_t x, int32_t y) override { moves.emplace_back(x, y); }
    } pointer;
    EXPECT_TRUE(pointer.SetState(1, 2, 4));
    EXPECT_FALSE(pointer.SetState(1, 2, 4)) << "nothing changed";
    EXPECT_TRUE(pointer.SetState(1, 2, 5));
    pointer.MoveTo(30, 40);
    EXPECT_EQ(pointer.moves, (std::vector<std::pair<int, int>>{
                                 {30, 40}
    }));
    EXPECT_EQ(pointer.GetX(), 30);
    EXPECT_FALSE(pointer.PlayState(nullptr));

    // A negative position is recorded as its low 16 bits and comes back from 0 to 65535.
    ClockedStream stream;
    LoggingPointerPort port("p", &stream);
    port.AttachStream(&stream);
    port.SetPointer(&pointer);
    std::vector<uint8_t> block(4096);
    CMemoryArchive out(static_cast<void*>(block.data()), 4096);
    stream.WriteRecordHeader(&out, nullptr);
    // Each value is too wide for its recorded field: -1 becomes 65535, 70000 becomes 70000 - 65536
    // = 4464, and 0x1FF keeps its low 8 bits, 0xFF. The pointer still holds the full values until
    // the message is played, so the checks below can tell replay from leftovers.
    pointer.SetState(-1, 70000, 0x1FF);
    port.NotifyPointer();
    stream.StopRecording();
    // Bytes 4 to 7 hold the length, high byte first, without the 8 header bytes: 00 00 01 2C would
    // give 300 + 8 = 308. The cast keeps the shift by 24 out of the sign bit of an int. Only this
    // part of the 4096 bytes is read back.
    const uint32_t size =
        8u + (static_cast<uint32_t>(block[4]) << 24 | block[5] << 16 | block[6] << 8 | block[7]);
    CMemoryArchive in(static_cast<const void*>(block.data()), static_cast<int>(size));
    stream.ReadRecordHeader(&in, nullptr);
    ASSERT_TRUE(stream.MatchChannels());
    ASSERT_TRUE(stream.NextMessage());
    ASSERT_TRUE(stream.PlayMessage());
    EXPECT_EQ(pointer.GetX(), 65535);
    EXPECT_EQ(pointer.GetY(), 70000 & 0xFFFF);
    EXPECT_EQ(pointer.GetState(), 0xFFu);
}

struct LoggingKeyboardPort : CKeyboardPort {
    std::vector<std::pair<int, int>> events;
    void KeyEvent(int keyFlags, int down) override { events.emplace_back(keyFlags, down); }
};

TEST(KeyboardPort, KeysReachTheDeviceOnlyOutsideReplay) {
    ClockedStream stream;
    LoggingKeyboardPort port;
    CKeyboard keyboard;
    port.SetKeyboard(&keyboard);
    EXPECT_TRUE(port.IsEnabled());
    port.NotifyKey(0x41 | CKeyboardPort::kKeyShift, CKeyboardPort::kKeyPressed);
    port.AttachStream(&stream);
    Bytes chunks;
    chunks.chunk("IVER", Iver(0x0100, 15000000, {"a=1"})).chunk("IMSG", Bytes());
    const std::vector<uint8_t> file = Form(chunks);
    CMemoryArchive archive(static_cast<const void*>(file.data()), static_cast<int>(file.size()));
    stream.ReadRecordHeader(&archive, nullptr);
    port.NotifyKey(0x42, CKeyboardPort::kKeyReleased);
    // Only the key from before the replay is logged: 0x41 with the shift flag 0x400 is 0x441. The
    // release of 0x42 is dropped.
    EXPECT_EQ(port.events, (std::vector<std::pair<int, int>>{
                               {0x441, 1}
    }));
    port.SetKeyboard(nullptr);
    EXPECT_FALSE(port.IsEnabled());
}

// A disc that writes its identity as the file disc images do.
struct NamedDisc : CDisc {
    explicit NamedDisc(const char* file, const char* title) : file(file), title(title) {}
    void RecordIdentity(CInput* input) override {
        input->WriteMessage(0, "file=%s title=%s", file, title);
    }
    // Plain pointers, so the strings must outlive the disc; the tests pass literals.
    const char* file;
    const char* title;
};

struct Selector : CDiscSelector {
    std::vector<std::pair<std::string, std::string>> picks;
    void SelectDisc(const CStr& file, const CStr& title) override {
        picks.emplace_back(file.GetText(), title.GetText());
    }
};

struct CountingDiscPort : CDiscPort {
    int changes = 0;
    // Keeps the pointers, not the data, so a test can check that the disc's own buffer was
    // delivered.
    std::vector<const uint8_t*> sectors;
    void DiscChanged() override { ++changes; }
    void DeliverSector(const uint8_t* sector) override { sectors.push_back(sector); }
};

TEST(DiscPort, InsertedDiscsAreRecordedAndReplayedThroughTheSelector) {
    ClockedStream stream;
    CountingDiscPort port;
    port.SetName("cdic");
    Selector selector;
    port.SetDiscSelector(&selector);
    EXPECT_TRUE(port.IsEnabled()) << "a disc port with a selector is a recorded channel";
    port.AttachStream(&stream);
    NamedDisc first("a.bin", "Title A");
    NamedDisc second("b.chd", "");
    std::vector<uint8_t> block(4096);
    CMemoryArchive out(static_cast<void*>(block.data()), 4096);
    stream.WriteRecordHeader(&out, nullptr);
    // Four calls but three changes: inserting the same disc again is ignored, while the removal
    // counts.
    port.SetDisc(&first);
    port.SetDisc(&first);
    stream.clock = 1000;
    port.SetDisc(nullptr);
    port.SetDisc(&second);
    stream.StopRecording();
    EXPECT_EQ(port.changes, 3);

    const uint32_t size =
        8u + (static_cast<uint32_t>(block[4]) << 24 | block[5] << 16 | block[6] << 8 | block[7]);
    CMemoryArchive in(static_cast<const void*>(block.data()), static_cast<int>(size));
    stream.ReadRecordHeader(&in, nullptr);
    ASSERT_TRUE(stream.MatchChannels());
    EXPECT_EQ(stream.GetMappedChannel(1), 1);
    // Replay names each recorded disc to the selector. The repeated insertion and the removal lead
    // to no pick, so two entries remain, the second with its empty title.
    while (stream.NextMessage()) {
        stream.PlayMessage();
    }
    EXPECT_EQ(selector.picks, (std::vector<std::pair<std::string, std::string>>{
                                  {"a.bin", "Title A"},
                                  {"b.chd", ""       }
    }));
}

TEST(Disc, RequestsKeepTheirSectorAndFailuresLeaveNonePending) {
    struct ServingDisc : CDisc {
        bool serve = true;
        int served = 0;
        uint8_t sector[kRawSectorBytes] = {};
        // Serving happens inside Request, while the disc is busy. The answer decides what is left:
        // true keeps the request type, false resets it to None.
        bool ServeRequest() override {
            EXPECT_TRUE(IsBusy());
            ++served;
            if (serve) {
                SendSector(sector);
            }
            return serve;
        }
    } disc;
    EXPECT_EQ(disc.GetSize(), -1);
    EXPECT_EQ(disc.GetRequestSector(), -1);
    EXPECT_FALSE(disc.Request(DiscRequestType::Read, 300)) << "a request answers false";
    EXPECT_EQ(disc.GetRequestType(), DiscRequestType::Read);
    EXPECT_FALSE(disc.Request(DiscRequestType::Read, -5));
    EXPECT_EQ(disc.GetRequestSector(), 300) << "a negative sector keeps the previous one";
    EXPECT_EQ(disc.served, 2) << "a disc without a port serves and drops its sectors";
    EXPECT_FALSE(disc.IsBusy());

    CountingDiscPort port;
    disc.SetConnectedPort(&port);
    disc.Request(DiscRequestType::Audio, 400);
    ASSERT_EQ(port.sectors.size(), 1u);
    EXPECT_EQ(port.sectors[0], disc.sector);
    disc.serve = false;
    disc.Request(DiscRequestType::Mode2Read, 401);
    EXPECT_EQ(disc.GetRequestType(), DiscRequestType::None) << "a failed service leaves none";
    // The sector is stored even for a cancel, so it reads 500 afterwards, while served stays at
    // the 4 calls made so far.
    disc.Request(DiscRequestType::None, 500);
    EXPECT_EQ(disc.served, 4) << "type None cancels without serving";
    EXPECT_EQ(disc.GetRequestSector(), 500);

    CDisc plain;
    plain.Request(DiscRequestType::Toc, 0);
    EXPECT_EQ(plain.GetRequestType(), DiscRequestType::None) << "the base serves nothing";
    EXPECT_FALSE(plain.ReservedQuery(1, 2));
}

TEST(Disc, RequestTraceShowsTheStoredSectorAsATime) {
    FILE* log = OpenTestTempFile();
    ASSERT_NE(log, nullptr);
    const int level = GetTraceLevel();
    SetTraceLevel(2);
    SetTraceCategoryLevel(kTraceDis, 2);
    SetLogFile(log);
    CDisc disc;
    // A second has 75 sectors and a minute 60 * 75 = 4500, so 4500 + 150 + 16 is 01:02:16. The
    // next request passes -1 and so shows the same time again; 150 gives 00:02:00, with no offset
    // added.
    disc.Request(DiscRequestType::Read, 4500 + 75 * 2 + 16);
    disc.Request(DiscRequestType::Toc, -1);
    disc.Request(DiscRequestType::Audio, 150);
    // The log is detached before the file is read and closed, so no later trace can write to it.
    SetLogFile(nullptr);
    SetTraceCategoryLevel(kTraceDis, 3);
    SetTraceLevel(level);
    // Switching from writing to reading the same file needs a reposition, and the text starts at
    // the beginning.
    std::rewind(log);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, log) != nullptr) {
        text += buffer;
    }
    std::fclose(log);
    EXPECT_NE(text.find("DISC READ 01:02:16"), std::string::npos) << text;
    EXPECT_NE(text.find("DISC TOC 01:02:16"), std::string::npos) << text;
    EXPECT_NE(text.find("DISC AUDIO 00:02:00"), std::string::npos) << text;
}

struct ListeningSerialPort : CSerialPort {
    int changes = 0;
    int inputs = 0;
    void HostStreamChanged() override { ++changes; }
    void NotifyInput() override { ++inputs; }
};

TEST(SerialPort, ListensToItsStreamOnly) {
    CSerial first;
    CSerial second;
    ListeningSerialPort port;
    ListeningSerialPort other;
    port.SetSerial(&first);
    port.SetSerial(&first);
    EXPECT_EQ(port.changes, 1);
    EXPECT_EQ(first.GetListener(), &port);
    // Connecting may already have counted as input, so only the increase is checked.
    const int before = port.inputs;
    first.NotifyListener();
    EXPECT_EQ(port.inputs, before + 1);
    port.SetSerial(&second);
    EXPECT_EQ(first.GetListener(), nullptr) << "the old stream forgets this port";
    EXPECT_EQ(second.GetListener(), &port);
    // The second stream now listens to other, while port still holds that stream. Letting go must
    // therefore clear the listener only if it is still the port itself.
    other.SetSerial(&second);
    port.SetSerial(nullptr);
    EXPECT_EQ(second.GetListener(), &other) << "another port's listening is left alone";
    EXPECT_EQ(port.GetPortType(), &kSerialPortType);
}

} // namespace
