/*
 * Tests a text script of timed pointer and key events. Parse or Load turns the text into a list,
 * and Deliver hands the events that are due to a pointer with its port and to a keyboard port. The
 * two recording ports keep what arrives, so that a test can compare counts and key lists. Within a
 * test the times given to Deliver only grow, because the script moves forward and does not repeat
 * what it has delivered.
 */
#include "InputScript.h"

#include "machine/ports/KeyboardPort.h"
#include "machine/ports/PointerPort.h"
#include "machine/sinks/Pointer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

class RecordingPointerPort : public CPointerPort {
  public:
    void PointerChanged() override { notifications++; }
    int notifications = 0;
};

class RecordingKeyboardPort : public CKeyboardPort {
  public:
    void KeyEvent(int keyFlags, int down) override { keys.emplace_back(keyFlags, down); }
    std::vector<std::pair<int, int>> keys;
};

TEST(InputScript, ParsesEventsAndDeliversThemWhenDue) {
    CInputScript script;
    std::string error;
    // The text mixes a comment, a blank line, a carriage return before a newline, and pointer
    // lines with and without buttons.
    ASSERT_TRUE(script.Parse("# a comment\n"
                             "\n"
                             "100 pointer 384 280\r\n"
                             "100 pointer 400 300 1\n"
                             "250 key 1089 down\n"
                             "260 key 65 up\n",
                             "s.txt", error))
        << error;
    // Six lines give four events, since the comment and the blank line add none.
    ASSERT_EQ(script.GetEvents().size(), 4u);
    CPointer pointer;
    RecordingPointerPort pointerPort;
    pointerPort.SetPointer(&pointer);
    RecordingKeyboardPort keyboardPort;
    // An event is due at its own time: nothing at 99, both pointer events at 100. The result
    // counts the events of that call alone.
    EXPECT_EQ(script.Deliver(99, &pointer, &pointerPort, &keyboardPort), 0);
    EXPECT_EQ(script.Deliver(100, &pointer, &pointerPort, &keyboardPort), 2);
    EXPECT_EQ(pointer.GetX(), 400);
    EXPECT_EQ(pointer.GetY(), 300);
    EXPECT_EQ(pointer.GetState(), CPointer::kButton1 | CPointer::kHostInput);
    EXPECT_EQ(pointerPort.notifications, 2);
    // A late call catches up, so the events of 250 and 260 both go out at 1000, in script order.
    EXPECT_EQ(script.Deliver(1000, &pointer, &pointerPort, &keyboardPort), 2);
    EXPECT_EQ(keyboardPort.keys,
              (std::vector<std::pair<int, int>>{
                  {1089, CKeyboardPort::kKeyPressed },
                  {65,   CKeyboardPort::kKeyReleased}
    }));
    EXPECT_TRUE(script.IsDone());
}

TEST(InputScript, UnchangedPointerIsNotSentAgain) {
    CInputScript script;
    std::string error;
    ASSERT_TRUE(script.Parse("0 pointer 1 2\n5 pointer 1 2\n", "s", error));
    CPointer pointer;
    RecordingPointerPort port;
    port.SetPointer(&pointer);
    script.Deliver(10, &pointer, &port, nullptr);
    // Both events were due, but the second repeats the position and does not notify the port.
    EXPECT_EQ(port.notifications, 1);
}

TEST(InputScript, BadLinesNameTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"x pointer 1 2\n",                    "s(1): bad time"                                 },
        {"10 pointer 1 2\n5 pointer 1 2\n",    "s(2): time goes backwards"                      },
        {"10 pointer 1\n",                     "s(1): bad pointer event (pointer X Y [BUTTONS])"},
        {"10 pointer 1 2 4\n",                 "s(1): bad pointer event (pointer X Y [BUTTONS])"},
        {"10 pointer a 2\n",                   "s(1): bad pointer event (pointer X Y [BUTTONS])"},
        {"10 key 65\n",                        "s(1): bad key event (key CODE down|up)"         },
        {"10 key 65 sideways\n",               "s(1): bad key event (key CODE down|up)"         },
        {"10 key 70000 up\n",                  "s(1): bad key event (key CODE down|up)"         },
        {"\n\n10 wiggle\n",                    "s(3): unknown event (pointer or key)"           },
        {"99999999999999999999999 key 1 up\n", "s(1): bad time"                                 },
    };
    for (const Case& c : cases) {
        CInputScript script;
        std::string error;
        EXPECT_FALSE(script.Parse(c.text, "s", error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    CInputScript script;
    std::string error;
    EXPECT_FALSE(script.Load("/nonexistent/script.txt", error));
    EXPECT_EQ(error, "Cannot open input script /nonexistent/script.txt");
}

TEST(InputScript, NegativePositionsAndMissingPorts) {
    CInputScript script;
    std::string error;
    ASSERT_TRUE(script.Parse("0 pointer -5 -7 2\n1 key 1 down\n", "s", error));
    EXPECT_EQ(script.GetEvents()[0].x, -5);
    EXPECT_EQ(script.GetEvents()[0].y, -7);
    // Without a pointer and ports the events still count as delivered.
    EXPECT_EQ(script.Deliver(5, nullptr, nullptr, nullptr), 2);
}

} // namespace
