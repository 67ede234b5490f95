// The SCC68070 container, its installation of the on-chip devices, the LIC and the PIC.
#include "K70cTestSupport.h"

#include "machine/chips/K70cDmaDevice.h"
#include "machine/chips/K70cI2cDevice.h"
#include "machine/chips/K70cLicDevice.h"
#include "machine/chips/K70cPicDevice.h"
#include "machine/chips/K70cTimerDevice.h"
#include "machine/chips/K70cUartDevice.h"

#include <gtest/gtest.h>

#include <string>

using namespace k70c;

namespace {

// GoogleTest builds a new fixture object for each test, so m_levels is constructed before the test
// body and destroyed after it. It therefore outlives each Machine, emulator and MessageCapture
// that a body declares as a local.
class K70cDeviceTest : public ::testing::Test {
  protected:
    QuietTraceLevels m_levels;
};

TEST_F(K70cDeviceTest, ContainerInstallsTheOnChipDevicesInOrder) {
    // The level must be raised and the capture must exist before the Machine is constructed,
    // because the installation messages checked at the end are written during that construction.
    SetTraceCategoryLevel(kTraceBld, 2);
    MessageCapture capture;
    Machine machine;
    ASSERT_TRUE(machine.IsBuilt());
    CM68kEmulator& emu = machine.Emulator();
    EXPECT_EQ(emu.m_modelFlags, M68kModel::kScc68070);

    const struct {
        const char* name;
        uint32_t base;
        uint32_t mask;
    } expected[] = {
        {"68070", kBase,  0xFFFFFFFF},
        {"lic",   kLic,   0xFFFFFFFF},
        {"pic",   kPic,   0xFFFFFFF0},
        {"dma",   kDma,   0xFFFFFF00},
        {"i2c",   kI2c,   0xFFFFFFF0},
        {"uart",  kUart,  0xFFFFFFF0},
        {"timer", kTimer, 0xFFFFFFF0},
    };
    // The table index is also the emulator's device slot. The container is at 0 and its six
    // on-chip devices follow at 1 to 6, which is why slot 7 must be empty and the on-chip count,
    // which leaves out the container, is 6.
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(expected[i].name);
        CM68kDevice* device = emu.GetDevice(i);
        // An ASSERT, not an EXPECT, since the lines below dereference the pointer.
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->GetName(), expected[i].name);
        EXPECT_EQ(device->GetBase(), expected[i].base);
        EXPECT_EQ(device->GetMask(), expected[i].mask);
    }
    EXPECT_EQ(emu.GetDevice(7), nullptr);
    EXPECT_EQ(machine.Container().GetOnChipDeviceCount(), 6);
    // The six lines are searched for as one string, so they must be adjacent and in this order. A
    // message printed between two installations would fail the check as surely as a swapped pair.
    EXPECT_NE(capture.Text().find("  Installed lic device at $80001001\n"
                                  "  Installed pic device at $80002040\n"
                                  "  Installed dma device at $80004000\n"
                                  "  Installed i2c device at $80002000\n"
                                  "  Installed uart device at $80002010\n"
                                  "  Installed timer device at $80002020\n"),
              std::string::npos)
        << capture.Text();
}

// The container is assembled by hand here, without a Machine, so that its rights can be chosen
// before Finalize makes and installs the on-chip devices.
TEST_F(K70cDeviceTest, SubDevicesTakeTheContainerRights) {
    // CreateDevice hands back a base class pointer that the caller owns. The static_cast does no
    // check at run time and relies on the record passed in being the container's own.
    auto container = std::unique_ptr<CK70cDevice>(
        static_cast<CK70cDevice*>(CreateDevice(&CK70cDevice::s_classRecord, "")));
    container->SetBase(kBase);
    container->SetRights(0x18 | AccessFlags::kSupervisor);
    CM68kEmulator emu;
    ASSERT_TRUE(emu.InstallDevice(container.get()));
    ASSERT_TRUE(container->Finalize());
    for (int i = 0; i < container->GetOnChipDeviceCount(); ++i)
        EXPECT_EQ(container->GetOnChipDevice(i)->GetRights(), 0x18 | AccessFlags::kSupervisor);
    // The container must be destroyed while the emulator is still alive, since it takes its
    // devices out of that emulator. The locals would otherwise die in reverse order, the emulator
    // first, so the reset is explicit.
    emu.RemoveDevice(container.get());
    container.reset();
    EXPECT_EQ(emu.GetDevice(1), nullptr) << "the container takes its devices out when it dies";
}

TEST_F(K70cDeviceTest, InstallationStopsAtTheFirstFailure) {
    // The device table has room for the container and four devices: the UART is refused, the
    // devices before it stay and the timer is never made.
    CM68kEmulator emu;
    std::vector<std::unique_ptr<CM68kDevice>> fillers;
    // Five slots are left free: one for the container and four for lic, pic, dma and i2c. The uart
    // comes fifth among the on-chip devices and finds the table full.
    for (uint32_t i = 0; i < uint32_t(kDeviceSlots) - 5; ++i) {
        fillers.push_back(std::make_unique<CM68kDevice>());
        // Filler i starts at i MiB and its mask leaves the low 16 bits free, a 64 KiB window.
        // Filler 1 covers 0x100000 to 0x10FFFF, for example, so no two fillers overlap.
        fillers.back()->SetBase(i << 20);
        fillers.back()->SetMask(0xFFFF0000);
        ASSERT_TRUE(emu.InstallDevice(fillers.back().get()));
    }
    auto container = std::unique_ptr<CK70cDevice>(
        static_cast<CK70cDevice*>(CreateDevice(&CK70cDevice::s_classRecord, "")));
    container->SetBase(kBase);
    ASSERT_TRUE(emu.InstallDevice(container.get()));
    MessageCapture capture;
    // A failed Finalize does not roll back. The count stays at 4 and i2c can still be found by
    // name, so the caller has to dismantle the container as after a success.
    EXPECT_FALSE(container->Finalize());
    EXPECT_NE(capture.Text().find("  Cannot install uart device at $80002010"), std::string::npos)
        << capture.Text();
    EXPECT_EQ(container->GetOnChipDeviceCount(), 4);
    EXPECT_NE(emu.FindDeviceByName("i2c"), nullptr);
    EXPECT_EQ(emu.FindDeviceByName("timer"), nullptr);
    emu.RemoveDevice(container.get());
    container.reset();
    for (auto& filler : fillers)
        emu.RemoveDevice(filler.get());
}

// No emulator is involved at all. The mask is the same single-address mask that the LIC has inside
// a built machine, so it does not depend on the container.
TEST_F(K70cDeviceTest, ASubDeviceFinalizesWithoutInstalling) {
    std::unique_ptr<CM68kDevice> lic(CreateDevice(&CK70cLicDevice::s_classRecord, ""));
    EXPECT_TRUE(lic->Finalize());
    EXPECT_EQ(lic->GetMask(), 0xFFFFFFFFu);
}

TEST_F(K70cDeviceTest, ContainerWindowServesNothing) {
    Machine machine;
    // Row offsets count from the first argument. The last row therefore reads $80001000, one byte
    // below the LIC at $80001001, and shows that the LIC's window does not spread to its even
    // neighbour.
    machine.Run(kBase, {
                           {0, Op::RB, 0x0000, 0, kBusError}, // the container's one address
                           {0, Op::RW, 0x3000, 0, kBusError}, // nothing there
                           {0, Op::RB, 0x1000, 0, kBusError}, // the LIC is at 0x1001 only
    });
}

TEST_F(K70cDeviceTest, OnChipRangeNeedsSupervisorAccesses) {
    Machine machine;
    CM68kEmulator& emu = machine.Emulator();
    EXPECT_EQ(machine.Access(Op::WB, kPic + 5, 0x33), 0);
    emu.m_regs[kRegSr] = 0x0000; // user mode: the memory path, where nothing is
    EXPECT_EQ(machine.Access(Op::RB, kPic + 5, 0), kBusError);
    // 0x2000 is the supervisor bit of the status register. Reading 0x33 again shows that the
    // refused user read left PICR1 as it was.
    emu.m_regs[kRegSr] = 0x2000;
    EXPECT_EQ(machine.Access(Op::RB, kPic + 5, 0), 0x33);
}

TEST_F(K70cDeviceTest, LicRegisterAndInputs) {
    Machine machine;
    // The register keeps the bits in 0x77, two 3-bit level fields at bits 6-4 and 2-0. 0xFF thus
    // reads back as 0x77, while 0x35 has no other bits set and survives whole.
    machine.Run(kLic, {
                          {0, Op::RB, 0, 0,    0x00},
                          {0, Op::WB, 0, 0xFF, kAny},
                          {0, Op::RB, 0, 0,    0x77}, // the PIR bits read back as 0
                          {0, Op::WB, 0, 0x35, kAny},
                          {0, Op::RB, 0, 0,    0x35},
    });
    auto* lic = machine.Find<CK70cLicDevice>();
    ASSERT_NE(lic, nullptr);
    // The bus never sends a word to the LIC's odd address; the device refuses one all the same.
    EXPECT_THROW(lic->AccessRegister(0, AccessFlags::kRead | AccessFlags::kWord, 0),
                 CM68kException);
    EXPECT_THROW(lic->AccessRegister(0, AccessFlags::kWrite | AccessFlags::kLong, 0),
                 CM68kException);
    // Access returns an exception as -100 minus its vector number. An address error is vector 3 on
    // the 68000 family, giving -103.
    EXPECT_EQ(machine.Access(Op::RW, kLic, 0), -100 - int64_t(M68kVector::kAddressError));
    CM68kEmulator& emu = machine.Emulator();
    // LIR still holds 0x35. Source 1 takes bits 6-4, level 3, and source 0 takes bits 2-0, level
    // 5. The vector is 56 plus the level, so 59 and then 61, and the second call replaces the
    // request in slot 7.
    lic->RaiseInput(7, 1); // IPLIN1 = 3
    EXPECT_EQ(emu.m_interrupts[7].level, 3);
    EXPECT_EQ(emu.m_interrupts[7].vector, 59u);
    lic->RaiseInput(7, 0); // IPLIN2 = 5
    EXPECT_EQ(emu.m_interrupts[7].level, 5);
    EXPECT_EQ(emu.m_interrupts[7].vector, 61u);
    // Slot 7 is emptied by hand, or the request left from the previous call would make NoRequests
    // fail.
    emu.m_interrupts[7] = InterruptRequest{};
    machine.Access(Op::WB, kLic, 0x30);
    lic->RaiseInput(7, 0); // level 0 raises nothing
    EXPECT_TRUE(machine.NoRequests());
    emu.BusReset();
    EXPECT_EQ(lic->GetLir(), 0);
}

TEST_F(K70cDeviceTest, PicRegisters) {
    Machine machine;
    // The two registers sit at the odd offsets 5 and 7 and keep only the bits in 0x77, so 0x8C is
    // stored as 0x04. Both are left nonzero, which gives the reset below something to clear.
    machine.Run(kPic, {
                          {0, Op::RB, 5, 0,    0x00     },
                          {0, Op::RB, 7, 0,    0x00     },
                          {0, Op::WB, 7, 0xFF, kAny     },
                          {0, Op::RB, 7, 0,    0x77     },
                          {0, Op::WB, 5, 0x8C, kAny     },
                          {0, Op::RB, 5, 0,    0x04     },
                          {0, Op::RW, 4, 0,    kBusError}, // a word read of PICR1
                          {0, Op::RB, 4, 0,    kBusError},
                          {0, Op::WB, 6, 0,    kBusError},
                          {0, Op::RB, 0, 0,    kBusError},
                          {0, Op::RL, 4, 0,    kBusError},
    });
    machine.Emulator().BusReset();
    machine.Run(kPic,
                {
                    {0, Op::RB, 5, 0, 0x00},
                    {0, Op::RB, 7, 0, 0x00}
    },
                "after reset");
}

// Each source has its own 3-bit field in one of the two registers. The other fields are filled in
// some cases to show that a source does not pick up its neighbour's level.
TEST_F(K70cDeviceTest, PicLevelsBySource) {
    const struct {
        const char* name;
        uint8_t picr1, picr2;
        int source, slot;
        uint8_t level; // 0: no request
    } cases[] = {
        {"transmitter from PICR2 bits 2-0", 0x00, 0x03, CK70cPicDevice::kSourceUartTransmitter, 3,
         3                                                                                          },
        {"receiver from PICR2 bits 6-4",    0x00, 0x30, CK70cPicDevice::kSourceUartReceiver,    2, 3},
        {"timer from PICR1 bits 2-0",       0x05, 0x77, CK70cPicDevice::kSourceTimer,           0, 5},
        {"I2C from PICR1 bits 6-4",         0x65, 0x00, CK70cPicDevice::kSourceI2c,             6, 6},
        {"level 0 raises nothing",          0x70, 0x07, CK70cPicDevice::kSourceTimer,           0, 0},
        {"receiver not from transmitter",   0x00, 0x07, CK70cPicDevice::kSourceUartReceiver,    2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.Access(Op::WB, kPic + 5, c.picr1);
        machine.Access(Op::WB, kPic + 7, c.picr2);
        // The caller names the request slot. The PIC contributes the level and the vector.
        machine.Find<CK70cPicDevice>()->RaiseInput(c.slot, c.source);
        const InterruptRequest& request = machine.Emulator().m_interrupts[c.slot];
        EXPECT_EQ(request.level, c.level);
        // With PICR1 at 0x65 the I2C field is 6 and the vector 62. An empty slot holds 256, which
        // lies outside the processor's vector range of 0 to 255.
        EXPECT_EQ(request.vector, c.level != 0 ? 56u + c.level : 256u);
        if (c.level != 0) {
            EXPECT_EQ(request.clearOnAck, 1);
        }
    }
}

TEST_F(K70cDeviceTest, RegisterTablesNameTheRegisters) {
    const struct {
        const ClassRecord* record;
        const char* first;
        const char* description;
        int registers;
    } cases[] = {
        {&CK70cLicDevice::s_classRecord,   "LIR",   "68070 Latched Interrupt Control",    1 },
        {&CK70cPicDevice::s_classRecord,   "PICR1", "68070 Peripheral Interrupt Control", 2 },
        {&CK70cDmaDevice::s_classRecord,   "CSR1",  "68070 Direct Memory Access",         30},
        {&CK70cI2cDevice::s_classRecord,   "IDR",   "68070 I2C Serial Interface",         5 },
        {&CK70cUartDevice::s_classRecord,  "UMR",   "68070 UART Serial Interface",        6 },
        {&CK70cTimerDevice::s_classRecord, "TSR",   "68070 Timer",                        6 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record->shortName);
        EXPECT_EQ(c.record->kind, ClassKind::kDevice);
        EXPECT_STREQ(c.record->description, c.description);
        std::unique_ptr<CM68kDevice> device(CreateDevice(c.record, ""));
        // A null name makes FindRegister return the first row, from which NextRegister walks on
        // until it returns null.
        const RegisterDescription* row =
            CM68kDevice::FindRegister(device->GetRegisterTable(), nullptr);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, c.first);
        int count = 0;
        for (; row != nullptr; row = CM68kDevice::NextRegister(row))
            ++count;
        EXPECT_EQ(count, c.registers);
    }
    EXPECT_STREQ(CK70cDevice::s_classRecord.description, "68070 on-chip devices");
    // This is the default in the class record. The container of a built machine ends up with the
    // narrower mask 0xFFFFFFFF.
    EXPECT_EQ(CK70cDevice::s_classRecord.extra.defaultMask, 0xC0000000u);
}

TEST_F(K70cDeviceTest, KeywordsSharedWithThe68341FindThe68070Classes) {
    // Registration has to come before the lookups. Comparing record addresses, not names, tells
    // the 68070 classes apart from others that answer to the same keyword.
    RegisterMachineClasses();
    EXPECT_EQ(FindDeviceClass("dma"), &CK70cDmaDevice::s_classRecord);
    EXPECT_EQ(FindDeviceClass("timer"), &CK70cTimerDevice::s_classRecord);
    EXPECT_EQ(FindDeviceClass("68070"), &CK70cDevice::s_classRecord);
}

} // namespace
