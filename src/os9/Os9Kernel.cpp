/*
 * Brings the OS-9 kernel's services into the module-call trace by pointing the kernel's own
 * dispatch tables at stubs. The kernel's entry call arms a watch on TRAP #0; the first such trap
 * reads the system and user tables through a6, stores each captured routine as its stub's target
 * and writes the stub's address into the table. F$IRQ is also altered on its way in, so that
 * interrupt routines of other hooked modules run through stubs of theirs. Trace text for a service
 * gains the caller's state. The shared flag m_capture is set only between the entry call and that
 * first trap.
 */
#include "os9/Os9Kernel.h"

#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/ModuleEntry.h"

namespace {

// TRAP instructions are encoded as $4E40 plus the trap number, so this is TRAP #0, by which OS-9
// code asks the kernel for a service. The service code is the word that follows the instruction.
constexpr uint16_t kTrap0 = 0x4E40;
// Offset of a0 in the image of the caller's registers that a5 points to during a service. The data
// registers d0 to d7 come first, 8 longs of 4 bytes, which makes 32 or $20.
constexpr uint32_t kFrameA0 = 0x20;
// The caller's status register follows all sixteen registers in the same image, 16 * 4 = 64 or
// $40. It is a word, not a long, so it has to be read with ReadWord.
constexpr uint32_t kFrameSr = 0x40;
constexpr uint16_t kEntryBound = 148;
constexpr uint16_t kIrqBound = 30;
// Call numbers of the two handlers written out below. The pass-through rows use 1000 plus the
// service code, so Read with code $89, which is 137, has 1137. The numbers 900 and 901 stay below
// that range and collide with none of them.
constexpr int kEntryNumber = 900;
constexpr int kIrqNumber = 901;
// Codes of the rows that can take an interrupt routine, both ends included, so IRQ has five to
// try. They are looked up in the table of the module that owns the routine, not in the kernel's
// table above.
constexpr uint16_t kFirstIrqRow = 0x100;
constexpr uint16_t kLastIrqRow = 0x104;

// Create function named by the class record below. It returns a bare new object, so whoever calls
// it through the record takes over the ownership.
CM68kHandler* CreateKernel() { return new COs9KernelModule; }

} // namespace

// Entry, CmpCRC, then every OS-9 service by code, the system-state row (code + $8000) before
// the user-state row, each call with a pass-through handler of its own that both rows name.
ModCallDesc COs9KernelModule::s_callTable[] = {
    {ModCall::kNoReturn,           0xFFFF, "Entry",      "d0.l d1.l d2.l d3.l a0 a1 a4 a5 a6 a7", nullptr,                           0,
     ModHandler(&COs9KernelModule::Entry),                                                                                                                                  0},
    {ModCall::kDescribedOnly,      0xFFFE, "CmpCRC",     "d1.l a0",                               nullptr,                           0, nullptr,                            0},
    {0,                            0x8000, "Link",       "(a0)s d0.w",                            "u_(a0)s u_a1 u_a2 u_d0.w u_d1.w", 0, OS9_PASS(1000),                     0},
    {0,                            0x0000, "Link",       "(a0)s d0.w",                            "u_(a0)s u_a1 u_a2 u_d0.w u_d1.w", 0, OS9_PASS(1000),                     0},
    {0,                            0x8001, "Load",       "(a0)s d0.b d1.l",                       "u_(a0)s u_a1 u_a2 u_d0.w u_d1.w", 0, OS9_PASS(1001),                     0},
    {0,                            0x0001, "Load",       "(a0)s d0.b d1.l",                       "u_(a0)s u_a1 u_a2 u_d0.w u_d1.w", 0, OS9_PASS(1001),                     0},
    {0,                            0x8002, "UnLink",     "a2",                                    nullptr,                           0, OS9_PASS(1002),                     0},
    {0,                            0x0002, "UnLink",     "a2",                                    nullptr,                           0, OS9_PASS(1002),                     0},
    {0,                            0x8003, "Fork",       "(a0)s a1 d0.w d1.l d2.l d3.w d4.w",     "u_d0.w",                          0, OS9_PASS(1003),                     0},
    {0,                            0x0003, "Fork",       "(a0)s a1 d0.w d1.l d2.l d3.w d4.w",     "u_d0.w",                          0, OS9_PASS(1003),                     0},
    {0,                            0x8004, "Wait",       "",                                      "u_d0.w u_d1.w",                   0, OS9_PASS(1004),                     0},
    {0,                            0x0004, "Wait",       "",                                      "u_d0.w u_d1.w",                   0, OS9_PASS(1004),                     0},
    {ModCall::kNoReturn,           0x8005, "Chain",      "(a0)s a1 d0.w d1.l d2.l d3.w d4.w",     nullptr,                           0,
     OS9_PASS(1005),                                                                                                                                                        0},
    {ModCall::kNoReturn,           0x0005, "Chain",      "(a0)s a1 d0.w d1.l d2.l d3.w d4.w",     nullptr,                           0,
     OS9_PASS(1005),                                                                                                                                                        0},
    {ModCall::kNoReturn,           0x8006, "Exit",       "d1.w",                                  nullptr,                           0, OS9_PASS(1006),                     0},
    {ModCall::kNoReturn,           0x0006, "Exit",       "d1.w",                                  nullptr,                           0, OS9_PASS(1006),                     0},
    {0,                            0x8007, "Mem",        "d0.l",                                  "u_d0.l u_a1",                     0, OS9_PASS(1007),                     0},
    {0,                            0x0007, "Mem",        "d0.l",                                  "u_d0.l u_a1",                     0, OS9_PASS(1007),                     0},
    {0,                            0x8008, "Send",       "d0.w d1.w",                             nullptr,                           0, OS9_PASS(1008),                     0},
    {0,                            0x0008, "Send",       "d0.w d1.w",                             nullptr,                           0, OS9_PASS(1008),                     0},
    {0,                            0x8009, "Icpt",       "a0 a6",                                 nullptr,                           0, OS9_PASS(1009),                     0},
    {0,                            0x0009, "Icpt",       "a0 a6",                                 nullptr,                           0, OS9_PASS(1009),                     0},
    {0,                            0x800A, "Sleep",      "d0.l",                                  "u_d0.l",                          0, OS9_PASS(1010),                     0},
    {0,                            0x000A, "Sleep",      "d0.l",                                  "u_d0.l",                          0, OS9_PASS(1010),                     0},
    {0,                            0x000B, "SSpd",       "d0.w",                                  nullptr,                           0, OS9_PASS(1011),                     0},
    {0,                            0x800C, "ID",         "",                                      "u_d0.w u_d1.w",                   0, OS9_PASS(1012),                     0},
    {0,                            0x000C, "ID",         "",                                      "u_d0.w u_d1.w",                   0, OS9_PASS(1012),                     0},
    {0,                            0x800D, "SPrior",     "d0.w d1.w",                             nullptr,                           0, OS9_PASS(1013),                     0},
    {0,                            0x000D, "SPrior",     "d0.w d1.w",                             nullptr,                           0, OS9_PASS(1013),                     0},
    {0,                            0x800E, "STrap",      "a0 a1",                                 nullptr,                           0, OS9_PASS(1014),                     0},
    {0,                            0x000E, "STrap",      "a0 a1",                                 nullptr,                           0, OS9_PASS(1014),                     0},
    {0,                            0x800F, "PErr",       "d0.w d1.w",                             nullptr,                           0, OS9_PASS(1015),                     0},
    {0,                            0x000F, "PErr",       "d0.w d1.w",                             nullptr,                           0, OS9_PASS(1015),                     0},
    {0,                            0x8010, "PrsNam",     "(a0)s",                                 "u_d0.b u_d1.w u_a0 u_a1",         0, OS9_PASS(1016),                     0},
    {0,                            0x0010, "PrsNam",     "(a0)s",                                 "u_d0.b u_d1.w u_a0 u_a1",         0, OS9_PASS(1016),                     0},
    {0,                            0x8011, "CmpNam",     "d1.w (a0)s (a1)s",                      nullptr,                           0, OS9_PASS(1017),                     0},
    {0,                            0x0011, "CmpNam",     "d1.w (a0)s (a1)s",                      nullptr,                           0, OS9_PASS(1017),                     0},
    {0,                            0x8012, "SchBit",     "d0.w d1.w a0 a1",                       "u_d0.w u_d1.w",                   0, OS9_PASS(1018),                     0},
    {0,                            0x0012, "SchBit",     "d0.w d1.w a0 a1",                       "u_d0.w u_d1.w",                   0, OS9_PASS(1018),                     0},
    {0,                            0x8013, "AllBit",     "d0.w d1.w a0",                          nullptr,                           0, OS9_PASS(1019),                     0},
    {0,                            0x0013, "AllBit",     "d0.w d1.w a0",                          nullptr,                           0, OS9_PASS(1019),                     0},
    {0,                            0x8014, "DelBit",     "d0.w d1.w a0",                          nullptr,                           0, OS9_PASS(1020),                     0},
    {0,                            0x0014, "DelBit",     "d0.w d1.w a0",                          nullptr,                           0, OS9_PASS(1020),                     0},
    {0,                            0x8015, "Time",       "d0.w",                                  "u_d0.l u_d1.l u_d2.w u_d3.l",     0, OS9_PASS(1021),                     0},
    {0,                            0x0015, "Time",       "d0.w",                                  "u_d0.l u_d1.l u_d2.w u_d3.l",     0, OS9_PASS(1021),                     0},
    {0,                            0x8016, "STime",      "d0.l d1.l",                             nullptr,                           0, OS9_PASS(1022),                     0},
    {0,                            0x0016, "STime",      "d0.l d1.l",                             nullptr,                           0, OS9_PASS(1022),                     0},
    {0,                            0x8017, "CRC",        "d0.l d1.l a0",                          "u_d1.l",                          0, OS9_PASS(1023),                     0},
    {0,                            0x0017, "CRC",        "d0.l d1.l a0",                          "u_d1.l",                          0, OS9_PASS(1023),                     0},
    {0,                            0x8018, "GPrDsc",     "d0.w d1.w a0",                          nullptr,                           0, OS9_PASS(1024),                     0},
    {0,                            0x0018, "GPrDsc",     "d0.w d1.w a0",                          nullptr,                           0, OS9_PASS(1024),                     0},
    {0,                            0x8019, "GBlkMp",     "d0.l d1.l a0",                          "u_d0.l u_d1.l u_d2.l u_d3.l",     0, OS9_PASS(1025),                     0},
    {0,                            0x0019, "GBlkMp",     "d0.l d1.l a0",                          "u_d0.l u_d1.l u_d2.l u_d3.l",     0, OS9_PASS(1025),                     0},
    {0,                            0x801A, "GModDr",     "d1.l a0",                               "u_d1.l",                          0, OS9_PASS(1026),                     0},
    {0,                            0x001A, "GModDr",     "d1.l a0",                               "u_d1.l",                          0, OS9_PASS(1026),                     0},
    {0,                            0x801B, "CpyMem",     "d0.w d1.l a0 a1",                       nullptr,                           0, OS9_PASS(1027),                     0},
    {0,                            0x001B, "CpyMem",     "d0.w d1.l a0 a1",                       nullptr,                           0, OS9_PASS(1027),                     0},
    {0,                            0x801C, "SUser",      "d1.l",                                  nullptr,                           0, OS9_PASS(1028),                     0},
    {0,                            0x001C, "SUser",      "d1.l",                                  nullptr,                           0, OS9_PASS(1028),                     0},
    {0,                            0x801D, "UnLoad",     "d0.w (a0)s",                            "u_(a0)s",                         0, OS9_PASS(1029),                     0},
    {0,                            0x001D, "UnLoad",     "d0.w (a0)s",                            "u_(a0)s",                         0, OS9_PASS(1029),                     0},
    {ModCall::kNoReturn,           0x801E, "RTE",        "",                                      nullptr,                           0, OS9_PASS(1030),                     0},
    {ModCall::kNoReturn,           0x001E, "RTE",        "",                                      nullptr,                           0, OS9_PASS(1030),                     0},
    {0,                            0x801F, "GPrDBT",     "d1.l a0",                               "u_d1.l",                          0, OS9_PASS(1031),                     0},
    {0,                            0x001F, "GPrDBT",     "d1.l a0",                               "u_d1.l",                          0, OS9_PASS(1031),                     0},
    {0,                            0x8020, "Julian",     "d0.l d1.l",                             "u_d0.l u_d1.l",                   0, OS9_PASS(1032),                     0},
    {0,                            0x0020, "Julian",     "d0.l d1.l",                             "u_d0.l u_d1.l",                   0, OS9_PASS(1032),                     0},
    {0,                            0x0021, "TLink",      "d0.b d1.l (a0)s",                       "u_a0 u_a1 u_a2",                  0, OS9_PASS(1033),                     0},
    {0,                            0x8022, "DFork",      "(a0)s a1 a2 d0.w d1.l d2.l d3.w d4.w",  "u_d0.w",                          0, OS9_PASS(1034),                     0},
    {0,                            0x0022, "DFork",      "(a0)s a1 a2 d0.w d1.l d2.l d3.w d4.w",  "u_d0.w",                          0, OS9_PASS(1034),                     0},
    {0,                            0x8023, "DExec",      "d0.w d1.l a0",                          "u_d0.l u_d1.l",                   0, OS9_PASS(1035),                     0},
    {0,                            0x0023, "DExec",      "d0.w d1.l a0",                          "u_d0.l u_d1.l",                   0, OS9_PASS(1035),                     0},
    {0,                            0x8024, "DExit",      "d0.w",                                  nullptr,                           0, OS9_PASS(1036),                     0},
    {0,                            0x0024, "DExit",      "d0.w",                                  nullptr,                           0, OS9_PASS(1036),                     0},
    {0,                            0x8025, "DatMod",     "(a0)s d0.l d1.w d2.w d3.w d4.l",        "u_d0.w u_d1.w u_a0 u_a1 u_a2",    0,
     OS9_PASS(1037),                                                                                                                                                        0},
    {0,                            0x0025, "DatMod",     "(a0)s d0.l d1.w d2.w d3.w d4.l",        "u_d0.w u_d1.w u_a0 u_a1 u_a2",    0,
     OS9_PASS(1037),                                                                                                                                                        0},
    {0,                            0x8026, "SetCRC",     "a0",                                    nullptr,                           0, OS9_PASS(1038),                     0},
    {0,                            0x0026, "SetCRC",     "a0",                                    nullptr,                           0, OS9_PASS(1038),                     0},
    {0,                            0x8027, "SetSys",     "d0.w d1.l",                             "u_d0.l u_d1.l",                   0, OS9_PASS(1039),                     0},
    {0,                            0x0027, "SetSys",     "d0.w d1.l",                             "u_d0.l u_d1.l",                   0, OS9_PASS(1039),                     0},
    {0,                            0x8028, "SRqMem",     "d0.l",                                  "u_d0.l u_a2",                     0, OS9_PASS(1040),                     0},
    {0,                            0x0028, "SRqMem",     "d0.l",                                  "u_d0.l u_a2",                     0, OS9_PASS(1040),                     0},
    {0,                            0x8029, "SRtMem",     "d0.l a2",                               nullptr,                           0, OS9_PASS(1041),                     0},
    {0,                            0x0029, "SRtMem",     "d0.l a2",                               nullptr,                           0, OS9_PASS(1041),                     0},
    {0,                            0x802A, "IRQ",        "a0 a2 a3 d0.b d1.b",                    nullptr,                           0, ModHandler(&COs9KernelModule::IRQ), 0},
    {0,                            0x802B, "IOQu",       "d0.w",                                  nullptr,                           0, OS9_PASS(1043),                     0},
    {0,                            0x802C, "AProc",      "a0",                                    nullptr,                           0, OS9_PASS(1044),                     0},
    {0,                            0x802D, "NProc",      "",                                      nullptr,                           0, OS9_PASS(1045),                     0},
    {0,                            0x802E, "VModul",     "d0.l d1.l a0",                          "u_a1",                            0, OS9_PASS(1046),                     0},
    {0,                            0x802F, "FindPD",     "d0.w a0",                               "u_a1",                            0, OS9_PASS(1047),                     0},
    {0,                            0x8030, "AllPD",      "a0",                                    "u_d0.w u_a1",                     0, OS9_PASS(1048),                     0},
    {0,                            0x8031, "RetPD",      "d0.w a0",                               nullptr,                           0, OS9_PASS(1049),                     0},
    {0,                            0x8032, "SSvc",       "a1 a3",                                 nullptr,                           0, OS9_PASS(1050),                     0},
    {0,                            0x8033, "IODel",      "a0",                                    nullptr,                           0, OS9_PASS(1051),                     0},
    {0,                            0x8037, "GProcP",     "d0.w",                                  "u_a1",                            0, OS9_PASS(1055),                     0},
    {0,                            0x8038, "Move",       "d2.l a0 a2",                            nullptr,                           0, OS9_PASS(1056),                     0},
    {0,                            0x0039, "AllRAM",     "d0.l",                                  "u_d0.l",                          0, OS9_PASS(1057),                     0},
    {0,                            0x803A, "Permit",     "d0.l d1.b a2",                          nullptr,                           0, OS9_PASS(1058),                     0},
    {0,                            0x003A, "Permit",     "d0.l d1.b a2",                          nullptr,                           0, OS9_PASS(1058),                     0},
    {0,                            0x803B, "Protect",    "d0.l d1.b a2",                          nullptr,                           0, OS9_PASS(1059),                     0},
    {0,                            0x003B, "Protect",    "d0.l d1.b a2",                          nullptr,                           0, OS9_PASS(1059),                     0},
    {0,                            0x003F, "AllTsk",     "a0",                                    nullptr,                           0, OS9_PASS(1063),                     0},
    {0,                            0x8040, "DelTsk",     "a0",                                    nullptr,                           0, OS9_PASS(1064),                     0},
    {0,                            0x0040, "DelTsk",     "a0",                                    nullptr,                           0, OS9_PASS(1064),                     0},
    {0,                            0x804B, "AllPrc",     "",                                      "u_a2",                            0, OS9_PASS(1075),                     0},
    {0,                            0x804C, "DelPrc",     "d0.w",                                  nullptr,                           0, OS9_PASS(1076),                     0},
    {0,                            0x804E, "FModul",     "d0.b (a0)s",                            "u_d0.w u_d1.w u_a0 u_a2",         0, OS9_PASS(1078),                     0},
    {0,                            0x8052, "SysDbg",     "",                                      nullptr,                           0, OS9_PASS(1082),                     0},
    {0,                            0x0052, "SysDbg",     "",                                      nullptr,                           0, OS9_PASS(1082),                     0},
    {0,                            0x8053, "Event",      "d0.l d1.w",                             nullptr,                           0, OS9_PASS(1083),                     0},
    {0,                            0x0053, "Event",      "d0.l d1.w",                             nullptr,                           0, OS9_PASS(1083),                     0},
    {17 | ModCall::kDescribedOnly, 0x0000, "EvLink",     "d0.l (a0)s",                            "u_(a0)s u_d0.l ",                 0, nullptr,
     0                                                                                                                                                                       },
    {17 | ModCall::kDescribedOnly, 0x0001, "EvUnLnk",    "d0.l",                                  nullptr,                           0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x0002, "EvCreat",    "d0.l d2.w d3.w (a0)s",                  "u_d0.l u_(a0)s",                  0,
     nullptr,                                                                                                                                                               0},
    {17 | ModCall::kDescribedOnly, 0x0003, "EvDelet",    "(a0)s",                                 nullptr,                           0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x0004, "EvWait",     "d0.l d2.l d3.l",                        "u_d1.l",                          0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x0005, "EvWaitR",    "d0.l d2.l d3.l",                        "u_d1.l",                          0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x0006, "EvRead",     "d0.l",                                  "u_d1.l",                          0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x0007, "EvInfo",     "d0.l a0",                               "u_d0.l",                          0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x0008, "EvSignl",    "d0.l",                                  nullptr,                           0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x8008, "EvSignlAll", "d0.l",                                  nullptr,                           0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x0009, "EvPulse",    "d0.l d2.l",                             nullptr,                           0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x8009, "EvPulseAll", "d0.l d2.l",                             nullptr,                           0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x000A, "EvSet",      "d0.l d2.l",                             "u_d1.l",                          0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x800A, "EvSetAll",   "d0.l d2.l",                             "u_d1.l",                          0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x000B, "EvSetR",     "d0.l d2.l",                             "u_d1.l",                          0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x800B, "EvSetRAll",  "d0.l d2.l",                             "u_d1.l",                          0, nullptr,                            0},
    {0,                            0x8054, "Gregor",     "d0.l d1.l",                             "u_d0.l u_d1.l",                   0, OS9_PASS(1084),                     0},
    {0,                            0x0054, "Gregor",     "d0.l d1.l",                             "u_d0.l u_d1.l",                   0, OS9_PASS(1084),                     0},
    {0,                            0x8055, "SysID",      "d0.l a0 a1 a2 a3",
     "u_d0.l u_d1.l u_d2.l u_d3.l u_d4.l u_d5.l u_d6.l u_d7.l u_(a0)s u_(a1)s u_(a2) u_(a3)",                                        0,
     OS9_PASS(1085),                                                                                                                                                        0},
    {0,                            0x0055, "SysID",      "d0.l a0 a1 a2 a3",
     "u_d0.l u_d1.l u_d2.l u_d3.l u_d4.l u_d5.l u_d6.l u_d7.l u_(a0)s u_(a1)s u_(a2) u_(a3)",                                        0,
     OS9_PASS(1085),                                                                                                                                                        0},
    {0,                            0x0056, "Alarm",      "d1.w",                                  nullptr,                           0, OS9_PASS(1086),                     0},
    {17 | ModCall::kDescribedOnly, 0x0000, "AlDelete",   "d0.l",                                  nullptr,                           0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x0001, "AlSet",      "d0.l d2.l d3.l",                        "u_d0.l",                          0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x0002, "AlCycle",    "d0.l d2.l d3.l",                        "u_d0.l",                          0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x0003, "AlAtDate",   "d0.l d2.l d3.l d4.l",                   "u_d0.l",                          0, nullptr,
     0                                                                                                                                                                       },
    {17 | ModCall::kDescribedOnly, 0x0004, "AlAtJul",    "d0.l d2.l d3.l d4.l",                   "u_d0.l",                          0, nullptr,
     0                                                                                                                                                                       },
    {0,                            0x8057, "SigMask",    "d0.l d1.l",                             nullptr,                           0, OS9_PASS(1087),                     0},
    {0,                            0x0057, "SigMask",    "d0.l d1.l",                             nullptr,                           0, OS9_PASS(1087),                     0},
    {0,                            0x8058, "ChkMem",     "d0.l a2",                               nullptr,                           0, OS9_PASS(1088),                     0},
    {0,                            0x0058, "ChkMem",     "d0.l a2",                               nullptr,                           0, OS9_PASS(1088),                     0},
    {0,                            0x8059, "UAcct",      "d0.w a0",                               nullptr,                           0, OS9_PASS(1089),                     0},
    {0,                            0x0059, "UAcct",      "d0.w a0",                               nullptr,                           0, OS9_PASS(1089),                     0},
    {0,                            0x805A, "CCtl",       "d0.l",                                  nullptr,                           0, OS9_PASS(1090),                     0},
    {0,                            0x005A, "CCtl",       "d0.l",                                  nullptr,                           0, OS9_PASS(1090),                     0},
    {0,                            0x005B, "GSPUMp",     "d0.w d2.l a0",                          "u_d2.l",                          0, OS9_PASS(1091),                     0},
    {0,                            0x805C, "SRqCMem",    "d0.l d1.l",                             "u_d0.l u_a2",                     0, OS9_PASS(1092),                     0},
    {0,                            0x005C, "SRqCMem",    "d0.l d1.l",                             "u_d0.l u_a2",                     0, OS9_PASS(1092),                     0},
    {0,                            0x005D, "POSK",       "",                                      nullptr,                           0, OS9_PASS(1093),                     0},
    {0,                            0x005E, "Panic",      "d0.l",                                  nullptr,                           0, OS9_PASS(1094),                     0},
    {0,                            0x005F, "MBuf",       "d1.l a0",                               nullptr,                           0, OS9_PASS(1095),                     0},
    {0,                            0x8060, "Trans",      "d0.l d1.l a0",                          "u_d0.l u_a0",                     0, OS9_PASS(1096),                     0},
    {0,                            0x0060, "Trans",      "d0.l d1.l a0",                          "u_d0.l u_a0",                     0, OS9_PASS(1096),                     0},
    {0,                            0x8080, "Attach",     "d0.b (a0)s",                            "u_a2",                            0, OS9_PASS(1128),                     0},
    {0,                            0x0080, "Attach",     "d0.b (a0)s",                            "u_a2",                            0, OS9_PASS(1128),                     0},
    {0,                            0x8081, "Detach",     "a2",                                    nullptr,                           0, OS9_PASS(1129),                     0},
    {0,                            0x0081, "Detach",     "a2",                                    nullptr,                           0, OS9_PASS(1129),                     0},
    {0,                            0x8082, "Dup",        "d0.w",                                  "u_d0.w",                          0, OS9_PASS(1130),                     0},
    {0,                            0x0082, "Dup",        "d0.w",                                  "u_d0.w",                          0, OS9_PASS(1130),                     0},
    {0,                            0x8083, "Create",     "d0.b d1.w d2.l (a0)s",                  "u_d0.w u_(a0)s",                  0, OS9_PASS(1131),                     0},
    {0,                            0x0083, "Create",     "d0.b d1.w d2.l (a0)s",                  "u_d0.w u_(a0)s",                  0, OS9_PASS(1131),                     0},
    {0,                            0x8084, "Open",       "d0.b (a0)s",                            "u_d0.w u_(a0)s",                  0, OS9_PASS(1132),                     0},
    {0,                            0x0084, "Open",       "d0.b (a0)s",                            "u_d0.w u_(a0)s",                  0, OS9_PASS(1132),                     0},
    {0,                            0x8085, "MakDir",     "d0.b d1.w d2.l (a0)s",                  "u_(a0)s",                         0, OS9_PASS(1133),                     0},
    {0,                            0x0085, "MakDir",     "d0.b d1.w d2.l (a0)s",                  "u_(a0)s",                         0, OS9_PASS(1133),                     0},
    {0,                            0x8086, "ChgDir",     "d0.b (a0)s",                            "u_(a0)s",                         0, OS9_PASS(1134),                     0},
    {0,                            0x0086, "ChgDir",     "d0.b (a0)s",                            "u_(a0)s",                         0, OS9_PASS(1134),                     0},
    {0,                            0x8087, "Delete",     "d0.b (a0)s",                            "u_(a0)s",                         0, OS9_PASS(1135),                     0},
    {0,                            0x0087, "Delete",     "d0.b (a0)s",                            "u_(a0)s",                         0, OS9_PASS(1135),                     0},
    {0,                            0x8088, "Seek",       "d0.w d1.l",                             nullptr,                           0, OS9_PASS(1136),                     0},
    {0,                            0x0088, "Seek",       "d0.w d1.l",                             nullptr,                           0, OS9_PASS(1136),                     0},
    {0,                            0x8089, "Read",       "d0.w d1.l a0",                          "u_d1.l",                          0, OS9_PASS(1137),                     0},
    {0,                            0x0089, "Read",       "d0.w d1.l a0",                          "u_d1.l",                          0, OS9_PASS(1137),                     0},
    {0,                            0x808A, "Write",      "d0.w d1.l a0",                          "u_d1.l",                          0, OS9_PASS(1138),                     0},
    {0,                            0x008A, "Write",      "d0.w d1.l a0",                          "u_d1.l",                          0, OS9_PASS(1138),                     0},
    {0,                            0x808B, "ReadLn",     "d0.w d1.l a0",                          "u_d1.l",                          0, OS9_PASS(1139),                     0},
    {0,                            0x008B, "ReadLn",     "d0.w d1.l a0",                          "u_d1.l",                          0, OS9_PASS(1139),                     0},
    {0,                            0x808C, "WritLn",     "d0.w d1.l a0",                          "u_d1.l",                          0, OS9_PASS(1140),                     0},
    {0,                            0x008C, "WritLn",     "d0.w d1.l a0",                          "u_d1.l",                          0, OS9_PASS(1140),                     0},
    {0,                            0x808D, "GetStt",     "d0.w d1.w xxx",                         nullptr,                           0, OS9_PASS(1141),                     0},
    {0,                            0x008D, "GetStt",     "d0.w d1.w xxx",                         nullptr,                           0, OS9_PASS(1141),                     0},
    {17 | ModCall::kDescribedOnly, 0x0000, "GetOpt",     "d0.w a0",                               nullptr,                           0, nullptr,                            0},
    {17 | ModCall::kDescribedOnly, 0x000E, "GetDevNm",   "d0.w a0",                               nullptr,                           0, nullptr,                            0},
    {0,                            0x808E, "SetStt",     "d0.w d1.w xxx",                         nullptr,                           0, OS9_PASS(1142),                     0},
    {0,                            0x008E, "SetStt",     "d0.w d1.w xxx",                         nullptr,                           0, OS9_PASS(1142),                     0},
    {17 | ModCall::kDescribedOnly, 0x0000, "SetOpt",     "d0.w a0",                               nullptr,                           0, nullptr,                            0},
    {0,                            0x808F, "Close",      "d0.w",                                  nullptr,                           0, OS9_PASS(1143),                     0},
    {0,                            0x008F, "Close",      "d0.w",                                  nullptr,                           0, OS9_PASS(1143),                     0},
    {0,                            0x8092, "SGetSt",     "d0.w d1.w xxx",                         nullptr,                           0, OS9_PASS(1146),                     0},
    {0,                            0x0092, "SGetSt",     "d0.w d1.w xxx",                         nullptr,                           0, OS9_PASS(1146),                     0},
    {ModCall::kEndKind,            0,      nullptr,      nullptr,                                 nullptr,                           0, nullptr,                            0},
};

// Ties the keyword, the create function and the call table together for RegisterOs9Classes. The
// table is searched by kind and code. In the service rows bit 15 of the code marks system state.
// Rows of kind 17 describe the subfunctions of the service listed before them, such as EvWait
// under Event, and their small codes would read as services if the kind were ignored.
ClassRecord COs9KernelModule::s_classRecord = {
    CreateKernel, ClassKind::kModule, "kernel", "OS-9 Kernel", nullptr, {.callTable = s_callTable}};

// Drops a capture that was armed but not yet carried out, so that a TRAP #0 after a machine reset
// is not mistaken for the first one of a started kernel. Entry arms it again when the kernel next
// starts.
void COs9KernelModule::Reset() {
    COs9Module::Reset();
    // The flag has to be down before the opcodes are registered again, because RegisterOpcodes
    // reads it. In the other order TRAP #0 would stay registered for this hook after the reset.
    m_capture = false;
    ReregisterOpcodes();
}

// Adds TRAP #0 to the base class's opcodes while a capture is pending. If the set of opcodes is
// rebuilt between Entry and the first trap, the watch therefore survives; once the capture is
// done, a rebuild leaves it out and service calls no longer stop here.
void COs9KernelModule::RegisterOpcodes() {
    COs9Module::RegisterOpcodes();
    if (m_capture)
        AddOpcode(kTrap0);
}

// Intercepts TRAP #0 while the capture is armed and hands everything else to the base class,
// including a TRAP #0 that arrives with the flag down.
bool COs9KernelModule::ExecuteOpcode(uint16_t opcode) {
    if (opcode == kTrap0 && m_capture) {
        // The tables are changed before the CPU takes the trap, so even this first service call
        // runs through its stub. The registers are still those of the code that issued the trap,
        // and CaptureDispatch depends on that for a6.
        CaptureDispatch();
        // Cleared whether or not the capture worked. CaptureDispatch reports a failure only by a
        // warning, and the machine then runs on with the kernel's own tables instead of trying
        // again at each trap. Clearing must also come before the opcodes are registered again, or
        // TRAP #0 would be added once more.
        m_capture = false;
        ReregisterOpcodes();
        return false; // the CPU takes the TRAP #0, now through the captured tables
    }
    return COs9Module::ExecuteOpcode(opcode);
}

// Handler for the kernel's start address, called in three modes. Locate tells where the copied
// kernel begins, Generate has GenerateSingle produce the code for the call, and Run arms the
// dispatch capture when the kernel is actually started.
ModCallResult COs9KernelModule::Entry(ModCallContext& context) {
    switch (context.mode) {
    case ModCallMode::Locate:
        // The address is the sum of the bus address, the module's start and its execution offset.
        // With $400000, $1000 and $54 the entry lies at $401054. The jump result goes with the
        // row's kNoReturn mark, since control is not expected to come back from the kernel's start
        // code.
        context.value = static_cast<int32_t>(GetBusAddress() + GetModuleStart() + GetExecOffset());
        return ModCall::kJump;
    case ModCallMode::Generate:
        return GenerateSingle(context, kEntryNumber, kEntryBound);
    case ModCallMode::Run:
        break;
    }
    // State 0 is the call on its way in. In another state there is nothing to arm.
    if (context.state != 0)
        return ModCall::kNone;
    // The dispatch tables cannot be captured yet, because the kernel's start code has still to run
    // and to fill them. The first TRAP #0 shows that the kernel is ready to serve calls, so the
    // work is put off until then. ExecuteOpcode tests the flag as well as the opcode, so both are
    // needed.
    m_capture = true;
    // Makes the watch effective at once. Setting the flag alone would not do so until the next
    // time RegisterOpcodes runs.
    AddOpcode(kTrap0);
    return ModCall::kContinue;
}

// Handler for F$IRQ, by which a driver enters its interrupt routine in the kernel's polling table.
// Before the kernel handles the call, Run swaps the routine's address in the caller's saved a0 for
// that of a stub in the module owning the routine, so that the interrupts show up as calls of that
// module. When no stub can be found, the request goes on unchanged.
ModCallResult COs9KernelModule::IRQ(ModCallContext& context) {
    switch (context.mode) {
    case ModCallMode::Locate:
        // Unlike the kernel's entry, this service has no address that could be worked out from the
        // module. It is known only once the kernel has filled its dispatch table, and
        // CaptureDispatch then stores it in the stub through SetJumpStubTarget.
        context.value = -1;
        return ModCall::kCall;
    case ModCallMode::Generate:
        return GenerateSingle(context, kIrqNumber, kIrqBound);
    case ModCallMode::Run:
        break;
    }
    // The address can only be swapped while the call is on its way in; after the service has
    // returned, the kernel has already entered the routine it was given.
    if (context.state != 0)
        return ModCall::kNone;
    // The saved a0 in the caller's register image is both the source of the routine's address and
    // the place where the stub's address is put. With a5 at $8000 the slot is $8000 + $20 = $8020.
    const uint32_t slot = Register(kRegA0 + 5) + kFrameA0;
    const uint32_t routine = ReadMemoryLong(slot);
    if (routine == 0)
        return ModCall::kContinue; // a removal
    // Looks up the module whose memory holds the routine. A routine outside the known modules
    // gives no entry, and a module without an OS-9 hook fails the cast below; both leave the
    // driver's request as it was.
    const ModuleEntry* entry = GetEmulator()->FindModuleByAddress(routine);
    // Only an OS-9 hook's copy has interrupt rows to take the routine.
    auto* owner = entry != nullptr ? dynamic_cast<COs9Module*>(entry->owner) : nullptr;
    if (owner == nullptr)
        return ModCall::kContinue;
    // Offers the routine to the owner's interrupt rows in ascending order of code. A code without
    // a row and a row whose stub does not take the routine are both passed over, and the first
    // success ends the search, so one request uses one stub. If $100 has no row and $101 declines,
    // $102 is tried next.
    for (uint16_t code = kFirstIrqRow; code <= kLastIrqRow; ++code) {
        const ModCallDesc* row = owner->FindCallRow(0, code);
        if (row == nullptr)
            continue;
        // On success the owner's stub leads on to the driver's routine and the result is the
        // stub's address. The value $FFFFFFFF means that this row could not take it, so it must be
        // ruled out before the result is written anywhere.
        const uint32_t stub = owner->RedirectCallStub(row, routine);
        if (stub == 0xFFFFFFFF)
            continue;
        Trace("CAPTURE IRQ ENTRY %s:%s AT %08X", owner->GetName().GetText(), row->name, stub);
        // The slot is changed only now that the stub has its target. The kernel then enters the
        // stub in its polling table in place of the routine, and kContinue lets the service itself
        // proceed.
        WriteMemoryLong(slot, stub);
        return ModCall::kContinue;
    }
    // None of the five codes gave a stub. The slot still holds the driver's own routine, so the
    // kernel registers that, and its interrupts are missing from the trace.
    WarningMessage("COULD NOT CAPTURE IRQ ENTRY INTO %s AT %08X", owner->GetName().GetText(),
                   routine);
    return ModCall::kContinue;
}

// Tells whether a table entry is the kernel's filler for a service it does not have. The ten bytes
// compared are 68000 code: 323C 00D0 is move.w #$D0,d1, 003C 0001 is ori #1,ccr, and the last word
// is rts. That returns error 208 in d1 with the carry set, the way an OS-9 service reports
// failure.
bool COs9KernelModule::IsUnknownServiceRoutine(uint32_t address) {
    CM68kEmulator* emulator = GetEmulator();
    try {
        // The reads are peeks, since this is a look at the code by the hook and not an access by
        // the running program. The tests go 4, 4 and 2 bytes forward and stop at the first
        // difference, so most of the routine need not be readable when its first long already
        // differs.
        return emulator->ReadLong(address, AccessFlags::kPeek) == 0x323C00D0 &&
               emulator->ReadLong(address + 4, AccessFlags::kPeek) == 0x003C0001 &&
               emulator->ReadWord(address + 8, AccessFlags::kPeek) == kRts;
    } catch (const CM68kException&) {
        // An address that cannot be read is no match. CaptureDispatch then treats the entry as a
        // real routine and does not drop it as filler.
        return false;
    }
}

// Redirects the entries of both dispatch tables to the stubs of their rows. For a service code c,
// q is the system-state row and r the user-state row, while e and f are the routines found in the
// system and user tables. The routine becomes the target of the stub, and the stub's address then
// replaces it in the table. Both tables are checked before the first write, so a bad pointer to
// either one leaves both as the kernel set them up.
void COs9KernelModule::CaptureDispatch() {
    CM68kEmulator* emulator = GetEmulator();
    // OS-9 keeps the address of its system globals in a6 while it runs in system state. The value
    // is taken from the code that issued the first TRAP #0, so the capture relies on that being
    // system code.
    const uint32_t globals = Register(kRegA0 + 6);
    // Each service code has one long address in a table, so a table takes four bytes per code.
    constexpr uint32_t kTableBytes = 4 * kServiceCodes;
    // Asks for the whole table twice, once for reading and once for writing, and needs both
    // answers. Memory that can only be read fails the second request, and a table that runs past
    // the end of its memory fails as well.
    auto writable = [&](uint32_t address) {
        return emulator->GetMemoryPointer(address, AccessFlags::kRead, kTableBytes) != nullptr &&
               emulator->GetMemoryPointer(address, AccessFlags::kWrite, kTableBytes) != nullptr;
    };
    // The tables are read and rewritten natively: both must lie whole in writable memory.
    if (emulator->GetMemoryPointer(globals + kSystemTablePointer, AccessFlags::kRead, 8) ==
        nullptr) {
        // The test above spans eight bytes, room for the two long pointers read next. Leaving here
        // changes neither a table nor a stub, and the caller does not learn of it, so the warning
        // is the only sign.
        WarningMessage("CANNOT CAPTURE DISPATCH: NO SYSTEM GLOBALS AT %08X", globals);
        return;
    }
    // The globals hold pointers to the tables and not the tables themselves, so an entry is
    // reached in two steps: first the pointer, then the long at four times the service code.
    const uint32_t system = ReadMemoryLong(globals + kSystemTablePointer);
    const uint32_t user = ReadMemoryLong(globals + kUserTablePointer);
    Trace("CAPTURE DISPATCH [Sys] %08X [Usr] %08X", system, user);
    if (!writable(system) || !writable(user)) {
        // One unusable table is enough to give up on both. The services then work as the kernel
        // arranged them, without going through this hook's stubs.
        WarningMessage("CANNOT CAPTURE DISPATCH TABLES AT %08X AND %08X", system, user);
        return;
    }
    // The string is held in a local for the whole loop, because the text pointer taken from it is
    // used in the messages of each pass.
    const CStr hookName = GetName();
    const char* hook = hookName.GetText();
    for (uint32_t c = 0; c < kServiceCodes; ++c) {
        // Searching with kind 0 keeps the subfunction rows of kind 17 out, whose codes repeat
        // those of services: $0001 is Load, but also EvUnLnk and AlSet. For c = $89 the codes
        // sought are $8089 and $0089, and both rows are named Read.
        const ModCallDesc* q = FindCallRow(0, static_cast<int>(c + 0x8000));
        const ModCallDesc* r = FindCallRow(0, static_cast<int>(c));
        // Either row can be absent: IRQ has only a system row and SSpd only a user row. The name
        // comes from whichever exists, with the system row first, and serves the messages alone.
        const char* name = q != nullptr ? q->name : r != nullptr ? r->name : "Unknown";
        // OS-9 calls its I/O services I$ and the others F$, and the codes divide at $80. Code $89
        // is thus traced as I$Read and code $03 as F$Fork.
        const char* prefix = c >= 0x80 ? "I" : "F";
        // The entries are longs indexed by service code, so that of $89, or 137, lies 548 bytes
        // into each table.
        uint32_t e = ReadMemoryLong(system + 4 * c);
        uint32_t f = ReadMemoryLong(user + 4 * c);
        // Filler counts as no routine at all. Its entry is not rewritten, so calling that service
        // still returns the kernel's error, and a row for a service this kernel lacks causes no
        // warning. When both states come out as zero, the code is skipped.
        if (e != 0 && IsUnknownServiceRoutine(e))
            e = 0;
        if (f != 0 && IsUnknownServiceRoutine(f))
            f = 0;
        if (e == 0 && f == 0)
            continue;
        // One routine serves both states here, but the call table has only a user row for it at
        // most. That row then stands in for the system state too. With SSpd, code $0B, and $5000
        // in both tables, both entries end up holding the address of the same stub. Where both
        // rows exist they stay separate even for equal routines, and each has a stub of its own
        // leading there.
        if (e == f && q == nullptr) {
            WarningMessage("s/USR_SVCHANDLER(%s_%s,/DUP_SVCHANDLER(%s_%s,/", prefix, name, prefix,
                           name);
            q = r;
        }
        // Position of the stub to be filled, with a negative value for none found. It is shared by
        // the two halves below: the system half may move it on to the place where the user half
        // expects its stub.
        int32_t h = -1;
        if (e != 0) {
            // A routine in the system table without a row of its own, and not shared with the user
            // table, cannot be redirected. It keeps its entry, and the user side is still tried.
            if (q != nullptr)
                h = LocateStub(q, 0);
            else
                WarningMessage("NO %s:%s [Sys] ENTRYPOINT", hook, name);
        }
        // The user row is searched for only when the system side gave no position. Otherwise its
        // stub is reached by stepping over the system row's stub further down, which relies on the
        // table listing the system row directly before the user row.
        if (f != 0 && h < 0) {
            if (r != nullptr)
                h = LocateStub(r, 0);
            else
                WarningMessage("NO %s:%s [Usr] ENTRYPOINT", hook, name);
        }
        // No stub was found for either state. Both entries keep the kernel's routines, so the
        // service can still be called but does not pass through this hook, and the loop goes on
        // with the next code.
        if (h < 0) {
            WarningMessage("NO %s:%s ENTRYPOINT", hook, name);
            continue;
        }
        if (e != 0 && q != nullptr) {
            // Makes the kernel's routine the target of the stub at h and returns the stub's
            // address. With $FFFFFFFF the call has failed and the table is left alone, so that no
            // entry leads to a stub without its target.
            const uint32_t stub = SetJumpStubTarget(q, h, e);
            if (stub == 0xFFFFFFFF) {
                WarningMessage("BAD [Sys] ENTRYPOINT %s:%s", hook, name);
            } else {
                Trace("CAPTURE %s$%s [Sys] %08X", prefix, name, stub);
                WriteMemoryLong(system + 4 * c, stub);
            }
            // Moves h from the system row's stub to the user row's. The jump stub takes 10 bytes
            // and the return stub 6, and each is stepped over only if it is really found at h, so
            // position 200 becomes 216 with both and 210 with a jump stub alone. When q and r are
            // the same row there is one stub for both states, and h must stay where it is.
            if (q != r) {
                if (MatchJumpStub(q, h) >= 0)
                    h += 10;
                if (MatchReturnStub(q, h) >= 0)
                    h += 6;
            }
        }
        // Does the same for the user table, with h as found for r or as moved on above. A user
        // routine without a row, as can happen for codes listed only with bit 15 set, keeps its
        // entry.
        if (f != 0 && r != nullptr) {
            const uint32_t stub = SetJumpStubTarget(r, h, f);
            if (stub == 0xFFFFFFFF) {
                WarningMessage("BAD [Usr] ENTRYPOINT %s:%s", hook, name);
            } else {
                Trace("CAPTURE %s$%s [Usr] %08X", prefix, name, stub);
                // Only a successful stub is written. System and user entries are handled apart, so
                // one state can be traced while the other keeps the kernel's routine.
                WriteMemoryLong(user + 4 * c, stub);
            }
        }
    }
}

// Gives the service code of the TRAP #0 call in progress, as the emulator keeps it. FormatCall
// compares it with a row's code to see whether the routine was reached through its own trap.
uint16_t COs9KernelModule::GetActiveTrapCode() {
    return GetEmulator()->GetTrapCallCode(M68kVector::kTrap0);
}

// Adds to the base class's text a bracket with the state the service was called from, such as
// [Sys] or [Usr]. The base class has to write first, because the bracket goes behind its text and
// the spacing depends on how that ends.
void COs9KernelModule::FormatCall(CStringFormatter& out, const ModCallDesc* row, uint16_t state,
                                  int32_t callNumber, bool withInputs, bool withOutputs) {
    COs9Module::FormatCall(out, row, state, callNumber, withInputs, withOutputs);
    CM68kEmulator* emulator = GetEmulator();
    // The bracket belongs to the call on its way in and needs an emulator to read the registers
    // from. Dropping bit 15 brings both forms of a service code into the range up to $FF: $8089
    // gives $89 and passes. Entry with $FFFF gives $7FFF and CmpCRC gives $7FFE, so these two,
    // which are not services, get no bracket.
    if (state != 0 || emulator == nullptr || (row->code & 0x7FFF) > 0xFF)
        return;
    const char* suffix = nullptr;
    try {
        // The caller's state is taken from the status register saved in the image at a5, since the
        // live one shows supervisor state while the kernel runs. The row would not do as a source
        // either: when a single row serves both tables, its code says nothing about which state
        // the call came from.
        const uint32_t sr = emulator->ReadWord(Register(kRegA0 + 5) + kFrameSr, AccessFlags::kPeek);
        suffix = (sr & kSrSupervisor) != 0 ? "Sys" : "Usr";
    } catch (const CM68kException&) {
        // If the saved status register cannot be read, the text stays as the base class wrote it.
        // Formatting a trace line must not raise a CPU exception in the running program.
        return;
    }
    // A kernel routine can also be entered without its own trap, for instance when system code
    // calls it through the table. If the trap in progress has code $89 while the Link row with
    // code $8000 is formatted, $89 differs from 0 and the bracket reads [NoTrap]. Rows of kind 17
    // are exempt because their codes are subfunction numbers, and so are rows marked kNoReturn,
    // whose kind is not 0.
    if (row->kind == 0 && GetActiveTrapCode() != (row->code & 0x7FFF))
        suffix = "NoTrap";
    // Taken after the base class has written, so that the last character is known.
    const CStr text = out.GetText();
    const int length = text.GetLength();
    // Exactly one blank should part the bracket from what precedes it. Text that already ends in a
    // blank gets none added, while other text, and an empty one, gets one. The length is tested
    // first, so an empty text is not indexed at -1.
    out.Printf("%s[%s]", length > 0 && text.GetText()[length - 1] == ' ' ? "" : " ", suffix);
}
