// The transducer on the I2C bus: its command reception when addressed, reports switched on by a
// command, position and button packets, and the button packet owed to the poll.
#include "BoardTestSupport.h"

#include "cdi/board/CdiTransDevice.h"
#include "machine/chips/I2cBus.h"
#include "machine/sinks/Pointer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A port that masters the bus for commands and records every byte it sees.
class Listener : public CI2cPort {
  public:
    void BusEvent() override {
        CI2cBus* bus = static_cast<CI2cBus*>(GetBus());
        if (bus != nullptr && bus->GetMaster() != this && (bus->GetLines() & CI2cBus::kDataClock))
            bytes.push_back(bus->GetByte());
    }
    std::vector<int> bytes;
};

class HostPointer : public CPointer {};

class CdiTransDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_trans.reset(static_cast<CCdiTransDevice*>(
            CreateInstance(&CCdiTransDevice::s_classRecord, nullptr)));
        CStringScanner scanner("addr=A0");
        ASSERT_TRUE(m_trans->ParseAttribute(scanner));
        ASSERT_TRUE(m_emu.InstallHandler(m_trans.get()));
        ASSERT_TRUE(m_trans->Finalize());
        m_emu.BusReset();
        m_listener.CPort::SetName("host");
        m_bus.Attach(&m_listener);
        m_bus.Attach(m_trans.get());
    }
    void TearDown() override {
        m_trans->SetPointer(nullptr);
        m_emu.RemoveHandler(m_trans.get());
    }
    void SendCommand(const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(m_bus.Start(&m_listener));
        for (uint8_t byte : bytes)
            ASSERT_TRUE(m_bus.Transmit(&m_listener, byte));
        ASSERT_TRUE(m_bus.Stop(&m_listener));
    }
    // Clocks the transducer's packet out, as the receiving side would.
    std::vector<int> ReadPacket() {
        m_listener.bytes.clear();
        while (m_trans->IsTransmitting())
            m_trans->TransmitByte();
        return m_listener.bytes;
    }
    void Move(int x, int y, uint32_t buttons) {
        m_host.SetState(x, y, buttons);
        m_trans->NotifyPointer();
    }

    QuietTraceLevels m_levels;
    CM68kEmulator m_emu;
    CI2cBus m_bus;
    Listener m_listener;
    HostPointer m_host;
    std::unique_ptr<CCdiTransDevice> m_trans;
};

TEST_F(CdiTransDeviceTest, BothPortsAreInThePortTable) {
    EXPECT_NE(m_emu.FindDataPortByType(&kI2cPortType, 0), nullptr);
    CPort* pointer = m_emu.FindDataPortByType(&kPointerPortType, 0);
    ASSERT_EQ(pointer, static_cast<CPort*>(static_cast<CPointerPort*>(m_trans.get())));
    EXPECT_EQ(pointer->GetDescription(), "CD-i TRANSDUCER");
}

TEST_F(CdiTransDeviceTest, AnAddressThatMatchesArmsACommandReception) {
    m_trans->SetPointer(&m_host);
    Move(100, 100, 0);
    EXPECT_FALSE(m_trans->IsTransmitting()) << "not reporting: nothing is sent";
    SendCommand({0xA2, 0x01, 0x02, 0x03});
    EXPECT_FALSE(m_trans->IsReporting()) << "another device's address";
    EXPECT_FALSE(m_trans->IsReceiving());
    SendCommand({0xA0, 0x11, 0x22, 0x33});
    const uint8_t* command = m_trans->GetCommand();
    // The bus hands the address byte to the reception, then the bytes that follow it.
    EXPECT_EQ(std::vector<int>(command, command + 3), (std::vector<int>{0xA0, 0x11, 0x22}));
    EXPECT_TRUE(m_trans->IsReporting());
}

TEST_F(CdiTransDeviceTest, PositionAndButtonPackets) {
    m_trans->SetPointer(&m_host);
    Move(767, 559, CPointer::kButton1);
    SendCommand({0xA0, 0x54, 0x00, 0x00});
    // The command's transfer kept the bus busy: the first packet goes at the next poll.
    EXPECT_FALSE(m_trans->IsTransmitting());
    script::AdvanceClockTo(m_emu, CCdiTransDevice::kPollClocks + 1);
    EXPECT_EQ(ReadPacket(), (std::vector<int>{0x28, 0x4F, 0xFF, 0xFF}));
    // The buttons changed with that position: the next poll sends the button packet.
    EXPECT_FALSE(m_trans->IsTransmitting());
    script::AdvanceClockTo(m_emu, 2 * CCdiTransDevice::kPollClocks + 1);
    EXPECT_EQ(ReadPacket(), (std::vector<int>{0x28, 0x11}));
    script::AdvanceClockTo(m_emu, 3 * CCdiTransDevice::kPollClocks + 1);
    EXPECT_FALSE(m_trans->IsTransmitting()) << "nothing owed";

    Move(384, 280, CPointer::kButton1);
    EXPECT_EQ(ReadPacket(), (std::vector<int>{0x28, 0x4B, 0x00, 0x00})) << "512, 512";
    Move(384, 280, CPointer::kButton2);
    EXPECT_EQ(ReadPacket(), (std::vector<int>{0x28, 0x12})) << "buttons only";
    Move(0, 0, CPointer::kButton2);
    EXPECT_EQ(ReadPacket(), (std::vector<int>{0x28, 0x42, 0x00, 0x00}));

    // A change while another transfer holds the bus waits for the poll.
    ASSERT_TRUE(m_bus.Start(&m_listener));
    Move(767, 0, CPointer::kButton2);
    EXPECT_FALSE(m_trans->IsTransmitting());
    ASSERT_TRUE(m_bus.Stop(&m_listener));
    script::AdvanceClockTo(m_emu, 4 * CCdiTransDevice::kPollClocks + 1);
    EXPECT_EQ(ReadPacket(), (std::vector<int>{0x28, 0x4E, 0xFF, 0x00}));
}

} // namespace
