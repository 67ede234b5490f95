// The class registry: lookup by kind and keyword, registration order, instance creation.
#include "machine/build/ClassRecord.h"

#include "machine/bus/M68kDevice.h"
#include "machine/bus/M68kMemory.h"
#include "machine/bus/M68kProcessor.h"
#include "machine/cpu/K00cDevice.h"
#include "machine/cpu/K08cDevice.h"
#include "machine/cpu/K10cDevice.h"
#include "machine/cpu/K20cDevice.h"
#include "machine/cpu/K40cDevice.h"
#include "machine/cpu/M68kEmulator.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// These factories hand a new heap object to the caller, who owns it. Both timer factories build
// the same plain device type, so the tests tell the two timer records apart by address and default
// mask, not by the object made.
CM68kHandler* MakeTimerA() { return new CM68kDevice; }
CM68kHandler* MakeTimerB() { return new CM68kDevice; }
CM68kHandler* MakeProcessor() { return new CM68kProcessor; }
// Plays the factory that fails, so that creation through s_broken has to pass the null on.
CM68kHandler* MakeNothing() { return nullptr; }

// Static storage keeps the records alive after a test returns, since the registry links the
// records themselves through their next pointers. The two timers share a keyword on purpose, to
// show which duplicate a lookup returns.
ClassRecord s_timerA{MakeTimerA, ClassKind::kDevice, "testtimer", "first", nullptr, {0xFFFFFF00}};
ClassRecord s_timerB{MakeTimerB, ClassKind::kDevice, "testtimer", "second", nullptr, {0xFFFFFFE0}};
ClassRecord s_native{MakeProcessor, ClassKind::kProcessor, "testnative", "Native", nullptr, {0}};
ClassRecord s_broken{MakeNothing, ClassKind::kDevice, "testbroken", "Broken", nullptr, {0}};

TEST(ClassRegistry, LookupAndOrder) {
    RegisterMachineClasses();
    RegisterClass(&s_timerA);
    RegisterClass(&s_timerB);
    RegisterClass(&s_native);
    RegisterClass(&s_broken);
    RegisterClass(&s_timerA); // a second registration must not loop the list

    int count = 0;
    // The limit turns a looped list into a failed check instead of an endless test: a sound list
    // ends at null, a looped one stops at 1000.
    for (const ClassRecord* r = GetClassRegistry(); r != nullptr && count < 1000; r = r->next)
        ++count;
    EXPECT_LT(count, 1000);

    // s_timerA was registered again after s_timerB, yet s_timerB is still expected, so a repeated
    // registration must not move a record ahead of the others.
    EXPECT_EQ(FindDeviceClass("testtimer"), &s_timerB) << "the record registered last wins";
    EXPECT_EQ(FindDeviceClass("testnative"), nullptr) << "a processor is not a device";
    EXPECT_EQ(FindProcessorClass("testnative"), &s_native);
    EXPECT_EQ(FindClass(ClassKind::kHandler, "testnative"), &s_native)
        << "a plain keyword matches every class";
    EXPECT_EQ(FindModuleClass("testnative"), nullptr);
    EXPECT_EQ(FindDeviceClass("TestTimer"), nullptr) << "keywords are case-sensitive";
    // The cast checks the kind of the record: a processor record gives null, a device record comes
    // back as the same pointer.
    EXPECT_EQ(AsDeviceClass(&s_native), nullptr);
    EXPECT_EQ(AsDeviceClass(&s_timerA), &s_timerA);

    struct Case {
        const char* keyword;
        const char* description;
    };
    const Case models[] = {
        {"68000", "68000 cpu"   },
        {"68008", "68008 cpu"   },
        {"68010", "68010 cpu"   },
        {"68020", "68020 cpu"   },
        {"68040", "68040 cpu"   },
        {"mem",   "Memory"      },
        {"input", "Input device"},
        {"null",  "Null device" }
    };
    for (const Case& c : models) {
        // The CPU models are looked up as devices, not as processors, and carry a default mask of
        // 0.
        const ClassRecord* record = FindDeviceClass(c.keyword);
        ASSERT_NE(record, nullptr) << c.keyword;
        EXPECT_STREQ(record->description, c.description);
        EXPECT_EQ(record->extra.defaultMask, 0u);
    }
}

TEST(ClassRegistry, CreatingInstances) {
    // With a null name the instance takes the keyword of its class.
    std::unique_ptr<CM68kDevice> device(CreateDevice(&s_timerA, nullptr));
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device->GetName().GetText(), "testtimer");
    EXPECT_EQ(device->GetClass(), &s_timerA);
    EXPECT_EQ(device->GetMask(), 0xFFFFFF00u) << "the class gives the default mask";
    EXPECT_EQ(device->GetBase(), 0xFFFFFFFFu);
    EXPECT_EQ(device->GetEmulator(), nullptr);

    std::unique_ptr<CM68kHandler> named(CreateInstance(&s_timerB, "timer2"));
    EXPECT_STREQ(named->GetName().GetText(), "timer2");
    std::unique_ptr<CM68kProcessor> processor(CreateProcessor(&s_native, ""));
    ASSERT_NE(processor, nullptr);
    EXPECT_STREQ(processor->GetName().GetText(), "testnative");

    EXPECT_EQ(CreateDevice(&s_native, "x"), nullptr) << "not a device class";
    EXPECT_EQ(CreateProcessor(&s_timerA, "x"), nullptr) << "not a processor class";
    EXPECT_EQ(CreateInstance(&s_broken, "x"), nullptr) << "the factory failed";
    EXPECT_EQ(CreateInstance(nullptr, "x"), nullptr);
}

TEST(CpuModelDevices, FinalizeReplacesTheModelFlags) {
    struct Case {
        ClassRecord* record;
        uint32_t flags;
    };
    const Case cases[] = {
        {&CK00cDevice::s_classRecord, M68kModel::k68000},
        {&CK08cDevice::s_classRecord, M68kModel::k68008},
        {&CK10cDevice::s_classRecord, M68kModel::k68010},
        {&CK20cDevice::s_classRecord, M68kModel::k68020},
        {&CK40cDevice::s_classRecord, M68kModel::k68040}
    };
    // Declared before the devices, so the emulator is destroyed after them and they never outlive
    // the machine they are installed in.
    CM68kEmulator emu;
    std::vector<std::unique_ptr<CM68kDevice>> devices;
    for (const Case& c : cases) {
        devices.emplace_back(CreateDevice(c.record, nullptr));
        ASSERT_TRUE(emu.InstallDevice(devices.back().get())) << "CPU devices have no window";
        EXPECT_TRUE(devices.back()->Finalize());
        // The exact comparison also catches flags left over from the model finalised before.
        EXPECT_EQ(emu.m_modelFlags, c.flags) << c.record->shortName;
    }
    // Entry 1 is the 68008 row, so the order of the cases matters here. The 68040 was installed
    // and finalised last; finalising the 68008 again must bring its flags back without a new
    // installation.
    EXPECT_TRUE(devices[1]->Finalize());
    EXPECT_EQ(emu.m_modelFlags, M68kModel::k68008) << "the device finalised last names the model";
    CK00cDevice loose;
    EXPECT_FALSE(loose.Finalize()) << "not installed: no machine to set";
}

} // namespace
