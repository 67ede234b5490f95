// The serial line's device end and the serial pointing device: the identification byte on
// control line 1, the ring, the relative and absolute packets, and the pointer read through the
// SCC68070 UART as a player reads it.
#include "BoardTestSupport.h"
#include "K70cTestSupport.h"

#include "cdi/board/CdiPointer.h"
#include "cdi/board/CdiSerial.h"
#include "machine/chips/K70cUartDevice.h"
#include "machine/sinks/Pointer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class HostPointer : public CPointer {};

// Reads every byte that waits.
std::vector<int> Drain(CSerial& serial) {
    std::vector<int> bytes;
    // The count is asked again before each read, because reading the last waiting byte can make
    // the device queue its next packet.
    while (serial.ReadAvailable() > 0)
        bytes.push_back(serial.ReadByte());
    return bytes;
}

class CdiPointerTest : public ::testing::Test {
  protected:
    // The state is stored before the notification, so the device finds the new position and
    // buttons when it is told of a change.
    void Move(int x, int y, uint32_t buttons) {
        m_host.SetState(x, y, buttons);
        m_pointer.NotifyPointer();
    }
    QuietTraceLevels m_levels;
    HostPointer m_host;
    CCdiPointer m_pointer{'S'};
};

TEST_F(CdiPointerTest, APlainLineWithoutIdentificationSendsNothing) {
    CCdiSerial line(0);
    line.Resize(4);
    EXPECT_EQ(line.SetControlLine(1, 1), 0);
    EXPECT_EQ(line.ReadAvailable(), 0);
    EXPECT_EQ(line.GetControlLine(1), 1);
    EXPECT_EQ(line.GetControlLine(2), 0);
    // Lines outside 1 to 3.
    EXPECT_EQ(line.GetControlLine(4), CSerial::kResultError);
    EXPECT_EQ(line.GetError(), 10);
    EXPECT_EQ(line.SetControlLine(0, 1), CSerial::kResultError);
    EXPECT_EQ(line.GetError(), 10);
}

TEST_F(CdiPointerTest, TheRingHoldsLessThanItsCapacity) {
    CCdiSerial line('X');
    line.Resize(3);
    const uint8_t two[] = {1, 2};
    const uint8_t three[] = {1, 2, 3};
    // PutBytes takes all or nothing: with capacity 3, 0 + 3 is not below 3, so the count stays 0.
    // PutByte may use the last place, which is why 7 still fits after two bytes and 8 does not.
    EXPECT_EQ(line.PutBytes(three, 3), -1) << "count + n must stay below the capacity";
    EXPECT_EQ(line.GetCount(), 0);
    EXPECT_EQ(line.PutBytes(two, 2), 0);
    EXPECT_EQ(line.PutByte(7), 7);
    EXPECT_EQ(line.PutByte(8), -1) << "full";
    EXPECT_EQ(Drain(line), (std::vector<int>{1, 2, 7}));
    EXPECT_EQ(line.ReadByte(), -1) << "empty";
    EXPECT_EQ(line.PutByte(9), 9);
    EXPECT_EQ(line.ReadByte(), 9) << "an empty read does not end the line";
    // Raising line 1 sends the identification; lowering it empties the ring.
    EXPECT_EQ(line.SetControlLine(1, 1), 0);
    EXPECT_TRUE(line.IsLineOneUp());
    EXPECT_EQ(line.PutByte(5), 5);
    EXPECT_EQ(line.SetControlLine(1, 0), 0);
    EXPECT_FALSE(line.IsLineOneUp());
    EXPECT_EQ(line.ReadAvailable(), 0);
    EXPECT_EQ(line.SetControlLine(1, 1), 0);
    EXPECT_EQ(Drain(line), (std::vector<int>{'X'}));
}

TEST_F(CdiPointerTest, AbsolutePackets) {
    m_pointer.SetPointer(&m_host);
    Move(767, 559, CPointer::kButton1);
    EXPECT_EQ(m_pointer.ReadAvailable(), 0) << "nothing before line 1 rises";
    m_pointer.SetControlLine(1, 1);
    // The identification, then the packet built once it was read.
    EXPECT_EQ(Drain(m_pointer), (std::vector<int>{0x53, 0x6F, 0x0F, 0x3F, 0x3F}));
    Move(767, 559, CPointer::kButton1);
    EXPECT_EQ(m_pointer.ReadAvailable(), 0) << "unchanged: no packet";
    struct Case {
        int x, y;
        uint32_t buttons;
        std::vector<int> packet;
    };
    // The coordinates are scaled so that the far edges reach 1023. The first two bytes carry x >>
    // 6 and y >> 6 in their low four bits, the last two the low six bits. For 133, 91 that is 2
    // and 1, then 0x05 and 0x1B. Button 1 sets 0x20 and button 2 sets 0x10 in the first byte,
    // button bit 2 sets 0x20 in the second.
    const Case cases[] = {
        {0,   0,   0,                  {0x40, 0x00, 0x00, 0x00}},
        {384, 280, CPointer::kButton2, {0x58, 0x08, 0x00, 0x00}}, // 512, 512
        {100, 50,  0x4,                {0x42, 0x21, 0x05, 0x1B}}, // 133, 91; button bit 2
        {-20, 900, 0,                  {0x40, 0x0F, 0x00, 0x3F}}, // outside: at the edges
    };
    for (const Case& c : cases) {
        Move(c.x, c.y, c.buttons);
        EXPECT_EQ(Drain(m_pointer), c.packet) << c.x << "," << c.y;
    }
    m_pointer.SetPointer(nullptr);
}

TEST_F(CdiPointerTest, RelativePackets) {
    m_pointer.SetIdentification('M');
    m_pointer.SetPointer(&m_host);
    Move(300, 300, 0);
    m_pointer.SetControlLine(1, 1);
    EXPECT_EQ(Drain(m_pointer), (std::vector<int>{'M'})) << "the first state is only recorded";
    // The move is +200, -3, sent as 0x7F and 0xFD. The first byte holds the top two bits of each,
    // dy in bits 2-3 and dx in bits 0-1: 0x40 + 0x0C + 0x01 = 0x4D. The low six bits follow as
    // 0x3F and 0x3D.
    Move(500, 297, 0);
    EXPECT_EQ(Drain(m_pointer), (std::vector<int>{0x4D, 0x3F, 0x3D})) << "dx limited to 127";
    // The 73 steps cut off by the limit are not made up later: at the same position this packet
    // carries zero movement and only the buttons, 0x20 and 0x10.
    Move(500, 297, CPointer::kButton1 | CPointer::kButton2);
    EXPECT_EQ(Drain(m_pointer), (std::vector<int>{0x70, 0x00, 0x00}));
    Move(436, 361, 0);
    EXPECT_EQ(Drain(m_pointer), (std::vector<int>{0x47, 0x00, 0x00})) << "-64, +64";
    // A move while a packet waits is sent once that packet has been read.
    Move(440, 361, 0);
    // The packet for +4 is still unread here, so the +10 must not alter it and appears as a packet
    // of its own behind it.
    Move(450, 361, 0);
    EXPECT_EQ(m_pointer.ReadByte(), 0x40);
    EXPECT_EQ(Drain(m_pointer), (std::vector<int>{0x04, 0x00, 0x40, 0x0A, 0x00}));
    m_pointer.SetPointer(nullptr);
}

TEST_F(CdiPointerTest, AnotherIdentificationSendsNoPackets) {
    m_pointer.SetIdentification('Q');
    m_pointer.SetPointer(&m_host);
    m_pointer.SetControlLine(1, 1);
    Move(10, 10, 1);
    EXPECT_EQ(Drain(m_pointer), (std::vector<int>{'Q'}));
    Move(20, 10, 1);
    EXPECT_EQ(m_pointer.ReadAvailable(), 0);
    m_pointer.SetPointer(nullptr);
}

TEST_F(CdiPointerTest, TheUartReadsThePointer) {
    using namespace k70c;
    Machine machine;
    CK70cUartDevice* uart = machine.Find<CK70cUartDevice>();
    ASSERT_NE(uart, nullptr);
    uart->SetSerial(&m_pointer);
    m_pointer.SetPointer(&m_host);
    Move(767, 559, CPointer::kButton1);
    const uint32_t usr = kUart + 0x03, ucr = kUart + 0x07, urh = kUart + 0x0B;
    EXPECT_EQ(machine.Access(Op::WB, ucr, 0x01), 0) << "receiver on: line 1 rises";
    std::vector<int> bytes;
    // Bit 0 of the status register tells that a byte waits. The limit of five ends the loop even
    // if that bit never clears, and the status read after it proves that no sixth byte came.
    for (int i = 0; i < 5 && (machine.Access(Op::RB, usr, 0) & 1); ++i)
        bytes.push_back(int(machine.Access(Op::RB, urh, 0)));
    EXPECT_EQ(bytes, (std::vector<int>{0x53, 0x6F, 0x0F, 0x3F, 0x3F}));
    EXPECT_EQ(machine.Access(Op::RB, usr, 0) & 1, 0);
    // The machine is a local and goes before the fixture's pointer, so the link between them is
    // undone while both exist.
    uart->SetSerial(nullptr);
    m_pointer.SetPointer(nullptr);
}

} // namespace
