/*
 * Drives a tap that sits between an in-memory disc and a logging port, and checks which volume
 * labels it collects as sectors go by. A test fills the disc's sector map, attaches the tap and
 * requests sectors; the disc hands each one to its connected port, the tap, which looks at it and
 * passes it on. Labels are taken strictly in sequence from sector 166, so the order of the
 * requests is part of what is tested. With m_active set, a lookup reads missing labels itself, and
 * those reads do not reach the next port.
 */
#include "storage/DiscInfo.h"

#include "DiscTestSupport.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using disc_test::Bytes;
using disc_test::MakeLabel;
using disc_test::MemoryDisc;
using disc_test::SectorLog;

// A disc whose sectors from 166 on hold labels of the types (0 leaves a sector of zeros), the
// tap between it and a port that logs what passes.
class DiscInfoTest : public testing::Test {
  protected:
    // Puts the sector number into each volume identifier, so that a test can tell where a found
    // label came from: {1, 255} yields "LABEL 166" and "LABEL 167".
    void Labels(std::initializer_list<int> types) {
        int32_t sector = kDiscLabelSector;
        for (int type : types) {
            const auto label = type == 0 ? std::array<uint8_t, 2048>{}
                                         : MakeLabel(static_cast<uint8_t>(type), "CD-I ", 1,
                                                     "LABEL " + std::to_string(sector));
            m_disc.sectors[sector] = disc_test::DataSector(sector, label.data());
            ++sector;
        }
    }
    // Makes the disc deliver the sector through its connected port.
    void Pass(int32_t sector) { m_disc.Request(DiscRequestType::Read, sector); }
    // The port must have its disc before the tap attaches, because the tap takes the disc from the
    // port and finds nothing to insert itself into otherwise.
    void Attach() {
        m_port.SetDisc(&m_disc);
        m_disc.SetConnectedPort(&m_port);
        m_tap.Attach(&m_port);
    }

    // Declared first so that it is destroyed last: the tap goes before the port and the disc, and
    // its destructor still has both to reconnect.
    MemoryDisc m_disc;
    SectorLog m_port{&m_disc};
    CDiscInfo m_tap;
};

TEST_F(DiscInfoTest, InsertsItselfAndForwardsEverySectorUnchanged) {
    Labels({1, 255});
    Attach();
    EXPECT_EQ(m_disc.GetConnectedPort(), &m_tap);
    EXPECT_EQ(m_tap.GetDisc(), &m_disc);
    EXPECT_EQ(m_port.GetDisc(), &m_disc) << "the port keeps its disc";
    EXPECT_EQ(m_tap.GetNextPort(), &m_port);
    Pass(166);
    Pass(167);
    ASSERT_EQ(m_port.sectors.size(), 2u);
    EXPECT_EQ(m_port.sectors[0], Bytes(m_disc.sectors[166].begin(), m_disc.sectors[166].end()));
    EXPECT_EQ(m_port.requested[1], 167);
    EXPECT_EQ(m_tap.GetLabelCount(), 2);

    EXPECT_EQ(m_tap.GetPortType()->name, std::string("DiscInfo"));
    EXPECT_EQ(CastPort(&m_tap, &kDiscPortType), nullptr) << "a search for discs finds no tap";
    EXPECT_EQ(CastPort(&m_tap, &kDiscInfoPortType), &m_tap);
}

TEST_F(DiscInfoTest, DestroyingTheTapGivesTheDiscBackToThePort) {
    {
        CDiscInfo tap;
        tap.Attach(&m_port);
        EXPECT_EQ(m_disc.GetConnectedPort(), nullptr) << "a port without a disc: nothing to tap";
        m_port.SetDisc(&m_disc);
        // The earlier call left the disc alone, so Attach is repeated once the port has a disc.
        tap.Attach(&m_port);
        EXPECT_EQ(m_disc.GetConnectedPort(), &tap);
    }
    EXPECT_EQ(m_disc.GetConnectedPort(), &m_port);
    {
        CDiscInfo tap;
        tap.Attach(&m_port);
        m_disc.SetConnectedPort(nullptr); // someone else took the disc meanwhile
    }
    EXPECT_EQ(m_disc.GetConnectedPort(), nullptr) << "only a tap still connected gives it back";
    CDiscInfo tap;
    tap.Attach(nullptr);
    EXPECT_EQ(tap.GetNextPort(), nullptr);
    EXPECT_EQ(tap.GetDisc(), nullptr);
}

TEST_F(DiscInfoTest, CollectsLabelsInOrderUntilTheTerminator) {
    // Sectors 166 to 172: two labels, the terminator at 168, a label after it that must not count,
    // then zeros. The zeros make 170 a sector that is really delivered; the disc sends nothing for
    // a number absent from its map.
    Labels({1, 1, 255, 1, 0, 0, 0});
    Attach();
    const struct {
        const char* what;
        int32_t sector;
        int countAfter;
    } steps[] = {
        {"a sector before the labels",       150, 0},
        {"sector 168 is not the next index", 168, 0},
        {"the first label",                  166, 1},
        {"sector 170 is not the next index", 170, 1},
        {"the same label again",             166, 1},
        {"the second",                       167, 2},
        {"the terminator",                   168, 3},
        {"nothing after the terminator",     169, 3},
    };
    // Sector 150 carries the bytes of a genuine label, so its number is the one thing that can
    // rule it out.
    m_disc.sectors[150] = m_disc.sectors[166];
    for (const auto& step : steps) {
        Pass(step.sector);
        EXPECT_EQ(m_tap.GetLabelCount(), step.countAfter) << step.what;
    }
    EXPECT_TRUE(m_tap.HasTerminator());
    EXPECT_EQ(m_tap.GetLabel(0)->GetVolumeId(), "LABEL 166");
    EXPECT_EQ(m_tap.GetLabel(1)->GetVolumeId(), "LABEL 167");
    EXPECT_EQ(m_tap.GetLabel(2)->GetType(), 255);
    EXPECT_EQ(m_tap.GetLabel(3), nullptr);

    // A new disc starts afresh.
    MemoryDisc other;
    m_tap.SetDisc(&other);
    EXPECT_EQ(m_tap.GetLabelCount(), 0);
    EXPECT_FALSE(m_tap.HasTerminator());
    m_tap.SetDisc(nullptr); // the other disc goes before the tap
}

TEST_F(DiscInfoTest, SectorsThatAreNoLabelWaitForALaterValidPass) {
    Labels({0, 1, 255});
    Attach();
    Pass(166);
    EXPECT_EQ(m_tap.GetLabelCount(), 0) << "zeros are no label";
    Pass(167);
    EXPECT_EQ(m_tap.GetLabelCount(), 0) << "167 waits for 166";
    const auto wrongVersion = MakeLabel(1, "CD-I ", 2, "WRONG");
    m_disc.sectors[166] = disc_test::DataSector(166, wrongVersion.data());
    Pass(166);
    EXPECT_EQ(m_tap.GetLabelCount(), 0) << "a label of another version is passed over";
    const auto valid = MakeLabel(1, "CD001", 1, "NOW VALID");
    m_disc.sectors[166] = disc_test::DataSector(166, valid.data());
    Pass(166);
    // Sector 167 has to pass again: nothing of its first pass was kept, and it is accepted now
    // because label 0 is in place.
    Pass(167);
    ASSERT_EQ(m_tap.GetLabelCount(), 2);
    EXPECT_EQ(m_tap.GetLabel(0)->GetVolumeId(), "NOW VALID");
}

TEST_F(DiscInfoTest, UnknownLabelTypesAreKeptAndReported) {
    Labels({1, 3, 2, 255});
    Attach();
    // Opened before the sectors pass, so that messages printed meanwhile land in its file. Its
    // destructor puts the earlier log file and level back.
    disc_test::MessageCapture messages(2);
    for (int32_t s = 166; s <= 169; ++s) {
        Pass(s);
    }
    EXPECT_EQ(m_tap.GetLabelCount(), 4);
    EXPECT_EQ(m_tap.GetLabel(1)->GetType(), 3);
    const std::string text = messages.Text();
    EXPECT_NE(text.find("DISCLABEL: UNKNOWN 03"), std::string::npos) << text;
    EXPECT_EQ(text.find("UNKNOWN 02"), std::string::npos) << "type 2 is known";
}

TEST_F(DiscInfoTest, AModeOneLabelIsReadFromByteSixteen) {
    Attach();
    const auto label = MakeLabel(1, "CD-I ", 1, "MODE ONE");
    RawSector sector = disc_test::DataSector(166, label.data());
    sector[15] = 1;
    // DataSector placed the label at byte 24 for mode 2. With the mode byte set to 1 the label is
    // copied again to byte 16; a reader that still started at 24 would find label byte 8 where the
    // type belongs.
    std::memcpy(&sector[16], label.data(), 2048);
    m_disc.sectors[166] = sector;
    Pass(166);
    ASSERT_EQ(m_tap.GetLabelCount(), 1);
    EXPECT_EQ(m_tap.GetLabel(0)->GetVolumeId(), "MODE ONE");

    sector[15] = 0; // no user data in another mode
    m_disc.sectors[167] = sector;
    Pass(167);
    EXPECT_EQ(m_tap.GetLabelCount(), 1);
}

TEST_F(DiscInfoTest, APassiveTapLooksOnlyAtWhatPassed) {
    Labels({1, 2, 1, 255});
    Attach();
    Pass(166);
    const int requests = m_disc.requests;
    // The arguments are a type and a zero-based count among the labels of that type. The disc does
    // hold a type 2 label at 167 and a second type 1 label at 168, but neither has passed, so the
    // next two lookups give null.
    EXPECT_EQ(m_tap.FindLabel(1, 0)->GetVolumeId(), "LABEL 166");
    EXPECT_EQ(m_tap.FindLabel(1, 1), nullptr);
    EXPECT_EQ(m_tap.FindLabel(2, 0), nullptr);
    EXPECT_EQ(m_disc.requests, requests) << "a passive tap reads nothing";
}

TEST_F(DiscInfoTest, AnActiveTapReadsTheLabelsItHasNotSeen) {
    Labels({1, 2, 1, 255, 1});
    Attach();
    m_tap.m_active = true;
    const struct {
        int type, n;
        const char* volume; // null: none
    } lookups[] = {
        {1,   0, "LABEL 166"},
        {2,   0, "LABEL 167"},
        {1,   1, "LABEL 168"},
        {1,   2, nullptr    }, // the label after the terminator is not one
        {255, 0, "LABEL 169"},
    };
    // The rows share one tap, so labels read for one row serve the later ones. All five together
    // cost four reads, sectors 166 to 169; sector 170, behind the terminator, is not among them.
    for (const auto& l : lookups) {
        const DiscLabel* found = m_tap.FindLabel(l.type, l.n);
        if (l.volume == nullptr) {
            EXPECT_EQ(found, nullptr) << l.type << "/" << l.n;
        } else {
            ASSERT_NE(found, nullptr) << l.type << "/" << l.n;
            EXPECT_EQ(found->GetVolumeId(), l.volume);
        }
    }
    EXPECT_EQ(m_disc.requests, 4) << "each label sector is read once, up to the terminator";
    EXPECT_TRUE(m_port.sectors.empty()) << "the tap's own reads reach only the tap";
    EXPECT_EQ(m_tap.GetNextPort(), &m_port) << "and the next port comes back afterwards";
}

TEST_F(DiscInfoTest, AnActiveLookupStopsAtTheFirstSectorThatIsNoLabel) {
    Labels({1, 0, 1, 255});
    Attach();
    m_tap.m_active = true;
    // The second type 1 label lies at 168, but 167 holds zeros, so the lookup requests 166 and 167
    // and gives up.
    EXPECT_EQ(m_tap.FindLabel(1, 1), nullptr);
    EXPECT_EQ(m_disc.requests, 2);
    // A disc without a terminator whose every sector is a label holds at most the limit.
    MemoryDisc endless;
    for (int32_t s = 166; s < 166 + 200; ++s) {
        const auto label = MakeLabel(2);
        endless.sectors[s] = disc_test::DataSector(s, label.data());
    }
    CDiscInfo tap;
    tap.m_active = true;
    tap.SetDisc(&endless);
    endless.SetConnectedPort(&tap);
    // The 200 labels are of type 2, so a search for type 1 cannot succeed and has to run into the
    // limit.
    EXPECT_EQ(tap.FindLabel(1, 0), nullptr);
    EXPECT_EQ(tap.GetLabelCount(), CDiscInfo::kMaxLabels);
    // The one request beyond kMaxLabels adds no label, and that ends the search.
    EXPECT_EQ(endless.requests, CDiscInfo::kMaxLabels + 1);
}

// A tap whose parse reads another sector: the outer sector number must survive the nested
// delivery.
class NestingTap : public CDiscInfo {
  public:
    // The request for 180 is served before SendRequest returns, so this method runs a second time
    // inside itself. If the tap did not restore m_currentSector after the inner delivery, "after"
    // would be 180 instead of 170. The parse of 180 sends no request, which ends the nesting.
    void ParseSector() override {
        seen.push_back(m_currentSector);
        if (m_currentSector == 170) {
            SendRequest(DiscRequestType::Read, 180);
            after = m_currentSector;
        }
        CDiscInfo::ParseSector();
    }
    std::vector<int32_t> seen;
    int32_t after = -1;
};

TEST_F(DiscInfoTest, ANestedDeliveryLeavesTheOuterSectorNumber) {
    const uint8_t zeros[2048] = {};
    m_disc.sectors[170] = disc_test::DataSector(170, zeros);
    m_disc.sectors[180] = disc_test::DataSector(180, zeros);
    NestingTap tap;
    m_port.SetDisc(&m_disc);
    tap.Attach(&m_port);
    Pass(170);
    EXPECT_EQ(tap.seen, (std::vector<int32_t>{170, 180}));
    EXPECT_EQ(tap.after, 170);
    ASSERT_EQ(m_port.sectors.size(), 1u) << "the tap's own read reaches only the tap";
    EXPECT_EQ(m_port.sectors[0], Bytes(m_disc.sectors[170].begin(), m_disc.sectors[170].end()));
}

TEST_F(DiscInfoTest, NullSectorsAreForwardedUnparsed) {
    Attach();
    // Called directly, since MemoryDisc sends the data of a stored sector and so has no way to
    // deliver a null.
    m_tap.OnSector(nullptr);
    ASSERT_EQ(m_port.sectors.size(), 1u);
    EXPECT_EQ(m_port.nulls, 1);
    EXPECT_EQ(m_tap.GetLabelCount(), 0);
    // The disc is attached but its map is empty, so ServeRequest returns false and the tap reports
    // that failure.
    EXPECT_FALSE(m_tap.SendRequest(DiscRequestType::Read, 166));
    CDiscInfo lonely;
    EXPECT_FALSE(lonely.SendRequest(DiscRequestType::Read, 166)) << "no disc, no request";
    EXPECT_EQ(lonely.FindLabel(1, 0), nullptr);
}

} // namespace
