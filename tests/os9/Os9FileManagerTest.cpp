// The file-manager hooks: which row traces a call (the entry, or the sub-row that the status
// code and the caller's d2 select) and with which register formats, and how a call runs.
#include "Os9TestSupport.h"
#include "os9/Os9FileManagers.h"

#include <gtest/gtest.h>

using namespace os9test;

namespace {

// One expected selection. hook and entry find the call's main row, d1 and callerD2 narrow it to a
// sub-row, and name, in and out are what that row must hold.
struct RowCase {
    const char* hook;
    int entry;
    uint32_t d1;       // the status code in d1.w
    uint32_t callerD2; // the caller's d2.w in the frame at a5
    const char* name;
    const char* in;
    const char* out; // null: none
};

// Lets a null format be compared and printed as text, so a row with no out format matches only a
// case whose out is null.
std::string Text(const char* s) { return s != nullptr ? s : "(none)"; }

} // namespace

class Os9FileManagerRowTest : public ::testing::Test {
  protected:
    // One machine serves the whole suite, because the test only looks rows up and runs no emulated
    // code. The levels are made before the machine and deleted after it.
    static void SetUpTestSuite() {
        levels = new HookTraceLevels(false);
        machine = new Os9Machine;
    }
    static void TearDownTestSuite() {
        delete machine;
        delete levels;
    }
    static HookTraceLevels* levels;
    static Os9Machine* machine;
};
HookTraceLevels* Os9FileManagerRowTest::levels = nullptr;
Os9Machine* Os9FileManagerRowTest::machine = nullptr;

TEST_F(Os9FileManagerRowTest, CallsAreNamedByEntryStatusCodeAndCallersD2) {
    ASSERT_TRUE(machine->built);
    constexpr uint32_t kFrame = 0x8800;
    // The entry is part of the key: in ucm, code 0x5A is SetSLink under entry 11 but falls back to
    // the general GetStat row under entry 10. In cdfm, entry 11 with code 0x3B also needs d2: 4
    // gives Close, 9 gives SetSM.
    const RowCase cases[] = {
        {"scf",     0,  0,    0, "Create",   "u_d0.b u_d1.w u_d2.l u_(a0)s",              "u_d0.w u_(a0)s"},
        {"scf",     10, 0x00, 0, "GetOpt",   "u_d0.w u_a0",                               nullptr         },
        {"scf",     10, 0x06, 0, "GetEOF",   "u_d0.w",                                    "u_d1.l"        },
        {"scf",     10, 0x05, 0, "GetStat",  "u_d0.w u_d1.w xxx",                         nullptr         },
        {"scf",     11, 0x26, 0, "DCOn",     "u_d0.w d2.w",                               nullptr         },
        {"scf",     11, 0x06, 0, "SetStat",  "u_d0.w u_d1.w xxx",                         nullptr         },
        {"pipeman", 10, 0x0F, 0, "GetFD",    "u_d0.w u_d2.w u_a0",                        nullptr         },
        {"pipeman", 11, 0x02, 0, "SetSize",  "u_d0.w",                                    "u_d2.l"        },
        {"ucm",     10, 0x53, 0, "GetVideo", "u_d0.w u_d1.w=SS_RG u_d2.w",                nullptr         },
        {"ucm",     11, 0x58, 0, "SetVideo", "u_d0.w u_d1.w=SS_VIQ u_d2.w",               nullptr         },
        {"ucm",     11, 0x5A, 0, "SetSLink", "u_d0.w u_a0",                               nullptr         },
        {"ucm",     10, 0x5A, 0, "GetStat",  "u_d0.w u_d1.w xxx",                         nullptr         },
        {"cdfm",    11, 0x3B, 4, "Close",    "u_d0.w u_d3.w",                             nullptr         },
        {"cdfm",    12, 0x3B, 4, "Close",    "u_d0.w",                                    nullptr         },
        {"cdfm",    11, 0x3B, 9, "SetSM",    "u_d0.w u_d2.w xxx",                         nullptr         },
        {"cdfm",    10, 0x3B, 0, "GetInfo",  "u_d0.w u_d3.w",                             "u_a0"          },
        {"cdfm",    10, 0x3B, 1, "GetState", "u_d0.w u_a0",                               nullptr         },
        {"cdfm",    11, 0x3C, 1, "SetSMix",  "u_d0.w u_d3.w u_d4.w u_d5.w u_d6.w u_d7.w", nullptr         },
        {"cdfm",    11, 0x3D, 0, "SetAtten", "u_d0.w u_d3.l",                             nullptr         },
        {"cdfm",    11, 0x2F, 0, "SetRaw",   "u_d0.w u_d2.l u_a0",                        "u_d1.l"        },
        {"cdfm",    10, 0x90, 0, "GetCDFD",  "u_d0.w u_a0",                               "u_(a0)"        },
        {"nrf",     0,  0,    0, "Create",   "u_d0.b u_d1.w u_d2.l u_(a0)s",              "u_a0"          },
        {"nrf",     4,  0,    0, "Delete",   "u_d0.b u_(a0)s",                            "u_a0"          },
        {"nrf",     10, 0x43, 0, "GetFree",  "u_d0.w",                                    "u_d0.l"        },
        {"nrf",     10, 0x20, 0, "GetFDInf", "u_d0.w u_d2.w u_d3.l u_a0",                 nullptr         },
        {"nrf",     11, 0x1C, 0, "SetAttr",  "u_d0.w u_d2.w",                             nullptr         },
    };
    // The cases share the machine, so each one sets d1, a5 and the frame's d2 again and depends on
    // no case before it.
    for (const RowCase& c : cases) {
        // The numbers print in decimal, so code 0x3B shows as 59 in a failure.
        SCOPED_TRACE(std::string(c.hook) + " entry " + std::to_string(c.entry) + " d1 " +
                     std::to_string(c.d1) + " d2 " + std::to_string(c.callerD2));
        auto* hook = machine->Hook<CM68kModule>(c.hook);
        ASSERT_NE(hook, nullptr);
        // The high word is filler that the selection must ignore: code 0x3B arrives as 0xABCD003B
        // and still has to match as a word.
        machine->emu.m_regs[kRegD0 + 1] = 0xABCD0000 | c.d1;
        machine->emu.m_regs[kRegA0 + 5] = kFrame;
        // The frame holds d0 upward as longs, which puts d2 at offset 8. Its high word is filler
        // too.
        machine->Poke(kFrame + 8, 0x55550000 | c.callerD2);
        const ModCallDesc* row = hook->SelectSubRow(hook->FindCallRow(0, c.entry), 16);
        // Stops here on null, since the checks below read through row.
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, c.name);
        EXPECT_EQ(Text(row->inFormat), Text(c.in));
        EXPECT_EQ(Text(row->outFormat), Text(c.out));
    }
}

TEST(Os9FileManager, TablesHoldTheirRows) {
    struct Count {
        const ModCallDesc* table;
        int rows;
    };
    for (const Count c : {
             Count{COs9ScfModule::s_callTable,     26},
             Count{COs9PipemanModule::s_callTable, 24},
             Count{COs9UcmModule::s_callTable,     38},
             Count{COs9CdfmModule::s_callTable,    51},
             Count{COs9NrfModule::s_callTable,     23}
    }) {
        int rows = 0;
        // A null name ends each table, so the count leaves the end marker out. Adding or removing
        // a row means changing the number above.
        while (c.table[rows].name != nullptr)
            ++rows;
        EXPECT_EQ(rows, c.rows);
        EXPECT_STREQ(c.table[rows - 1].name, "Close") << "Close comes last";
    }
}

// A call runs the copied routine between its two traces; in nrf a matched sub-row has a stub of
// its own, so the call and its return are traced under the sub-row.
TEST(Os9FileManager, CallsRunTheCopiedRoutineBetweenTheirTraces) {
    // The two traces are searched for as substrings of the captured messages, so they need not be
    // whole lines.
    struct Case {
        const char* hook;
        int entry;
        uint32_t d1;
        uint32_t callerD2;
        const char* entryTrace;
        const char* returnTrace;
    };
    const Case cases[] = {
        {"nrf",     10, 0x43, 0, "nrf:GetFree:0 <= d0.w=7",         "nrf:GetFree:$ => d0.l=7"  },
        {"scf",     10, 0x02, 0, "scf:GetSize:0 <= d0.w=7",         "scf:GetSize:$ => d2.l=$33"},
        {"cdfm",    11, 0x3B, 4, "cdfm:Close:0 <= d0.w=7 d3.w=0",   "cdfm:Close:$"             },
        {"pipeman", 5,  0,    0, "pipeman:Seek:0 <= d0.w=7 d1.l=0", "pipeman:Seek:$"           },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entryTrace);
        // Each case gets its own machine, so no mark, frame or register value carries over.
        HookTraceLevels levels;
        Os9Machine machine;
        ASSERT_TRUE(machine.built);
        auto* hook = machine.Hook<CM68kModule>(c.hook);
        ASSERT_NE(hook, nullptr);
        constexpr uint32_t kFrame = 0x8800;
        // Clears 17 longs, offsets 0 to 0x43, so registers not set below trace as zero, such as
        // d3.w=0 for cdfm Close.
        for (uint32_t i = 0; i < 0x44; i += 4)
            machine.Poke(kFrame + i, 0);
        // The caller's d0, seen as d0.w=7 in every entry trace and again as d0.l=7 when GetFree
        // returns.
        machine.Poke(kFrame + 0, 7);
        // A case with callerD2 zero gets 0x33 instead, which GetSize shows on return as d2.l=$33.
        // The cdfm case keeps its 4, which selects Close.
        machine.Poke(kFrame + 8, c.callerD2 != 0 ? c.callerD2 : 0x33);
        machine.emu.m_regs[kRegA0 + 5] = kFrame;
        // The status code goes in the live register; the frame's own d1 stays zero.
        machine.emu.m_regs[kRegD0 + 1] = c.d1;
        // 0xFFFF is no entry's number, so the mark check below fails if the routine never ran.
        machine.Poke(kFmMark, 0xFFFF, 2);
        MessageCapture capture;
        // The call goes to the stub of the entry's main row, yet the traces must carry the
        // sub-row's name.
        ASSERT_TRUE(machine.Call(hook->GetStubAddress(hook->FindCallRow(0, c.entry), 0)));
        EXPECT_EQ(machine.Peek(kFmMark, 2), static_cast<uint32_t>(c.entry));
        const std::string text = capture.Text();
        const size_t in = text.find(c.entryTrace);
        const size_t out = text.find(c.returnTrace);
        EXPECT_NE(in, std::string::npos) << text;
        EXPECT_NE(out, std::string::npos) << text;
        // npos is the largest size_t, so a missing return trace would pass this comparison; the
        // two checks above catch that.
        EXPECT_LT(in, out);
        EXPECT_EQ(machine.emu.m_regs[kRegA7], kCallStack) << "the stub's pushed number is gone";
    }
}
