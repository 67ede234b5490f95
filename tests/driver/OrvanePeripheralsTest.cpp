/*
 * The wiring between a machine's ports and the things plugged into them is checked here:
 * terminals, the pointing device, the I2C bus, host sinks and MPEG decoders. Connect writes a
 * system file with the devices a test wants, initializes a driver and calls ConnectPeripherals;
 * the test then finds ports by type with an index or a name and looks at what sits on them. Tests
 * that need other ports install a handler of their own in the emulator, wire or attach again, and
 * take the handler out before it goes out of scope. Terminals come from a replaced factory, so
 * connecting and listening only count calls and return preset results.
 */
#include "DriverTestSupport.h"
#include "cdi/board/CdiPointer.h"
#include "machine/bus/M68kHandler.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/ports/AudioPort.h"
#include "machine/ports/ExtAudioPort.h"
#include "machine/ports/ExtVideoPort.h"
#include "machine/ports/I2cPort.h"
#include "machine/ports/KeyboardPort.h"
#include "machine/ports/LedsPort.h"
#include "machine/ports/MpegPort.h"
#include "machine/ports/PointerPort.h"
#include "machine/ports/SerialPort.h"
#include "machine/ports/VideoPort.h"
#include "machine/sinks/Audio.h"
#include "machine/sinks/Keyboard.h"
#include "machine/sinks/Leds.h"
#include "machine/sinks/Pointer.h"
#include "machine/sinks/Video.h"
#include "media/mpeg/AudioMpeg.h"
#include "media/mpeg/FileMpeg.h"
#include "media/mpeg/VideoMpeg.h"

#include <gtest/gtest.h>

#include <string>

using namespace driver_test;

namespace {

class OrvanePeripheralsTest : public ::testing::Test {
  protected:
    // The two results are static and one test sets them to false, so each test starts by setting
    // them to true again. The factory must be in place before Connect, because wiring creates the
    // terminals.
    OrvanePeripheralsTest() {
        SetTerminalFactory(&TestTerminal::Make);
        TestTerminal::s_connectResult = true;
        TestTerminal::s_listenResult = true;
        folder.Write("rom/cdi210.rom", Bytes(RomImage({"kernel"})));
    }
    // The driver goes while the test factory is still set; clearing the factory afterwards keeps
    // test terminals out of tests that run later in the same program.
    ~OrvanePeripheralsTest() override {
        driver.reset();
        SetTerminalFactory(nullptr);
    }
    // The devices are lines of the system file, which has to be written before Initialize. Each
    // test calls this once. The machine is wired but not started, and a test that adds ports later
    // must call ConnectPeripherals itself.
    TestOrvane& Connect(const std::string& devices, const char* commandLine = "") {
        folder.WriteSystem("cdi210.rom", devices);
        driver = std::make_unique<TestOrvane>(folder.Ini());
        EXPECT_TRUE(driver->Parse(commandLine));
        driver->OpenConsole();
        messages = std::make_unique<CapturedMessages>(2);
        driver->Initialize(driver->args.get());
        driver->ConnectPeripherals();
        return *driver;
    }
    // Counts serial ports from 0. The result is null when there is no such port, since a
    // dynamic_cast of null stays null.
    CSerialPort* Serial(int n) {
        return dynamic_cast<CSerialPort*>(driver->FindPortByIndex(&kSerialPortType, n));
    }
    bool OnConsole(const std::string& text) const {
        return driver->ConsoleText().find(text) != std::string::npos;
    }

    // Declared before the driver, so the folder outlives it.
    PlayerFolder folder;
    std::unique_ptr<TestOrvane> driver;
    std::unique_ptr<CapturedMessages> messages;
};

// A controller with a pointer port of its own, so that no serial line gets the pointing device.
constexpr const char* kDuartAndSlave = "$E00000 duart.dev\n$310000 slave.dev\n";

TEST_F(OrvanePeripheralsTest, EveryFreeSerialPortGetsANamedTerminal) {
    Connect(kDuartAndSlave);
    // The DUART brings two serial ports, indexes 0 and 1.
    for (int n = 0; n < 2; n++) {
        CSerialPort* port = Serial(n);
        ASSERT_NE(port, nullptr);
        CTermSerial* terminal = AsTermSerial(port->GetSerial());
        ASSERT_NE(terminal, nullptr) << n;
        EXPECT_EQ(terminal->GetName(), port->GetName());
        EXPECT_EQ(terminal->GetTitle(), port->GetDescription());
        // Wiring only puts a terminal on the line; connecting takes the -term option or a later
        // request.
        EXPECT_FALSE(terminal->IsConnected());
    }
    EXPECT_STREQ(Serial(0)->GetName().GetText(), "duarta");
    EXPECT_STREQ(Serial(1)->GetDescription().GetText(), "CD-i DUART B");
}

TEST_F(OrvanePeripheralsTest, RequestedTerminalConnectsAtOnceAndTheOthersListen) {
    TestOrvane& d = Connect(kDuartAndSlave, "-term duartb");
    EXPECT_TRUE(OnConsole("Connected terminal to duartb (CD-i DUART B)\n")) << d.ConsoleText();
    // The cast holds because the fixture's factory makes every terminal a TestTerminal.
    auto* b = static_cast<TestTerminal*>(AsTermSerial(Serial(1)->GetSerial()));
    EXPECT_TRUE(b->IsConnected());
    EXPECT_TRUE(d.ConnectTerminal("duartb"));
    EXPECT_EQ(b->connects, 1); // a connected terminal is not connected again
    // Only terminals that are not connected start to listen, so duarta does and duartb, connected
    // through -term, is passed over. The second call below must leave duarta's count at 1, as it
    // is listening already.
    d.ListenForTerminals();
    auto* a = static_cast<TestTerminal*>(AsTermSerial(Serial(0)->GetSerial()));
    EXPECT_EQ(a->listens, 1);
    EXPECT_EQ(b->listens, 0);
    EXPECT_TRUE(OnConsole("Listening for terminal on duarta (CD-i DUART A)...\n"));
    d.ListenForTerminals();
    EXPECT_EQ(a->listens, 1);
    EXPECT_FALSE(d.ConnectTerminal("nosuch"));
}

TEST_F(OrvanePeripheralsTest, TerminalsThatCannotConnectOrListen) {
    // Set before Connect, because the -term terminal is connected while the peripherals are wired.
    TestTerminal::s_connectResult = false;
    TestTerminal::s_listenResult = false;
    TestOrvane& d = Connect(kDuartAndSlave, "-term duarta");
    EXPECT_NE(messages->Text().find("Error connecting terminal for duarta (CD-i DUART A)"),
              std::string::npos)
        << messages->Text();
    // The failed attempt leaves duarta unconnected, so both lines are tried here and each reports
    // its own failure.
    d.ListenForTerminals();
    EXPECT_NE(messages->Text().find("Cannot listen for terminal on 'duarta'"), std::string::npos);
    EXPECT_NE(messages->Text().find("Cannot listen for terminal on 'duartb'"), std::string::npos);
}

TEST_F(OrvanePeripheralsTest, WithoutAPointerPortTheFirstSerialLineGetsThePointingDevice) {
    // Without slave.dev the machine has no pointer port of its own.
    TestOrvane& d = Connect("$E00000 duart.dev\n");
    auto* device = dynamic_cast<CCdiPointer*>(Serial(0)->GetSerial());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetIdentification(), 'S');
    // One object plays both parts: it sits on the serial line and is itself found as the first
    // pointer port. It takes its name from the line, but not its description.
    EXPECT_EQ(d.FindPortByIndex(&kPointerPortType, 0), static_cast<CPort*>(device));
    EXPECT_STREQ(device->GetName().GetText(), "duarta");
    EXPECT_STREQ(device->GetDescription().GetText(), "CD-i Pointer");
    // The second line gets a terminal; the host pointer goes onto the device's port.
    EXPECT_NE(AsTermSerial(Serial(1)->GetSerial()), nullptr);
    CPointer pointer;
    EXPECT_EQ(d.AttachPointer(&pointer), static_cast<CPort*>(device));
    EXPECT_EQ(device->GetPointer(), &pointer);
    // Wiring again makes no second one.
    d.ConnectPeripherals();
    EXPECT_EQ(Serial(0)->GetSerial(), device);
    EXPECT_EQ(d.FindPortByIndex(&kPointerPortType, 1), nullptr);
    // The machine goes without the device in its tables.
    d.Shutdown();
    EXPECT_EQ(d.GetEmulator(), nullptr);
}

TEST_F(OrvanePeripheralsTest, APlayerWithAPointerPortGetsNoSerialPointingDevice) {
    TestOrvane& d = Connect(kDuartAndSlave);
    // Index 0 is the controller's own port; nothing at index 1 shows that no serial device was
    // added beside it.
    ASSERT_NE(d.FindPortByIndex(&kPointerPortType, 0), nullptr);
    EXPECT_EQ(d.FindPortByIndex(&kPointerPortType, 1), nullptr);
    for (int n = 0; n < 2; n++)
        EXPECT_NE(AsTermSerial(Serial(n)->GetSerial()), nullptr) << n;
}

TEST_F(OrvanePeripheralsTest, WithoutSerialLinesThereIsNoPointingDevice) {
    // With no devices listed there is neither a pointer port nor a serial line that could carry a
    // pointing device.
    TestOrvane& d = Connect("");
    EXPECT_EQ(d.FindPortByIndex(&kPointerPortType, 0), nullptr);
}

// A device with three ports on the I2C bus, as a player's clock, NVRAM and tuner chips have.
class I2cPorts : public CM68kHandler {
  public:
    // The handler is installed first, as the ports are registered through it. After a failure the
    // && skips the remaining registrations, so a true result means that all three ports are in.
    bool Attach(CM68kEmulator& emulator) {
        bool ok = emulator.InstallHandler(this);
        const char* names[] = {"rtc", "nvr", "tuner"};
        for (int i = 0; i < 3; i++) {
            ports[i].SetDescription(CStr(names[i]));
            ok = ok && RegisterPort(&ports[i], names[i]);
        }
        return ok;
    }
    // Undoes Attach in reverse: each port lets go of the bus and leaves the emulator, then the
    // handler goes. The test keeps this object as a local, so without the call the emulator would
    // be left with pointers to destroyed ports.
    void Detach(CM68kEmulator& emulator) {
        for (CI2cPort& port : ports) {
            port.SetBus(nullptr);
            emulator.RemoveDataPort(&port);
        }
        emulator.RemoveHandler(this);
    }
    CI2cPort ports[3];
};

TEST_F(OrvanePeripheralsTest, PortsOfTheBusKindShareOneBus) {
    TestOrvane& d = Connect("");
    I2cPorts device;
    ASSERT_TRUE(device.Attach(*d.GetEmulator()));
    // Connect has already wired the machine once, before these ports existed; only a second wiring
    // can find them.
    d.ConnectPeripherals();
    // Checked first, because three null buses would pass the comparisons that follow.
    ASSERT_NE(device.ports[0].GetBus(), nullptr);
    EXPECT_EQ(device.ports[1].GetBus(), device.ports[0].GetBus());
    EXPECT_EQ(device.ports[2].GetBus(), device.ports[0].GetBus());
    for (const char* name : {"rtc", "nvr", "tuner"})
        EXPECT_TRUE(OnConsole(std::string("Connected ") + name + " to I2C bus\n")) << name;
    device.Detach(*d.GetEmulator());
}

TEST_F(OrvanePeripheralsTest, MachineWithoutBusPortsGetsNoBus) {
    TestOrvane& d = Connect("");
    // Any console line about a bus would contain this word, so the search does not depend on a
    // port name.
    EXPECT_FALSE(OnConsole("bus"));
    EXPECT_EQ(d.FindPortByIndex(&kI2cPortType, 0), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Host sinks

// A device with two ports of every host-sink kind.
class SinkPorts : public CM68kHandler {
  public:
    // Registers index 0 of every kind before index 1, which is the order in which sinks are
    // expected to fill the ports. The names "0" and "1" repeat across kinds, so a port is
    // identified by type and name together. The casts give the braced list a single element type.
    bool Attach(CM68kEmulator& emulator) {
        bool ok = emulator.InstallHandler(this);
        for (int i = 0; i < 2; i++)
            for (CPort* port : {static_cast<CPort*>(&audio[i]), static_cast<CPort*>(&video[i]),
                                static_cast<CPort*>(&pointer[i]), static_cast<CPort*>(&keyboard[i]),
                                static_cast<CPort*>(&leds[i])})
                ok = ok && RegisterPort(port, i == 0 ? "0" : "1");
        return ok;
    }
    // Takes out only the ports and the handler; the test clears the sinks beforehand with
    // DetachHostSinks.
    void Detach(CM68kEmulator& emulator) {
        for (int i = 0; i < 2; i++)
            for (CPort* port : {static_cast<CPort*>(&audio[i]), static_cast<CPort*>(&video[i]),
                                static_cast<CPort*>(&pointer[i]), static_cast<CPort*>(&keyboard[i]),
                                static_cast<CPort*>(&leds[i])})
                emulator.RemoveDataPort(port);
        emulator.RemoveHandler(this);
    }
    CAudioPort audio[2];
    CVideoPort video[2];
    CPointerPort pointer[2];
    CKeyboardPort keyboard[2];
    CLedsPort leds[2];
};

// Does nothing when prepared or shown, as the test only asks which port the sink ends up on.
class HostLeds : public CLeds {
  public:
    void Prepare() override {}
    void Show(const uint8_t*) override {}
};

TEST_F(OrvanePeripheralsTest, SinksGoToTheFirstFreePortOfTheirKind) {
    TestOrvane& d = Connect("");
    SinkPorts ports;
    ASSERT_TRUE(ports.Attach(*d.GetEmulator()));
    CAudio audio[3];
    CVideo video[3];
    CPointer pointer[3];
    CKeyboard keyboard[3];
    HostLeds leds[3];
    // Three sinks of each kind compete for two ports. Rounds 0 and 1 must return the port with the
    // same index; in round 2 both are taken, so the expected results stay null.
    for (int i = 0; i < 3; i++) {
        CPort* expected[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
        if (i < 2) {
            expected[0] = &ports.audio[i];
            expected[1] = &ports.video[i];
            expected[2] = &ports.pointer[i];
            expected[3] = &ports.keyboard[i];
            expected[4] = &ports.leds[i];
        }
        EXPECT_EQ(d.AttachAudio(&audio[i]), expected[0]) << i;
        EXPECT_EQ(d.AttachVideo(&video[i]), expected[1]) << i;
        EXPECT_EQ(d.AttachPointer(&pointer[i]), expected[2]) << i;
        EXPECT_EQ(d.AttachKeyboard(&keyboard[i]), expected[3]) << i;
        EXPECT_EQ(d.AttachLeds(&leds[i]), expected[4]) << i;
    }
    EXPECT_EQ(ports.video[1].GetVideo(), &video[1]);
    // Empties the ports while the local sinks still exist; after that the ports can leave the
    // emulator.
    d.DetachHostSinks();
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(ports.audio[i].GetAudio(), nullptr);
        EXPECT_EQ(ports.video[i].GetVideo(), nullptr);
        EXPECT_EQ(ports.pointer[i].GetPointer(), nullptr);
        EXPECT_EQ(ports.keyboard[i].GetKeyboard(), nullptr);
        EXPECT_EQ(ports.leds[i].GetLeds(), nullptr);
    }
    ports.Detach(*d.GetEmulator());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// MPEG stream sinks

namespace {

// The port name becomes part of a printf-style pattern and of a file name, so both kinds of
// special character have to be neutralized. A percent sign is doubled, while slash, backslash and
// colon each become an underscore; dots stay. For example "../x/y:z" turns into
// ".._x_y_z%04d.mpg", and number 0 then gives ".._x_y_z0000.mpg".
TEST(MpegDumpPattern, PortNameIsNeverAFormatOrAPath) {
    struct Case {
        const char* port;
        const char* pattern;
        const char* first;
    };
    const Case cases[] = {
        {"cart",     "cart%04d.mpg",     "cart0000.mpg"    },
        {"a%d",      "a%%d%04d.mpg",     "a%d0000.mpg"     },
        {"%s%n",     "%%s%%n%04d.mpg",   "%s%n0000.mpg"    },
        {"../x/y:z", ".._x_y_z%04d.mpg", ".._x_y_z0000.mpg"},
        {"c:\\dvc",  "c__dvc%04d.mpg",   "c__dvc0000.mpg"  },
    };
    for (const Case& c : cases) {
        const CStr pattern = MakeMpegDumpPattern(c.port);
        EXPECT_STREQ(pattern.GetText(), c.pattern) << c.port;
        // Formatting turns each doubled percent sign back into one, so "a%d" comes out literally
        // and the counter fills only the appended %04d.
        EXPECT_STREQ(CFileMpeg::FormatName(pattern.GetText(), 0).GetText(), c.first) << c.port;
    }
}

} // namespace

TEST_F(OrvanePeripheralsTest, CartridgePortsGetTheirDecodersOrADumpFile) {
    TestOrvane& d = Connect("$300000 cdic.dev\n$4FFFE0 vdsc.dev\n$D00000 64KB.ram name=dvcram\n"
                            "$E00000 fmv.dev rel=50\n$E01000 fma.dev\n$80000000 68070.dev\n");
    // Looked up by name, as the machine has two ports of the MPEG kind.
    auto* fmv = dynamic_cast<CMpegPort*>(d.FindPort(&kMpegPortType, "fmv"));
    auto* fma = dynamic_cast<CMpegPort*>(d.FindPort(&kMpegPortType, "fma"));
    ASSERT_NE(fmv, nullptr) << messages->Text();
    ASSERT_NE(fma, nullptr);
    auto* video = dynamic_cast<CVideoMpeg*>(fmv->GetMpeg());
    auto* audio = dynamic_cast<CAudioMpeg*>(fma->GetMpeg());
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    auto* extVideo = dynamic_cast<CExtVideoPort*>(d.FindPortByIndex(&kExtVideoPortType, 0));
    auto* extAudio = dynamic_cast<CExtAudioPort*>(d.FindPortByIndex(&kExtAudioPortType, 0));
    ASSERT_NE(extVideo, nullptr);
    ASSERT_NE(extAudio, nullptr);
    // The decoders are sinks on the cartridge side and ports on the other: the video decoder is
    // plugged into the external video input and the audio decoder into the external audio input.
    EXPECT_EQ(extVideo->GetVideoPort(), static_cast<CVideoPort*>(video));
    EXPECT_EQ(extAudio->GetAudioPort(), static_cast<CAudioPort*>(audio));
    // Wiring again gives every port a new sink; the old ones go (the sanitizer run sees no leak).
    d.ConnectPeripherals();
    EXPECT_NE(fmv->GetMpeg(), static_cast<CMpeg*>(video));
    // The external input must follow to the new decoder, or it would keep pointing at the old one.
    EXPECT_EQ(extVideo->GetVideoPort(), dynamic_cast<CVideoPort*>(fmv->GetMpeg()));
}

TEST_F(OrvanePeripheralsTest, OtherCartridgePortsDumpTheirStream) {
    // The same fmv.dev as in the test above, but named cart and without the other cartridge and
    // board devices; its port gets a file sink instead of a decoder.
    TestOrvane& d = Connect("$D00000 64KB.ram name=dvcram\n$E00000 fmv.dev name=cart rel=50\n");
    auto* cart = dynamic_cast<CMpegPort*>(d.FindPort(&kMpegPortType, "cart"));
    ASSERT_NE(cart, nullptr) << messages->Text();
    auto* dump = dynamic_cast<CFileMpeg*>(cart->GetMpeg());
    ASSERT_NE(dump, nullptr);
    // Wiring alone does not advance the file number.
    EXPECT_EQ(dump->GetFileCounter(), 0);
}
