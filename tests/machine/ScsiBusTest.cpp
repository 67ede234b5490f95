// The SCSI bus model: attaching ports, arbitration and selection, transfers phase by phase,
// releases, the lines each port sees and the traces.
#include "ChipsTestSupport.h"

#include "foundation/Trace.h"
#include "machine/chips/ScsiBus.h"
#include "machine/ports/ScsiPort.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using L = ScsiLine;

// A port whose bus events run a script; it counts them.
class TestPort : public CScsiPort {
  public:
    explicit TestPort(const char* name, int id = -1) {
        SetName(name);
        SetId(id);
    }
    // The bus calls this in the middle of its own operations, and the script may call back into
    // the bus. That is how Select can return with its target already chosen.
    void BusEvent() override {
        ++events;
        if (onEvent)
            onEvent();
    }
    int events = 0;
    std::function<void()> onEvent;
};

// A target that accepts a selection of its id and releases REQ once ACK is set.
void MakeTarget(TestPort& port, CScsiBus& bus) {
    // The script keeps references to the port and the bus, so both must live as long as events can
    // arrive. It also shifts 1 by the port's id, so a target needs an id of 0 or more.
    port.onEvent = [&port, &bus] {
        const uint32_t lines = bus.GetLines(&port, L::kAll);
        // The bus id has one bit per id: with 0x88 a port of id 3 finds 0x08 and accepts, while id
        // 5 looks for 0x20 and stays quiet. The second branch asks for REQ as well as ACK, because
        // ACK stays set after REQ has gone and later events would repeat the release.
        if ((lines & L::kSel) && bus.GetTarget() == nullptr &&
            (bus.GetId() & (1u << port.GetId())) != 0)
            bus.Accept(&port);
        else if (&port == bus.GetTarget() && (lines & L::kAck) && (lines & L::kReq))
            bus.Release(&port, L::kReq);
    };
}

TEST(ScsiBus, AttachAndDetach) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    CScsiBus bus;
    // Declared after the bus so that the ports are destroyed first; a dying port detaches itself,
    // which needs a live bus.
    std::vector<std::unique_ptr<TestPort>> ports;
    for (int i = 0; i < 9; ++i)
        ports.push_back(std::make_unique<TestPort>("port", i));
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(bus.Attach(ports[i].get()));
        EXPECT_EQ(ports[i]->GetBus(), &bus);
    }
    EXPECT_TRUE(bus.Attach(ports[3].get())) << "an attached port keeps its one slot";
    EXPECT_FALSE(bus.Attach(ports[8].get())) << "a ninth port";
    EXPECT_EQ(ports[8]->GetBus(), nullptr);
    EXPECT_TRUE(bus.Detach(ports[2].get()));
    EXPECT_EQ(ports[2]->GetBus(), nullptr);
    EXPECT_FALSE(bus.Detach(ports[2].get()));
    // Port 8 lands in slot 2 because that is the only hole: a slot follows the order of attaching,
    // not the id.
    ports[8]->SetBus(&bus); // through the port: takes the freed slot
    EXPECT_EQ(bus.GetPort(2), ports[8].get());
    ports[8].reset(); // a port that dies detaches itself
    EXPECT_EQ(bus.GetPort(2), nullptr);
    for (int i = 0; i < 8; ++i) {
        if (ports[i])
            ports[i]->SetBus(nullptr);
    }
}

TEST(ScsiBus, ACompleteExchange) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    CScsiBus bus;
    TestPort controller("ctrl", 7), disk("disk", 3), other("tape", 5);
    bus.Attach(&controller);
    bus.Attach(&disk);
    bus.Attach(&other);
    MakeTarget(disk, bus);
    MakeTarget(other, bus);

    // Arbitration and selection.
    ASSERT_TRUE(bus.Acquire(&controller, L::kBsy, 0x80));
    EXPECT_FALSE(bus.Acquire(&disk, L::kBsy, 0x08)) << "the bus is taken";
    // 0x88 is 0x80 | 0x08, the bits of ids 7 and 3. The disk's script accepts inside this call, so
    // both roles are set when it returns.
    ASSERT_TRUE(bus.Select(&controller, L::kSel | L::kAtn, 0x88));
    EXPECT_EQ(bus.GetInitiator(), &controller);
    EXPECT_EQ(bus.GetTarget(), &disk);
    // A null port reads the raw lines, while a port gets its own view. During the selection OUT is
    // missing from the three views below and ATN shows for the target alone.
    EXPECT_EQ(bus.GetLines(nullptr, L::kAll), L::kBsy | L::kSel | L::kAtn | L::kOut);
    EXPECT_EQ(bus.GetLines(&disk, L::kAll), L::kBsy | L::kSel | L::kAtn);
    EXPECT_EQ(bus.GetLines(&controller, L::kAll), L::kBsy | L::kSel);
    EXPECT_EQ(bus.GetLines(&other, L::kAll), L::kBsy | L::kSel);
    // SEL has to go before the target may request a transfer; RequestTransfer answers -1 while it
    // is set.
    EXPECT_TRUE(bus.Release(&controller, L::kSel | L::kAtn));

    // Command phase: CMD and OUT by default.
    uint8_t command[6] = {0x12, 0, 0, 0, 96, 0};
    uint8_t received[6] = {};
    // A request returns 0 when it is accepted and moves nothing yet. The bytes go into or out of
    // this buffer when the initiator acknowledges, so it must stay valid until then.
    ASSERT_EQ(bus.RequestTransfer(&disk, 0, received, 6), 0);
    EXPECT_EQ(bus.GetLines(&controller, L::kAll), L::kBsy | L::kCmd | L::kOut | L::kReq);
    // Taking 2 of 6 bytes leaves the request open with 6 - 2 = 4 to go; the second call finishes
    // it.
    EXPECT_EQ(bus.AcknowledgeTransfer(&controller, L::kCmd | L::kOut, command, 2), 2);
    EXPECT_EQ(bus.GetRemaining(), 4);
    EXPECT_EQ(bus.AcknowledgeTransfer(&controller, 0, command + 2, 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(received, received + 6),
              std::vector<uint8_t>(command, command + 6));
    // The target saw ACK and released REQ; the initiator releases ACK.
    EXPECT_EQ(bus.GetLines(nullptr, L::kReq | L::kAck), L::kAck);
    EXPECT_TRUE(bus.Release(&controller, L::kAck));

    // Data in: the initiator asks for more than the target gives.
    uint8_t inquiry[4] = {0x01, 0x80, 0x02, 0x1F};
    uint8_t data[16] = {};
    ASSERT_EQ(bus.RequestTransfer(&disk, L::kDta | L::kIn, inquiry, 4), 0);
    EXPECT_EQ(bus.GetLines(nullptr, L::kPhase), L::kDta | L::kIn);
    // The smaller count wins: 16 wanted, 4 offered, 4 moved. With IN the requester's buffer is the
    // source.
    EXPECT_EQ(bus.AcknowledgeTransfer(&controller, L::kDta | L::kIn, data, 16), 4);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), std::vector<uint8_t>(inquiry, inquiry + 4));
    EXPECT_EQ(bus.GetTransferred(), 4);
    EXPECT_TRUE(bus.Release(&controller, L::kAck));

    // Status, then the target lets go and the bus is free.
    uint8_t status = 0;
    // Starts at 0xFF so that the expected status of 0 can only come from a real transfer.
    uint8_t got = 0xFF;
    ASSERT_EQ(bus.RequestTransfer(&disk, L::kCmd | L::kIn, &status, 1), 0);
    EXPECT_EQ(bus.AcknowledgeTransfer(&controller, L::kCmd | L::kIn, &got, 1), 1);
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(bus.Release(&controller, L::kAck));
    const int otherEvents = other.events;
    // When the target lets go of its lines the whole connection ends: the initiator loses its role
    // without a call of its own.
    EXPECT_TRUE(bus.Release(&disk, L::kAll));
    EXPECT_EQ(bus.GetLines(nullptr, L::kAll), 0u);
    EXPECT_EQ(bus.GetInitiator(), nullptr);
    EXPECT_EQ(bus.GetTarget(), nullptr);
    EXPECT_EQ(bus.GetOffset(), -1);
    EXPECT_GT(other.events, otherEvents) << "the clear signals every port";
    EXPECT_TRUE(bus.Acquire(&other, L::kBsy, 0x20)) << "free again";
    bus.Release(&other, L::kBsy);
}

TEST(ScsiBus, RefusedOperations) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    CScsiBus bus;
    TestPort controller("ctrl", 7), disk("disk", 3), stranger("stranger", 1);
    bus.Attach(&controller);
    bus.Attach(&disk);
    bus.Attach(&stranger);
    MakeTarget(disk, bus);

    // Selecting an id nobody has clears the bus.
    ASSERT_TRUE(bus.Acquire(&controller, L::kBsy, 0x80));
    // 0x84 names id 2, and the ports here have 7, 3 and 1, so nobody accepts. BSY goes too, so
    // another try must start with Acquire.
    EXPECT_FALSE(bus.Select(&controller, L::kSel, 0x84));
    EXPECT_EQ(bus.GetLines(nullptr, L::kAll), 0u);
    EXPECT_EQ(bus.GetInitiator(), nullptr);
    // Selecting without having acquired a busy bus fails.
    ASSERT_TRUE(bus.Acquire(&stranger, L::kBsy, 0x02));
    EXPECT_FALSE(bus.Select(&controller, L::kSel, 0x88));
    EXPECT_FALSE(bus.Accept(&disk)) << "no selection in progress";
    EXPECT_FALSE(bus.Release(&controller, L::kBsy)) << "no role";
    EXPECT_TRUE(bus.Release(&stranger, L::kBsy));

    ASSERT_TRUE(bus.Acquire(&controller, L::kBsy, 0x80));
    ASSERT_TRUE(bus.Select(&controller, L::kSel, 0x88));
    EXPECT_FALSE(bus.Accept(&stranger)) << "both roles are taken";
    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t target[8] = {};
    EXPECT_EQ(bus.RequestTransfer(&disk, 0, target, 8), -1) << "SEL is still set";
    bus.Release(&controller, L::kSel);
    EXPECT_EQ(bus.RequestTransfer(&controller, 0, target, 8), -1) << "not the target";
    EXPECT_EQ(bus.RequestTransfer(&disk, 0, target, -1), -1) << "negative count";
    EXPECT_EQ(bus.AcknowledgeTransfer(&controller, 0, buffer, 8), -1) << "no request yet";
    ASSERT_EQ(bus.RequestTransfer(&disk, 0, target, 8), 0);
    EXPECT_EQ(bus.RequestTransfer(&disk, 0, target, 8), -1) << "REQ is set";
    EXPECT_EQ(bus.AcknowledgeTransfer(&controller, L::kDta | L::kIn, buffer, 8), -1)
        << "phase mismatch";
    EXPECT_EQ(target[0], 0) << "nothing moved";
    EXPECT_EQ(bus.AcknowledgeTransfer(&disk, 0, buffer, 8), -1) << "not the initiator";
    EXPECT_EQ(bus.AcknowledgeTransfer(&controller, 0, buffer, -5), -1);
    // A release of ACK by the target changes nothing.
    EXPECT_TRUE(bus.Release(&disk, L::kAck));
    EXPECT_EQ(bus.GetLines(nullptr, L::kReq), L::kReq);
    // Detaching the target drops its role.
    bus.Detach(&disk);
    EXPECT_EQ(bus.GetTarget(), nullptr);
    // With the target gone its open request is dead as well, so the initiator has nothing to
    // acknowledge.
    EXPECT_EQ(bus.AcknowledgeTransfer(&controller, 0, buffer, 8), -1);
}

TEST(ScsiBus, Traces) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    SetTraceCategoryLevel(kTraceScsi, 2);
    // The expected text begins with a line written before the first Acquire, so the level and the
    // capture must be in place before the bus is built.
    MessageCapture capture;
    CScsiBus bus;
    TestPort controller("ctrl", 7), disk("disk", 3);
    bus.Attach(&controller);
    bus.Attach(&disk);
    MakeTarget(disk, bus);
    bus.Acquire(&controller, L::kBsy, 0x80);
    bus.Select(&controller, L::kSel | L::kAtn, 0x88);
    bus.Release(&controller, L::kSel | L::kAtn);
    uint8_t buffer[2] = {};
    bus.RequestTransfer(&disk, L::kDta | L::kIn, buffer, 2);
    bus.AcknowledgeTransfer(&controller, L::kDta | L::kIn, buffer, 2);
    // ACCEPT and the disk's RELEASE come from its script, in the middle of Select and
    // AcknowledgeTransfer. After the arrow stands the state that results: the request for DTA IN
    // first drops the OUT left from the selection, then adds its own lines.
    EXPECT_EQ(capture.Text(), "SCSI CLEAR\n"
                              "SCSI ACQUIRE ctrl $80\n"
                              "SCSI SET BSY -> BSY\n"
                              "SCSI SELECT ctrl SEL ATN OUT $88\n"
                              "SCSI SET SEL ATN OUT -> BSY SEL ATN OUT\n"
                              "SCSI ACCEPT disk\n"
                              "SCSI RELEASE ctrl SEL ATN\n"
                              "SCSI CLR SEL ATN -> BSY OUT\n"
                              "SCSI REQTRANSFER disk DTA IN 2\n"
                              "SCSI CLR OUT -> BSY\n"
                              "SCSI SET DTA IN REQ -> BSY DTA IN REQ\n"
                              "SCSI ACKTRANSFER ctrl DTA IN 2\n"
                              "SCSI SET ACK -> BSY DTA IN REQ ACK\n"
                              "SCSI RELEASE disk REQ\n"
                              "SCSI CLR REQ -> BSY DTA IN ACK\n");
    CStringFormatter none;
    CScsiBus::FormatLines(none, 0);
    EXPECT_STREQ(none.GetText().GetText(), "NONE");
    CStringFormatter all;
    CScsiBus::FormatLines(all, L::kAll);
    EXPECT_STREQ(all.GetText().GetText(), "BSY SEL ATN MSG CMD DTA IN OUT REQ ACK");
    controller.SetBus(nullptr);
    disk.SetBus(nullptr);
}

} // namespace
