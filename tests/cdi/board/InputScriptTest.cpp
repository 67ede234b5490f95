// The timed input of "orvane-run --input": the script's events and its errors, delivery through
// the SLAVE's pointer and keyboard ports, and input recording of the delivered pointer states,
// which replays to the same packets at the same clocks.
#include "InputScript.h"
#include "BoardTestSupport.h"

#include "cdi/board/CdiSlaveDevice.h"
#include "foundation/Archive.h"
#include "machine/input/M68kInputDevice.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using script::Op;
using script::ScriptRow;

// The board address at which these tests add the SLAVE; RunScript gets it too, so the rows below
// give offsets from it.
constexpr uint32_t kBase = 0x310000;
constexpr uint32_t PA = 1, PB = 3, PC = 5;

// Comments and blank lines yield no event but still count as lines, and a comment may follow an
// event on its line. Here seven lines give five events.
TEST(InputScriptTest, EventsOfAScript) {
    CInputScript script;
    std::string error;
    ASSERT_TRUE(script.Parse("# a comment\n"
                             "\n"
                             "clock 0 pointer 10 20\n"
                             "frame 2 pointer 0x2FF 559 3 # at the corner\n"
                             "  clock 600000 key down b shift ctrl\n"
                             "frame 3 key up 0x41\n"
                             "frame 3 key down 7 caps alt\n",
                             "events", &error))
        << error;
    const std::vector<CInputScript::Event>& events = script.Events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].clock, 0u);
    EXPECT_FALSE(events[0].isKey);
    EXPECT_EQ(events[0].x, 10);
    EXPECT_EQ(events[0].y, 20);
    EXPECT_EQ(events[0].buttons, 0u);
    // A frame time is turned into clocks at 300000 a frame, so frame 2 is 2 * 300000 = 600000. The
    // key event written as clock 600000 falls on the same clock, which is allowed, and the two
    // stay in script order.
    EXPECT_EQ(events[1].clock, 600000u);
    EXPECT_EQ(events[1].x, 767);
    EXPECT_EQ(events[1].buttons, 3u);
    EXPECT_TRUE(events[2].isKey);
    // A letter key is stored as its upper-case code, so "b" becomes 'B'. The modifiers are flags
    // or-ed into the same value, which is why the key and its flags are compared in one go.
    EXPECT_EQ(events[2].keyFlags, 'B' | CKeyboardPort::kKeyShift | CKeyboardPort::kKeyCtrl);
    EXPECT_EQ(events[2].action, CKeyboardPort::kKeyPressed);
    EXPECT_EQ(events[3].clock, 900000u);
    EXPECT_EQ(events[3].keyFlags, 0x41);
    EXPECT_EQ(events[3].action, CKeyboardPort::kKeyReleased);
    // A key of a single character stands for that character even when it is a digit: "7" is stored
    // as '7', not as the number 7. The longer "0x41" above is read as a number.
    EXPECT_EQ(events[4].keyFlags, '7' | CKeyboardPort::kKeyCapsLock | CKeyboardPort::kKeyAlt);
    // The line is counted from 1 over the whole text, with the comment and the blank line
    // included.
    EXPECT_EQ(events[4].line, 7);
}

// Each spelling is tried as a coordinate, a frame number and a key, so the three must agree on the
// number syntax.
TEST(InputScriptTest, NumbersAreDecimalOrHexadecimal) {
    struct Case {
        const char* number;
        int32_t value; // -1: refused
    };
    // Each accepted number here has at least two characters. A lone "8" would pass as a coordinate
    // but fail as a key, because a single character is taken as the character '8' (56) and not as
    // 8.
    const Case cases[] = {
        {"10",   10},
        {"010",  10}, // a leading zero is no octal prefix
        {"08",   8 },
        {"0x10", 16},
        {"0X1f", 31},
        {"0x",   -1},
        {"0x-1", -1},
        {"0x 1", -1},
        {"0b1",  -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        CInputScript script;
        std::string error;
        const std::string text = std::string("clock 5 pointer ") + c.number + " 1\n";
        // A refused script leaves no events, so the checks below, which read Events()[0], must be
        // skipped.
        if (c.value < 0) {
            EXPECT_FALSE(script.Parse(text, "n", &error));
            continue;
        }
        ASSERT_TRUE(script.Parse(text, "n", &error)) << error;
        EXPECT_EQ(script.Events()[0].x, c.value);
        // The second Parse on the same object replaces the first one's events, so index 0 is now
        // the key event. For "0x10" its clock is 16 * 300000 = 4800000 and its key is 16.
        ASSERT_TRUE(script.Parse(std::string("frame ") + c.number + " key down " + c.number + "\n",
                                 "n", &error))
            << error;
        EXPECT_EQ(script.Events()[0].clock, uint64_t(c.value) * CInputScript::kClocksPerFrame);
        EXPECT_EQ(script.Events()[0].keyFlags, c.value);
    }
}

TEST(InputScriptTest, ErrorsNameTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The two huge frame numbers fail for different reasons. 99999999999999999999 does not fit in
    // 64 bits at all, while 100000000000000000 does and overflows only when multiplied by the
    // 300000 clocks of a frame. Both must be reported as a bad time instead of wrapping round to a
    // small clock.
    const Case cases[] = {
        {"pointer 1 2\n",                              "s(1): an event starts with \"clock N\" or \"frame N\""},
        {"clock\n",                                    "s(1): an event starts with \"clock N\" or \"frame N\""},
        {"clock -5 pointer 1 2\n",                     "s(1): bad time -5"                                    },
        {"frame 1x pointer 1 2\n",                     "s(1): bad time 1x"                                    },
        {"frame 99999999999999999999 pointer 1 2\n",   "s(1): bad time 99999999999999999999"                  },
        {"frame 100000000000000000 pointer 1 2\n",     "s(1): bad time 100000000000000000"                    },
        {"clock 5 pointer 1 2\nclock 4 pointer 1 2\n", "s(2): the time goes back"                             },
        {"clock 5 pointer 1\n",                        "s(1): pointer wants X Y and optional BUTTONS"         },
        {"clock 5 pointer 1 2 3 4\n",                  "s(1): pointer wants X Y and optional BUTTONS"         },
        {"clock 5 pointer 70000 2\n",                  "s(1): pointer wants X Y and optional BUTTONS"         },
        {"clock 5 pointer 1 2 256\n",                  "s(1): pointer wants X Y and optional BUTTONS"         },
        {"clock 5 key press A\n",                      "s(1): key wants down or up and a key"                 },
        {"clock 5 key down\n",                         "s(1): key wants down or up and a key"                 },
        {"clock 5 key down AB\n",                      "s(1): key wants down or up and a key"                 },
        {"clock 5 key down 2000\n",                    "s(1): key wants down or up and a key"                 },
        {"clock 5 key down A meta\n",                  "s(1): unknown modifier meta"                          },
        {"clock 5 wiggle 1 2\n",                       "s(1): unknown event wiggle"                           },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CInputScript script;
        std::string error;
        EXPECT_FALSE(script.Parse(c.text, "s", &error));
        EXPECT_EQ(error, c.error);
        // A failure discards the whole script: in the case where the time goes back, the first
        // line was good, yet its event must not remain.
        EXPECT_TRUE(script.Events().empty());
    }
    CInputScript script;
    std::string error;
    // A file that can't be opened has no line to blame, so this message gives the path without a
    // line number.
    EXPECT_FALSE(script.Load("/nonexistent/input.txt", &error));
    EXPECT_EQ(error, "cannot read /nonexistent/input.txt");
}

TEST(InputScriptTest, RandomScriptsAreReadOrRefusedInTimeOrder) {
    // The seed is fixed, and the standard defines the sequence of mt19937. With the plain
    // remainder used below in place of a library distribution, each run builds the same scripts,
    // so a failure can be repeated.
    const unsigned seed = 4711;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    // The newline is listed twice so that it is drawn twice as often as another word, which breaks
    // the text into shorter lines. The list mixes valid words with a negative number and a comment
    // sign, so that both outcomes can occur.
    const char* const words[] = {"clock", "frame", "pointer", "key", "down",  "up", "0",  "7",
                                 "0x10",  "99999", "-1",      "B",   "shift", "#",  "\n", "\n"};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int length = int(random() % 24);
        for (int i = 0; i < length; ++i)
            text += std::string(words[random() % std::size(words)]) + " ";
        CInputScript script;
        std::string error;
        if (!script.Parse(text, "r", &error)) {
            // With a start position of 0, rfind can match only at the beginning, so this asks
            // whether the error starts with the script's name and an opening bracket.
            EXPECT_EQ(error.rfind("r(", 0), 0u) << text;
            EXPECT_TRUE(script.Events().empty());
            continue;
        }
        // Starting at 1 and looking back keeps the loop correct for an empty list, where size() -
        // 1 would wrap round. Equal clocks are accepted, since several events may share one time.
        for (size_t i = 1; i < script.Events().size(); ++i)
            ASSERT_LE(script.Events()[i - 1].clock, script.Events()[i].clock) << text;
    }
}

class InputScriptDeliveryTest : public ::testing::Test {
  protected:
    // In a row, the third value is the offset from kBase, the fourth the byte that a write sends
    // and the last the byte that a read must return.
    void Run(CM68kEmulator& emu, const std::vector<ScriptRow>& rows) {
        script::RunScript(emu, kBase, rows.data(), rows.size());
    }
    QuietTraceLevels m_levels;
};

TEST_F(InputScriptDeliveryTest, EventsReachTheSlavesPorts) {
    BoardMachine machine;
    CCdiSlaveDevice* slave = machine.Add<CCdiSlaveDevice>(CCdiSlaveDevice::s_classRecord, kBase);
    ASSERT_NE(slave, nullptr);
    machine.BusReset();
    CInputScript input;
    std::string error;
    ASSERT_TRUE(input.Parse("clock 100 pointer 300 200 1\n"
                            "clock 200 key down B\n"
                            "clock 300 pointer 40 50\n",
                            "s", &error));
    EXPECT_EQ(input.Attach(machine.emu), 2) << "the SLAVE's pointer and keyboard ports";
    Run(machine.emu, {
                         {0, Op::WB, PA, 0x83, 0},
                         {0, Op::WB, PC, 0x8D, 0}
    });
    // Before any event is delivered, a complete packet for position 0, 0 without buttons is
    // waiting. Its four bytes are read off here so that the reads below see only what the script
    // causes.
    Run(machine.emu, {
                         {0, Op::RB, PA, 0, 0x00},
                         {0, Op::RB, PA, 0, 0x00},
                         {0, Op::RB, PA, 0, 0x00},
                         {0, Op::RB, PA, 0, 0x00}
    });
    // Deliver hands over the events up to and including the given clock. At 99 the first event, at
    // 100, stays pending and the port reads FF.
    input.Deliver(99);
    Run(machine.emu, {
                         {0, Op::RB, PA, 0, 0xFF}
    }); // not due yet
    EXPECT_EQ(input.NextClock(), 100u);
    input.Deliver(250);
    // The events at 100 and 200 are now due, the one at 300 is not. The pointer packet holds the
    // buttons and the high part of X, the low seven bits of X, then Y split the same way. For 300,
    // 200 and button 1: 300 = 2 * 128 + 0x2C gives 12 2C, and 200 = 1 * 128 + 0x48 gives 01 48.
    Run(machine.emu, {
                         {0, Op::RB, PA, 0, 0x12},
                         {0, Op::RB, PA, 0, 0x2C},
                         {0, Op::RB, PA, 0, 0x01},
                         {0, Op::RB, PA, 0, 0x48},
                         {0, Op::RB, PB, 0, 0xA0},
                         {0, Op::RB, PB, 0, 0x80},
                         {0, Op::RB, PB, 0, 0x62},
    });
    input.Deliver(1000);
    EXPECT_FALSE(input.HasPending());
    Run(machine.emu, {
                         {0, Op::RB, PA, 0, 0x00},
                         {0, Op::RB, PA, 0, 0x28}
    });
    // The input object is declared after the machine and so is destroyed first. Detaching clears
    // the ports' pointers before they could outlive what they point to.
    input.Detach();
    EXPECT_EQ(slave->GetPointerPort().GetPointer(), nullptr);
    EXPECT_EQ(slave->GetKeyboardPort().GetKeyboard(), nullptr);
}

// The packets the SLAVE had for the player at each clock count.
std::vector<uint32_t> PacketsAt(BoardMachine& machine, CCdiSlaveDevice& slave,
                                const std::vector<uint32_t>& clocks,
                                CInputScript* input = nullptr) {
    std::vector<uint32_t> packets;
    for (uint32_t clock : clocks) {
        script::AdvanceClockTo(machine.emu, clock);
        if (input != nullptr)
            input->Deliver(clock);
        // A reply of four bytes comes back as one number with its first byte on top. Any other
        // count is noted as 0, which is also what a pointer at 0, 0 without buttons would give, so
        // the scripts should use other positions.
        packets.push_back(slave.GetReplyCount(0) == 4 ? slave.GetReply(0) : 0);
    }
    return packets;
}

TEST_F(InputScriptDeliveryTest, DeliveredPointerStatesAreRecordedAndReplay) {
    // Events are delivered only at these clocks, so each event's own clock has to be in the list.
    // 50001 brings nothing new and shows that the last packet stays as it was.
    const std::vector<uint32_t> clocks = {1000, 50000, 50001, 700000};
    // The buffer lives outside the inner scope because the recording must survive the first
    // machine and be read by the second.
    std::vector<uint8_t> block(65536);
    std::vector<uint32_t> recorded;
    {
        BoardMachine machine;
        CCdiSlaveDevice* slave =
            machine.Add<CCdiSlaveDevice>(CCdiSlaveDevice::s_classRecord, kBase);
        CInputScript input;
        std::string error;
        ASSERT_TRUE(input.Parse("clock 1000 pointer 300 200 1\n"
                                "clock 50000 pointer 10 20 0\n"
                                "clock 700000 pointer 767 559 2\n",
                                "s", &error));
        input.Attach(machine.emu);
        auto* recorder = machine.Add<CM68kInputDevice>(CM68kInputDevice::s_classRecord, 0x360000);
        ASSERT_NE(recorder, nullptr);
        machine.BusReset();
        CMemoryArchive archive(static_cast<void*>(block.data()), int(block.size()));
        recorder->WriteRecordHeader(&archive, nullptr);
        machine.emu.WriteDataByte(kBase + PA, 0x83, AccessFlags::kNoCount);
        recorded = PacketsAt(machine, *slave, clocks, &input);
        // The archive is declared after the machine and so is destroyed before it; recording has
        // to stop while the archive still exists.
        recorder->StopRecording();
        input.Detach();
    }
    // The last packet is 767, 559 with button 2: 767 = 5 * 128 + 0x7F gives 25 7F, and 559 = 4 *
    // 128 + 0x2F gives 04 2F.
    EXPECT_EQ(recorded, (std::vector<uint32_t>{0x122C0148, 0x000A0014, 0x000A0014, 0x257F042F}));

    BoardMachine machine;
    CCdiSlaveDevice* slave = machine.Add<CCdiSlaveDevice>(CCdiSlaveDevice::s_classRecord, kBase);
    CInputScript none; // the replay's host pointer, with no events of its own
    none.Attach(machine.emu);
    auto* player = machine.Add<CM68kInputDevice>(CM68kInputDevice::s_classRecord, 0x360000);
    ASSERT_NE(player, nullptr);
    CMemoryArchive archive(static_cast<const void*>(block.data()), int(block.size()));
    player->ReadRecordHeader(&archive, nullptr);
    ASSERT_TRUE(player->MatchChannels());
    player->PlayInitialMessages();
    machine.BusReset();
    machine.emu.WriteDataByte(kBase + PA, 0x83, AccessFlags::kNoCount);
    // No input script is passed, so these packets can come only from the recording. Sampling 8
    // clocks after each recorded time leaves the player that much room to deliver a state.
    EXPECT_EQ(PacketsAt(machine, *slave, {1000 + 8, 50000 + 8, 50001 + 8, 700000 + 8}), recorded);
    none.Detach();
}

} // namespace
