// The 68341 container: module installation, its failures, the class records, and the full
// address reaching the module block above 16 MB on the models with a 32-bit bus.
#include "K32cTestSupport.h"

#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/chips/K32cDevice.h"
#include "machine/chips/K32cDmaDevice.h"
#include "machine/chips/K32cQspmDevice.h"
#include "machine/chips/K32cSerialDevice.h"
#include "machine/chips/K32cSimDevice.h"
#include "machine/chips/K32cTimerDevice.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/ports/Port.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace script;

// Captures the messages of a machine build with the system-building category traced.
struct BuildTrace {
    // Both members already exist when the body runs, so the guard is in place before any level
    // changes. Quiet comes first, and then the one category is raised, which leaves the captured
    // text to the build messages.
    BuildTrace() {
        TraceLevelGuard::Quiet();
        SetTraceCategoryLevel(kTraceBld, 2);
    }
    // Declared before the capture, so it is destroyed after it.
    TraceLevelGuard levels;
    MessageCapture capture;
};

// The trace must be created before the machine, because the messages checked at the end are
// printed while the machine is being built.
TEST(K32cContainer, InstallsTheModulesInOrderAtTheirOffsets) {
    BuildTrace trace;
    K32cMachine machine;
    ASSERT_TRUE(machine.installed);
    EXPECT_EQ(machine.emu.m_modelFlags, M68kModel::k68341);

    struct Expected {
        const char* name;
        const ClassRecord* record;
        uint32_t base;
        uint32_t mask;
    };
    // Entry i describes the device in slot i, the container first. A mask's clear low bits give
    // the size of the window: 0xFFFFFF80 leaves seven bits free, so the timer answers in the 128
    // bytes from $FFFFF600 to $FFFFF67F. The container and the sim share a base, but not a mask.
    const Expected expected[] = {
        {"68341",  &CK32cDevice::s_classRecord,       0xFFFFF000, 0x00000000},
        {"sim",    &CK32cSimDevice::s_classRecord,    0xFFFFF000, 0xFFFFFF00},
        {"timer",  &CK32cTimerDevice::s_classRecord,  0xFFFFF600, 0xFFFFFF80},
        {"serial", &CK32cSerialDevice::s_classRecord, 0xFFFFF700, 0xFFFFFFC0},
        {"dma",    &CK32cDmaDevice::s_classRecord,    0xFFFFF780, 0xFFFFFFC0},
        {"qspm",   &CK32cQspmDevice::s_classRecord,   0xFFFFF800, 0xFFFFFE00},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(expected[i].name);
        CM68kDevice* device = machine.emu.GetDevice(i);
        // Fatal, since the checks below dereference the pointer.
        ASSERT_NE(device, nullptr);
        EXPECT_STREQ(device->GetName().GetText(), expected[i].name);
        // Compares addresses: the device must refer to this very record, not to one with equal
        // contents.
        EXPECT_EQ(device->GetClass(), expected[i].record);
        EXPECT_EQ(device->GetBase(), expected[i].base);
        EXPECT_EQ(device->GetMask(), expected[i].mask);
        EXPECT_EQ(device->GetRights(), machine.container->GetRights());
    }
    EXPECT_EQ(machine.emu.GetDevice(6), nullptr);
    // The container does not count itself, so six devices in the emulator make five on-chip ones.
    EXPECT_EQ(static_cast<CK32cDevice*>(machine.container.get())->GetOnChipDeviceCount(), 5);
    // The whole text is compared, so an extra message, a missing one or a changed order fails. The
    // container has no line of its own.
    EXPECT_EQ(trace.capture.Text(), "  Installed sim device at $fffff000\n"
                                    "  Installed timer device at $fffff600\n"
                                    "  Installed serial device at $fffff700\n"
                                    "  Installed dma device at $fffff780\n"
                                    "  Installed qspm device at $fffff800\n");
}

TEST(K32cContainer, ReplacesTheModelAndKeepsItsOwnWindowEmpty) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    CM68kEmulator emu;
    RegisterMachineClasses();
    // Starts with two foreign model bits set. If the container only added its own bit, they would
    // survive and the check after Finalize would fail.
    emu.m_modelFlags = M68kModel::k68000 | M68kModel::kScc68070;
    // The test owns the container. It is declared after the emulator and so is destroyed while the
    // emulator still exists.
    std::unique_ptr<CM68kDevice> container(CreateDevice(FindDeviceClass("68341"), nullptr));
    ASSERT_NE(container, nullptr);
    container->SetBase(0xFFFFF000);
    container->SetRights(AccessFlags::kRead | AccessFlags::kWrite | AccessFlags::kSupervisor);
    ASSERT_TRUE(emu.InstallDevice(container.get()));
    // Finalize is the step that installs the modules, so the base and the rights have to be set
    // before it; the modules take their rights from the container.
    ASSERT_TRUE(container->Finalize());
    EXPECT_EQ(emu.m_modelFlags, M68kModel::k68341) << "other model bits are cleared";
    EXPECT_EQ(emu.FindDeviceByName("timer")->GetRights(), container->GetRights());

    // Between the modules nothing answers: the container's mask 0 matches no address.
    emu.m_regs[kRegSr] = kSrSupervisor;
    // Most of these lie right at a window's edge: $FFFFF100 follows the sim's 256 bytes, $FFFFF5FE
    // is the last word before the timer, $FFFFF680 follows the timer's 128 bytes, $FFFFF7C0 the
    // dma's 64 and $FFFFFA00 the qspm's 512. The supervisor bit is set beforehand, so missing
    // rights cannot be what causes the exception.
    const uint32_t gaps[] = {0xFFFFF100, 0xFFFFF5FE, 0xFFFFF680, 0xFFFFF7C0, 0xFFFFFA00};
    for (uint32_t address : gaps) {
        SCOPED_TRACE(address);
        EXPECT_THROW(emu.ReadWord(address), CM68kException);
    }
    // Supervisor-only rights come from the container.
    emu.BusReset();
    // The same address is read in both states, and only the status register changes in between, so
    // the second read's exception comes from the lost supervisor state.
    EXPECT_EQ(emu.ReadWord(0xFFFFF000), 0x608Fu);
    emu.m_regs[kRegSr] = 0;
    EXPECT_THROW(emu.ReadWord(0xFFFFF000), CM68kException);
}

TEST(K32cContainer, AModuleFinalizesWithoutInstallingAnything) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    CM68kEmulator emu;
    RegisterMachineClasses();
    // "dma" and "timer" are left out because a lookup of those keywords yields the SCC68070's
    // classes, as ClassRecords checks below.
    const char* const modules[] = {"sim", "serial", "qspm"};
    for (const char* keyword : modules) {
        SCOPED_TRACE(keyword);
        std::unique_ptr<CM68kDevice> module(CreateDevice(FindDeviceClass(keyword), nullptr));
        ASSERT_NE(module, nullptr);
        module->SetBase(0x00F00000);
        ASSERT_TRUE(emu.InstallDevice(module.get()));
        EXPECT_TRUE(module->Finalize());
        // Setting the model is the container's work; a module alone leaves the flags at 0.
        EXPECT_EQ(emu.m_modelFlags, 0u);
        // The module itself sits in slot 0, so an empty slot 1 shows that its Finalize added no
        // device.
        EXPECT_EQ(emu.GetDevice(1), nullptr);
        // The emulator is shared by all passes while the module dies at the end of each one.
        // Without the removal, the next module would also not be the only device.
        emu.RemoveDevice(module.get());
    }
}

// A device standing where a module must go.
class Blocker : public CM68kDevice {
  public:
    Blocker(uint32_t base, uint32_t mask) {
        SetName("blocker");
        SetBase(base);
        SetMask(mask);
    }
};

// A port that fills the data-port table.
class FillerPort : public CPort {
  public:
    // The ports made from this class do no work here; they only occupy slots.
    const PortType* GetPortType() const override { return &kVideoPortType; }
};

TEST(K32cContainer, StopsAtTheFirstModuleThatFails) {
    struct Case {
        const char* name;
        bool blockTimer;     // a device occupies the timer's window
        bool fillDataPorts;  // no room for the serial module's ports
        const char* message; // the error printed
        int installed;       // modules installed before the failure, with the failing one
    };
    // The two cases fail at different steps. The timer is refused when it is installed, so only
    // the sim counts, giving 1. The serial module is installed and then fails in its own Finalize,
    // so sim, timer and serial give 3.
    const Case cases[] = {
        {"timer window taken",               true,  false, "  Cannot install timer device at $fffff600", 1},
        {"serial cannot register its ports", false, true,
         "   Cannot finalize serial device at $fffff700",                                                3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceLevelGuard levels;
        TraceLevelGuard::Quiet();
        MessageCapture capture;
        CM68kEmulator emu;
        RegisterMachineClasses();
        // Covers the 16 bytes from $FFFFF600 to $FFFFF60F, a part of the timer's window, which is
        // enough to make the installation fail. It is built in both cases but installed only in
        // the first.
        Blocker blocker(0xFFFFF600, 0xFFFFFFF0);
        if (c.blockTimer) {
            ASSERT_TRUE(emu.InstallDevice(&blocker));
        }
        std::vector<std::unique_ptr<FillerPort>> fillers;
        // The flag is part of the loop condition, so the loop does not run at all in the timer
        // case. Each add must succeed, which proves that the table is full afterwards.
        for (int i = 0; c.fillDataPorts && i < kDataPortSlots; ++i) {
            fillers.push_back(std::make_unique<FillerPort>());
            ASSERT_TRUE(emu.AddDataPort(fillers.back().get()));
        }
        // Created straight from its record, which makes the cast to the concrete class valid;
        // GetOnChipDeviceCount is needed further down.
        std::unique_ptr<CK32cDevice> container(
            static_cast<CK32cDevice*>(CreateDevice(&CK32cDevice::s_classRecord, nullptr)));
        container->SetBase(0xFFFFF000);
        ASSERT_TRUE(emu.InstallDevice(container.get()));
        EXPECT_FALSE(container->Finalize());
        // Searches for the message within the text, so other messages printed around it do not
        // matter.
        EXPECT_NE(capture.Text().find(c.message), std::string::npos) << capture.Text();
        EXPECT_NE(emu.FindDeviceByName("sim"), nullptr) << "modules before the failure stay";
        EXPECT_EQ(emu.FindDeviceByName("qspm"), nullptr) << "no module after the failure";
        EXPECT_EQ(container->GetOnChipDeviceCount(), c.installed);
        // Destroyed early and on purpose, while the emulator is still alive, so that the lookup
        // that follows can show the modules are gone.
        container.reset();
        EXPECT_EQ(emu.FindDeviceByName("sim"), nullptr) << "the container takes its modules";
        // The fillers and the blocker are destroyed before the emulator, so they are taken out of
        // it while they still exist.
        for (auto& filler : fillers)
            emu.RemoveDataPort(filler.get());
        if (c.blockTimer)
            emu.RemoveDevice(&blocker);
    }
}

TEST(K32cContainer, ClassRecords) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    RegisterMachineClasses();
    struct Case {
        const ClassRecord* record;
        const char* keyword;
        const char* description;
        uint32_t mask;
    };
    const Case cases[] = {
        {&CK32cDevice::s_classRecord,       "68341",  "68341 on-chip devices",                 0         },
        {&CK32cSimDevice::s_classRecord,    "sim",    "68341 System Integration Module",       0xFFFFFF00},
        {&CK32cTimerDevice::s_classRecord,  "timer",  "68341 Timer Module",                    0xFFFFFF80},
        {&CK32cSerialDevice::s_classRecord, "serial", "68341 Serial Module",                   0xFFFFFFC0},
        {&CK32cDmaDevice::s_classRecord,    "dma",    "68341 DMA Controller Module",           0xFFFFFFC0},
        {&CK32cQspmDevice::s_classRecord,   "qspm",   "68341 Queued Serial Peripheral Module",
         0xFFFFFE00                                                                                      },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        EXPECT_EQ(c.record->kind, ClassKind::kDevice);
        EXPECT_STREQ(c.record->shortName, c.keyword);
        EXPECT_STREQ(c.record->description, c.description);
        EXPECT_EQ(c.record->extra.defaultMask, c.mask);
        // Every record is in the registry; "dma" and "timer" may name a class registered later.
        bool registered = false;
        // Walks the linked registry and compares addresses. A lookup by keyword would not do,
        // because it finds only one of the classes that share a name.
        for (const ClassRecord* r = GetClassRegistry(); r != nullptr; r = r->next)
            registered = registered || r == c.record;
        EXPECT_TRUE(registered);
    }
    EXPECT_EQ(FindDeviceClass("68341"), &CK32cDevice::s_classRecord);
    EXPECT_EQ(FindDeviceClass("sim"), &CK32cSimDevice::s_classRecord);
    EXPECT_EQ(FindDeviceClass("serial"), &CK32cSerialDevice::s_classRecord);
    EXPECT_EQ(FindDeviceClass("qspm"), &CK32cQspmDevice::s_classRecord);
    // The SCC68070's classes are registered later, so the shared keywords name them.
    for (const char* shared : {"dma", "timer"}) {
        const ClassRecord* record = FindDeviceClass(shared);
        ASSERT_NE(record, nullptr);
        // The description tells the two families apart: the 68341 records above begin with "68341
        // ", these must begin with "68070 ".
        EXPECT_EQ(std::string(record->description).rfind("68070 ", 0), 0u) << shared;
    }
}

// On the models with a 32-bit bus the full address reaches the module block; the others fold it
// to 24 bits first, so the same address lands in memory at $FFF000.
TEST(K32cContainer, FullAddressReachesTheModuleBlockOnWideBusModels) {
    struct Case {
        const char* name;
        uint32_t model;
        uint32_t address;
        uint32_t expected; // word read
    };
    // Folding keeps the low 24 bits: 0xFFFFF000 becomes 0xFFF000, which is offset 0xF000 in the
    // memory at 0xFF0000 and holds 0x1234. The last case shows that a 68341 folds too when the
    // address is outside the module block: 0x01FFF604 becomes 0xFFF604 and reads 0x5678.
    const Case cases[] = {
        {"68341 reaches SIM MCR",               M68kModel::k68341,    0xFFFFF000, 0x608F},
        {"68020 reaches SIM MCR",               M68kModel::k68020,    0xFFFFF000, 0x608F},
        {"68040 reaches the timer IR",          M68kModel::k68040,    0xFFFFF604, 0x000F},
        {"68000 folds to memory",               M68kModel::k68000,    0xFFFFF000, 0x1234},
        {"68010 folds to memory",               M68kModel::k68010,    0xFFFFF604, 0x5678},
        {"68070 user access folds to memory",   M68kModel::kScc68070, 0xFFFFF000, 0x1234},
        {"68341 below 16 MB reads memory",      M68kModel::k68341,    0x00FFF000, 0x1234},
        {"68341 above 16 MB outside the block", M68kModel::k68341,    0x01FFF604, 0x5678},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceLevelGuard levels;
        TraceLevelGuard::Quiet();
        K32cMachine machine;
        // Spans 0xFF0000 to 0xFFFFFF, the top of the 24-bit range, so that folded module addresses
        // land in it. The pokes below take offsets from its start, and a word read puts the first
        // byte in the high half.
        auto high = MakeMemory(0xFF0000, 0x10000, 0x18, "high");
        PokeBytes(*high, 0xF000, {0x12, 0x34});
        PokeBytes(*high, 0xF604, {0x56, 0x78});
        ASSERT_TRUE(machine.emu.InstallMemory(high.get()));
        // Must come after the machine is built, because the container sets the model to 68341 when
        // it is finalized. The modules stay installed, so only the address handling differs from
        // case to case.
        machine.emu.m_modelFlags = c.model;
        EXPECT_EQ(machine.emu.ReadWord(c.address), c.expected);
        // The memory is declared after the machine and is destroyed first, so it is removed before
        // that happens.
        machine.emu.RemoveMemory(high.get());
    }
}

} // namespace
