/*
 * Describes the video driver's calls in one table and hooks them with native handlers, feeds the
 * CD-i video port one scan line per poll, and builds and frees shadow copies of display control
 * tables. A shadow handler runs in states, because a system call has to execute in the emulated
 * machine: one state pushes registers, loads the arguments and returns a trap, and the next state
 * pops them and goes on. Locals are lost between the two, so whatever must survive is kept in
 * emulated registers or memory. NativeShape lays out stubs whose number of traps has to match
 * those states.
 */
#include "os9/Os9Vddrv.h"

#include "cdi/video/CdiVideo.h"
#include "foundation/Str.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

CM68kHandler* CreateVddrv() { return new COs9VddrvModule; }

// Converts a member pointer to the one handler type that the table rows hold, so rows for
// different members can stand in one array.
#define VD(name) ModHandler(&COs9VddrvModule::name)
// ORed into the kind of a row that gives a call's name and arguments but has a null handler.
constexpr uint16_t kDescribed = ModCall::kDescribedOnly;
constexpr int kInitNumber = 4100;
// The poll period that Reset sets. Poll draws at most one scan line per call, so this is also the
// spacing of the lines.
constexpr uint32_t kVideoLineClocks = 960;
constexpr int kVideoInterruptSlot = 7;
constexpr uint32_t kNoCount = 0x4000; // reads and writes that the bus counters leave out
// The size FreeDrawmap hands back for the drawmap descriptor itself. It is fixed, while the sizes
// of the blocks hanging off the descriptor are worked out from its fields.
constexpr uint32_t kDrawmapBytes = 256;

// Display-control words of a shadow.
constexpr uint32_t kDcpNop = 0x10000000;
// The command sits in the top byte and a 24-bit address in the rest, so FillShadow builds such a
// word by ORing: 0x20000000 with address 0x012340 gives 0x20012340.
constexpr uint32_t kDcpReload = 0x20000000;
constexpr uint32_t kDcpReloadVsr = 0x50000000;
// Eight words of four bytes: what FillShadow still reads after it has followed a link word,
// whatever was left of the count before.
constexpr uint32_t kFollowBytes = 32;

} // namespace

// GetStat and SetStat sub-rows by the status code in d1, one level deeper by the function code
// in d2; the three shadow rows (code $FFFF) have no table entry.
ModCallDesc COs9VddrvModule::s_callTable[] = {
    {0,                 0x0000, "Init",        nullptr,                            nullptr,     0, VD(Init),        0},
    {0,                 0x0001, "Read",        nullptr,                            "d0.b",      0, VD(Read),        0},
    {0,                 0x0002, "Write",       "d0.w d1.l (a0)",                   nullptr,     0, VD(Write),       0},
    {0,                 0x0003, "GetStat",     "d0.w d1.w xxx",                    nullptr,     0, VD(GetStat),     0},
    {17 | kDescribed,   0x0051, "GetDM",       "d0.w d1.w=SS_DM d2.w xxx",         nullptr,     0, nullptr,         0},
    {17 | kDescribed,   0x0052, "GetGC",       "d0.w d1.w=SS_GC d2.w d2.w xxx",    nullptr,     0, nullptr,         0},
    {17 | kDescribed,   0x0053, "GetRG",       "d0.w d1.w=SS_RG d2.w xxx",         nullptr,     0, nullptr,         0},
    {17 | kDescribed,   0x0054, "GetDP",       "d0.w d1.w=SS_DP d2.w xxx",         nullptr,     0, nullptr,         0},
    {17 | kDescribed,   0x0055, "GetDR",       "d0.w d1.w=SS_DR d2.w xxx",         nullptr,     0, nullptr,         0},
    {17 | kDescribed,   0x0056, "GetDC",       "d0.w d1.w=SS_DC d2.w xxx",         nullptr,     0, nullptr,         0},
    {17 | kDescribed,   0x0057, "GetCO",       "d0.w d1.w=SS_CO d2.w xxx",         nullptr,     0, nullptr,         0},
    {17 | kDescribed,   0x0058, "GetVIQ",      "d0.w d1.w=SS_VIQ d2.w xxx",        nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0000, "ViqTxtL",     "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0001, "ViqCPos",     "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0002, "ViqJCPs",     "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0003, "ViqFDta",     "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0004, "ViqGDta",     "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0005, "ViqPntR",     "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0006, "ViqRLoc",     "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0007, "ViqRInfo",    "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18,                0x0008, "ViqDMInfo",   "d0.w d3.w",                        "a0",        0, VD(ViqDMInfo),   0},
    {0,                 0x0004, "SetStat",     "d0.w d1.w d2.w xxx",               nullptr,     0, VD(SetStat),     0},
    {17,                0x002A, "Open",        "d0.w",                             nullptr,     0, VD(Open),        0},
    {17,                0x002B, "Close",       "d0.w",                             nullptr,     0, VD(Close),       0},
    {17,                0x001B, "Relea",       "d0.w",                             nullptr,     0, VD(Relea),       0},
    {17 | kDescribed,   0x0051, "SetDM",       "d0.w d1.w=SS_DM d2.w xxx",         "d0.w a0",   0, nullptr,         0},
    {18,                0x0000, "DmCreat",     "d0.w d3.w d4.w d5.l d6.l d7.l",    "d0.w (a0)", 0, VD(DmCreat),     0},
    {18,                0x0001, "DmOrg",       "d0.w d3.w d4.l",                   nullptr,     0, VD(DmOrg),       0},
    {18 | kDescribed,   0x0002, "DmCopy",      "d0.w d3.w xxx",                    nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0003, "DmExch",      "d0.w d3.w xxx",                    nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0004, "DmTCpy",      "d0.w d3.w xxx",                    nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0005, "DmTExc",      "d0.w d3.w xxx",                    nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0006, "DmWrite",     "d0.w d3.w xxx",                    nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0007, "DmIrWr",      "d0.w d3.w xxx",                    nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0008, "DmRead",      "d0.w d3.w xxx",                    nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0009, "DmWrPix",     "d0.w d3.w xxx",                    nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x000A, "DmRdPix",     "d0.w d3.w xxx",                    nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x000B, "DmCncl",      "d0.w d3.w xxx",                    nullptr,     0, nullptr,         0},
    {18,                0x000C, "DmClose",     "d0.w d3.w",                        nullptr,     0, VD(DmClose),     0},
    {18 | kDescribed,   0x000D, "DmDMDup",     "d0.w d3.w xxx",                    nullptr,     0, nullptr,         0},
    {17 | kDescribed,   0x0052, "SetGC",       "d0.w d1.w=SS_GC d2.w d2.w xxx",    nullptr,     0, nullptr,         0},
    {18,                0x0000, "GcPos",       "d0.w d3.l",                        nullptr,     0, VD(GcPos),       0},
    {18,                0x0001, "GcShow",      "d0.w",                             nullptr,     0, VD(GcShow),      0},
    {18,                0x0002, "GcHide",      "d0.w",                             nullptr,     0, VD(GcHide),      0},
    {18,                0x0003, "GcPtn",       "d0.w d3.l d4.l d5.w a0",           nullptr,     0, VD(GcPtn),       0},
    {18,                0x0004, "GcCol",       "d0.w d3.l",                        nullptr,     0, VD(GcCol),       0},
    {18,                0x0005, "GcBlnk",      "d0.w d3.w",                        nullptr,     0, VD(GcBlnk),      0},
    {18,                0x0006, "GcOrg",       "d0.w d3.l",                        nullptr,     0, VD(GcOrg),       0},
    {17 | kDescribed,   0x0053, "SetRG",       "d0.w d1.w=SS_RG d2.w d2.w xxx",    "d0.w a0",   0, nullptr,         0},
    {18 | kDescribed,   0x0000, "RgCreat",     "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0001, "RgIsect",     "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0002, "RgUnion",     "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0003, "RgDiff",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0004, "RgXOR",       "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0005, "RgMove",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0006, "RgDel",       "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {17 | kDescribed,   0x0054, "SetDP",       "d0.w d1.w=SS_DP d2.w d2.w xxx",    nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0000, "DpPtn",       "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0001, "DpPAln",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0002, "DpSCMM",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18,                0x0003, "DpSCR",       "d0.w d3.w d4.w d5.w",              nullptr,     0, VD(DpSCR),       0},
    {18 | kDescribed,   0x0004, "DpGFnt",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0005, "DpAFnt",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0006, "DpDFnt",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0007, "DpRFnt",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0008, "DpClip",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0009, "DpPnSz",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x000A, "DpPStyl",     "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x000B, "DpTCol",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {17 | kDescribed,   0x0055, "SetDR",       "d0.w d1.w=SS_DR d2.w xxx",         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0000, "DrDot",       "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0001, "DrLine",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0002, "DrPLin",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0003, "DrCArc",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0004, "DrEArc",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18,                0x0005, "DrRect",      "d0.w d3.l d4.l d5.l",              nullptr,     0, VD(DrRect),      0},
    {18 | kDescribed,   0x0006, "DrERect",     "d0.w d3.l d4.l d5.l d6.l",         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0007, "DrPGon",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0008, "DrCirc",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0009, "DrCWdg",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x000A, "DrElps",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x000B, "DrEWdg",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x000C, "DrDRgn",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x000D, "DrBFil",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x000E, "DrFFil",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x000F, "DrCopy",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0010, "DrText",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0011, "DrJTxt",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {17 | kDescribed,   0x0056, "SetDC",       "d0.w d1.w=SS_DC d2.w xxx",         nullptr,     0, nullptr,         0},
    {18,                0x0000, "DcCrFCT",     "d0.w d3.w d4.w d5.b",              "d0.w",      0, VD(DcCrFCT),     0},
    {18 | kDescribed,   0x0001, "DcRdFCT",     "d0.w d3.w d4.w d5.w a0",           nullptr,     0, nullptr,         0},
    {18,                0x0002, "DcWrFCT",     "d0.w d3.w d4.w d5.w a0",           nullptr,     0, VD(DcWrFCT),     0},
    {18,                0x0003, "DcRdFI",      "d0.w d3.w d4.w",                   "d0.p",      0, VD(DcRdFI),      0},
    {18,                0x0004, "DcWrFI",      "d0.w d3.w d4.w d5.p",              nullptr,     0, VD(DcWrFI),      0},
    {18,                0x0005, "DcDlFCT",     "d0.w d3.w",                        nullptr,     0, VD(DcDlFCT),     0},
    {18,                0x0006, "DcCrLCT",     "d0.w d3.w d4.w d5.b",              "d0.w",      0, VD(DcCrLCT),     0},
    {18 | kDescribed,   0x0007, "DcRdLCT",     "d0.w d3.w d4.w d5.w d6.w d7.w a0", "d0.w",      0, nullptr,         0},
    {18 | kDescribed,   0x0008, "DcWrLCT",     "d0.w d3.w d4.w d5.w d6.w d7.w a0", nullptr,     0, nullptr,
     0                                                                                                               },
    {18,                0x0009, "DcRdLI",      "d0.w d3.w d4.w d5.l",              "d0.p",      0, VD(DcRdLI),      0},
    {18,                0x000A, "DcWrLI",      "d0.w d3.w d4.w d5.w d6.p",         nullptr,     0, VD(DcWrLI),      0},
    {18,                0x000B, "DcDlLCT",     "d0.w d3.w",                        nullptr,     0, VD(DcDlLCT),     0},
    {18,                0x000C, "DcFLnk",      "d0.w d3.w d4.w d5.w",              nullptr,     0, VD(DcFLnk),      0},
    {18,                0x000D, "DcLLnk",      "d0.w d3.w d4.w d5.w d6.w",         nullptr,     0, VD(DcLLnk),      0},
    {18,                0x000E, "DcExec",      "d0.w d3.w d4.w",                   nullptr,     0, VD(DcExec),      0},
    {18,                0x000F, "DcIntl",      "d0.w d3.w",                        nullptr,     0, VD(DcIntl),      0},
    {18,                0x0010, "DcNOP",       "d0.w d3.w d4.w d5.w d6.w d7.w",    nullptr,     0, VD(DcNOP),       0},
    {18 | kDescribed,   0x0011, "DcSSig",      "d0.w d3.w d4.w",                   nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0012, "DcRelea",     "d0.w",                             nullptr,     0, nullptr,         0},
    {18,                0x0013, "DcSetCmp",    "d0.w d3.w",                        "d0.l",      0, VD(DcSetCmp),    0},
    {18 | kDescribed,   0x0014, "DcDsplSiz",   "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0015, "DcGetClut",   "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0016, "DcGetCluts",  "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0017, "DcSetClut",   "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0018, "DcSetCluts",  "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0019, "DcMapDM",     "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x001A, "DcOff",       "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x001B, "DcPRdLCT",    "d0.w d3.w d4.w d5.w d6.w d7.w a0", "d0.w",      0, nullptr,
     0                                                                                                               },
    {18 | kDescribed,   0x001C, "DcPWrLCT",    "d0.w d3.w d4.w d5.w d6.w d7.w a0", nullptr,     0, nullptr,
     0                                                                                                               },
    {18 | kDescribed,   0x0020, "DcSetAR",     "d0.w d3.w",                        nullptr,     0, nullptr,         0},
    {17 | kDescribed,   0x0057, "SetCO",       "d0.w d1.w=SS_CO d2.w xxx",         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0000, "CoCOD",       "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0001, "CoSCMM",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0002, "CoAFnt",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {18 | kDescribed,   0x0003, "CoDFnt",      "d0.w xxx",                         nullptr,     0, nullptr,         0},
    {17 | kDescribed,   0x0058, "SetVIQ",      "d0.w d1.w=SS_VIQ d2.w xxx",        nullptr,     0, nullptr,         0},
    {0,                 0x0005, "Term",        nullptr,                            nullptr,     0, VD(Term),        0},
    {0,                 0x0100, "IRQ",         nullptr,                            nullptr,     0, VD(IRQ),         0},
    {0,                 0xFFFF, "InitShadow",  "d0.w d1.w",                        "d0.w a3",   0, VD(InitShadow),  0},
    {0,                 0xFFFF, "FreeDesc",    "a3",                               nullptr,     0, VD(FreeDesc),    0},
    {0,                 0xFFFF, "FreeDrawmap", "a0",                               nullptr,     0, VD(FreeDrawmap), 0},
    {ModCall::kEndKind, 0,      nullptr,       nullptr,                            nullptr,     0, nullptr,         0},
};

// The table is reached through this record, so its last row has to stay the kEndKind row, which
// marks the end in place of a count.
ClassRecord COs9VddrvModule::s_classRecord = {CreateVddrv, ClassKind::kModule,
                                              "vddrv",     "OS-9 Video Device Driver",
                                              nullptr,     {.callTable = s_callTable}};

// ---------------------------------------------------------------------------------------------
// System calls of native handlers

void NativeSysCall::SaveRegsByMask(uint32_t mask) {
    // The mask has four groups of eight bits: bits 0-7 push d0-d7 as longs, bits 8-15 push a0-a7
    // as longs, bits 16-23 push the low words of d0-d7 and bits 24-31 their low bytes. Mask 0x403
    // has bits 0, 1 and 10 set, so it pushes a2, then d1, then d0, 12 bytes on the emulated stack.
    uint32_t* regs = m_emulator.m_regs;
    for (int r = 7; r >= 0; --r) {
        if ((mask & (0x100u << r)) != 0)
            m_emulator.PushLong(regs[kRegA0 + r]);
    }
    // Running from 7 down to 0 with the address registers first leaves d0 at the lowest address.
    // RestoreRegsByMask depends on this order.
    for (int r = 7; r >= 0; --r) {
        if ((mask & (1u << r)) != 0)
            m_emulator.PushLong(regs[kRegD0 + r]);
        if ((mask & (0x10000u << r)) != 0)
            m_emulator.PushWord(regs[kRegD0 + r] & 0xFFFF);
        // A byte still takes a whole word on the stack, which keeps the stack pointer even.
        if ((mask & (0x1000000u << r)) != 0)
            m_emulator.PushWord(regs[kRegD0 + r] & 0xFF);
    }
}

// The exact mirror of SaveRegsByMask: data registers before address registers, numbers upwards,
// and byte before word before long within a register. It must get the same mask that was used for
// saving, or the values land in the wrong registers and the stack pointer ends up off.
void NativeSysCall::RestoreRegsByMask(uint32_t mask) {
    uint32_t* regs = m_emulator.m_regs;
    for (int r = 0; r <= 7; ++r) {
        // A byte or word restore replaces only that part of the register. The upper bits stay as
        // the system call left them.
        uint32_t& d = regs[kRegD0 + r];
        if ((mask & (0x1000000u << r)) != 0)
            d = (d & 0xFFFFFF00) | (m_emulator.PopWord() & 0xFF);
        if ((mask & (0x10000u << r)) != 0)
            d = (d & 0xFFFF0000) | (m_emulator.PopWord() & 0xFFFF);
        if ((mask & (1u << r)) != 0)
            d = m_emulator.PopLong();
    }
    for (int r = 0; r <= 7; ++r) {
        if ((mask & (0x100u << r)) != 0)
            regs[kRegA0 + r] = m_emulator.PopLong();
    }
}

// Called twice for one request. In the kBefore phase it saves the registers, loads size and colour
// and returns true without touching the two outputs; the handler then returns a trap. In the
// kAfter phase it ignores size and colour, collects the results and undoes the save. The outputs
// are written only when the call succeeded.
bool NativeSysCall::CallSRqCMem(uint32_t size, uint32_t colour, uint32_t* address,
                                uint32_t* granted) {
    // Both phases share this mask, which keeps pushes and pops balanced. It covers the registers
    // that carry the arguments and the results.
    constexpr uint32_t kMask = 0x403; // d0, d1, a2
    uint32_t* regs = m_emulator.m_regs;
    if ((m_phase & kBefore) != 0) {
        SaveRegsByMask(kMask);
        regs[kRegD0] = size;
        regs[kRegD0 + 1] = colour;
        return true;
    }
    // The results have to be read before the restore, since d0, d1 and a2 are about to get the
    // caller's values back.
    const uint32_t memory = regs[kRegA0 + 2];
    const uint32_t given = regs[kRegD0];
    const uint32_t error = regs[kRegD0 + 1] & 0xFFFF;
    RestoreRegsByMask(kMask);
    // The restore writes only data and address registers, so the carry bit of the status register
    // still tells how the system call ended.
    if ((regs[kRegSr] & 1) != 0) {
        // The error code goes into the low word of d1 on top of the restored value; the upper word
        // stays the caller's. The carry is left set, so a handler can return at once and its
        // caller sees the failure.
        regs[kRegD0 + 1] = (regs[kRegD0 + 1] & 0xFFFF0000) | error;
        return false;
    }
    *address = memory;
    *granted = given;
    return true;
}

// Works in the same two phases as CallSRqCMem; the kAfter phase ignores both arguments. The mask
// leaves out d1, so an error code placed there by the system call, and the carry with it, is not
// undone by the restore.
void NativeSysCall::CallSRtMem(uint32_t size, uint32_t address) {
    constexpr uint32_t kMask = 0x401; // d0, a2
    uint32_t* regs = m_emulator.m_regs;
    if ((m_phase & kBefore) != 0) {
        SaveRegsByMask(kMask);
        regs[kRegD0] = size;
        regs[kRegA0 + 2] = address;
        return;
    }
    RestoreRegsByMask(kMask);
}

// ---------------------------------------------------------------------------------------------
// The hook

COs9VddrvModule::COs9VddrvModule() = default;

// Defined here, where CdiVideo.h is included, because destroying m_owned needs the complete
// CCdiVideo type.
COs9VddrvModule::~COs9VddrvModule() = default;

// Picks the video port to work with: one already present in the emulator wins, and only without
// one does the module create and register its own. m_owned is therefore also the sign that Reset
// and Poll have to drive the video themselves.
bool COs9VddrvModule::Finalize() {
    if (!COs9UcmDriverModule::Finalize())
        return false;
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr)
        return false;
    // The search may return the port that an earlier Finalize registered. Comparing with m_owned
    // keeps that from being taken for a port supplied by someone else.
    if (CPort* port =
            CastPort(emulator->FindDataPortByName(&kCdiVideoPortType, nullptr), &kCdiVideoPortType);
        port != nullptr && port != m_owned.get()) {
        m_video = static_cast<CCdiVideo*>(port);
        return true;
    }
    // The port is created once and reused when Finalize runs again.
    if (!m_owned) {
        m_owned = std::make_unique<CCdiVideo>();
        m_owned->SetDescription("CD-i Video");
    }
    // Registration gets a bare pointer while m_owned keeps the object, so Remove has to take the
    // port out of the emulator again.
    m_video = m_owned.get();
    return RegisterPort(m_owned.get(), nullptr);
}

// Unregisters only a port of the module's own; a port found in the emulator stays where it is. The
// object itself is kept in m_owned, ready for another Finalize.
bool COs9VddrvModule::Remove() {
    if (CM68kEmulator* emulator = GetEmulator(); emulator != nullptr && m_owned)
        emulator->RemoveDataPort(m_owned.get());
    return COs9UcmDriverModule::Remove();
}

void COs9VddrvModule::Reset() {
    COs9UcmDriverModule::Reset();
    // With a port from elsewhere no poll period is set here, and Poll would do nothing either.
    if (!m_owned)
        return;
    // Field and line both at zero or above count as a running display, the same test Poll makes
    // before it scans a line.
    if (m_owned->GetField() >= 0 && m_owned->GetLine() >= 0)
        m_owned->Stop();
    SetPollPeriod(kVideoLineClocks);
}

// One step of the module's own video port: scan a line if the display runs, charge its cost to the
// CPU clock, then pass on the interrupts of the planes.
void COs9VddrvModule::Poll() {
    if (!m_owned)
        return;
    CM68kEmulator* emulator = GetEmulator();
    if (m_owned->GetField() >= 0 && m_owned->GetLine() >= 0) {
        const uint32_t words = m_owned->ScanLine();
        // Each word that ScanLine reports costs two clocks, so 100 words advance the clock by 200.
        // In peek mode the line is still scanned, but the emulated time does not move.
        if ((emulator->GetAccessMode() & AccessFlags::kPeek) == 0)
            emulator->m_clock += 2 * words;
    }
    // Planes 1 and 2 share one interrupt slot. The test stands outside the running check, so a
    // flag already set is passed on even when no line was scanned. Nothing here clears the flag,
    // so the request is repeated at every poll until it is cleared elsewhere.
    if (m_owned->GetPlane(1).interruptSeen != 0)
        RaiseDeviceInterrupt(kVideoInterruptSlot, 0);
    if (m_owned->GetPlane(2).interruptSeen != 0)
        RaiseDeviceInterrupt(kVideoInterruptSlot, 0);
}

void COs9VddrvModule::EmitCode() {
    COs9UcmDriverModule::EmitCode();
    EmitString("line_event");
}

ModCallResult COs9VddrvModule::Init(ModCallContext& context) {
    return InitAndReplace(context, kInitNumber);
}

// ---------------------------------------------------------------------------------------------
// Shadow functions

ModCallResult COs9VddrvModule::NativeShape(ModCallContext& context, int number, int calls,
                                           uint16_t code) {
    // Serves the shadow handlers outside Run mode, where only the shape of the stub matters. The
    // calls argument must equal the highest state the handler resumes in, since each system call
    // needs its own trap and resume pair.
    if (context.mode == ModCallMode::Locate)
        return ModCall::kNone; // no ROM routine: the return stub only
    // Generate: the state-0 pair, then a TRAP #0 and a resume pair for every system call.
    if (context.state == 0)
        return ModCall::kContinue;
    // For calls = 1, state 0 continues, state 1 gives the trap and state 2 ends the row. For the 5
    // calls of FreeDrawmap, states 1 to 5 give traps and state 6 ends it.
    if (context.state <= calls) {
        context.value = code;
        return ModCall::kTrap;
    }
    // A base that is already set is kept, so a second pass does not renumber the row.
    if (context.row->stateBase == 0)
        context.row->stateBase = number;
    context.state = 0;
    return ModCall::kNone;
}

// Finds the table entry of an id and returns its address, or 0. Ids start at 1: the word at the
// start of the table is the count, and entry 3 lies at table + 3 * kFctEntryBytes. With report set
// the outcome also goes to the emulated caller, as the carry and an error in d1.w; without it
// registers and flags stay untouched.
uint32_t COs9VddrvModule::LookUpFct(uint32_t statics, uint32_t id, bool report) {
    const uint32_t table = ReadMemoryLong(statics + kFctTablePointer);
    const uint32_t count = ReadMemoryWord(table);
    if (id >= 1 && id <= count) {
        const uint32_t entry = table + kFctEntryBytes * id;
        // An entry whose first long is 0 is free, so an id inside the range can still be unknown.
        if (ReadMemoryLong(entry) != 0) {
            if (report)
                SetCarry(false);
            return entry;
        }
    }
    if (report) {
        SetWordRegister(kRegD0 + 1, kErrBadId);
        SetCarry(true);
    }
    return 0;
}

// Takes the table id in d0.w, the current shadow id in d1.w and the original id in d2.w. If the id
// in d0 differs from the original, a new shadow is allocated and filled from that table; otherwise
// the existing table is used. On success a0 is the table to use, d0.w and d1.w its id, and a3 the
// entry of the shadow id passed in, or 0 if that has none.
ModCallResult COs9VddrvModule::InitShadow(ModCallContext& context) {
    if (context.mode != ModCallMode::Run)
        return NativeShape(context, 4200, 1, kSysSRqCMem);
    CM68kEmulator& emulator = *GetEmulator();
    if (context.state == 0) {
        const uint32_t statics = Register(kRegA0 + 2);
        Trace("VDDRV InitShadow FctId=%d Shdw=%d Orig=%d", Register(kRegD0) & 0xFFFF,
              Register(kRegD0 + 1) & 0xFFFF, Register(kRegD0 + 2) & 0xFFFF);
        // An id of 0 stands for the original. With d0 = 0 and d2 = 5 the id becomes 5, equals the
        // original, and the call finishes without a trap.
        if ((Register(kRegD0) & 0xFFFF) == 0)
            SetWordRegister(kRegD0, Register(kRegD0 + 2));
        const uint32_t id = Register(kRegD0) & 0xFFFF;
        const uint32_t entry = LookUpFct(statics, id, true);
        if (entry == 0) {
            SetRegister(kRegA0 + 3, 0);
            return ModCall::kReturn;
        }
        // With d0 = 2 and d2 = 5 the branch is taken, and a copy of table 2 is made under a new
        // id.
        if (id != (Register(kRegD0 + 2) & 0xFFFF)) {
            const uint32_t size = ReadMemoryLong(entry + 4);
            if (size > kMaxShadowBytes) {
                // A size no display program has: nothing is requested or copied.
                SetRegister(kRegA0 + 3, 0);
                SetWordRegister(kRegD0 + 1, kErrBadId);
                SetCarry(true);
                return ModCall::kReturn;
            }
            // a1, d6 and d7 carry source address, colour and size over to state 1, next to a3 for
            // the new entry and d0 for its id. They lie in registers because this function returns
            // before the system call runs.
            SetRegister(kRegA0 + 1, ReadMemoryLong(entry));
            SetRegister(kRegD0 + 6, ReadMemoryByte(entry + 8));
            SetRegister(kRegD0 + 7, size);
            // Cleared before the search so that a3 still being 0 afterwards means that the table
            // is full.
            SetWordRegister(kRegD0, 0);
            SetRegister(kRegA0 + 3, 0);
            const uint32_t table = ReadMemoryLong(statics + kFctTablePointer);
            const uint32_t count = ReadMemoryWord(table);
            // The first free entry wins, and its index becomes the id of the new shadow. The entry
            // is not written yet, so a failed memory request leaves nothing to undo.
            for (uint32_t i = 1; i <= count; ++i) {
                const uint32_t candidate = table + kFctEntryBytes * i;
                if (ReadMemoryLong(candidate) == 0) {
                    SetWordRegister(kRegD0, i);
                    SetRegister(kRegA0 + 3, candidate);
                    break;
                }
            }
            if (Register(kRegA0 + 3) == 0) {
                SetWordRegister(kRegD0 + 1, kErrNoEntry);
                SetCarry(true);
                return ModCall::kReturn;
            }
            // This pushes d0, d1 and a2 before the size and colour overwrite them, so the new id,
            // the caller's shadow id and the static storage pointer are back in place in state 1.
            NativeSysCall call(emulator, NativeSysCall::kBefore);
            uint32_t unused = 0;
            // The slack has to hold what FillShadow can write beyond size. The worst case is a
            // link in the last word: eight more words replace that one and three closing words
            // follow, 40 bytes over. The two outputs are not written in this phase.
            call.CallSRqCMem(size + kShadowSlack, Register(kRegD0 + 6), &unused, &unused);
            context.value = kSysSRqCMem;
            return ModCall::kTrap;
        }
        // The id is the original, so the caller gets the table that is already there and nothing
        // is copied.
        SetRegister(kRegA0, ReadMemoryLong(entry));
    } else if (context.state == 1) {
        NativeSysCall call(emulator, NativeSysCall::kAfter);
        uint32_t memory = 0;
        uint32_t granted = 0;
        if (!call.CallSRqCMem(0, 0, &memory, &granted))
            return ModCall::kReturn; // the free entry stays free
        // Both values were put into registers by state 0; the system call must have left them
        // alone.
        const uint32_t entry = Register(kRegA0 + 3);
        const uint32_t size = Register(kRegD0 + 7);
        SetRegister(kRegA0, memory);
        WriteMemoryLong(entry, memory);
        // The entry records the size as requested, slack included, because FreeDesc hands back
        // exactly this number of bytes.
        WriteMemoryLong(entry + 4, size + kShadowSlack);
        WriteMemoryByte(entry + 8, Register(kRegD0 + 6) & 0xFF);
        WriteMemoryWord(entry + 12, 0x30);
        FillShadow(memory, Register(kRegA0 + 1), size);
    } else {
        return ModCall::kNone;
    }
    // The entry of the shadow id the caller gave, its error dropped; the id to use in d0 and d1.
    // The static storage is a2 again once the system call's registers are restored.
    const uint32_t statics = Register(kRegA0 + 2);
    SetRegister(kRegA0 + 3, LookUpFct(statics, Register(kRegD0 + 1) & 0xFFFF, false));
    // Has to follow the lookup above, which still needs the caller's shadow id in d1.
    SetWordRegister(kRegD0 + 1, Register(kRegD0));
    SetCarry(false);
    return ModCall::kReturn;
}

// Copies a display control list into a shadow, following at most one link, and ends it with three
// closing words. Words that would redirect the list are not copied in place but turned into NOPs,
// followed, or moved to the end. For a count of 8 and the words 0x40001000 and 0x81000000 it
// writes a NOP, 0x81000000, the closing reload, 0x50001000 and a NOP.
void COs9VddrvModule::FillShadow(uint32_t destination, uint32_t source, uint32_t count) {
    Trace("VDDRV FillShadow $%lX $%lX $%lX", static_cast<unsigned long>(destination),
          static_cast<unsigned long>(source), static_cast<unsigned long>(count));
    // A null address on either side counts as success with nothing written, not even the closing
    // words.
    if (destination == 0 || source == 0) {
        SetCarry(false);
        return;
    }
    bool followed = false;
    uint32_t vsr = 0;
    // Bounds the loop whatever count comes in. A count below 4 copies no word at all and leaves
    // just the closing ones.
    uint32_t n = count < kMaxShadowBytes ? count : kMaxShadowBytes;
    auto put = [&](uint32_t word) {
        WriteMemoryLong(destination, word, kNoCount);
        destination += 4;
    };
    while (n >= 4) {
        n -= 4;
        // Used when a followed link had address 0: there is nothing to read, so the remaining
        // eight words become NOPs.
        uint32_t word = kDcpNop;
        if (source != 0) {
            word = ReadMemoryLong(source, kNoCount);
            source += 4;
        }
        // The whole top byte has to match. A word such as 0x21000000 falls to the default and is
        // copied unchanged.
        switch (word >> 24) {
        case 0x00:
            put(kDcpNop);
            break;
        case 0x40:
        case 0x50:
            // Only the address is remembered, and a later word of this kind replaces an earlier
            // one. The last address goes out once, in the closing words.
            vsr = word & 0xFFFFFF;
            put(kDcpNop);
            break;
        case 0x20:
        case 0x30:
            // A second link becomes a NOP. Without this limit a list that links back to itself
            // would reset n again and again, and the copy would run past its memory.
            if (followed) {
                put(kDcpNop);
            } else {
                // The link itself writes nothing. Reading goes on at its target for eight words,
                // and the rest of the old list is dropped.
                source = word & 0xFFFFFF;
                n = kFollowBytes;
                followed = true;
            }
            break;
        default:
            put(word);
            break;
        }
    }
    // The sum is cut to 24 bits so that it cannot spill into the command byte. A source of 0, left
    // by a link to address 0, gives a NOP instead.
    put(source != 0 ? kDcpReload | ((source + kFollowBytes) & 0xFFFFFF) : kDcpNop);
    // The slot is filled in both cases, so there are always three closing words. It holds 0 if no
    // address was seen or the last one was 0.
    put(vsr != 0 ? kDcpReloadVsr | vsr : 0);
    put(kDcpNop);
    SetCarry(false);
}

// Releases the table that the entry in a3 describes, then clears the entry and a3. A null a3 is
// accepted and does nothing but clear the carry; an entry without memory is cleared without a
// system call.
ModCallResult COs9VddrvModule::FreeDesc(ModCallContext& context) {
    if (context.mode != ModCallMode::Run)
        return NativeShape(context, 4201, 1, kSysSRtMem);
    CM68kEmulator& emulator = *GetEmulator();
    const uint32_t entry = Register(kRegA0 + 3);
    if (context.state == 0) {
        Trace("VDDRV FreeDesc m_vpDesc=$%lX", static_cast<unsigned long>(entry));
        // Gives the paths without a system call a success result. After the trap the carry is
        // whatever the call left.
        SetCarry(false);
        if (entry == 0)
            return ModCall::kReturn;
        const uint32_t base = ReadMemoryLong(entry);
        if (base != 0) {
            // The size is read from the entry before it is cleared, which is why the clearing
            // waits for state 1.
            NativeSysCall(emulator, NativeSysCall::kBefore)
                .CallSRtMem(ReadMemoryLong(entry + 4), base);
            context.value = kSysSRtMem;
            return ModCall::kTrap;
        }
    } else if (context.state == 1) {
        NativeSysCall(emulator, NativeSysCall::kAfter).CallSRtMem(0, 0);
    } else {
        return ModCall::kNone;
    }
    // Zeroing the first long is what makes the entry free for LookUpFct and for the search in
    // InitShadow.
    for (uint32_t i = 0; i < kFctEntryBytes; i += 4)
        WriteMemoryLong(entry + i, 0);
    SetRegister(kRegA0 + 3, 0);
    return ModCall::kReturn;
}

// Frees up to four blocks that the descriptor in a0 points to, then the descriptor, one system
// call per state. State n first completes the release of block n - 1 and then looks for the next
// block that exists. The descriptor comes last because the addresses and sizes of the others are
// read from it.
ModCallResult COs9VddrvModule::FreeDrawmap(ModCallContext& context) {
    constexpr int kBlocks = 5; // E, D, C, B, then the descriptor itself
    if (context.mode != ModCallMode::Run)
        return NativeShape(context, 4202, kBlocks, kSysSRtMem);
    // Only states 0 to 5 have work here: the start and one resume per block.
    if (context.state == ModCall::kReturnState || context.state > kBlocks)
        return ModCall::kNone;
    CM68kEmulator& emulator = *GetEmulator();
    const uint32_t descriptor = Register(kRegA0);
    // The field that holds a block's address (none for the descriptor) and the block's size.
    struct Block {
        uint32_t field;
        uint32_t size;
    };
    auto block = [&](int index) -> Block {
        // A table size derived from the word at offset 22, one long per unit and one more: 240
        // gives 4 * 240 + 4 = 964 bytes. Two of the blocks have this size.
        const uint32_t pairs = 4 * ReadMemoryWord(descriptor + 22) + 4;
        switch (index) {
        case 0:
            return {130, pairs};
        case 1:
            return {126, ReadMemoryLong(descriptor + 134)};
        case 2:
            return {8, pairs};
        case 3:
            return {4, ReadMemoryLong(descriptor + 12)};
        default:
            return {0, kDrawmapBytes};
        }
    };
    const int state = context.state;
    // Pops the registers of the release just made, then clears the field that held the address, so
    // the descriptor does not keep pointing at freed memory. For the descriptor itself a0 is
    // cleared instead.
    if (state >= 1) {
        NativeSysCall(emulator, NativeSysCall::kAfter).CallSRtMem(0, 0);
        const Block done = block(state - 1);
        if (done.field != 0)
            WriteMemoryLong(descriptor + done.field, 0);
        else
            SetRegister(kRegA0, 0);
    }
    // The local was read before the step above could clear a0. Testing the register again ends the
    // work once the descriptor itself is gone.
    if (descriptor != 0 && Register(kRegA0) != 0) {
        // Blocks before the current state are done or were found empty, so the search starts at
        // the state's own number.
        for (int next = state; next < kBlocks; ++next) {
            const Block b = block(next);
            const uint32_t address =
                b.field != 0 ? ReadMemoryLong(descriptor + b.field) : descriptor;
            if (address == 0)
                continue;
            NativeSysCall(emulator, NativeSysCall::kBefore).CallSRtMem(b.size, address);
            // The stub's next trap resumes in state + 1, which is right only for this very block.
            // If blocks were skipped the jump goes to a later trap: in state 0 with blocks 0 and 1
            // empty, next is 2, the jump leads to the trap of state 3, and state 3 then completes
            // block 2.
            if (next == state) {
                context.value = kSysSRtMem;
                return ModCall::kTrap;
            }
            // The TRAP in front of that block's resume pair.
            const uint32_t trap = GetStubAddress(context.row, static_cast<uint16_t>(next + 1));
            context.value = static_cast<int32_t>(trap);
            return ModCall::kJump;
        }
    }
    // A table entry in a3 is optional. It is cleared once no block is left, and also when a0 was
    // null from the start.
    if (const uint32_t entry = Register(kRegA0 + 3); entry != 0) {
        for (uint32_t i = 0; i < kFctEntryBytes; i += 4)
            WriteMemoryLong(entry + i, 0);
    }
    return ModCall::kReturn;
}
