/*
 * Records pointer, disc and data-channel input through the 68k input device into a memory block,
 * replays the block and compares the deliveries with what was recorded. A recording starts with
 * WriteRecordHeader and ends with StopRecording; a replay goes through ReadRecordHeader,
 * MatchChannels and usually PlayInitialMessages, after which the device's polls hand out messages
 * as the clock advances. Three fixtures drive this: one steps the clock by hand, one runs the
 * interpreter, and one logs all its channels into a single list for replaying damaged files. Ports
 * and selectors share the device's or emulator's clock, so a log entry carries the time of its
 * delivery as well as its values.
 */
#include "machine/input/M68kInputDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "InputTestSupport.h"
#include "MachineTestSupport.h"
#include "foundation/Archive.h"
#include "foundation/Str.h"
#include "foundation/Values.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/input/Input.h"
#include "machine/ports/DiscPort.h"
#include "machine/ports/KeyboardPort.h"
#include "machine/ports/VideoPort.h"
#include "machine/sinks/Disc.h"
#include "machine/sinks/Pointer.h"

namespace {

using namespace input_test;

// A machine with the input device and its ports registered in the data-port table.
struct Machine {
    // The device is installed first, the ports follow in table order, and Finalize comes last
    // because it attaches the ports it finds in the table. A port added after it would get no
    // channel here.
    explicit Machine(const std::vector<const char*>& pointerNames) {
        device.reset(static_cast<CM68kInputDevice*>(
            CreateDevice(&CM68kInputDevice::s_classRecord, nullptr)));
        EXPECT_TRUE(emulator.InstallDevice(device.get()));
        emulator.AddDataPort(&video);
        for (const char* name : pointerNames) {
            pointers.push_back(std::make_unique<LoggingPointerPort>(name, device.get()));
            emulator.AddDataPort(pointers.back().get());
        }
        EXPECT_TRUE(device->Finalize());
    }
    // Steps the clock by instructions of 8 clocks up to the given count, running the polls before
    // each instruction as the run loop does.
    void RunUntil(uint32_t clock) {
        // The clock advances from its present value, so successive calls continue where the last
        // one stopped. The signed difference keeps the comparison right when the 32-bit clock
        // wraps. A poll due exactly at c waits for the next step: one due at 960 runs at 968, one
        // due at 959 runs at 960.
        for (uint32_t c = emulator.m_clock; c <= clock; c += 8) {
            emulator.m_clock = c;
            if (static_cast<int32_t>(emulator.GetNextPollDue() - c) < 0) {
                emulator.RunPolls();
            }
        }
    }
    LoggingPointerPort& Pointer(int i) { return *pointers[static_cast<size_t>(i)]; }

    // Members are destroyed in reverse order, so the pointer ports go before the device whose raw
    // pointer they were given, and the emulator goes last.
    CM68kEmulator emulator;
    std::unique_ptr<CM68kInputDevice> device;
    CVideoPort video;
    std::vector<std::unique_ptr<LoggingPointerPort>> pointers;
};

TEST(M68kInputDevice, ClassRecordAndAttributes) {
    const ClassRecord& record = CM68kInputDevice::s_classRecord;
    EXPECT_STREQ(record.shortName, "input");
    EXPECT_STREQ(record.description, "Input device");
    EXPECT_EQ(record.kind, 0xDu);
    EXPECT_EQ(record.extra.defaultMask, 0u);

    Machine machine({"slave"});
    CStringFormatter idle;
    // The attribute text follows the device's state: it is empty while idle and becomes "record"
    // once WriteRecordHeader has started a recording, with no separate start call.
    machine.device->FormatAttributes(idle, "");
    EXPECT_STREQ(idle.GetText().GetText(), "");
    std::vector<uint8_t> block(4096);
    CMemoryArchive archive(static_cast<void*>(block.data()), 4096);
    machine.device->WriteRecordHeader(&archive, nullptr);
    CStringFormatter recording;
    machine.device->FormatAttributes(recording, "");
    EXPECT_STREQ(recording.GetText().GetText(), "record");
    // Recording ends while its archive still exists: block and archive are declared after the
    // machine and are therefore destroyed before it.
    machine.device->StopRecording();
}

TEST(M68kInputDevice, FinalizeAttachesTheInputPortsInTableOrder) {
    Machine machine({"slave", "ikat"});
    // The video port was added to the table first, yet the first pointer port has channel 1. A
    // port that takes no input is skipped without using up a number.
    EXPECT_EQ(machine.Pointer(0).GetChannel(), 1);
    EXPECT_EQ(machine.Pointer(1).GetChannel(), 2);
    EXPECT_EQ(machine.device->GetChannelCount(), 2) << "the video port is no input";
    EXPECT_EQ(machine.device->ClockFrequency(), 15000000u);
}

// Input arrives on two pointer ports at different clock counts while the machine records; a
// fresh machine whose ports sit in another order replays each state on the port of the same name
// at the same clock count.
TEST(M68kInputDevice, RecordingReplaysToTheSamePortsAtTheSameClocks) {
    // The block is declared outside the recording scope because it is all that passes from the
    // recording machine to the replaying one, apart from the expected logs.
    std::vector<uint8_t> block(65536);
    std::vector<Delivery> recordedSlave;
    std::vector<Delivery> recordedIkat;
    {
        Machine machine({"slave", "ikat"});
        CPointer mouse;
        CPointer joystick;
        machine.Pointer(0).SetPointer(&mouse);
        machine.Pointer(1).SetPointer(&joystick);
        CValues values;
        values.SetValue("romcode", "605", 0);
        CMemoryArchive archive(static_cast<void*>(block.data()), 65536);
        machine.device->WriteRecordHeader(&archive, &values);
        // The clocks are multiples of 8 so that RunUntil, stepping by 8 from 0, can land on them
        // exactly; 960 and 968 are one step apart. The two inputs at 200000 check that messages of
        // different ports at one clock both arrive, and 65535 is the largest coordinate that fits
        // in 16 bits.
        const struct {
            uint32_t clock;
            CPointer* source;
            LoggingPointerPort* port;
            int x, y, state;
        } inputs[] = {
            {0,       &mouse,    &machine.Pointer(0), 10,  20,    4},
            {960,     &joystick, &machine.Pointer(1), 300, 200,   5},
            {968,     &mouse,    &machine.Pointer(0), 11,  21,    5},
            {200000,  &mouse,    &machine.Pointer(0), 12,  22,    4},
            {200000,  &joystick, &machine.Pointer(1), 301, 199,   4},
            {5000000, &joystick, &machine.Pointer(1), 0,   65535, 6},
        };
        for (const auto& input : inputs) {
            // No instructions run while recording. The clock is set by hand before the
            // notification, so that the input is stamped with the time in the table.
            machine.emulator.m_clock = input.clock;
            input.source->SetState(input.x, input.y, static_cast<uint32_t>(input.state));
            input.port->NotifyPointer();
        }
        machine.device->StopRecording();
        // The logs are copied out because the ports that hold them are destroyed with the machine
        // at the end of this scope.
        recordedSlave = machine.Pointer(0).log;
        recordedIkat = machine.Pointer(1).log;
    }
    ASSERT_EQ(recordedSlave.size(), 3u);
    ASSERT_EQ(recordedIkat.size(), 3u);

    // The same names now get other channel numbers: "slave" moves from 1 to 3 and "ikat" from 2 to
    // 1. A replay that used the recorded numbers unchanged would hand the slave's input to "ikat".
    // The port "extra" has no counterpart in the recording and must stay silent.
    Machine machine({"ikat", "extra", "slave"});
    CPointer a;
    CPointer b;
    CPointer c;
    machine.Pointer(0).SetPointer(&a);
    machine.Pointer(1).SetPointer(&b);
    machine.Pointer(2).SetPointer(&c);
    CMemoryArchive archive(static_cast<const void*>(block.data()), 65536);
    CValues values;
    machine.device->ReadRecordHeader(&archive, &values);
    EXPECT_STREQ(values.GetValue("romcode").GetText(), "605");
    // The header has to be read first, since it supplies the channels to match. Matching then has
    // to precede PlayInitialMessages, which already delivers to the ports before the clock runs.
    ASSERT_TRUE(machine.device->MatchChannels());
    machine.device->PlayInitialMessages();
    machine.device->Reset();
    // One step of 8 past the last input at 5000000, so the loop also covers the step after that
    // delivery is due.
    machine.RunUntil(5000008);
    EXPECT_EQ(machine.Pointer(2).log, recordedSlave);
    EXPECT_EQ(machine.Pointer(0).log, recordedIkat);
    EXPECT_TRUE(machine.Pointer(1).log.empty());
}

// A disc that writes its identity as the file disc images do.
struct NamedDisc : CDisc {
    NamedDisc(const char* fileName, const char* titleText) : file(fileName), title(titleText) {}
    void RecordIdentity(CInput* input) override {
        input->WriteMessage(CDiscPort::kMessageType, CDiscPort::kMessageFormat, file, title);
    }
    // The strings are borrowed, not copied, so the text passed to the constructor must outlive the
    // disc.
    const char* file;
    const char* title;
};

// One disc selection: clock count, file, title.
using Selection = std::tuple<uint32_t, std::string, std::string>;

struct LoggingSelector : CDiscSelector {
    explicit LoggingSelector(CInputStream* clockSource) : m_clockSource(clockSource) {}
    // Stamps the pick with the stream's clock at the moment of the call, so a selection that
    // arrives late makes the comparison fail even if its strings are right. The clock source must
    // be set before the first pick.
    void SelectDisc(const CStr& file, const CStr& title) override {
        picks.emplace_back(m_clockSource->ClockCount(), file.GetText(), title.GetText());
    }
    std::vector<Selection> picks;

  private:
    CInputStream* m_clockSource;
};

// A player on the interpreter: the input fixture's endless loop of uneven instructions, the input
// device, pointer ports with a host source each and one disc port ("cdic") with a disc selector,
// registered in the given order.
struct CpuPlayer {
    explicit CpuPlayer(const std::vector<const char*>& order)
        : machine("input_replay", "68000"), selector(nullptr) {
        device.reset(static_cast<CM68kInputDevice*>(
            CreateDevice(&CM68kInputDevice::s_classRecord, nullptr)));
        // The selector starts with a null clock source because the device does not exist until the
        // constructor body runs. Assigning it here keeps the object at the same address, which is
        // the one handed to the disc port below, and comes before anything can select a disc.
        selector = LoggingSelector(device.get());
        EXPECT_TRUE(machine.emu.InstallDevice(device.get()));
        // The position of a name in the list decides the port's place in the data-port table, and
        // so its channel number. Tests pass different orders to the recording and the replaying
        // player to make those numbers differ.
        for (const char* name : order) {
            if (std::string(name) == "cdic") {
                disc.SetName(name);
                disc.SetDiscSelector(&selector);
                EXPECT_TRUE(machine.emu.AddDataPort(&disc));
                continue;
            }
            pointers.push_back(std::make_unique<LoggingPointerPort>(name, device.get()));
            sources.push_back(std::make_unique<CPointer>());
            pointers.back()->SetPointer(sources.back().get());
            EXPECT_TRUE(machine.emu.AddDataPort(pointers.back().get()));
        }
        EXPECT_TRUE(device->Finalize());
    }
    LoggingPointerPort& Pointer(const std::string& name) {
        for (auto& port : pointers) {
            if (name == port->GetName().GetText()) {
                return *port;
            }
        }
        // An unknown name fails the test, but the function still has to return a reference, so the
        // first port is used. That requires at least one pointer port in the player.
        ADD_FAILURE() << "no port " << name;
        return *pointers.front();
    }
    uint32_t Clock() const { return machine.emu.m_clock; }

    FixtureMachine machine;
    std::unique_ptr<CM68kInputDevice> device;
    LoggingSelector selector;
    CDiscPort disc;
    std::vector<std::unique_ptr<LoggingPointerPort>> pointers;
    std::vector<std::unique_ptr<CPointer>> sources;
};

// The host delivers input between slices of the interpreter, on two pointer ports and the disc
// port, some on the same instruction boundary. A player whose ports sit in another order (and has
// one more pointer port) replays in one long slice, and every port gets the same messages at the
// same clock counts.
TEST(M68kInputDevice, InterpretedRunReplaysEveryPortAtTheRecordedClocks) {
    QuietTraceLevels quiet;
    MessageCapture messages;
    NamedDisc discA("a.bin", "Title A");
    NamedDisc discB("b.chd", "");
    // A count of 0 puts an input on the same instruction boundary as the one before it, as with
    // the second and third rows. The counts add up to 1042 instructions. The x of -1 in the last
    // row does not fit the recording's 16 bits and comes back as 65535.
    const struct {
        uint32_t instructions; // run before the input arrives
        const char* port;
        int x, y, state;
        NamedDisc* disc; // for "cdic"
    } steps[] = {
        {0,    "slave", 10,  20,  4, nullptr},
        {1,    "ikat",  300, 200, 5, nullptr},
        {0,    "slave", 11,  21,  5, nullptr},
        {2,    "cdic",  0,   0,   0, &discA },
        {3,    "slave", 12,  22,  4, nullptr},
        {0,    "ikat",  301, 199, 6, nullptr},
        {5,    "ikat",  302, 198, 4, nullptr},
        {7,    "cdic",  0,   0,   0, &discB },
        {11,   "slave", 13,  23,  5, nullptr},
        {13,   "ikat",  303, 197, 5, nullptr},
        {1000, "slave", -1,  600, 7, nullptr},
    };
    uint32_t totalInstructions = 0;
    std::vector<uint8_t> file(65536);
    std::vector<Delivery> recordedSlave;
    std::vector<Delivery> recordedIkat;
    std::vector<Selection> recordedDiscs;
    {
        CpuPlayer player({"slave", "cdic", "ikat"});
        ASSERT_TRUE(player.machine.IsReady());
        CMemoryArchive archive(static_cast<void*>(file.data()), static_cast<int>(file.size()));
        player.device->WriteRecordHeader(&archive, nullptr);
        ASSERT_TRUE(player.machine.emu.ResetCpu());
        for (const auto& step : steps) {
            // Run is skipped for a count of 0, so the clock stays put and the input shares its
            // predecessor's clock count.
            if (step.instructions != 0) {
                player.machine.emu.Run(step.instructions, 0x7FFFFFFF, false);
                totalInstructions += step.instructions;
            }
            if (step.disc != nullptr) {
                player.disc.SetDisc(step.disc);
                // The expected selection is built from the clock and the disc's own strings rather
                // than taken from this player's selector. The replaying selector has to arrive at
                // the same tuples from the recording alone.
                recordedDiscs.emplace_back(player.Clock(), step.disc->file, step.disc->title);
                continue;
            }
            LoggingPointerPort& port = player.Pointer(step.port);
            port.GetPointer()->SetState(step.x, step.y, static_cast<uint32_t>(step.state));
            port.NotifyPointer();
        }
        player.device->StopRecording();
        recordedSlave = player.Pointer("slave").log;
        for (auto& [clock, x, y, state] : recordedSlave) {
            // The live port logged the full integer, while the replay can return just the low 16
            // bits: -1 & 0xFFFF is 65535. The binding is by reference, so this changes the
            // expected log in place. The "ikat" rows stay within 300 to 303 and need no such step.
            x &= 0xFFFF; // what a recording can hold
        }
        recordedIkat = player.Pointer("ikat").log;
    }
    ASSERT_EQ(recordedSlave.size(), 5u);
    ASSERT_EQ(recordedIkat.size(), 4u);
    ASSERT_EQ(recordedDiscs.size(), 2u);
    // Guards the comparison itself. One instruction lies between these two inputs, so equal clocks
    // would mean that the clock is not advancing and that matching timestamps prove nothing.
    ASSERT_NE(std::get<0>(recordedSlave[0]), std::get<0>(recordedSlave[1]));

    CpuPlayer player({"ikat", "extra", "cdic", "slave"});
    ASSERT_TRUE(player.machine.IsReady());
    CMemoryArchive archive(static_cast<const void*>(file.data()), static_cast<int>(file.size()));
    player.device->ReadRecordHeader(&archive, nullptr);
    ASSERT_TRUE(player.device->MatchChannels());
    player.device->PlayInitialMessages();
    ASSERT_TRUE(player.machine.emu.ResetCpu());
    // The recording was made in slices that stopped at each input; here one slice of 1042 + 50 =
    // 1092 instructions covers them all. The polls inside the interpreter must therefore find the
    // right boundaries themselves, and the extra 50 leave room after the last input.
    player.machine.emu.Run(totalInstructions + 50, 0x7FFFFFFF, false);
    EXPECT_EQ(player.Pointer("slave").log, recordedSlave);
    EXPECT_EQ(player.Pointer("ikat").log, recordedIkat);
    EXPECT_TRUE(player.Pointer("extra").log.empty());
    EXPECT_EQ(player.selector.picks, recordedDiscs);
    // A message that cannot be read ends playback, as the damaged-recording test below shows, so a
    // replay that is still active here has met none. The captured messages are printed to explain
    // a failure.
    EXPECT_TRUE(player.device->IsPlaying()) << messages.Text();
}

TEST(M68kInputDevice, ADamagedRecordingStopsTheReplayWithoutLeavingThePoll) {
    Machine machine({"slave"});
    CPointer mouse;
    machine.Pointer(0).SetPointer(&mouse);
    Bytes ichn;
    ichn.u8(1).str("slave:Pointer");
    Bytes imsg;
    imsg.u8(0).u8(0).u8(1).u8(0).str(CPointer::kMessageFormat);
    imsg.u8(1).u8(0).u32(0).u32(104).u16(1).u16(2).u8(3);
    // This message is due at 200 but ends after x, with no bytes for y and state. The read fails
    // inside a poll, and the failure must end playback there instead of escaping through RunPolls
    // into the run loop.
    imsg.u8(1).u8(0).u32(0).u32(200).u16(1); // cut short
    Bytes chunks;
    chunks.chunk("IVER", Iver()).chunk("ICHN", ichn).chunk("IMSG", imsg);
    const std::vector<uint8_t> file = Form(chunks);
    CMemoryArchive archive(static_cast<const void*>(file.data()), static_cast<int>(file.size()));
    machine.device->ReadRecordHeader(&archive, nullptr);
    ASSERT_TRUE(machine.device->MatchChannels());
    machine.device->Reset();
    // Runs well past 200, so that the cut message is reached, and on through many steps after the
    // replay has stopped.
    machine.RunUntil(1000);
    EXPECT_EQ(machine.Pointer(0).log, (std::vector<Delivery>{
                                          {104, 1, 2, 3}
    }));
    EXPECT_FALSE(machine.device->IsPlaying());
}

// ---------------------------------------------------------------------------------------------
// Damaged recordings

// A player whose channels log every delivery into one list, in the order they arrive: two pointer
// ports, a disc port and a data channel whose messages carry a long, a string and a byte.
struct LoggingPlayer {
    struct PointerPort : CPointerPort {
        PointerPort(const char* name, LoggingPlayer* player) : m_player(player) { SetName(name); }
        void PointerChanged() override {
            m_player->Log(GetName().GetText(), std::to_string(GetPointer()->GetX()) + "," +
                                                   std::to_string(GetPointer()->GetY()) + "," +
                                                   std::to_string(GetPointer()->GetState()));
        }
        LoggingPlayer* m_player;
    };
    struct DataPort : CInputPort {
        // Writer and reader share this one format. The values passed to either must follow it in
        // order: a long, read into a uint32_t, then a string, read into a CStr, then a byte, read
        // into a uint8_t.
        static constexpr const char* kFormat = "n=%l text=%s flag=%b";
        explicit DataPort(LoggingPlayer* player) : m_player(player) {
            SetName("data");
            SetEnabled(true);
        }
        void PlayBack(int type) override {
            uint32_t n = 0;
            CStr text;
            uint8_t flag = 0;
            // Nothing is logged when the message cannot be read, so the initial values of n, text
            // and flag do not show up in the log as if they had been delivered.
            if (ReadMessage(type, kFormat, &n, &text, &flag)) {
                m_player->Log("data", std::to_string(type) + ":" + std::to_string(n) + "," +
                                          text.GetText() + "," + std::to_string(flag));
            }
        }
        LoggingPlayer* m_player;
    };
    struct Selector : CDiscSelector {
        explicit Selector(LoggingPlayer* player) : m_player(player) {}
        void SelectDisc(const CStr& file, const CStr& title) override {
            m_player->Log("cdic", std::string(file.GetText()) + "|" + title.GetText());
        }
        LoggingPlayer* m_player;
    };

    // The ports and the selector receive this before the object is complete, but their
    // constructors here just store it. By the time the body connects sources and ports, the log,
    // which is declared last, has been constructed too.
    LoggingPlayer() : slave("slave", this), ikat("ikat", this), data(this), selector(this) {
        device.reset(static_cast<CM68kInputDevice*>(
            CreateDevice(&CM68kInputDevice::s_classRecord, nullptr)));
        EXPECT_TRUE(emulator.InstallDevice(device.get()));
        slave.SetPointer(&mouse);
        ikat.SetPointer(&joystick);
        disc.SetName("cdic");
        disc.SetDiscSelector(&selector);
        for (CPort* port : std::initializer_list<CPort*>{&slave, &disc, &ikat, &data}) {
            EXPECT_TRUE(emulator.AddDataPort(port));
        }
        EXPECT_TRUE(device->Finalize());
    }
    void Log(const char* port, const std::string& what) {
        // An entry reads port@clock values, for example "data@176 2:131074,payload,2". Order, time
        // and content can then be compared as plain strings.
        log.push_back(std::string(port) + "@" + std::to_string(emulator.m_clock) + " " + what);
    }

    // Records a script of input on every channel and answers the file.
    std::vector<uint8_t> Record() {
        std::vector<uint8_t> block(8192);
        CMemoryArchive archive(static_cast<void*>(block.data()), static_cast<int>(block.size()));
        CValues values;
        values.SetValue("version", "1", 0);
        values.SetValue("romcode", "605", 0);
        device->WriteRecordHeader(&archive, &values);
        NamedDisc discA("a.bin", "Title A");
        // At 300 characters the name is longer than a one-byte length could express, so the long
        // string must survive the round trip as well.
        const std::string longName(300, 'x');
        NamedDisc discB(longName.c_str(), "long name");
        disc.SetDisc(&discA); // at clock 0: an initial message
        for (uint32_t i = 0; i < 24; ++i) {
            // The clocks are multiples of 8 and keep rising, since the square grows by at least 40
            // per round while the second term varies by at most 16. For i = 2 this gives 160 + 16
            // = 176, and for i = 23 it gives 21160 + 16 = 21176, the last input.
            emulator.m_clock = 40 * i * i + 8 * (i % 3);
            switch (i % 4) {
            case 0:
                mouse.SetState(static_cast<int32_t>(i), static_cast<int32_t>(2 * i), i & 7);
                slave.NotifyPointer();
                break;
            case 1:
                joystick.SetState(static_cast<int32_t>(1000 - i), 7, CPointer::kHostInput);
                ikat.NotifyPointer();
                break;
            case 2:
                // For i = 2 this writes type 2, the long 0x10000 * 2 + 2 = 131074 and the byte 2.
                // With both halves of the long filled, swapped or dropped words would show. At i =
                // 10 the string is empty.
                data.WriteMessage(static_cast<int>(i % 3), DataPort::kFormat,
                                  static_cast<int>(0x10000 * i + i), i == 10 ? "" : "payload",
                                  static_cast<int>(i));
                break;
            default:
                // Rounds 3, 11 and 19 insert discB, and 7, 15 and 23 insert discA, so each call
                // changes the disc that is in the port.
                disc.SetDisc(i % 8 == 3 ? &discB : &discA);
                break;
            }
        }
        device->StopRecording();
        // Both discs are locals of this function, so the port must let go of them before it
        // returns. Recording has already stopped, which keeps this change out of the file.
        disc.SetDisc(nullptr);
        // Bytes 4 to 7 hold the size of the form's content, high byte first, without the 8 bytes
        // of id and size: 00 00 01 00 would keep 8 + 256 = 264 bytes. Trimming the unused tail
        // matters to the truncation test, whose cuts would otherwise fall into padding.
        const uint32_t formSize =
            static_cast<uint32_t>(block[4]) << 24 | block[5] << 16 | block[6] << 8 | block[7];
        block.resize(8 + formSize);
        return block;
    }

    // Replays a file through the device's poll as the run loop would, then drains what the clock
    // did not reach. False when the file was refused at the start.
    bool Replay(const std::vector<uint8_t>& file) {
        // One player serves many replays, and recording may have logged input too, so both the log
        // and the clock start afresh.
        log.clear();
        emulator.m_clock = 0;
        CMemoryArchive archive(static_cast<const void*>(file.data()),
                               static_cast<int>(file.size()));
        CValues values;
        try {
            device->ReadRecordHeader(&archive, &values);
        } catch (const CArchiveException&) {
            EXPECT_FALSE(device->IsPlaying()) << "a refused file leaves no replay behind";
            return false;
        }
        // The start-up steps of the machine driver, which reports a file it cannot use.
        try {
            // The result is not checked, so a false answer alone does not count as a refusal; an
            // exception does. Unlike a failure in the header, one at this point leaves it to the
            // caller to stop playback.
            device->MatchChannels();
            device->PlayInitialMessages();
        } catch (const CArchiveException&) {
            device->StopPlayback();
            return false;
        }
        device->Reset();
        // The limit of 24000 lies beyond the last recorded input at 21176, so an undamaged file is
        // delivered in full by this loop. It stops early when a poll ends the playback.
        for (uint32_t c = 0; c <= 24000 && device->IsPlaying(); c += 8) {
            emulator.m_clock = c;
            if (static_cast<int32_t>(emulator.GetNextPollDue() - c) < 0) {
                emulator.RunPolls();
            }
        }
        // Damage can move a message far into the future: a clock of 0x7FFFFFFF would take about
        // 268 million steps of 8. The clock therefore jumps straight to the pending message, and
        // Poll is called directly. The guard turns a replay that makes no progress into a test
        // failure instead of a hang.
        for (int guard = 0; device->IsPlaying(); ++guard) {
            if (guard == 100000) {
                ADD_FAILURE() << "the replay does not end";
                break;
            }
            bool more = false;
            try {
                more = device->NextMessage();
            } catch (const CArchiveException&) {
                break;
            }
            if (!more) {
                break;
            }
            emulator.m_clock = device->GetPendingClocks();
            device->Poll();
        }
        // The archive is a local of this function, so playback must end before it goes out of
        // scope. This also leaves the device ready for the next file.
        device->StopPlayback();
        return true;
    }

    CM68kEmulator emulator;
    std::unique_ptr<CM68kInputDevice> device;
    CPointer mouse;
    CPointer joystick;
    PointerPort slave;
    PointerPort ikat;
    CDiscPort disc;
    DataPort data;
    Selector selector;
    std::vector<std::string> log;
};

TEST(M68kInputDeviceReplay, EveryChannelOfAWholeRecordingIsDelivered) {
    QuietTraceLevels quiet;
    MessageCapture messages;
    LoggingPlayer player;
    const std::vector<uint8_t> file = player.Record();
    ASSERT_TRUE(player.Replay(file));
    // The 24 inputs of the loop plus the disc inserted before it make 25. The input of round i is
    // therefore entry i + 1: entry 3 is the data message of round 2, at 176.
    ASSERT_EQ(player.log.size(), 25u) << messages.Text();
    EXPECT_EQ(player.log.front(), "cdic@0 a.bin|Title A") << "the initial message";
    EXPECT_EQ(player.log[1], "slave@0 0,0,0");
    EXPECT_EQ(player.log[3], "data@176 2:131074,payload,2");
    EXPECT_EQ(player.log[4], "cdic@360 " + std::string(300, 'x') + "|long name");
    EXPECT_EQ(player.log.back(), "cdic@21176 a.bin|Title A");
}

// A recording cut anywhere is refused, or replays the messages before the cut and nothing else.
TEST(M68kInputDeviceReplay, ATruncatedRecordingPlaysOnlyWhatPrecedesTheCut) {
    QuietTraceLevels quiet;
    MessageCapture messages;
    LoggingPlayer player;
    const std::vector<uint8_t> file = player.Record();
    ASSERT_TRUE(player.Replay(file));
    const std::vector<std::string> whole = player.log;
    size_t refused = 0;
    size_t partial = 0;
    for (size_t length = 0; length < file.size(); ++length) {
        const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(length));
        if (!player.Replay(cut)) {
            ++refused;
            continue;
        }
        // The length check has to come first and has to be fatal, because std::equal takes no end
        // for the whole log and would read past it if the cut replay had more entries.
        ASSERT_LE(player.log.size(), whole.size()) << "cut at " << length;
        EXPECT_TRUE(std::equal(player.log.begin(), player.log.end(), whole.begin()))
            << "cut at " << length << ": a delivery that was not recorded";
        // Adds 1 when deliveries were lost. A cut that still leaves all of them intact is accepted
        // but not counted.
        partial += player.log.size() < whole.size();
    }
    EXPECT_GT(refused, 0u) << "cuts inside the header are refused";
    EXPECT_GT(partial, 0u) << "cuts inside the messages replay a part";
}

// Random damage to a valid recording: each damaged file is refused or replayed to its end, never
// crashing, hanging or reading out of bounds (the asan build checks the last). The seed is fixed
// so that runs repeat; ORVANE_FUZZ_SEED picks another, and the seed in use is printed.
TEST(M68kInputDeviceReplay, RandomlyCorruptedRecordingsEndCleanly) {
    QuietTraceLevels quiet;
    MessageCapture messages;
    const char* seedText = std::getenv("ORVANE_FUZZ_SEED");
    // Base 0 lets the variable hold decimal or 0x-prefixed hexadecimal. Text that is no number
    // gives seed 0.
    const uint32_t seed = seedText != nullptr
                              ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 0))
                              : 20261218u;
    std::printf("recording corruption seed %u (ORVANE_FUZZ_SEED=%u repeats it)\n", seed, seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Yields 0 to n - 1, and 0 for an empty range, where the modulo would be undefined. That case
    // arises when an earlier edit has cut the file down to nothing.
    auto below = [&random](size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); };

    LoggingPlayer player;
    const std::vector<uint8_t> valid = player.Record();
    // Values that make sizes, counts and clocks hostile.
    const uint32_t hostile[] = {0, 1, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF};
    int refused = 0;
    int played = 0;
    for (int round = 0; round < 1500; ++round) {
        std::vector<uint8_t> bytes = valid;
        // One to four edits build on each other, so a later one may hit bytes that an earlier one
        // has already inserted or moved.
        for (size_t edits = 1 + below(4); edits > 0; --edits) {
            const size_t at = below(bytes.size());
            switch (below(5)) {
            case 0: // a byte changes
                if (!bytes.empty()) {
                    bytes[at] = static_cast<uint8_t>(random());
                }
                break;
            case 1: // a long (a size, a count, a clock) becomes hostile
                // Writes the value high byte first, the order in which the file stores its longs,
                // and stops at the end of the file. The offset is random, so the value may also
                // straddle two fields.
                for (int i = 0, v = static_cast<int>(below(8)); i < 4 && at + i < bytes.size();
                     ++i) {
                    bytes[at + i] = static_cast<uint8_t>(hostile[v] >> (24 - 8 * i));
                }
                break;
            case 2: // cut short
                bytes.resize(at);
                break;
            case 3: // bytes inserted
                bytes.insert(bytes.begin() + static_cast<long>(at), 1 + below(16),
                             static_cast<uint8_t>(random()));
                break;
            default: // bytes dropped
                // The end is clamped to the size: with 100 bytes, at = 95 and a length of 10,
                // min(100, 105) removes just the last 5. On an empty file both ends are 0 and
                // nothing is erased.
                bytes.erase(bytes.begin() + static_cast<long>(at),
                            bytes.begin() +
                                static_cast<long>(std::min(bytes.size(), at + 1 + below(16))));
                break;
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        if (!player.Replay(bytes)) {
            ++refused;
        } else if (!player.log.empty()) {
            ++played;
        }
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
    EXPECT_GT(refused, 0) << "some damage is refused at the header";
    EXPECT_GT(played, 0) << "some damaged recordings still replay";
}

} // namespace
