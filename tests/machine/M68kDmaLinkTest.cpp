// DMA links: connection to a controller's channel, the transfer loop, and the data-register
// link with its missing registers.
#include "MachineTestSupport.h"

#include "machine/bus/M68kDmaLink.h"
#include "machine/cpu/M68kException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A controller that moves units between its link and a vector until `units` are done.
class CCountingController : public CM68kDmaController {
  public:
    explicit CCountingController(int units) : m_units(units) {} // -1: no end
    bool TransferUnit(M68kDmaChannel* channel) override {
        if (m_channelsSeen.size() < 16)
            m_channelsSeen.push_back(channel);
        if (m_done == m_units || channel->link == nullptr || channel->link->AtEnd())
            return false;
        const uint16_t word = channel->link->ReadWord();
        if (m_received.size() < 16) // the first units, for the tests that look at them
            m_received.push_back(word);
        ++m_done;
        return m_units < 0 || m_done < m_units;
    }
    int m_units;
    int m_done = 0;
    std::vector<uint16_t> m_received;
    std::vector<M68kDmaChannel*> m_channelsSeen;
};

// A device register that counts up on each read.
class CCountingData : public CM68kDmaData {
  public:
    uint16_t* WordPointer() override {
        ++m_register;
        return &m_register;
    }
    uint16_t m_register = 0x100;
};

class CRegisterData : public CM68kDmaData {
  public:
    uint8_t* BytePointer() override { return &m_byte; }
    uint32_t* LongPointer() override { return &m_long; }
    uint8_t m_byte = 0;
    uint32_t m_long = 0;
};

void ExpectBusError(const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << "no exception";
    } catch (const CM68kException& fault) {
        EXPECT_EQ(fault.vector, 2u);
        EXPECT_EQ(fault.accessFlags, 0u);
        EXPECT_EQ(fault.address, 0xFFFFFFFFu);
        EXPECT_EQ(fault.value, 0xFFFFFFFFu);
    }
}

} // namespace

TEST(M68kDmaLinkTest, WithoutAChannelNothingConnectsOrMoves) {
    CCountingData link;
    EXPECT_FALSE(link.Connect());
    EXPECT_FALSE(link.Disconnect());
    EXPECT_FALSE(link.Step());
    EXPECT_FALSE(link.RunTransfer());
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(link.m_register, 0x100) << "no unit was read";
}

TEST(M68kDmaLinkTest, AChannelWithoutControllerConnectsButDoesNotStep) {
    M68kDmaChannel channel;
    CCountingData link;
    link.SetChannel(&channel);
    EXPECT_TRUE(link.Connect());
    EXPECT_TRUE(link.IsConnected());
    EXPECT_FALSE(link.Step());
    EXPECT_TRUE(link.Disconnect());
    EXPECT_EQ(channel.link, nullptr);
}

TEST(M68kDmaLinkTest, RunTransferStepsUntilTheControllerStopsAndDisconnects) {
    CCountingController controller(3);
    M68kDmaChannel channel{&controller, nullptr};
    CCountingData link;
    link.SetChannel(&channel);
    EXPECT_TRUE(link.RunTransfer());
    EXPECT_EQ(controller.m_received, (std::vector<uint16_t>{0x101, 0x102, 0x103}));
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(channel.link, nullptr);
    for (M68kDmaChannel* seen : controller.m_channelsSeen)
        EXPECT_EQ(seen, &channel);
}

// A controller that never ends the transfer (a huge count over addresses that do not move)
// is stopped after the most units any player's memory can take, with a message.
TEST(M68kDmaLinkTest, RunTransferStopsAControllerThatNeverEnds) {
    CCountingController controller(-1);
    M68kDmaChannel channel{&controller, nullptr};
    CCountingData link;
    link.SetChannel(&channel);
    MessageCapture capture;
    EXPECT_TRUE(link.RunTransfer());
    EXPECT_EQ(controller.m_done, CM68kDmaLink::kMaxTransferUnits);
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(capture.Text(), "DMA transfer stopped after " +
                                  std::to_string(CM68kDmaLink::kMaxTransferUnits) + " units\n");
    // A transfer of exactly the limit ends by itself, without the message.
    CCountingController exact(CM68kDmaLink::kMaxTransferUnits);
    channel.controller = &exact;
    MessageCapture quiet;
    EXPECT_TRUE(link.RunTransfer());
    EXPECT_EQ(exact.m_done, CM68kDmaLink::kMaxTransferUnits);
    EXPECT_EQ(quiet.Text(), "");
}

TEST(M68kDmaLinkTest, AnotherLinkOnTheChannelIsNotConnected) {
    M68kDmaChannel channel;
    CCountingData first;
    CCountingData second;
    first.SetChannel(&channel);
    second.SetChannel(&channel);
    ASSERT_TRUE(first.Connect());
    ASSERT_TRUE(second.Connect());
    EXPECT_FALSE(first.IsConnected());
    EXPECT_TRUE(second.IsConnected());
}

TEST(M68kDmaLinkTest, TheBaseLinkServesNoUnit) {
    CM68kDmaLink link;
    EXPECT_FALSE(link.AtEnd());
    ExpectBusError([&] { link.ReadByte(); });
    ExpectBusError([&] { link.ReadWord(); });
    ExpectBusError([&] { link.ReadLong(); });
    ExpectBusError([&] { link.WriteByte(1); });
    ExpectBusError([&] { link.WriteWord(1); });
    ExpectBusError([&] { link.WriteLong(1); });
}

TEST(M68kDmaLinkTest, DataLinksMoveUnitsThroughTheRegisterOfTheirSize) {
    CRegisterData data;
    data.WriteByte(0x5A);
    EXPECT_EQ(data.m_byte, 0x5A);
    EXPECT_EQ(data.ReadByte(), 0x5A);
    data.WriteLong(0x12345678);
    EXPECT_EQ(data.ReadLong(), 0x12345678u);
    // No word register: word units raise the bus error in both directions.
    ExpectBusError([&] { data.ReadWord(); });
    ExpectBusError([&] { data.WriteWord(7); });
    EXPECT_FALSE(data.AtEnd());
}
