// The headless program's own part of the start-up: the SCSI targets that the settings ask for,
// added to the machine's ports before it is built, so that the wiring puts them on the player's
// SCSI bus with its controller.
#include "HeadlessHost.h"
#include "DriverTestSupport.h"

#include "cdi/board/ScsiDisk.h"
#include "cdi/board/ScsiTape.h"
#include "machine/ports/ScsiPort.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

using namespace driver_test;

namespace {

class HeadlessHostTest : public ::testing::Test {
  protected:
    HeadlessHostTest() {
        folder.Write("rom/cdi210.rom", Bytes(RomImage({"kernel"})));
        folder.WriteSystem("cdi210.rom", "$3F0000 scsi.dev\n");
        folder.Write("disk.img", std::string(4 * 512, '\0'));
        folder.Write("tape.img", std::string(512, '\0'));
    }
    ~HeadlessHostTest() override {
        driver.reset();
        std::fclose(output);
    }
    CHeadlessOrvane& Start(const std::string& commandLine) {
        messages = std::make_unique<CapturedMessages>(2);
        driver = std::make_unique<CHeadlessOrvane>(output, folder.Ini().c_str());
        args = std::make_unique<CArgList>(commandLine.c_str());
        EXPECT_TRUE(driver->ParseCommandLine(args.get()));
        driver->CreateScsiTargets();
        driver->OpenConsole();
        EXPECT_TRUE(driver->Initialize(args.get()));
        driver->ConnectPeripherals();
        return *driver;
    }
    std::string Output() const {
        std::fflush(output);
        std::rewind(output);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, output)) > 0)
            text.append(buffer, n);
        return text;
    }

    PlayerFolder folder;
    FILE* output = std::tmpfile();
    std::unique_ptr<CapturedMessages> messages;
    std::unique_ptr<CHeadlessOrvane> driver;
    std::unique_ptr<CArgList> args;
};

TEST_F(HeadlessHostTest, ScsiTargetsOfTheSettingsShareThePlayersBus) {
    CHeadlessOrvane& d =
        Start("-st5 \"" + folder.Path("tape.img") + "\" -scsidisk3 \"" + folder.Path("disk.img") +
              "\" -sd0 \"" + folder.Path("missing.img") + "\"");
    struct Expected {
        const char* name;
        const char* description;
        int id;
        bool tape;
        int64_t blocks;
    };
    // In the order of their ids, the disk of an id before its tape; each named by its setting.
    const Expected expected[] = {
        {"scsidisk0", "SCSI Disk 0", 0, false, -1},
        {"scsidisk3", "SCSI Disk 3", 3, false, 4 },
        {"scsitape5", "SCSI Tape 5", 5, true,  1 },
    };
    // The controller registers its port when the machine is built, after the targets.
    CScsiPort* controller = nullptr;
    for (int n = 0; CPort* found = d.FindPortByIndex(&kScsiPortType, n); n++)
        if (dynamic_cast<CScsiFile*>(found) == nullptr)
            controller = dynamic_cast<CScsiPort*>(found);
    ASSERT_NE(controller, nullptr);
    ASSERT_NE(controller->GetBus(), nullptr);
    for (int n = 0; n < 3; n++) {
        const Expected& e = expected[n];
        auto* target = dynamic_cast<CScsiFile*>(d.FindPortByIndex(&kScsiPortType, n));
        ASSERT_NE(target, nullptr) << e.name;
        CScsiPort& port = *target;
        EXPECT_STREQ(port.GetName().GetText(), e.name);
        EXPECT_STREQ(port.GetDescription().GetText(), e.description);
        EXPECT_EQ(port.GetId(), e.id);
        EXPECT_EQ(dynamic_cast<CScsiTape*>(target) != nullptr, e.tape) << e.name;
        EXPECT_EQ(dynamic_cast<CScsiDisk*>(target) != nullptr, !e.tape) << e.name;
        EXPECT_EQ(target->GetImageBlocks(), e.blocks) << e.name;
        EXPECT_EQ(target->GetTraceLevel(), 2);
        EXPECT_EQ(port.GetBus(), controller->GetBus()) << e.name;
        EXPECT_NE(Output().find(std::string("Connected ") + e.description + " to SCSI bus\n"),
                  std::string::npos)
            << Output();
    }
    // The image that is not there is reported; the start-up went on.
    EXPECT_NE(messages->Text().find("Cannot open " + folder.Path("missing.img")), std::string::npos)
        << messages->Text();
    EXPECT_TRUE(d.HasSystemRom());
}

TEST_F(HeadlessHostTest, NoSettingsNoTargets) {
    CHeadlessOrvane& d = Start("");
    int ports = 0;
    for (int n = 0; CPort* found = d.FindPortByIndex(&kScsiPortType, n); n++) {
        EXPECT_EQ(dynamic_cast<CScsiFile*>(found), nullptr);
        ports++;
    }
    EXPECT_EQ(ports, 1); // the controller's
}

} // namespace
