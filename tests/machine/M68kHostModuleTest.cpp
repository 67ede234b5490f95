// The host-calls native module of the test ROMs: it is no player class, its image is a table of
// stub addresses followed by the stubs, and its services reach the machine.
#include "MachineTestSupport.h"

#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kBus.h"
#include "machine/native/M68kHostModule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kImage = 0x1000; // where the module is emitted
constexpr uint32_t kText = 0x4000;
constexpr uint32_t kStack = 0x8000;

class HostModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TraceLevelGuard::Quiet();
        m_ram = MakeMemory(0, 0x10000);
        ASSERT_TRUE(m_emu.InstallMemory(m_ram.get()));
        m_module.reset(static_cast<CM68kHostModule*>(
            CreateInstance(&CM68kHostModule::s_classRecord, nullptr)));
        ASSERT_TRUE(m_emu.AddProcessorModule(m_module.get(), kImage));
        CM68kEmitter region(m_ram->GetBuffer() + kImage / 2, 0x1000, kImage);
        m_module->ContinueFrom(region);
        ASSERT_GT(m_module->Emit(), 0);
        m_emu.m_regs[kRegA7] = kStack;
        m_emu.m_regs[kRegSr] = 0x2700;
    }
    void TearDown() override { m_emu.RemoveProcessor(m_module.get()); }

    uint32_t Long(uint32_t address) const {
        return (uint32_t{m_ram->GetBuffer()[address / 2]} << 16) |
               m_ram->GetBuffer()[address / 2 + 1];
    }
    // Runs the state-0 stub of service n as the interpreter would: PC after its opcode.
    bool CallService(int n) {
        const uint32_t stub = Long(kImage + 4 * static_cast<uint32_t>(n));
        m_emu.m_instrAddress = stub;
        m_emu.m_regs[kRegPc] = stub + 2;
        return m_module->ExecuteOpcode(m_ram->GetBuffer()[stub / 2]);
    }

    TraceLevelGuard m_levels;
    CM68kEmulator m_emu;
    std::unique_ptr<CM68kMemory> m_ram;
    std::unique_ptr<CM68kHostModule> m_module;
};

} // namespace

TEST(M68kHostModuleDeathTest, IsRegisteredOnlyWhenAskedFor) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, whose registry no other test has filled.
    EXPECT_EXIT(
        {
            RegisterMachineClasses();
            const bool hidden = FindModuleClass("hostcalls") == nullptr;
            RegisterClass(&CM68kHostModule::s_classRecord);
            std::exit(hidden && FindModuleClass("hostcalls") != nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(HostModuleTest, TheImageStartsWithTheStubAddressOfEveryService) {
    for (int n = 0; n < CM68kHostModule::kServiceCount; ++n) {
        const uint32_t stub = Long(kImage + 4 * static_cast<uint32_t>(n));
        EXPECT_EQ(stub, m_module->GetStubAddress(&m_module->GetCallTable()[n], 0)) << n;
        EXPECT_GE(stub, kImage + 4 * CM68kHostModule::kServiceCount) << "stubs follow the table";
    }
}

TEST_F(HostModuleTest, ServicesPrintCallAndReadTheClock) {
    struct Case {
        const char* name;
        int service;
        std::string text;    // NUL-terminated at kText, for Print
        std::string message; // printed
        uint32_t pc;         // 0: just after the state word
    };
    const std::string longText(300, 'a');
    const Case cases[] = {
        {"print a text",                0, "hello",                    "hello\n",       0           },
        {"print stops after 255 bytes", 0, longText,                   std::string(255, 'a') + "\n",  0},
        {"call jumps to the routine",                             1,    "", "",           0x2000                    },
        {"clock",                             2,                        "",                     "",           0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i <= c.text.size(); ++i)
            m_ram->PokeByte(kText + static_cast<uint32_t>(i),
                            i < c.text.size() ? static_cast<uint8_t>(c.text[i]) : 0);
        m_emu.m_regs[kRegA0] = c.service == 1 ? 0x2000 : kText;
        m_emu.m_regs[kRegA7] = kStack;
        m_emu.m_clock = 12345;
        MessageCapture capture;
        ASSERT_TRUE(CallService(c.service));
        EXPECT_EQ(capture.Text(), c.message);
        const uint32_t after = Long(kImage + 4 * static_cast<uint32_t>(c.service)) + 4;
        EXPECT_EQ(m_emu.m_regs[kRegPc], c.pc != 0 ? c.pc : after);
        if (c.service == 1) {
            EXPECT_EQ(Long(m_emu.m_regs[kRegA7]), after) << "the routine returns after the stub";
            EXPECT_EQ(m_emu.m_regs[kRegA7], kStack - 2 - 4) << "call number, return address";
        }
        if (c.service == 2) {
            // The clock of the call: after the state word's fetch, before the call ended.
            EXPECT_GT(m_emu.m_regs[kRegD0], 12345u);
            EXPECT_LE(m_emu.m_regs[kRegD0], m_emu.m_clock);
        }
    }
}
