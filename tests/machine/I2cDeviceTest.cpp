// The I2C device base: its address attribute and matching, receptions and transmissions moved by
// the bus events, and its port in the emulator's table.
#include "MachineTestSupport.h"

#include "foundation/StringScanner.h"
#include "machine/build/ClassRecord.h"
#include "machine/bus/I2cDevice.h"
#include "machine/chips/I2cBus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Adds nothing to the base, so the tests see the base's own behaviour.
class CTestI2cDevice : public CI2cDevice {};
CM68kHandler* CreateTestI2cDevice() { return new CTestI2cDevice; }
ClassRecord s_i2cRecord = {
    CreateTestI2cDevice, ClassKind::kHandler, "testi2c", "Test I2C device", nullptr, {0}};

// A bare port that masters the bus for the tests.
class CMasterPort : public CI2cPort {};

std::string Attributes(CI2cDevice& device) {
    CStringFormatter out;
    device.FormatAttributes(out, "");
    return out.GetText().GetText();
}

// The scanner is local, so its cursor is lost on return; a test that checks the cursor has to
// build its own scanner.
bool Parse(CI2cDevice& device, const char* text) {
    CStringScanner scanner(text);
    return device.ParseAttribute(scanner);
}

// The master is attached first and takes slot 0, so the first device a test attaches lands in slot
// 1. Devices are locals of the tests and are gone before the bus is destroyed.
class I2cDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_master.CPort::SetName("master");
        m_bus.Attach(&m_master);
    }
    // The master sends an address and data bytes.
    void Send(const std::vector<uint8_t>& bytes) {
        // A failed ASSERT leaves only this helper, not the calling test. The bus stays started
        // afterwards, so a second call without a stop would fail here. The first byte is the
        // address and needs bit 0 clear.
        ASSERT_TRUE(m_bus.Start(&m_master));
        for (uint8_t byte : bytes)
            ASSERT_TRUE(m_bus.Transmit(&m_master, byte));
    }

    TraceLevelGuard m_levels;
    // Members are initialised in declaration order, so this must stay between the guard and the
    // bus. The comma expression calls Quiet and then yields true.
    bool m_quiet = (TraceLevelGuard::Quiet(), true); // before the bus traces its first clear
    CI2cBus m_bus;
    CMasterPort m_master;
};

} // namespace

TEST_F(I2cDeviceTest, TheAddressAttributeClearsTheDirectionBit) {
    CTestI2cDevice device;
    EXPECT_EQ(Attributes(device), "") << "address 0 is not written";
    EXPECT_TRUE(Parse(device, "addr=A1"));
    EXPECT_EQ(device.GetAddress(), 0xA0);
    EXPECT_EQ(Attributes(device), "addr=a0");
    CStringScanner refused("addr=zz");
    EXPECT_FALSE(device.ParseAttribute(refused));
    EXPECT_EQ(std::string(refused.GetCursor()), "addr=zz")
        << "a refused value leaves the cursor at the keyword that the error names";
    EXPECT_EQ(device.GetAddress(), 0xA0);
    EXPECT_TRUE(Parse(device, "level=3")) << "the handler's attributes";
    EXPECT_EQ(Attributes(device), "level=3 addr=a0");
    EXPECT_FALSE(Parse(device, "bogus=1"));
}

// Bit 0 is ignored in the comparison, so 0xA1 matches 0xA0 while 0xA2 does not. Byte 0x00 matches
// a device with another address, and a device whose own address is 0 matches 0x42 too.
TEST_F(I2cDeviceTest, AnAddressMatchesEitherDirectionAndTheGeneralCall) {
    const struct {
        uint8_t own;
        uint8_t byte;
        bool match;
    } cases[] = {
        {0xA0, 0xA0, true },
        {0xA0, 0xA1, true },
        {0xA0, 0x00, true },
        {0xA0, 0xA2, false},
        {0x00, 0x42, true },
        {0x30, 0x31, true }
    };
    for (const auto& c : cases) {
        CTestI2cDevice device;
        device.SetAddress(c.own);
        EXPECT_EQ(device.MatchAddress(c.byte), c.match)
            << std::hex << int(c.own) << " " << int(c.byte);
    }
}

TEST_F(I2cDeviceTest, AReceptionTakesTheAddressByteAndTheDataThatFollows) {
    CTestI2cDevice device;
    device.SetAddress(0xA0);
    m_bus.Attach(&device);
    uint8_t buffer[4] = {0, 0, 0, 0};
    // The length counts the address byte: 3 means 0xA0 and two data bytes. The buffer has a fourth
    // element to show that 0x33, sent after the reception is complete, is not stored.
    ASSERT_TRUE(device.StartReceive(buffer, 3));
    EXPECT_FALSE(device.StartReceive(buffer, 1)) << "one reception at a time";
    Send({0xA0, 0x11, 0x22, 0x33});
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4),
              (std::vector<uint8_t>{0xA0, 0x11, 0x22, 0}));
    EXPECT_FALSE(device.IsReceiving()) << "disarmed after three bytes";
}

TEST_F(I2cDeviceTest, AnAddressOfAnotherDeviceIsNotTaken) {
    CTestI2cDevice device;
    device.SetAddress(0xA2);
    m_bus.Attach(&device);
    uint8_t buffer[2] = {0, 0};
    ASSERT_TRUE(device.StartReceive(buffer, 2));
    Send({0xA0});
    EXPECT_EQ(buffer[0], 0);
    // The count is what is still to come, so an unmatched address leaves it at 2 and the reception
    // armed.
    EXPECT_EQ(device.GetReceiveCount(), 2);
}

TEST_F(I2cDeviceTest, ATransmissionGoesOverTheBusToAReceivingDevice) {
    CTestI2cDevice sender;
    CTestI2cDevice receiver;
    receiver.SetAddress(0xA0);
    m_bus.Attach(&sender);
    m_bus.Attach(&receiver);
    uint8_t received[2] = {0, 0};
    ASSERT_TRUE(receiver.StartReceive(received, 2));
    const uint8_t bytes[2] = {0xA0, 0x5A};
    ASSERT_TRUE(sender.StartTransmit(bytes, 2));
    EXPECT_EQ(m_bus.GetMaster(), &sender) << "an idle bus is started";
    // StartTransmit only takes the bus; each TransmitByte call then sends one byte, the address
    // first. The receiver stores it during the bus event inside that call, so both ends finish
    // with the second call.
    EXPECT_TRUE(sender.TransmitByte());
    EXPECT_TRUE(sender.TransmitByte());
    EXPECT_FALSE(sender.IsTransmitting());
    EXPECT_FALSE(receiver.IsReceiving());
    EXPECT_EQ(received[0], 0xA0);
    EXPECT_EQ(received[1], 0x5A);
}

TEST_F(I2cDeviceTest, ASecondTransmissionIsRefusedAndTheFirstKept) {
    CTestI2cDevice device;
    m_bus.Attach(&device);
    const uint8_t first[3] = {0x10, 1, 2};
    const uint8_t second[1] = {0x20};
    ASSERT_TRUE(device.StartTransmit(first, 3));
    // The count stays 3 and the next byte is 0x10 rather than 0x20, so the refused call has not
    // touched the armed block.
    EXPECT_FALSE(device.StartTransmit(second, 1));
    EXPECT_EQ(device.GetTransmitCount(), 3);
    EXPECT_TRUE(device.TransmitByte());
    EXPECT_EQ(m_bus.GetByte(), 0x10) << "the first block is sent";
    // Two bytes are still unsent here, and the reset drops them.
    device.ResetTransfers();
    EXPECT_FALSE(device.IsTransmitting());
    EXPECT_FALSE(device.IsReceiving());
}

TEST_F(I2cDeviceTest, WithoutABusNothingMovesButTheTransmissionStaysArmed) {
    CTestI2cDevice device;
    const uint8_t bytes[1] = {0x40};
    // False does not mean that nothing was stored: without a bus the block is armed all the same,
    // unlike the refusal of a second transmission.
    EXPECT_FALSE(device.StartTransmit(bytes, 1));
    EXPECT_TRUE(device.IsTransmitting());
    EXPECT_FALSE(device.TransmitByte());
    EXPECT_FALSE(device.ReceiveByte(1));
    device.BusEvent(); // nothing to do without a bus
    EXPECT_EQ(device.GetTransmitCount(), 1);
}

TEST_F(I2cDeviceTest, AnArmedTransmissionStartsTheBusOnceItIsFree) {
    CTestI2cDevice device;
    m_bus.Attach(&device);
    ASSERT_TRUE(m_bus.Start(&m_master));
    const uint8_t bytes[1] = {0x40};
    // True here means armed, not master. The bus belongs to m_master until the stop, whose clear
    // calls BusEvent on the device, and that starts the bus before Stop returns.
    ASSERT_TRUE(device.StartTransmit(bytes, 1));
    EXPECT_EQ(m_bus.GetMaster(), &m_master) << "busy: the device waits";
    ASSERT_TRUE(m_bus.Stop(&m_master));
    EXPECT_EQ(m_bus.GetMaster(), &device) << "the clear's event let it start";
}

TEST_F(I2cDeviceTest, FinalizeNamesThePortAfterTheClassAndRegistersIt) {
    CM68kEmulator emulator;
    // Two names are in play: "sensor" names the handler, while the port takes "testi2c" from the
    // class record. They live in separate bases, hence the qualified GetName calls.
    std::unique_ptr<CM68kHandler> handler(CreateInstance(&s_i2cRecord, "sensor"));
    auto* device = static_cast<CTestI2cDevice*>(handler.get());
    ASSERT_TRUE(emulator.InstallHandler(device));
    ASSERT_TRUE(device->Finalize());
    EXPECT_EQ(std::string(device->CPort::GetName().GetText()), "testi2c");
    EXPECT_EQ(std::string(device->GetDescription().GetText()), "Test I2C device");
    EXPECT_EQ(std::string(device->CM68kHandler::GetName().GetText()), "sensor");
    EXPECT_EQ(emulator.GetDataPort(0), device);
    // The device is taken out of both tables before the unique_ptr destroys it, which happens
    // before the emulator goes.
    EXPECT_TRUE(emulator.RemoveHandler(device));
    emulator.RemoveDataPort(device);

    CTestI2cDevice loose;
    EXPECT_FALSE(loose.Finalize()) << "not installed";
}

TEST_F(I2cDeviceTest, TransfersAreTracedWithTheirBytes) {
    CTestI2cDevice device;
    device.SetTraceLevel(2);
    m_bus.Attach(&device);
    MessageCapture capture;
    SetTraceLevel(2);
    uint8_t buffer[3];
    device.StartReceive(buffer, 3);
    const uint8_t bytes[2] = {0xA0, 0x07};
    device.StartTransmit(bytes, 2);
    // The transmission also starts the bus, yet no bus line is expected: the device's level and
    // the general level are raised here, not the kTraceI2c category. A reception shows only its
    // length, as its bytes are yet to come.
    EXPECT_EQ(capture.Text(), "I2C RECEIVE [3]\nI2C TRANSMIT A0 07 [2]\n");
}

TEST_F(I2cDeviceTest, ADestroyedDeviceLeavesItsBus) {
    {
        CTestI2cDevice device;
        m_bus.Attach(&device);
        EXPECT_EQ(m_bus.GetPort(1), &device);
    }
    EXPECT_EQ(m_bus.GetPort(1), nullptr);
}
