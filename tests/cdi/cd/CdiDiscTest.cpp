// The disc drive model: request timing, the sector-time and disc-change reports, TOC rows and
// the Q channel, CD-DA delivery once a second, file and channel selection with the end-of-file
// stop, disc-stream and controller-fed audio timing, and the codes the controllers report.
#include "CdTestSupport.h"

#include "cdi/cd/CdiDiscLink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cdtest;

namespace {

using Events = std::vector<std::string>;

// A drive with one recording link and a scripted image, as a controller would own it.
class DriveTest : public ::testing::Test {
  protected:
    // AttachDisc makes the link record an "attached" event, which is thrown away so that each test
    // starts with an empty list.
    void SetUp() override {
        link.AttachDisc(&drive);
        link.TakeEvents();
        // The insertion's change report goes by before the test starts.
        drive.SetDisc(&image);
        drive.Tick();
    }
    // One tick is one sector time, so n ticks are n/75 of a second on the disc.
    void Ticks(int n) {
        for (int i = 0; i < n; ++i)
            drive.Tick();
    }

    // The order of these members matters, because they are destroyed from the last to the first:
    // the link leaves the drive's list while the drive exists, and the drive goes before the image
    // it points to.
    QuietTraceLevels levels;
    CScriptedDisc image;
    CCdiDisc drive;
    CRecordingLink link;
};

TEST_F(DriveTest, TheFirstSectorIsRequestedTwoSectorTimesAfterTheStart) {
    drive.StartTransfer(CCdiDisc::kModeData, 1000);
    const struct {
        int tick;
        std::vector<int32_t> requested;
    } rows[] = {
        {1, {}          },
        {2, {1000}      },
        {3, {1000, 1001}},
    };
    // The rows build on each other, one tick for each, and the requested list is cumulative. A row
    // left out would shift all that follow.
    for (const auto& row : rows) {
        drive.Tick();
        EXPECT_EQ(image.RequestedSectors(), row.requested) << "tick " << row.tick;
    }
    // The address is already that of the next request, one past the last sector asked for.
    EXPECT_EQ(drive.GetAddress(), 1002);
    EXPECT_EQ(drive.GetMode(), CCdiDisc::kModeData);
}

TEST_F(DriveTest, ALinkHearsTheSectorTimeBeforeEachSector) {
    for (int32_t s = 150; s < 152; ++s)
        image.sectors[s] = Mode2Sector(s, 1, 0, 0x08);
    // The delay -1 enables the two reports without sending one, so the events below come from the
    // transfer alone.
    link.RequestDiscStatus(DiscStatusBits::kSectorDelivery | DiscStatusBits::kSectorTime, -1);
    CRecordingLink quiet; // wants neither
    quiet.AttachDisc(&drive);
    quiet.TakeEvents();
    drive.StartTransfer(CCdiDisc::kModeData, 150);
    Ticks(3);
    // Three ticks give only two pairs: the first tick after a start brings neither a sector time
    // nor a sector.
    EXPECT_EQ(link.TakeEvents(), (Events{"status 08", "sector 150", "status 08", "sector 151"}));
    EXPECT_TRUE(quiet.events.empty());
}

// The image holds no sectors, so each request fails, yet the address moves on. Only a sector at
// frame 00 still yields its subcode: 225 = 3 * 75 is 00:03:00, and it arrives as "none 225".
TEST_F(DriveTest, UnreadableSectorsAdvanceTheAddressAndYieldOnlyTheOnceASecondSubcode) {
    link.RequestDiscStatus(DiscStatusBits::kSectorDelivery, -1);
    drive.StartTransfer(CCdiDisc::kModeCdda, 223); // 00:02:73, 00:02:74, 00:03:00, 00:03:01
    Ticks(5);
    EXPECT_EQ(image.RequestedSectors(), (std::vector<int32_t>{223, 224, 225, 226}));
    EXPECT_EQ(link.TakeEvents(), Events{"none 225"});
    // Q starts at byte 12 of the subcode, so bytes 15 to 17 are its minutes, seconds and frames,
    // here 00:03:00.
    EXPECT_EQ(link.lastSubcode[15], 0x00);
    EXPECT_EQ(link.lastSubcode[16], 0x03);
    EXPECT_EQ(link.lastSubcode[17], 0x00);
}

TEST_F(DriveTest, ADiscChangeReachesTheLinksThatWantItOneSectorTimeLater) {
    CRecordingLink wants, ignores;
    wants.AttachDisc(&drive);
    ignores.AttachDisc(&drive);
    // Only this link enables the change report. The events recorded by both AttachDisc calls are
    // then dropped, so that the checks below see nothing but the change.
    wants.RequestDiscStatus(DiscStatusBits::kDiscChanged, -1);
    wants.TakeEvents();
    ignores.TakeEvents();
    CScriptedDisc second;
    drive.SetDisc(&second);
    EXPECT_EQ(second.GetConnectedPort(), &drive) << "the new image delivers to the drive";
    EXPECT_EQ(image.GetConnectedPort(), nullptr) << "the old one no longer does";
    EXPECT_TRUE(wants.events.empty()) << "not at once";
    drive.Tick();
    EXPECT_EQ(wants.TakeEvents(), Events{"status 01"});
    EXPECT_TRUE(ignores.events.empty());
    drive.Tick();
    EXPECT_TRUE(wants.events.empty()) << "reported once";
    // Taking the disc out is a change as well; the drive then reports no disc type.
    drive.SetDisc(nullptr);
    drive.Tick();
    EXPECT_EQ(wants.TakeEvents(), Events{"status 01"});
    // With a disc in the drive the offset is 150; without one it is 0.
    EXPECT_EQ(drive.GetSectorOffset(), 0);
}

TEST_F(DriveTest, StatusRequestsReportAtOnceLaterOrOnlyEnable) {
    // The number in a "status" event is the bit that was reported: 01 for a disc change, 02 for
    // the start time, 04 for the drive information and 08 for a sector time. The delay counts in
    // ticks, so 2 reports on the second one.
    link.RequestDiscStatus(DiscStatusBits::kStartTimeQuery, 0);
    EXPECT_EQ(link.TakeEvents(), Events{"status 02"}) << "delay 0 reports at once";
    link.RequestDiscStatus(DiscStatusBits::kDriveInfoQuery, 2);
    drive.Tick();
    EXPECT_TRUE(link.events.empty());
    drive.Tick();
    EXPECT_EQ(link.TakeEvents(), Events{"status 04"});
    // Clears the bits that the two queries enabled. Without this, GetEnabledBits below would not
    // be equal to kDiscChanged alone.
    link.ReleaseDiscStatus(0xFF);
    link.RequestDiscStatus(DiscStatusBits::kDiscChanged, -1);
    Ticks(3);
    EXPECT_TRUE(link.events.empty()) << "a negative delay only enables";
    EXPECT_EQ(link.GetEnabledBits(), DiscStatusBits::kDiscChanged);
}

TEST_F(DriveTest, LinksJoinInOrderAndLeaveWhenTheyGoOrTheDriveGoes) {
    // Held by pointer so that the link can be destroyed in the middle of the test, while the drive
    // and the first link go on.
    auto second = std::make_unique<CRecordingLink>();
    second->driveCode = 0x2210;
    second->AttachDisc(&drive);
    EXPECT_EQ(second->events, Events{"attached"});
    EXPECT_EQ(drive.GetDriveCode(), 0x2210) << "the joining link writes its drive code";
    EXPECT_EQ(drive.GetFirstLink(), &link);
    EXPECT_EQ(link.GetNextLink(), second.get());
    second.reset();
    EXPECT_EQ(link.GetNextLink(), nullptr) << "a link that goes leaves the list";
    CRecordingLink lasting;
    {
        // The reverse case: the drive ends with this block while its link lives on. The link's
        // pointer to the drive must then be null and not left dangling.
        CCdiDisc shortLived;
        lasting.AttachDisc(&shortLived);
    }
    EXPECT_EQ(lasting.GetDisc(), nullptr) << "a drive that goes detaches its links";
}

// ---------------------------------------------------------------------------------------------
// Table of contents and subcode

TEST_F(DriveTest, TocModeDeliversTheRowOfTheRequestSectorWithTheFixedA0Byte) {
    // Twelve rows; address 25 takes row 25 mod 12 = 1.
    for (int row = 0; row < 12; ++row) {
        // A row takes five bytes. The first three differ in meaning and two of them carry the row
        // number, so the Q bytes checked below show which row was used.
        uint8_t* r = image.toc.data() + 5 * row;
        r[0] = 0x41;
        r[1] = static_cast<uint8_t>(0xA0 + row);
        r[2] = static_cast<uint8_t>(row);
        r[3] = 0x10;
        r[4] = 0x20;
    }
    link.RequestDiscStatus(DiscStatusBits::kSectorDelivery, -1);
    drive.StartTransfer(CCdiDisc::kModeToc, 25);
    Ticks(2);
    ASSERT_EQ(link.TakeEvents(), Events{"sector 25"});
    // Q is bytes 12 to 23 of the 96 subcode bytes. The row's bytes land in Q at 0, 2, 7, 8 and 9;
    // the running time of the sector fills 4 and 5, and the CRC over the first ten bytes ends it.
    const std::vector<uint8_t> q(link.lastSubcode.begin() + 12, link.lastSubcode.begin() + 24);
    EXPECT_EQ(q[0], 0x41);
    EXPECT_EQ(q[1], 0x00) << "track 0";
    EXPECT_EQ(q[2], 0xA1) << "the point byte of row 1";
    EXPECT_EQ(q[3], 0xA0) << "a fixed byte, not the minutes";
    EXPECT_EQ(q[4], 0x00);
    EXPECT_EQ(q[5], 0x25) << "frames of sector 25, BCD";
    EXPECT_EQ(q[6], 0x00);
    EXPECT_EQ(q[7], 0x01);
    EXPECT_EQ(q[8], 0x10);
    EXPECT_EQ(q[9], 0x20);
    const uint16_t crc = SubcodeQCrc(q.data());
    EXPECT_EQ(q[10], crc >> 8);
    EXPECT_EQ(q[11], crc & 0xFF);
    // The other channels of the subcode must stay zero, that is, everything outside bytes 12 to
    // 23.
    for (int i = 0; i < 96; ++i) {
        if (i < 12 || i >= 24) {
            EXPECT_EQ(link.lastSubcode[i], 0) << "byte " << i;
        }
    }
}

TEST_F(DriveTest, ATocSectorWithoutRowsYieldsTheSubcodeWithoutATocEntry) {
    link.RequestDiscStatus(DiscStatusBits::kSectorDelivery, -1);
    // The image's table has no rows here, so the drive falls back to the Q layout of a data
    // sector: control 0x41, track 1 and the disc time. Sector 7 is 00:00:07, and byte 15 holds the
    // real minutes instead of the fixed 0xA0.
    drive.StartTransfer(CCdiDisc::kModeToc, 7);
    Ticks(2);
    ASSERT_EQ(link.TakeEvents(), Events{"sector 7"});
    EXPECT_EQ(link.lastSubcode[12], 0x41);
    EXPECT_EQ(link.lastSubcode[13], 0x01);
    EXPECT_EQ(link.lastSubcode[15], 0x00) << "the minutes again";
    EXPECT_EQ(link.lastSubcode[17], 0x07);
}

// The CRC covers the ten bytes before it. The first row is the frame that the next test receives
// from the drive, where 0xA372 appears as the last two bytes, high byte first.
TEST(SubcodeQTest, TheCrcOfAKnownFrame) {
    const struct {
        uint8_t q[10];
        uint16_t crc;
    } rows[] = {
  // A data-mode sector at 00:02:00, and a CD-DA one at 00:03:00.
        {{0x41, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00}, 0xA372},
        {{0x01, 0x01, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00}, 0xA7F9},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SubcodeQCrc(row.q), row.crc);
}

TEST_F(DriveTest, TheQChannelOfADataSectorAt000200) {
    image.sectors[150] = Mode2Sector(150, 1, 0, 0x08);
    link.RequestDiscStatus(DiscStatusBits::kSectorDelivery, -1);
    drive.StartTransfer(CCdiDisc::kModeData, 150);
    Ticks(2);
    ASSERT_EQ(link.TakeEvents(), Events{"sector 150"});
    const std::vector<uint8_t> expected = {0x41, 0x01, 0x01, 0x00, 0x02, 0x00,
                                           0x00, 0x00, 0x02, 0x00, 0xA3, 0x72};
    EXPECT_EQ(std::vector<uint8_t>(link.lastSubcode.begin() + 12, link.lastSubcode.begin() + 24),
              expected);
}

// ---------------------------------------------------------------------------------------------
// CD-DA

TEST_F(DriveTest, CdDaPlaysEverySectorAndReachesTheLinksOnlyAtFrame00) {
    CRateAudio sink;
    CCdiAudio audio;
    audio.SetAudio(&sink);
    drive.SetAudio(&audio);
    // Sectors 151 to 225 are 75 sectors, one second. Starting at 151 leaves out 150, which is also
    // at frame 00, so exactly one sector in the range reaches the links.
    for (int32_t s = 151; s < 226; ++s) {
        RawSector sector{};
        for (size_t i = 0; i < sector.size(); ++i)
            sector[i] = static_cast<uint8_t>(i + s);
        image.sectors[s] = sector;
    }
    link.RequestDiscStatus(DiscStatusBits::kSectorDelivery, -1);
    drive.StartTransfer(CCdiDisc::kModeCdda, 151);
    // One tick passes before the first request, so 75 sectors need 76 ticks.
    Ticks(76);
    EXPECT_EQ(link.TakeEvents(), Events{"sector 225"}) << "00:03:00 only";
    EXPECT_EQ(link.lastSubcode[12], 0x01) << "an audio track's control byte";
    ASSERT_EQ(sink.GetBuffers().size(), 75u);
    // A raw sector of 2352 bytes is 588 stereo frames of 4 bytes, and all of it is sound.
    for (const auto& buffer : sink.GetBuffers())
        EXPECT_EQ(buffer.size(), 588u * 4);
    EXPECT_TRUE(audio.IsPlaying());
    // The countdown of three sector times starts in the tick that delivered the last sector:
    // two more without a sector end the playing state.
    EXPECT_EQ(drive.GetAudioCountdown(), 2);
    // Stopping the transfer doesn't end the playing state at once. The countdown goes on from 2 to
    // 1, still playing, and then to 0.
    drive.StopTransfer();
    Ticks(1);
    EXPECT_TRUE(audio.IsPlaying());
    Ticks(1);
    EXPECT_FALSE(audio.IsPlaying());
}

// ---------------------------------------------------------------------------------------------
// Selection

TEST(DriveSelectionTest, SectorsAreSelectedByFileChannelAndSubmode) {
    // The submode bits in use are 0x01 end of record, 0x02 video, 0x04 audio, 0x08 data, 0x10
    // trigger, 0x20 form 2 and 0x40 real time; 0x64 is thus real-time audio in form 2. Channel 35
    // counts as 35 - 32 = 3. The audio mask has only 16 bits, so channels from 16 up have no place
    // in it.
    const struct {
        const char* name;
        uint8_t file, channel, submode;
        uint32_t channelMask;
        uint16_t audioMask;
        bool selected, audio;
    } rows[] = {
        {"another file is never selected",        4, 0,  0x64, 0xFFFFFFFF, 0xFFFF,  false, false},
        {"an audio sector of a selected channel", 5, 3,  0x64, 1u << 3,    1u << 3, true,  true },
        {"a channel outside the mask",            5, 3,  0x64, 1u << 2,    0xFFFF,  false, false},
        {"outside the audio mask: data only",     5, 3,  0x64, 0xFFFFFFFF, 1u << 2, true,  false},
        {"channels 16-31 are never audio",        5, 17, 0x64, 0xFFFFFFFF, 0xFFFF,  true,  false},
        {"the channel counts modulo 32",          5, 35, 0x08, 1u << 3,    0xFFFF,  true,  false},
        {"audio needs form 2",                    5, 0,  0x44, 0xFFFFFFFF, 0xFFFF,  true,  false},
        {"a trigger passes any channel mask",     5, 9,  0x10, 0,          0xFFFF,  true,  false},
        {"an end of record passes as well",       5, 9,  0x01, 0,          0xFFFF,  true,  false},
        {"an empty submode is not selected",      5, 0,  0x00, 0xFFFFFFFF, 0xFFFF,  false, false},
        {"video of a selected channel",           5, 1,  0x62, 1u << 1,    0xFFFF,  true,  false},
    };
    for (const auto& row : rows) {
        // File and channel select are never switched on here: both functions judge the sector by
        // the file number and masks alone.
        CCdiDisc drive;
        drive.SetFile(5);
        drive.SetChannelMask(row.channelMask);
        drive.SetAudioChannelMask(row.audioMask);
        const RawSector sector = Mode2Sector(200, row.file, row.channel, row.submode, 0x01);
        EXPECT_EQ(drive.IsSectorSelected(sector.data()), row.selected) << row.name;
        EXPECT_EQ(drive.IsAudioSectorSelected(sector.data()), row.audio) << row.name;
    }
}

TEST_F(DriveTest, ASectorOfAnotherFileIsSkippedInCdiPlay) {
    CRateAudio sink;
    CCdiAudio audio;
    audio.SetAudio(&sink);
    drive.SetAudio(&audio);
    drive.SetFile(5);
    drive.SetFileSelect(true);
    drive.SetAudioSelect(true);
    image.sectors[300] = Mode2Sector(300, 6, 0, 0x64, 0x05); // file 6 audio
    image.sectors[301] = Mode2Sector(301, 5, 0, 0x64, 0x05); // file 5 audio
    link.RequestDiscStatus(DiscStatusBits::kSectorDelivery, -1);
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceDis, 2);
    drive.StartTransfer(CCdiDisc::kModeCdi, 300);
    // The second tick requests sector 300, which belongs to file 6. It is dropped before the links
    // and the decoder see it, and the transfer goes on to 301 in the next tick.
    Ticks(2);
    EXPECT_NE(capture.Text().find("DISC SKIP\n"), std::string::npos);
    EXPECT_TRUE(link.TakeEvents().empty()) << "nothing reaches the links";
    EXPECT_TRUE(sink.GetBuffers().empty()) << "nor the decoder";
    Ticks(1);
    EXPECT_EQ(link.TakeEvents(), Events{"sector 301"});
    EXPECT_EQ(sink.GetBuffers().size(), 1u) << "the selected file's audio plays";
    // Level C stereo lasts 8 sector times; the countdown of 9 loses one in the same tick.
    EXPECT_EQ(drive.GetAudioCountdown(), 8);
}

TEST_F(DriveTest, TheEndOfFileSectorOfTheSelectedFileStopsCdiPlayAfterItsDelivery) {
    drive.SetFile(5);
    drive.SetFileSelect(true);
    // Submode 0x48 is real-time data; 0xC9 adds end of file, 0x80, and end of record, 0x01. Sector
    // 403 is there to be missed: if the stop failed, it would show up among the events and
    // requests.
    image.sectors[400] = Mode2Sector(400, 5, 1, 0x48);
    image.sectors[401] = Mode2Sector(401, 6, 1, 0xC9); // another file's end: skipped
    image.sectors[402] = Mode2Sector(402, 5, 1, 0xC9);
    image.sectors[403] = Mode2Sector(403, 5, 1, 0x48);
    link.RequestDiscStatus(DiscStatusBits::kSectorDelivery, -1);
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceDis, 2);
    drive.StartTransfer(CCdiDisc::kModeCdi, 400);
    // Eight ticks are more than the four sectors need, so the short list of requests comes from
    // the stop and not from a lack of time.
    Ticks(8);
    EXPECT_EQ(link.TakeEvents(), (Events{"sector 400", "sector 402"}));
    EXPECT_EQ(image.RequestedSectors(), (std::vector<int32_t>{400, 401, 402}));
    EXPECT_EQ(image.GetRequestType(), DiscRequestType::None) << "the stop cancels the request";
    EXPECT_EQ(drive.GetMode(), CCdiDisc::kModeStopped);
    EXPECT_EQ(drive.GetPumpCountdown(), 0);
    EXPECT_NE(capture.Text().find("DISC EOF\n"), std::string::npos);
}

TEST_F(DriveTest, WithoutFileSelectionEverySectorOfCdiPlayArrives) {
    // This sector ends a file other than the one at 401, but with file selection off it is neither
    // skipped nor taken as an end, and 401 still follows.
    image.sectors[400] = Mode2Sector(400, 6, 1, 0xC9);
    image.sectors[401] = Mode2Sector(401, 5, 1, 0x48);
    link.RequestDiscStatus(DiscStatusBits::kSectorDelivery, -1);
    drive.StartTransfer(CCdiDisc::kModeCdi, 400);
    Ticks(3);
    EXPECT_EQ(link.TakeEvents(), (Events{"sector 400", "sector 401"}));
}

TEST_F(DriveTest, TheSectorTraceNamesTheSubheaderWithoutStoppingTheTransfer) {
    drive.SetFile(5);
    drive.SetAudioChannelMask(0);
    // Submode 0xE4 is 0x80 + 0x40 + 0x20 + 0x04, which the trace spells out as EOF, RT, FORM and
    // AUDIO.
    image.sectors[400] = Mode2Sector(400, 5, 2, 0xE4, 0x05);
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceSec, 2);
    drive.StartTransfer(CCdiDisc::kModeData, 400);
    Ticks(2);
    EXPECT_NE(capture.Text().find("SECTOR FILE 05 CHAN 02 EOF RT FORM AUDIO CODING 05 SEL\n"),
              std::string::npos)
        << capture.Text();
    EXPECT_EQ(drive.GetMode(), CCdiDisc::kModeData) << "data mode does not stop at an end of file";
}

// ---------------------------------------------------------------------------------------------
// Audio timing

TEST_F(DriveTest, ControllerFedAudioIsPacedByTheSectorInterval) {
    CRateAudio sink;
    CCdiAudio audio;
    audio.SetAudio(&sink);
    drive.SetAudio(&audio);
    link.RequestDiscStatus(DiscStatusBits::kAudioDone, -1);
    drive.AudioStart();
    drive.Tick();
    EXPECT_EQ(link.TakeEvents(), Events{"audio done"}) << "on the next sector time";
    uint8_t sound[2304] = {};
    // A sector of 4-bit stereo holds 2016 frames. At 37800 Hz this lasts 2016 * 75 / 37800 = 4
    // sector times; at half the rate, as with coding 0x05, it lasts 8.
    drive.AudioPlay(0x01, sound, 2304); // level B stereo: 4 sector times
    EXPECT_EQ(drive.GetAudioPeriod(), 4);
    EXPECT_TRUE(audio.IsPlaying());
    Ticks(3);
    EXPECT_TRUE(link.events.empty());
    drive.Tick();
    EXPECT_EQ(link.TakeEvents(), Events{"audio done"});
    // No further AudioPlay was called: the done report comes again every 4 ticks until AudioStop.
    Ticks(4);
    EXPECT_EQ(link.TakeEvents(), Events{"audio done"}) << "the period repeats";
    drive.AudioStop();
    Ticks(8);
    EXPECT_TRUE(link.events.empty());
    EXPECT_FALSE(drive.IsAudioFed());
}

// Everything that moves is stopped: the transfer, the countdowns, the fed audio and the playing
// state, while the attenuation returns to its default. The file, the file select and the channel
// mask must survive, so code that resets the drive can't count on them being cleared.
TEST_F(DriveTest, ResetStopsButKeepsTheSelection) {
    CCdiAudio audio;
    drive.SetAudio(&audio);
    audio.SetPlaying(true);
    drive.SetFile(7);
    drive.SetFileSelect(true);
    drive.SetChannelMask(0x10);
    drive.SetAttenuation(0x12345678);
    drive.StartTransfer(CCdiDisc::kModeCdi, 500);
    drive.AudioStart();
    drive.Reset();
    EXPECT_EQ(drive.GetMode(), CCdiDisc::kModeStopped);
    EXPECT_EQ(drive.GetAddress(), -1);
    EXPECT_EQ(drive.GetPumpCountdown(), 0);
    EXPECT_EQ(drive.GetAudioCountdown(), 0);
    EXPECT_FALSE(drive.IsAudioFed());
    EXPECT_EQ(drive.GetAttenuation(), CCdiDisc::kDefaultAttenuation);
    EXPECT_FALSE(audio.IsPlaying());
    EXPECT_EQ(drive.GetFile(), 7);
    EXPECT_TRUE(drive.IsFileSelect());
    EXPECT_EQ(drive.GetChannelMask(), 0x10u);
}

TEST(DriveWithoutImageTest, TransfersDoNothingAndTheCodesAreZero) {
    QuietTraceLevels levels;
    CCdiDisc drive;
    drive.SetDriveCode(0x120);
    // Without an image the start is refused outright. The mode stays stopped and no countdown
    // begins, so nothing is left pending for a disc inserted later.
    drive.StartTransfer(CCdiDisc::kModeData, 150);
    EXPECT_EQ(drive.GetMode(), CCdiDisc::kModeStopped);
    EXPECT_EQ(drive.GetPumpCountdown(), 0);
    EXPECT_EQ(drive.GetSectorOffset(), 0);
    EXPECT_EQ(drive.GetDiscTypeCode(), 0u);
}

TEST(DriveCodeTest, DiscTypeAndDriveInformationCodesByDriveCode) {
    // The rows include both ends of a version range: 0x24F still has the codes of 0x210, and 0x250
    // has none. A known disc type doesn't imply drive information, as 0x120 shows.
    const struct {
        uint16_t driveCode;
        uint32_t discType, driveInfo;
    } rows[] = {
        {0x120, 0x89,  0       }, // RCHIP version 0x20xx
        {0x210, 0x215, 0x200001}, // SLAVE versions 0x10xx to 0x4Fxx
        {0x24F, 0x215, 0x200001},
        {0x250, 0,     0       },
        {0x260, 0x610, 0x200001},
        {0x350, 0x60E, 0x100100}, // IKAT versions
        {0x365, 0x210, 0x200001},
        {0x390, 0x210, 0x200001},
        {0x3A0, 0,     0       },
        {0x000, 0,     0       }, // a controller without a drive code
    };
    CScriptedDisc image;
    for (const auto& row : rows) {
        CCdiDisc drive;
        drive.SetDriveCode(row.driveCode);
        // The drive information depends on the drive code alone and is checked before a disc goes
        // in. The disc type also needs a disc and is 0 until then.
        EXPECT_EQ(drive.GetDriveInfoCode(), row.driveInfo) << std::hex << row.driveCode;
        EXPECT_EQ(drive.GetDiscTypeCode(), 0u) << "no disc";
        drive.SetDisc(&image);
        EXPECT_EQ(drive.GetDiscTypeCode(), row.discType) << std::hex << row.driveCode;
        EXPECT_EQ(drive.GetSectorOffset(), 150);
        // One image serves all rows, so it is taken out before this drive ends and the next one
        // gets it.
        drive.SetDisc(nullptr);
    }
}

TEST(DiscTimeTest, ConversionsBetweenSectorsAndBcdTimes) {
    // The sector is (minutes * 60 + seconds) * 75 + frames, counted from 00:00:00, so 150 is
    // 00:02:00. The pair 4499 and 4500 tests the carry through frames and seconds into minutes,
    // and 449999 is 99:59:74, the last time that two BCD digits of minutes can hold.
    const struct {
        int32_t sector;
        uint32_t msf;
    } rows[] = {
        {0,      0x000000},
        {150,    0x000200},
        {166,    0x000216},
        {4499,   0x005974},
        {4500,   0x010000},
        {449999, 0x995974},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SectorToBcdMsf(row.sector), row.msf) << row.sector;
        EXPECT_EQ(BcdMsfToSector(row.msf), row.sector) << std::hex << row.msf;
    }
    // Checked in this direction only, since the result 0 converts back to sector 0 and not to -1.
    EXPECT_EQ(SectorToBcdMsf(-1), 0u) << "before the disc counts as its start";
    EXPECT_EQ(BinaryToBcd(59), 0x59u);
    EXPECT_EQ(BcdToBinary(0x74), 74u);
}

} // namespace
