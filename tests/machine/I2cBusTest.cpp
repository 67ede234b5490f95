// The I2C bus model: attaching ports, starting, transmitting, receiving and stopping, the events
// the other ports see, and the line traces.
#include "MachineTestSupport.h"

#include "machine/chips/I2cBus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Records what the bus showed at each event; as a listener it takes every byte on the bus.
class ListeningPort : public CI2cPort {
  public:
    explicit ListeningPort(const char* name) { SetName(CStr(name)); }
    // The master gets no event for its own line changes, and Receive answers false on an event
    // without a data byte, so m_received holds just the bytes other ports sent.
    void BusEvent() override {
        auto* bus = static_cast<CI2cBus*>(GetBus());
        m_events.push_back(bus->GetLines());
        uint8_t byte = 0;
        if (m_listen && bus->Receive(this, &byte, 1))
            m_received.push_back(byte);
    }
    void ConnectionChanged() override { ++m_changes; }

    std::vector<uint32_t> m_events; // the lines at each event
    std::vector<uint8_t> m_received;
    bool m_listen = true;
    int m_changes = 0;
};

class I2cBusTest : public ::testing::Test {
  protected:
    void SetUp() override { TraceLevelGuard::Quiet(); }
    TraceLevelGuard m_levels;
};

TEST_F(I2cBusTest, AttachDetachAndTheNinthPort) {
    CI2cBus bus;
    // Declared after the bus, so these ports are destroyed first and can still detach from a live
    // bus.
    std::vector<std::unique_ptr<ListeningPort>> ports;
    for (int i = 0; i < 9; ++i)
        ports.push_back(std::make_unique<ListeningPort>("p"));
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(bus.Attach(ports[i].get()));
        EXPECT_EQ(ports[i]->GetBus(), &bus);
        EXPECT_EQ(ports[i]->m_changes, 1);
    }
    EXPECT_TRUE(bus.Attach(ports[3].get())) << "attached already: keeps its one slot";
    EXPECT_FALSE(bus.Attach(ports[8].get())) << "all eight slots are taken";
    EXPECT_EQ(ports[8]->GetBus(), nullptr);

    // Detaching empties the slot in place and moves no other port down, so slot 2 reads null and
    // is the one gap the ninth port can fill below.
    EXPECT_TRUE(bus.Detach(ports[2].get()));
    EXPECT_EQ(ports[2]->GetBus(), nullptr);
    EXPECT_EQ(bus.GetPort(2), nullptr);
    EXPECT_FALSE(bus.Detach(ports[2].get())) << "not attached any more";
    ports[8]->SetBus(&bus); // the port's setter attaches it into the free slot
    EXPECT_EQ(bus.GetPort(2), ports[8].get());

    // A port that dies leaves the bus.
    ports[5].reset();
    EXPECT_EQ(bus.GetPort(5), nullptr);
}

TEST_F(I2cBusTest, StartAndTransmitRules) {
    CI2cBus bus;
    ListeningPort master("master"), other("other"), slave("slave");
    bus.Attach(&master);
    bus.Attach(&other);
    bus.Attach(&slave);
    master.m_events.clear();
    other.m_events.clear();
    slave.m_events.clear();

    EXPECT_FALSE(bus.Transmit(&master, 0xA0)) << "the bus is not started";
    ASSERT_TRUE(bus.Start(&master));
    EXPECT_EQ(bus.GetLines(), CI2cBus::kBusy);
    EXPECT_EQ(bus.GetMaster(), &master);
    EXPECT_EQ(bus.GetCount(), 0);
    EXPECT_TRUE(master.m_events.empty()) << "the master is never told of its own changes";
    // One event although the lines change twice: START goes up with BUSY, which the ports are
    // told, and drops again before Start returns, which they are not.
    EXPECT_EQ(slave.m_events, (std::vector<uint32_t>{CI2cBus::kBusy | CI2cBus::kStart}));
    EXPECT_FALSE(bus.Start(&other)) << "another port is master";
    EXPECT_FALSE(bus.Start(&master)) << "lines are set";

    // Bit 0 must be clear in the first byte after a start, so 0xA1 is refused and 0xA0 taken;
    // after the address, 0x55 and 0x01 pass with the bit set. The row order matters, since each
    // step runs on the state the earlier ones left.
    const struct {
        const char* name;
        ListeningPort* port;
        uint8_t byte;
        bool ok;
    } steps[] = {
        {"the address must be a write", &master, 0xA1, false},
        {"not the master",              &other,  0xA0, false},
        {"the address",                 &master, 0xA0, true },
        {"data may have bit 0 set",     &master, 0x55, true },
        {"more data",                   &master, 0x01, true },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(bus.Transmit(step.port, step.byte), step.ok);
    }
    // The count includes the address and skips refused calls: five steps, two refused, give 3. The
    // refused two-byte block below does not send even its first byte, so the count ends at 4.
    EXPECT_EQ(bus.GetCount(), 3);
    EXPECT_EQ(bus.GetByte(), 0x01);
    EXPECT_EQ(bus.GetLines(), CI2cBus::kBusy) << "DCLK is only set while the ports are told";
    EXPECT_EQ(slave.m_received, (std::vector<uint8_t>{0xA0, 0x55, 0x01}));
    EXPECT_TRUE(master.m_received.empty());
    const uint8_t block[] = {1, 2};
    EXPECT_TRUE(bus.Transmit(&master, block, 1));
    EXPECT_FALSE(bus.Transmit(&master, block, 2)) << "only one-byte blocks";
    EXPECT_EQ(bus.GetCount(), 4);
}

TEST_F(I2cBusTest, ReceiveNeedsADataByteAndAnotherPort) {
    CI2cBus bus;
    ListeningPort master("master"), slave("slave");
    bus.Attach(&master);
    bus.Attach(&slave);
    uint8_t byte = 0;
    EXPECT_FALSE(bus.Receive(&slave, &byte, 1)) << "not started";
    bus.Start(&master);
    EXPECT_FALSE(bus.Receive(&slave, &byte, 1)) << "no byte on the bus";
    slave.m_listen = false;
    struct Probe : ListeningPort {
        Probe() : ListeningPort("probe") { m_listen = false; }
        // The checks run inside the event because DCLK is set only then. Size 2 is refused without
        // using up the byte, so the next call still gets 0x42; the last call asks in the master's
        // name.
        void BusEvent() override {
            auto* bus = static_cast<CI2cBus*>(GetBus());
            uint8_t b = 0;
            results.push_back(bus->Receive(this, &b, 2));
            results.push_back(bus->Receive(this, &b, 1) && b == 0x42);
            results.push_back(bus->Receive(static_cast<CI2cPort*>(bus->GetMaster()), &b, 1));
        }
        std::vector<bool> results;
    } probe;
    // Three results mean exactly one event for the whole transmit: a call on attaching, or on DCLK
    // going down, would add three more entries.
    bus.Attach(&probe);
    bus.Transmit(&master, 0x42);
    EXPECT_EQ(probe.results, (std::vector<bool>{false, true, false}))
        << "one byte at a time, by a port other than the master";
}

TEST_F(I2cBusTest, StopTellsThePortsAndClearsTheBus) {
    CI2cBus bus;
    ListeningPort master("master"), slave("slave");
    bus.Attach(&master);
    bus.Attach(&slave);
    bus.Start(&master);
    bus.Transmit(&master, 0x20);
    EXPECT_FALSE(bus.Stop(&slave)) << "only the master stops";
    slave.m_events.clear();
    master.m_events.clear();
    ASSERT_TRUE(bus.Stop(&master));
    // The slave sees STOP go up and then two events with all lines at 0. The master is skipped for
    // its own line changes and gets a single event, when the lines are already 0.
    EXPECT_EQ(slave.m_events, (std::vector<uint32_t>{CI2cBus::kBusy | CI2cBus::kStop, 0, 0}));
    EXPECT_EQ(master.m_events, (std::vector<uint32_t>{0})) << "the clear tells every port";
    EXPECT_EQ(bus.GetLines(), 0u);
    EXPECT_EQ(bus.GetMaster(), nullptr);
    // Idle is -1, which differs from a started bus without bytes, whose count is 0.
    EXPECT_EQ(bus.GetByte(), -1);
    EXPECT_EQ(bus.GetCount(), -1);
    EXPECT_TRUE(bus.Start(&slave)) << "a cleared bus can be started again";
}

// Names follow bit order: 0x1C has bits 2 to 4 set and gives three names. Bit 5 has no name and is
// left out, so 0x3F reads as the five lower bits.
TEST_F(I2cBusTest, LineNames) {
    const struct {
        uint32_t lines;
        const char* text;
    } cases[] = {
        {0x00, "NONE"                     },
        {0x01, "BUSY"                     },
        {0x03, "BUSY START"               },
        {0x1C, "STOP DCLK ACLK"           },
        {0x3F, "BUSY START STOP DCLK ACLK"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CI2cBus::FormatLines(c.lines), c.text) << c.lines;
}

TEST_F(I2cBusTest, TracesOfAStart) {
    CI2cBus bus;
    ListeningPort master("master");
    bus.Attach(&master);
    SetTraceCategoryLevel(kTraceI2c, 2);
    MessageCapture capture;
    ASSERT_TRUE(bus.Start(&master));
    bus.Transmit(&master, 0x10);
    const std::string text = capture.Text();
    // The order is part of the check: the call is traced first, then each line change with the
    // lines that result from it.
    EXPECT_NE(text.find("I2C START master\n"
                        "I2C SET BUSY START -> BUSY START\n"
                        "I2C CLR START -> BUSY\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("I2C TRANSMIT master $10\n"
                        "I2C SET DCLK -> BUSY DCLK\n"
                        "I2C CLR DCLK -> BUSY\n"),
              std::string::npos)
        << text;
    // A higher category level is quieter: the transmit that was traced at 2 writes nothing at 3.
    SetTraceCategoryLevel(kTraceI2c, 3);
    MessageCapture quiet;
    bus.Transmit(&master, 0x11);
    EXPECT_EQ(quiet.Text(), "");
}

} // namespace
