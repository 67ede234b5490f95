// The poll, watch and data-port tables.
#include "MachineTestSupport.h"

#include "machine/bus/M68kHandler.h"
#include "machine/cpu/M68kBus.h"
#include "machine/ports/AudioPort.h"
#include "machine/ports/PointerPort.h"
#include "machine/ports/VideoPort.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records the clock of every poll; can re-arm itself with another period.
class Poller : public CM68kHandler {
  public:
    // The clock is stored before the handler re-arms itself. SetPollPeriod then changes the very
    // table entry that is being served.
    void Poll() override {
        clocks.push_back(GetEmulator()->m_clock);
        if (rearm != 0)
            SetPollPeriod(rearm);
    }
    std::vector<uint32_t> clocks;
    // 0 keeps the period as it is, so this field cannot be used to ask for a period of 0.
    uint32_t rearm = 0;
};

class PollTest : public ::testing::Test {
  protected:
    void SetUp() override { TraceLevelGuard::Quiet(); }
    void Install(Poller& poller) { ASSERT_TRUE(m_emu.InstallHandler(&poller)); }
    // Moves the clock forward in one jump without executing instructions, then serves polls until
    // none is overdue. The signed difference keeps working when the 32-bit clock wraps. With a due
    // time of 960, clock 960 gives 0 and runs nothing, while clock 961 gives -1 and runs the poll.
    void RunTo(uint32_t clock) {
        m_emu.m_clock = clock;
        while (static_cast<int32_t>(m_emu.GetNextPollDue() - m_emu.m_clock) < 0)
            m_emu.RunPolls();
    }
    TraceLevelGuard m_levels;
    CM68kEmulator m_emu;
};

TEST_F(PollTest, PollsKeepTheirPeriods) {
    Poller line, sector;
    Install(line);
    Install(sector);
    ASSERT_TRUE(line.SetPollPeriod(960));
    ASSERT_TRUE(sector.SetPollPeriod(200000));
    EXPECT_EQ(m_emu.GetNextPollDue(), 960u);
    RunTo(960);
    EXPECT_TRUE(line.clocks.empty()) << "a poll is due once the clock has passed its time";
    RunTo(961);
    EXPECT_EQ(line.clocks.size(), 1u);
    EXPECT_EQ(m_emu.GetNextPollDue(), 1920u);
    // The polls missed by the jump are made up one by one. The line polls fall due at 960, 1920
    // and so on up to 199680, and the next one at 200640 is still ahead.
    RunTo(200001);
    EXPECT_EQ(line.clocks.size(), 208u); // 960 * 208 = 199680
    EXPECT_EQ(sector.clocks.size(), 1u);
    EXPECT_EQ(m_emu.GetNextPollDue(), 200640u) << "the earlier of the two";
    // Entry 1 belongs to sector, which was armed second. Its period is added to the old due time
    // of 200000, not to the clock.
    EXPECT_EQ(m_emu.GetPoll(1)->due, 400000u);
}

TEST_F(PollTest, RearmingInsidePollAndPeriodZero) {
    Poller asap, steady;
    Install(asap);
    Install(steady);
    asap.SetPollPeriod(0); // polled on every pass while due is past
    EXPECT_EQ(m_emu.GetNextPollDue(), 0u) << "arming lowers the next due to now";
    steady.SetPollPeriod(100);
    // One pass serves both handlers, as the next due time is 0 and steady was due at 100. It then
    // moves to 200, which ends the loop after a single asap poll.
    RunTo(150);
    EXPECT_EQ(asap.clocks.size(), 1u);
    EXPECT_EQ(steady.clocks.size(), 1u);
    EXPECT_EQ(m_emu.GetNextPollDue(), 200u) << "a period of 0 takes no part in the next due";
    steady.rearm = 1000; // the handler sets its own due clock: the period is not added
    RunTo(201);
    EXPECT_EQ(asap.clocks.size(), 2u);
    // The new due time counts from the clock at which the handler re-armed itself: 201 + 1000, not
    // 200 + 1000.
    EXPECT_EQ(m_emu.GetPoll(1)->due, 1201u);
    EXPECT_EQ(m_emu.GetPoll(1)->period, 1000u);
}

TEST_F(PollTest, TableOverflowAndUninstalledHandlers) {
    // Sized once and never grown, because the poll table keeps pointers to the elements. These
    // handlers are not installed, so their Poll, which needs an emulator, must not run here.
    std::vector<Poller> pollers(kPollSlots + 1);
    for (int i = 0; i < kPollSlots; ++i)
        ASSERT_TRUE(m_emu.AddPoll(&pollers[i], 1000));
    EXPECT_TRUE(m_emu.AddPoll(&pollers[3], 500)) << "re-arming reuses the handler's entry";
    MessageCapture capture;
    // The table is full and this handler has no entry to reuse, so it is refused with a message.
    EXPECT_FALSE(m_emu.AddPoll(&pollers[kPollSlots], 1000));
    EXPECT_EQ(capture.Text(), "Out of poll table entries\n");
    Poller loose;
    EXPECT_FALSE(loose.SetPollPeriod(10)) << "not installed";
}

// Answers watch hits with a fixed result and counts them.
class WatchCounter : public CM68kWatchHandler {
  public:
    explicit WatchCounter(bool stop) : m_stop(stop) {}
    // The result tells the emulator whether to ask the run loop to stop; the address and value are
    // kept for the test to compare.
    bool WatchHit(WatchEntry*, uint32_t address, uint32_t, uint32_t value) override {
        lastAddress = address;
        lastValue = value;
        ++calls;
        return m_stop;
    }
    int calls = 0;
    uint32_t lastAddress = 0, lastValue = 0;

  private:
    bool m_stop;
};

class WatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TraceLevelGuard::Quiet();
        m_ram = MakeMemory(0, 0x10000);
        ASSERT_TRUE(m_emu.InstallMemory(m_ram.get()));
    }
    TraceLevelGuard m_levels;
    CM68kEmulator m_emu;
    std::unique_ptr<CM68kMemory> m_ram;
};

TEST_F(WatchTest, WriteWatchOnAByteLetsTheWriteHappenAndAsksToStop) {
    ASSERT_TRUE(m_emu.AddWatch(0x4001, 1, AccessFlags::kWrite, nullptr, 0));
    // The word covers the watched byte at 0x4001, so it is only the kind of access that keeps the
    // watch from triggering.
    m_emu.ReadWord(0x4000);
    EXPECT_FALSE(m_emu.m_slowFlags & M68kSlow::kWatchHit) << "reads do not trigger";
    m_emu.WriteWord(0x4002, 1);
    EXPECT_FALSE(m_emu.m_slowFlags & M68kSlow::kWatchHit) << "outside the watched byte";
    m_emu.WriteDataByte(0x4001, 0x5A);
    // Without a handler to decide, a hit asks for the stop by itself.
    EXPECT_TRUE(m_emu.m_slowFlags & M68kSlow::kWatchHit);
    EXPECT_EQ(m_emu.ReadDataByte(0x4001), 0x5Au);
    EXPECT_EQ(m_emu.GetWatch(0)->hits, 1u);
}

TEST_F(WatchTest, HandlersDecideWhetherTheLoopStops) {
    WatchCounter quiet(false), stopper(true);
    ASSERT_TRUE(m_emu.AddWatch(0x100, 4, AccessFlags::kRead, &quiet, 7));
    ASSERT_TRUE(m_emu.AddWatch(0x200, 2, AccessFlags::kWrite, &stopper, 8));
    // The watch covers 0x100 to 0x103, so this is its last byte. The result is false because the
    // handler said so, not because nothing matched.
    EXPECT_FALSE(m_emu.CheckWatch(0x103, AccessFlags::kRead, 0x11));
    EXPECT_EQ(quiet.calls, 1);
    EXPECT_EQ(quiet.lastAddress, 0x103u);
    EXPECT_FALSE(m_emu.m_slowFlags & M68kSlow::kWatchHit);
    EXPECT_EQ(m_emu.GetWatch(0)->hits, 1u) << "a hit is counted even when it does not stop";
    EXPECT_FALSE(m_emu.CheckWatch(0x104, AccessFlags::kRead, 0)) << "past the watched range";
    EXPECT_TRUE(m_emu.CheckWatch(0x201, AccessFlags::kWrite, 0x22));
    EXPECT_EQ(stopper.lastValue, 0x22u);
    EXPECT_TRUE(m_emu.m_slowFlags & M68kSlow::kWatchHit);
}

TEST_F(WatchTest, TableRules) {
    MessageCapture capture;
    for (int i = 0; i < kWatchSlots; ++i)
        ASSERT_TRUE(m_emu.AddWatch(0x1000 + 4 * i, 1, AccessFlags::kRead, nullptr, 0));
    // The watch in slot 0 is for reads and this one is for writes, yet the shared address is
    // enough for a conflict. That is reported even though the table is full as well.
    EXPECT_FALSE(m_emu.AddWatch(0x1000, 1, AccessFlags::kWrite, nullptr, 0));
    EXPECT_FALSE(m_emu.AddWatch(0x9000, 1, AccessFlags::kWrite, nullptr, 0));
    EXPECT_EQ(capture.Text(), "Conflict with watch at $1000\nOut of watch table entries\n");
    EXPECT_TRUE(m_emu.RemoveWatch(m_emu.GetWatch(5)));
    EXPECT_FALSE(m_emu.RemoveWatch(nullptr));
    // An entry that does not lie in the emulator's table is refused, and so is a null pointer.
    WatchEntry outside;
    EXPECT_FALSE(m_emu.RemoveWatch(&outside));
    EXPECT_EQ(m_emu.GetWatch(20), nullptr);
    // Fits now because slot 5 was freed; the same request failed above.
    EXPECT_TRUE(m_emu.AddWatch(0x9000, 1, AccessFlags::kWrite, nullptr, 0));
    for (int i = 0; i < kWatchSlots; ++i)
        m_emu.RemoveWatch(m_emu.GetWatch(i));
    EXPECT_FALSE(m_emu.m_slowFlags & M68kSlow::kWatchArmed) << "no watch left: nothing checked";
    m_emu.WriteDataByte(0x9000, 1);
    EXPECT_FALSE(m_emu.m_slowFlags & M68kSlow::kWatchHit);
}

TEST(DataPorts, TableRules) {
    TraceLevelGuard levels;
    CM68kEmulator emu;
    // Ports are only stored and compared here, never used.
    char storage[kDataPortSlots + 1];
    auto port = [&](int i) { return reinterpret_cast<CPort*>(&storage[i]); };
    // Even slots all get port 0 and odd slots a port of their own, so the same port may be stored
    // more than once.
    for (int i = 0; i < kDataPortSlots; ++i)
        ASSERT_TRUE(emu.AddDataPort(port(i % 2 == 0 ? 0 : i)));
    MessageCapture capture;
    EXPECT_FALSE(emu.AddDataPort(port(kDataPortSlots)));
    EXPECT_EQ(capture.Text(), "Out of data port table entries\n");
    emu.RemoveDataPort(port(0));
    EXPECT_EQ(emu.GetDataPort(0), nullptr) << "every slot holding the port is emptied";
    EXPECT_EQ(emu.GetDataPort(2), nullptr);
    EXPECT_EQ(emu.GetDataPort(1), port(1));
    EXPECT_EQ(emu.GetDataPort(20), nullptr);
    // A new port goes into the first empty slot, which is slot 0 after the removal.
    EXPECT_TRUE(emu.AddDataPort(port(kDataPortSlots)));
    EXPECT_EQ(emu.GetDataPort(0), port(kDataPortSlots));
}

TEST(DataPorts, LookupsByTypeAndName) {
    TraceLevelGuard levels;
    CM68kEmulator emu;
    CVideoPort video;
    CAudioPort audio;
    CPointerPort pointer;
    CAudioPort audio2;
    CM68kHandler owner;
    owner.SetName("cdic");
    EXPECT_FALSE(owner.RegisterPort(&audio, ":audio")) << "not installed yet";
    ASSERT_TRUE(emu.InstallHandler(&owner));
    // The port's name is the handler's name with this text appended, so the leading blank
    // separates the two. A null text leaves the handler's name alone.
    ASSERT_TRUE(owner.RegisterPort(&audio, " audio"));
    ASSERT_TRUE(owner.RegisterPort(&pointer, nullptr));
    // Registration order fixes the lookup order: audio, pointer, video, audio2.
    ASSERT_TRUE(emu.AddDataPort(&video));
    ASSERT_TRUE(owner.RegisterPort(&audio2, " audio"));
    EXPECT_STREQ(audio.GetName().GetText(), "cdic audio");
    EXPECT_STREQ(pointer.GetName().GetText(), "cdic");
    struct Case {
        const char* name;
        const PortType* type;
        const char* portName;
        // Counts from 0 among the ports that match the type, or among all ports when the type is
        // null. Both audio ports are called "cdic audio", and a lookup by name returns the first.
        int n;
        CPort* byName;
        CPort* byType;
    };
    const Case cases[] = {
        {"any port",               nullptr,         nullptr,      2, &audio,   &video  },
        {"by type",                &kAudioPortType, nullptr,      1, &audio,   &audio2 },
        {"a derived type",         &kInputPortType, nullptr,      0, &pointer, &pointer},
        {"by type and name",       &kAudioPortType, "cdic audio", 5, &audio,   nullptr },
        {"a name of another type", &kVideoPortType, "cdic audio", 1, nullptr,  nullptr },
        {"names are exact",        nullptr,         "CDIC AUDIO", 3, nullptr,  &audio2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(emu.FindDataPortByName(c.type, c.portName), c.byName);
        EXPECT_EQ(emu.FindDataPortByType(c.type, c.n), c.byType);
    }
}

} // namespace
