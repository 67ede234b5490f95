// The OS-9 call descriptions: function codes and names of the OS-9/68000 system calls with the
// CD-i extensions, the C input/output and math trap calls, and for the system calls the
// register formats of their inputs and outputs (the notation of RegisterFormat.h), the
// sub-calls of F$Event, F$Alarm, I$GetStt and I$SetStt, the signals that calls register and send,
// and the structures that asynchronous CD-i calls hand over. "xxx" marks arguments that are not
// described.
#include "machine/cpu/M68kOs9Calls.h"

namespace {

// Lays out three constant tables of call descriptions and finds the row of a function code in
// them. One row type serves calls, sub-calls, signals, structures, fields and flags, and the
// macros put each kind's values into the right columns. Nesting is expressed by position alone: a
// row belongs to the nearest row above it that can own it, so a reader finds a call with
// FindOs9Call and then walks on until the next call row or the end row. Groups needed by both
// status calls are macros, expanded once under each call.
#define CALL(code, name, in, out)                                                                  \
    { Os9RowKind::kCall, code, name, in, out }
// The first text is empty because a sub-call has no separate name column; its name stands inside
// the input format, as in "d1.w=Ev$Link (a0)s". The row applies to the nearest CALL above it. Code
// 0 is therefore Ev$Link under F$Event but A$Delete under F$Alarm, and moving a row under another
// call changes what it describes.
#define SUB1(code, in, out)                                                                        \
    { Os9RowKind::kSubCall1, code, "", in, out }
// Nests one level deeper than SUB1: the code is the one in D2.w, and it counts only under the SUB1
// row above. Code 0 is GC_Pos below SS_GC and RG_Creat below SS_RG, so a SUB2 row without its own
// SUB1 row in front would be taken as part of the preceding group.
#define SUB2(code, in, out)                                                                        \
    { Os9RowKind::kSubCall2, code, "", in, out }
// The name goes into the second text and may be null: F$Send opens its list with SIGNAL(0xFFFF,
// nullptr) and then names the values 0 to 4. A reader has to test the second text before using it
// as a string. The row belongs to the call or sub-call just above, which is why it stands directly
// behind rows such as DC_SSig.
#define SIGNAL(code, name)                                                                         \
    { Os9RowKind::kSignal, code, "", name, nullptr }
// A size of 0 makes the row a reference, resolved by name, so the spelling must match the full
// description exactly. SS_Play describes PCB with 26 bytes and its fields, and SS_CDDA refers to
// it with size 0. The full description may come later in the table (MV_Abort refers to MV_STAT,
// which is laid out under MV_Play) or under the other status call (MV_Close refers to MV_DESC,
// laid out under MV_Info).
#define STRUCTURE(size, name)                                                                      \
    { Os9RowKind::kStructure, size, "", name, nullptr }
// The offset is a number but the length is a text, and the letter has to agree with it: "b" for 1
// byte, "w" for 2, "l" for 4. Offsets are written out and not summed from the lengths, so gaps are
// possible: in MV_STATUS the one-byte MVS_PicRt lies at 22 and the next field starts at 24.
// Inserting a field means adjusting the later offsets by hand.
#define FIELD(offset, length, name, letter)                                                        \
    { Os9RowKind::kField, offset, length, name, letter }
// The name sits in the third text while the second is null, the reverse of a signal or structure
// row, so a reader must look at the kind before picking a column. Flags explain the bits of the
// field or signal above them, and the same bit can differ between owners: 0x0001 is "done" in the
// ASY_Stat field of MV_STAT but "der" below the signal of MV_Trigger.
#define FLAG(mask, name)                                                                           \
    { Os9RowKind::kFlag, mask, "", nullptr, name }
// The kind -1 is the only mark of a table's end, as the getters hand out a bare pointer without a
// row count. A table without this row would send FindOs9Call past the array. The texts are null,
// so a reader has to test the kind before it touches them.
#define END_OF_TABLE                                                                               \
    { Os9RowKind::kEnd, 0, nullptr, nullptr, nullptr }

// Sub-calls of the status calls: D1.w names the status code, D2.w the function of the CD-i
// managers.
#define SS(code, name, in, out) SUB1(code, "d0.w d1.w=" name in, out)
#define SSF(code, group, name, in, out) SUB2(code, "d0.w d1.w=" group " d2.w=" name in, out)

// Must directly follow the SS_GC row, code 0x52, in both status calls, since its rows are told
// apart by D2.w alone. Like the other row lists it ends without a comma, and the table supplies
// one after the macro name. None of these functions has an output format, so their third text is
// an empty string and not null.
#define GC_ROWS                                                                                    \
    SSF(0x0, "SS_GC", "GC_Pos", " d3.w d4.w", ""), SSF(0x1, "SS_GC", "GC_Show", "", ""),           \
        SSF(0x2, "SS_GC", "GC_Hide", "", ""), SSF(0x3, "SS_GC", "GC_Ptn", " d3.w d4.w a0", ""),    \
        SSF(0x4, "SS_GC", "GC_Col", " d3.l d4.l", ""), SSF(0x5, "SS_GC", "GC_Blnk", " d3.w", ""),  \
        SSF(0x6, "SS_GC", "GC_Org", " d3.w d4.w", "")

// Belongs under SS_RG, code 0x53. The functions 0 to 4 give back a long in d0, and the functions 1
// to 4 take two longs of input in d3 and d4. RG_Move and RG_Del take such a long in d3 but have no
// output. A traced RG_Union reads "d0.w d1.w=SS_RG d2.w=RG_Union d3.l d4.l" on entry and uses
// "d0.l" on return.
#define RG_ROWS                                                                                    \
    SSF(0x0, "SS_RG", "RG_Creat", " d3.w a0", "d0.l"),                                             \
        SSF(0x1, "SS_RG", "RG_Isect", " d3.l d4.l", "d0.l"),                                       \
        SSF(0x2, "SS_RG", "RG_Union", " d3.l d4.l", "d0.l"),                                       \
        SSF(0x3, "SS_RG", "RG_Diff", " d3.l d4.l", "d0.l"),                                        \
        SSF(0x4, "SS_RG", "RG_XOR", " d3.l d4.l", "d0.l"),                                         \
        SSF(0x5, "SS_RG", "RG_Move", " d3.l d4.w d5.w", ""),                                       \
        SSF(0x6, "SS_RG", "RG_Del", " d3.l", "")

// Belongs under SS_DC, code 0x56, and covers the functions 0x00 to 0x1C. The SIGNAL rows are not
// functions of their own: each belongs to the DC_SSig or DC_Relea row before it, so nothing may be
// inserted between the two. Both carry the same mask and the same name "DC", which ties the two
// calls to one set. I$SetStt adds DC_SetAR, code 0x20, right behind this list; it still falls
// under SS_DC because no kind-1 row comes between.
#define DC_ROWS                                                                                    \
    SSF(0x00, "SS_DC", "DC_CrFCT", " d3.w d4.w", "d0.w"),                                          \
        SSF(0x01, "SS_DC", "DC_RdFCT", " d3.w d4.w d5.w a0", ""),                                  \
        SSF(0x02, "SS_DC", "DC_WrFCT", " d3.w d4.w d5.w a0", ""),                                  \
        SSF(0x03, "SS_DC", "DC_RdFI", " d3.w d4.w", "d0.p"),                                       \
        SSF(0x04, "SS_DC", "DC_WrFI", " d3.w d4.w d5.p", ""),                                      \
        SSF(0x05, "SS_DC", "DC_DlFCT", " d3.w", ""),                                               \
        SSF(0x06, "SS_DC", "DC_CrLCT", " d3.w d4.w d5.w", "d0.w"),                                 \
        SSF(0x07, "SS_DC", "DC_RdLCT", " d3.w d4.w d5.w d6.w a0", ""),                             \
        SSF(0x08, "SS_DC", "DC_WrLCT", " d3.w d4.w d5.w d6.w a0", ""),                             \
        SSF(0x09, "SS_DC", "DC_RdLI", " d3.w d4.w d5.w", "d0.p"),                                  \
        SSF(0x0A, "SS_DC", "DC_WrLI", " d3.w d4.w d5.w d6.p", ""),                                 \
        SSF(0x0B, "SS_DC", "DC_DlLCT", " d3.w", ""),                                               \
        SSF(0x0C, "SS_DC", "DC_FLnk", " d3.w d4.w", ""),                                           \
        SSF(0x0D, "SS_DC", "DC_LLnk", " d3.w d4.w d5.w d6.w", ""),                                 \
        SSF(0x0E, "SS_DC", "DC_Exec", " d3.w d4.w", ""),                                           \
        SSF(0x0F, "SS_DC", "DC_Intl", " d3.w", ""), SSF(0x10, "SS_DC", "DC_NOP", "", ""),          \
        SSF(0x11, "SS_DC", "DC_SSig", " d3.i", ""), SIGNAL(0xFFFF, "DC"),                          \
        SSF(0x12, "SS_DC", "DC_Relea", "", ""), SIGNAL(0xFFFF, "DC"),                              \
        SSF(0x13, "SS_DC", "DC_SetCmp", " d3.w", ""),                                              \
        SSF(0x14, "SS_DC", "DC_DsplSiz", " d3.w", "d0.w d1.w"),                                    \
        SSF(0x15, "SS_DC", "DC_GetClut", " d3.w d4.w a0", ""),                                     \
        SSF(0x16, "SS_DC", "DC_GetCluts", " d3.w d4.w a0", ""),                                    \
        SSF(0x17, "SS_DC", "DC_SetClut", " d3.w d4.w a0", ""),                                     \
        SSF(0x18, "SS_DC", "DC_SetCluts", " d3.w d4.w a0", ""),                                    \
        SSF(0x19, "SS_DC", "DC_MapDM", " d3.w d4.w", ""), SSF(0x1A, "SS_DC", "DC_Off", "", ""),    \
        SSF(0x1B, "SS_DC", "DC_PRdLCT", " d3.w d4.w d5.w d6.w a0", ""),                            \
        SSF(0x1C, "SS_DC", "DC_PWrLCT", " d3.w d4.w d5.w d6.w a0", "")

// Belongs under SS_CO, code 0x57. The four functions have inputs only. CO_AFnt is the one that
// also takes an address register, so its format ends in " d3.w a0" while the other three end in "
// d3.w".
#define CO_ROWS                                                                                    \
    SSF(0x0, "SS_CO", "CO_COD", " d3.w", ""), SSF(0x1, "SS_CO", "CO_SCMM", " d3.w", ""),           \
        SSF(0x2, "SS_CO", "CO_AFnt", " d3.w a0", ""), SSF(0x3, "SS_CO", "CO_DFnt", " d3.w", "")

// Belongs under SS_VIQ, code 0x58. The functions 0 to 2 share one shape, two words and the a0 text
// on entry and a word in d0 on return, so a change to one of them probably concerns all three.
// VIQ_PntR is the only row here with a long result. VIQ_GDta takes nothing between the function
// name and a0, giving "d0.w d1.w=SS_VIQ d2.w=VIQ_GDta a0".
#define VIQ_ROWS                                                                                   \
    SSF(0x0, "SS_VIQ", "VIQ_TxtL", " d3.w d4.w (a0)s", "d0.w"),                                    \
        SSF(0x1, "SS_VIQ", "VIQ_CPos", " d3.w d4.w (a0)s", "d0.w"),                                \
        SSF(0x2, "SS_VIQ", "VIQ_JCPs", " d3.w d4.w (a0)s", "d0.w"),                                \
        SSF(0x3, "SS_VIQ", "VIQ_FDta", " d3.w a0", ""), SSF(0x4, "SS_VIQ", "VIQ_GDta", " a0", ""), \
        SSF(0x5, "SS_VIQ", "VIQ_PntR", " d3.w d4.w", "d0.l"),                                      \
        SSF(0x6, "SS_VIQ", "VIQ_RLoc", " d3.l d4.w d5.w", "d0.w"),                                 \
        SSF(0x7, "SS_VIQ", "VIQ_RInfo", " d3.l a0", ""),                                           \
        SSF(0x8, "SS_VIQ", "VIQ_DMInfo", " d3.w a0", "")

// Belongs under SS_PT, code 0x59. PT_Coord returns values in d1 and d2, the same registers that
// select the sub-call on entry, so its row has to be chosen before the call runs; after the return
// D1.w and D2.w no longer hold the codes. The two SIGNAL rows belong to PT_SSig and PT_Relea and
// share the mask 0xFFFF and the name "PT".
#define PT_ROWS                                                                                    \
    SSF(0x0, "SS_PT", "PT_Coord", "", "d0.w d1.w d2.w"),                                           \
        SSF(0x1, "SS_PT", "PT_SSig", " d3.i", ""), SIGNAL(0xFFFF, "PT"),                           \
        SSF(0x2, "SS_PT", "PT_Relea", "", ""), SIGNAL(0xFFFF, "PT"),                               \
        SSF(0x3, "SS_PT", "PT_Pos", " d3.w d4.w", ""),                                             \
        SSF(0x4, "SS_PT", "PT_Org", " d3.w d4.w", "")

// Belongs under SS_KB, code 0x5B. KB_Repeat and KB_SSig both take a value written as " d3.i" and
// each has its own SIGNAL row behind it; the row is repeated because a signal is attached to one
// sub-call and not to the whole group. KB_Rdy, KB_Read and KB_Stat return a long in d1, which
// overwrites the status code that selected them.
#define KB_ROWS                                                                                    \
    SSF(0x0, "SS_KB", "KB_Rdy", "", "d1.l"), SSF(0x1, "SS_KB", "KB_Read", " d3.l a0", "d1.l"),     \
        SSF(0x2, "SS_KB", "KB_Rel", "", ""), SSF(0x3, "SS_KB", "KB_Repeat", " d3.i", ""),          \
        SIGNAL(0xFFFF, "KB"), SSF(0x4, "SS_KB", "KB_SSig", " d3.i", ""), SIGNAL(0xFFFF, "KB"),     \
        SSF(0x5, "SS_KB", "KB_Stat", "", "d1.l")

// These are SS rows, selected by D1.w with the codes 0x6C to 0x7A, so they need no group row in
// front and end whatever group precedes them. In both status calls they follow the SS_PS function,
// and a SUB2 row placed behind this list would fall under SS_PCmd instead of SS_PS. All inputs are
// "xxx", so the trace can name the call but has no registers to show beyond d0 and d1.
#define NET_ROWS                                                                                   \
    SS(0x6C, "SS_Bind", " xxx", ""), SS(0x6D, "SS_Listen", " xxx", ""),                            \
        SS(0x6E, "SS_Connect", " xxx", ""), SS(0x6F, "SS_Resv", " xxx", ""),                       \
        SS(0x70, "SS_Accept", " xxx", ""), SS(0x71, "SS_Recv", " xxx", ""),                        \
        SS(0x72, "SS_Send", " xxx", ""), SS(0x73, "SS_GNam", " xxx", ""),                          \
        SS(0x74, "SS_SOpt", " xxx", ""), SS(0x75, "SS_GOpt", " xxx", ""),                          \
        SS(0x76, "SS_Shut", " xxx", ""), SS(0x77, "SS_SendTo", " xxx", ""),                        \
        SS(0x78, "SS_RecvFr", " xxx", ""), SS(0x79, "SS_Install", " xxx", ""),                     \
        SS(0x7A, "SS_PCmd", " xxx", "")

// Belongs under SS_SN, code 0x8C. Nearly all of these functions take a word in d3, and SN_Open and
// SN_GetAct return a word in d0. SN_GetAct has no inputs, so its format stops after the function
// name. SN_Info is the only row with an address register.
#define SN_ROWS                                                                                    \
    SSF(0x0, "SS_SN", "SN_Open", " d3.w", "d0.w"), SSF(0x1, "SS_SN", "SN_Close", " d3.w", ""),     \
        SSF(0x2, "SS_SN", "SN_Raise", " d3.w", ""), SSF(0x3, "SS_SN", "SN_Lower", " d3.w", ""),    \
        SSF(0x4, "SS_SN", "SN_Act", " d3.w", ""), SSF(0x5, "SS_SN", "SN_DeAct", " d3.w", ""),      \
        SSF(0x6, "SS_SN", "SN_CPAct", " d3.w", ""), SSF(0x7, "SS_SN", "SN_CPDeAct", " d3.w", ""),  \
        SSF(0x8, "SS_SN", "SN_DMLink", " d3.w d4.w", ""),                                          \
        SSF(0x8, "SS_SN", "SN_FLink", " d3.w d4.w", ""),                                           \
        SSF(0x9, "SS_SN", "SN_ALink", " d3.w d4.w", ""), SSF(0xA, "SS_SN", "SN_CP", " d3.w", ""),  \
        SSF(0xB, "SS_SN", "SN_Info", " d3.w a0", ""), SSF(0xC, "SS_SN", "SN_GetAct", "", "d0.w")

// Belongs under SS_AR, code 0x8D, and fills the function codes 0x0 to 0xF. AR_Open has undescribed
// inputs but a described result, which shows that "xxx" applies to one direction and says nothing
// about the other. AR_Open and AR_Find are the two rows with an output, a word in d0. AR_Mask
// differs from its neighbours in taking a long in d4 behind the word in d3.
#define AR_ROWS                                                                                    \
    SSF(0x0, "SS_AR", "AR_Open", " xxx", "d0.w"), SSF(0x1, "SS_AR", "AR_ReDefine", " xxx", ""),    \
        SSF(0x2, "SS_AR", "AR_Close", " d3.w", ""), SSF(0x3, "SS_AR", "AR_CloseSub", " d3.w", ""), \
        SSF(0x4, "SS_AR", "AR_Raise", " d3.w", ""), SSF(0x5, "SS_AR", "AR_Lower", " d3.w", ""),    \
        SSF(0x6, "SS_AR", "AR_Act", " d3.w", ""), SSF(0x7, "SS_AR", "AR_DeAct", " d3.w", ""),      \
        SSF(0x8, "SS_AR", "AR_Move", " d3.w d4.w d5.w", ""),                                       \
        SSF(0x9, "SS_AR", "AR_Mask", " d3.w d4.l", ""), SSF(0xA, "SS_AR", "AR_UnGrab", "", ""),    \
        SSF(0xB, "SS_AR", "AR_Grab", " d3.w", ""), SSF(0xC, "SS_AR", "AR_Info", " d3.w a0", ""),   \
        SSF(0xD, "SS_AR", "AR_Find", " d3.w d4.w", "d0.w"),                                        \
        SSF(0xE, "SS_AR", "AR_RelXY", " d3.w d4.w d5.w", ""),                                      \
        SSF(0xF, "SS_AR", "AR_AbsXY", " d3.w d4.w d5.w", "")

// Belongs under SS_MS, code 0x8E. MS_Read and MS_Write have identical formats, a long in d3 and an
// address in a0 on entry and a long in d1 on return, as I$Read and I$Write have with d1 and a0.
// The functions without inputs pass an empty string, so their format ends right after the name,
// with no trailing space.
#define MS_ROWS                                                                                    \
    SSF(0x0, "SS_MS", "MS_Read", " d3.l a0", "d1.l"),                                              \
        SSF(0x1, "SS_MS", "MS_Write", " d3.l a0", "d1.l"), SSF(0x2, "SS_MS", "MS_UnRead", "", ""), \
        SSF(0x3, "SS_MS", "MS_Ready", "", "d1.l"), SSF(0x4, "SS_MS", "MS_Signal", " d3.w", ""),    \
        SSF(0x5, "SS_MS", "MS_Release", "", ""), SSF(0x6, "SS_MS", "MS_Flush", "", ""),            \
        SSF(0x7, "SS_MS", "MS_Journ", " xxx", ""), SSF(0x8, "SS_MS", "MS_Stat", " a0", "")

// Belongs under SS_AC, code 0x8F. Position, pattern, colour, blink and origin have the same
// formats as in GC_ROWS, but the codes differ: 0x4 is GC_Col there and AC_Ptn here, since AC_Track
// takes 0x3. The two lists can therefore not be merged into one macro with only the group name
// exchanged.
#define AC_ROWS                                                                                    \
    SSF(0x0, "SS_AC", "AC_Pos", " d3.w d4.w", ""), SSF(0x1, "SS_AC", "AC_Act", "", ""),            \
        SSF(0x2, "SS_AC", "AC_DeAct", "", ""), SSF(0x3, "SS_AC", "AC_Track", " d3.w", ""),         \
        SSF(0x4, "SS_AC", "AC_Ptn", " d3.w d4.w a0", ""),                                          \
        SSF(0x5, "SS_AC", "AC_Col", " d3.l d4.l", ""), SSF(0x6, "SS_AC", "AC_Blnk", " d3.w", ""),  \
        SSF(0x7, "SS_AC", "AC_Org", " d3.w d4.w", "")

// Belongs under SS_FG, code 0x92. FG_Grab is marked "xxx" and the others are described in full, so
// FG_Gain gives "d0.w d1.w=SS_FG d2.w=FG_Gain d3.w". No function here has an output format.
#define FG_ROWS                                                                                    \
    SSF(0x0, "SS_FG", "FG_Info", " a0", ""), SSF(0x1, "SS_FG", "FG_Grab", " xxx", ""),             \
        SSF(0x2, "SS_FG", "FG_Gain", " d3.w", ""), SSF(0x3, "SS_FG", "FG_Offset", " d3.w", "")

// The status codes 0 to $3A that both status calls share, up to the ones that differ.
#define COMMON_STATUS_ROWS                                                                         \
    SS(0x00, "SS_Opt", " a0", ""), SS(0x01, "SS_Ready", "", "d1.l"), SS(0x02, "SS_Size", "", ""),  \
        SS(0x03, "SS_Reset", "", ""), SS(0x04, "SS_WTrk", " xxx", ""), SS(0x05, "SS_Pos", "", ""), \
        SS(0x06, "SS_EOF", "", ""), SS(0x07, "SS_Link", "", ""), SS(0x08, "SS_ULink", "", ""),     \
        SS(0x09, "SS_Feed", "", ""), SS(0x0A, "SS_Frz", "", ""), SS(0x0B, "SS_SPT", " d2.w", ""),  \
        SS(0x0C, "SS_SQD", "", ""), SS(0x0D, "SS_DCmd", " xxx", ""),                               \
        SS(0x0E, "SS_DevNm", " a0", "(a0)s"), SS(0x0F, "SS_FD", " d2.w a0", ""),                   \
        SS(0x10, "SS_Ticks", " d2.l", ""), SS(0x11, "SS_Lock", " d2.l", ""),                       \
        SS(0x12, "SS_DStat", " xxx", ""), SS(0x13, "SS_Joy", "", "d1.l d2.l d3.l"),                \
        SS(0x14, "SS_BlkRd", " d2.l d3.l a0", ""), SS(0x15, "SS_BlkWr", " d2.l d3.l a0", ""),      \
        SS(0x16, "SS_Reten", "", ""), SS(0x17, "SS_WFM", " d2.l", ""),                             \
        SS(0x18, "SS_RFM", " d2.l", ""), SS(0x19, "SS_ELog", " a0", ""),                           \
        SS(0x1A, "SS_SSig", " d2.i", ""), SIGNAL(0xFFFF, "SS"), SS(0x1B, "SS_Relea", "", ""),      \
        SIGNAL(0xFFFF, "SS"), SS(0x1C, "SS_Attr", " d2.w", ""), SS(0x1D, "SS_Break", "", ""),      \
        SS(0x1E, "SS_RsBit", " d2.w", ""), SS(0x1F, "SS_RMS", " xxx", ""),                         \
        SS(0x20, "SS_FDInf", " d2.l d3.l a0", ""), SS(0x21, "SS_ACRTC", " xxx", ""),               \
        SS(0x22, "SS_IFC", " xxx", ""), SS(0x23, "SS_OFC", " xxx", ""),                            \
        SS(0x24, "SS_EnRTS", "", ""), SS(0x25, "SS_DsRTS", "", ""),                                \
        SS(0x26, "SS_DCOn", " d2.w", ""), SS(0x27, "SS_DCOff", " d2.w", ""),                       \
        SS(0x28, "SS_Skip", " d2.l", ""), SS(0x29, "SS_Mode", " d2.l", ""),                        \
        SS(0x2A, "SS_Open", "", ""), SS(0x2B, "SS_Close", "", "")

// Row order carries the structure. For code 0x8E with D1.w 0x56 and D2.w 0x11, a reader goes from
// I$SetStt to SS_DC, then to DC_SSig and the signal behind it. The two status calls need separate
// lists because the same code can work both ways: SS_Path returns d0.w under I$GetStt and takes
// d2.w under I$SetStt. A group row such as SS_GC still yields a format when no function below it
// matches. Codes left out, such as 0x34 to 0x36, have no description.
const Os9TraceRow kSystemCalls[] = {
    CALL(0x00, "F$Link", "(a0)s d0.w", "a1 a2 d0.w d1.w"),
    CALL(0x01, "F$Load", "(a0)s d0.b d1.l", "(a0)s a1 a2 d0.w d1.w"),
    CALL(0x02, "F$UnLink", "a2", ""),
    CALL(0x03, "F$Fork", "(a0)s d0.w d1.l d2.l d3.w d4.w (a1)s", "d0.w"),
    CALL(0x04, "F$Wait", "", "d0.w d1.w"),
    CALL(0x05, "F$Chain", "(a0)s d0.w d1.l d2.l d3.w d4.w (a1)s", ""),
    CALL(0x06, "F$Exit", "d1.w", ""),
    CALL(0x07, "F$Mem", "d0.l", "d0.l a1"),
    CALL(0x08, "F$Send", "d0.w d1.i", ""),
    SIGNAL(0xFFFF, nullptr),
    SIGNAL(0x0, "S$Kill"),
    SIGNAL(0x1, "S$Wake"),
    SIGNAL(0x2, "S$Abort"),
    SIGNAL(0x3, "S$Intrpt"),
    SIGNAL(0x4, "S$HangUp"),
    CALL(0x09, "F$Icpt", "a0 a6", ""),
    CALL(0x0A, "F$Sleep", "d0.l", "d0.l"),
    CALL(0x0B, "F$SSpd", "d0.w", ""),
    CALL(0x0C, "F$ID", "", "d0.w d1.w d2.l"),
    CALL(0x0D, "F$SPrior", "d0.w d1.w", ""),
    CALL(0x0E, "F$STrap", "a0 a1", ""),
    CALL(0x0F, "F$PErr", "d0.w d1.e", ""),
    CALL(0x10, "F$PrsNam", "(a0)s", "d0.b d1.w a0 a1"),
    CALL(0x11, "F$CmpNam", "d1.w (a0)s (a1)s", ""),
    CALL(0x12, "F$SchBit", "d0.w d1.w a0 a1", "d0.w d1.w"),
    CALL(0x13, "F$AllBit", "d0.w d1.w a0", ""),
    CALL(0x14, "F$DelBit", "d0.w d1.w a0", ""),
    CALL(0x15, "F$Time", "d0.w", "d0.l d1.l d2.w d3.l"),
    CALL(0x16, "F$STime", "d0.l d1.l", ""),
    CALL(0x17, "F$CRC", "d0.l d1.l a0", "d1.l"),
    CALL(0x18, "F$GPrDsc", "d0.w d1.w a0", ""),
    CALL(0x19, "F$GBlkMp", "d0.l d1.l a0", "d0.l d1.l d2.l d3.l"),
    CALL(0x1A, "F$GModDr", "d1.l a0", "d1.l"),
    CALL(0x1B, "F$CpyMem", "d0.w d1.l a0 a1", ""),
    CALL(0x1C, "F$SUser", "d1.l", ""),
    CALL(0x1D, "F$UnLoad", "(a0)s d0.w", ""),
    CALL(0x1E, "F$RTE", "", ""),
    CALL(0x1F, "F$GPrDBT", "d1.l a0", "d1.l"),
    CALL(0x20, "F$Julian", "d0.l d1.l", "d0.l d1.l"),
    CALL(0x21, "F$TLink", "d0.w d1.l (a0)s a1", "a1 a2"),
    CALL(0x22, "F$DFork", "(a0)s d0.w d1.l d2.l d3.w d4.w a1 a2", "d0.w"),
    CALL(0x23, "F$DExec", "d0.w d1.l d2.w a0", "d0.l d1.l d2.w"),
    CALL(0x24, "F$DExit", "d0.w", ""),
    CALL(0x25, "F$DatMod", "(a0)s d0.l d1.w d2.w d3.w", "d0.w d1.w a1 a2"),
    CALL(0x26, "F$SetCRC", "a0", ""),
    CALL(0x27, "F$SetSys", "d0.w d1.l d2.l", "d2.l"),
    CALL(0x28, "F$SRqMem", "d0.l", "d0.l a2"),
    CALL(0x29, "F$SRtMem", "d0.l a2", ""),
    CALL(0x2A, "F$IRQ", "d0.b d1.b a0 a2 a3", ""),
    CALL(0x2B, "F$IOQu", "d0.w", ""),
    CALL(0x2C, "F$AProc", "a0", ""),
    CALL(0x2D, "F$NProc", "", ""),
    CALL(0x2E, "F$VModul", "a0 a1", "a2"),
    CALL(0x2F, "F$FindPD", "d0.w a0", "a1"),
    CALL(0x30, "F$AllPD", "a0", "d0.w a1"),
    CALL(0x31, "F$RetPD", "d0.w a0", ""),
    CALL(0x32, "F$SSvc", "a1 a3", ""),
    CALL(0x33, "F$IODel", "a0", ""),
    CALL(0x37, "F$GProcP", "d0.w", "a1"),
    CALL(0x38, "F$Move", "d2.l a0 a2", ""),
    CALL(0x39, "F$AllRAM", "d0.l", "d0.l"),
    CALL(0x3A, "F$Permit", "d0.l d1.b a2", ""),
    CALL(0x3B, "F$Protect", "d0.l d1.b a2", ""),
    CALL(0x3F, "F$AllTsk", "a0", ""),
    CALL(0x40, "F$DelTsk", "a0", ""),
    CALL(0x4B, "F$AllPrc", "", "a2"),
    CALL(0x4C, "F$DelPrc", "d0.w", ""),
    CALL(0x4E, "F$FModul", "(a0)s d0.b", "d0.w d1.w a2"),
    CALL(0x52, "F$SysDbg", "", ""),
    CALL(0x53, "F$Event", "d1.w", "xxx"),
    SUB1(0x0000, "d1.w=Ev$Link (a0)s", "d0.l"),
    SUB1(0x0001, "d0.l d1.w=Ev$UnLnk", ""),
    SUB1(0x0002, "d0.l d1.w=Ev$Creat d2.w d3.w (a0)s", "d0.l"),
    SUB1(0x0003, "d1.w=Ev$Delet (a0)s", ""),
    SUB1(0x0004, "d0.l d1.w=Ev$Wait d2.l d3.l", "d1.l"),
    SUB1(0x0005, "d0.l d1.w=Ev$WaitR d2.l d3.l", "d1.l"),
    SUB1(0x0006, "d0.l d1.w=Ev$Read", "d1.l"),
    SUB1(0x0007, "d0.l d1.w=Ev$Info a0", "d0.l"),
    SUB1(0x0008, "d0.l d1.w=Ev$Signl", ""),
    SUB1(0x8008, "d0.l d1.w=Ev$Signl", ""),
    SUB1(0x0009, "d0.l d1.w=Ev$Pulse d2.l", ""),
    SUB1(0x8009, "d0.l d1.w=Ev$Pulse+Ev$All d2.l", ""),
    SUB1(0x000A, "d0.l d1.w=Ev$Set d2.l", "d1.l"),
    SUB1(0x800A, "d0.l d1.w=Ev$Set+Ev$All d2.l", "d1.l"),
    SUB1(0x000B, "d0.l d1.w=Ev$SetR d2.l", "d1.l"),
    SUB1(0x800B, "d0.l d1.w=Ev$SetR+Ev$All d2.l", "d1.l"),
    CALL(0x54, "F$Gregor", "d0.l d1.l", "d0.l d1.l"),
    CALL(0x55, "F$SysID", "", "d0.l d1.l d2.l d3.l"),
    CALL(0x56, "F$Alarm", "d0.l d1.w", "d0.l"),
    SUB1(0x0, "d0.l d1.w=A$Delete", ""),
    SUB1(0x1, "d1.w=A$Set d2.w d3.l", "d0.l"),
    SUB1(0x2, "d1.w=A$Cycle d2.w d3.l", "d0.l"),
    SUB1(0x3, "d1.w=A$AtDate d2.w d3.l d4.l", "d0.l"),
    SUB1(0x4, "d1.w=A$AtJul d2.w d3.l d4.l", "d0.l"),
    CALL(0x57, "F$SigMask", "d0.l d1.l", ""),
    CALL(0x58, "F$ChkMem", "d0.l d1.b a2", ""),
    CALL(0x59, "F$UAcct", "d0.w a0", ""),
    CALL(0x5A, "F$CCtl", "d0.l", ""),
    CALL(0x5B, "F$GSPUMp", "d0.w d2.l a0", "d2.l"),
    CALL(0x5C, "F$SRqCMem", "d0.l d1.l", "d0.l a2"),
    CALL(0x5D, "F$POSK", "xxx", "xxx"),
    CALL(0x5E, "F$Panic", "d0.l", ""),
    CALL(0x5F, "F$MBuf", "xxx", "xxx"),
    CALL(0x60, "F$Trans", "d0.l d1.l a0", "d0.l a0"),
    CALL(0x80, "I$Attach", "(a0)s d0.b", "a2"),
    CALL(0x81, "I$Detach", "a2", ""),
    CALL(0x82, "I$Dup", "d0.w", "d0.w"),
    CALL(0x83, "I$Create", "(a0)s d0.b d1.w d2.l", "d0.w"),
    CALL(0x84, "I$Open", "(a0)s d0.b", "d0.w"),
    CALL(0x85, "I$MakDir", "(a0)s d0.b d1.w", ""),
    CALL(0x86, "I$ChgDir", "(a0)s d0.b", ""),
    CALL(0x87, "I$Delete", "(a0)s d0.b", ""),
    CALL(0x88, "I$Seek", "d0.w d1.l", ""),
    CALL(0x89, "I$Read", "d0.w d1.l a0", "d1.l"),
    CALL(0x8A, "I$Write", "d0.w d1.l a0", "d1.l"),
    CALL(0x8B, "I$ReadLn", "d0.w d1.l a0", "d1.l (a0)s"),
    CALL(0x8C, "I$WritLn", "d0.w d1.l (a0)s", "d1.l"),

    CALL(0x8D, "I$GetStt", "d0.w d1.w", "xxx"),
    COMMON_STATUS_ROWS,
    SS(0x2C, "SS_Path", "", "d0.w"),
    SS(0x2D, "SS_Play", " a0", ""),
    SS(0x2E, "SS_HEADER", " a0", ""),
    SS(0x2F, "SS_Raw", " d2.l d3.l a0", ""),
    SS(0x30, "SS_Seek", " d2.l", ""),
    SS(0x31, "SS_Abort", "", ""),
    SS(0x32, "SS_CDDA", " a0", ""),
    SS(0x33, "SS_Pause", "", ""),
    SS(0x34, "SS_Eject", "", ""),
    SS(0x35, "SS_Mount", " d2.w", ""),
    SS(0x36, "SS_Stop", "", ""),
    SS(0x37, "SS_Cont", "", ""),
    SS(0x38, "SS_Disable", "", ""),
    SS(0x39, "SS_Enable", "", ""),
    SS(0x3A, "SS_ReadToc", " d2.l a0", ""),
    SS(0x3B, "SS_SM", "", ""),
    SSF(0x0, "SS_SM", "SM_Info", " d3.w a0", ""),
    SSF(0x1, "SS_SM", "SM_Stat", " d3.w a0", ""),
    SS(0x3C, "SS_SD", " xxx", ""),
    SS(0x3D, "SS_SC", " xxx", ""),
    SS(0x3E, "SS_SEvent", " xxx", ""),
    SS(0x3F, "SS_Sound", " xxx", ""),
    SS(0x40, "SS_DSize", "", "d2.l"),
    SS(0x41, "SS_Net", " xxx", ""),
    SS(0x42, "SS_Rename", " (a0)s", ""),
    SS(0x43, "SS_Free", "", "d2.l"),
    SS(0x44, "SS_VarSect", "", ""),
    SS(0x4C, "SS_UCM", " xxx", ""),
    SS(0x51, "SS_DM", " d2.w xxx", ""),
    SS(0x52, "SS_GC", "", ""),
    GC_ROWS,
    SS(0x53, "SS_RG", "", ""),
    RG_ROWS,
    SS(0x54, "SS_DP", " d2.w xxx", ""),
    SS(0x55, "SS_DR", " d2.w xxx", ""),
    SS(0x56, "SS_DC", "", ""),
    DC_ROWS,
    SS(0x57, "SS_CO", "", ""),
    CO_ROWS,
    SS(0x58, "SS_VIQ", "", ""),
    VIQ_ROWS,
    SS(0x59, "SS_PT", "", ""),
    PT_ROWS,
    SS(0x5B, "SS_KB", "", ""),
    KB_ROWS,
    SS(0x5C, "SS_PS", "", ""),
    SSF(0xA, "SS_PS", "PS_0A", " xxx", ""),
    NET_ROWS,
    SS(0x8C, "SS_SN", "", ""),
    SN_ROWS,
    SS(0x8D, "SS_AR", "", ""),
    AR_ROWS,
    SS(0x8E, "SS_MS", "", ""),
    MS_ROWS,
    SS(0x8F, "SS_AC", "", ""),
    AC_ROWS,
    SS(0x90, "SS_CDFD", " d2.l d3.l a0", ""),
    SS(0x91, "SS_CChan", " d2.l", ""),
    SS(0x92, "SS_FG", "", ""),
    FG_ROWS,
    SS(0x130, "MV_Create", " d2.w", "d0.w"),
    SS(0x131, "MV_Info", " a0", "(a0)u"),
    STRUCTURE(64, "MV_DESC"),
    FIELD(0, "2", "MD_Id", "w"),
    FIELD(2, "2", "MD_Type", "w"),
    FIELD(4, "2", "MD_Stream", "w"),
    FIELD(6, "4", "MD_StLoop", "l"),
    FIELD(10, "4", "MD_EnLoop", "l"),
    FIELD(14, "2", "MD_LpCnt", "w"),
    FIELD(16, "2", "MD_LCntr", "w"),
    FIELD(18, "4", "MD_ImgSz", "l"),
    FIELD(22, "4", "MD_DecWin", "l"),
    FIELD(26, "4", "MD_DecOff", "l"),
    FIELD(30, "4", "MD_ScrOrg", "l"),
    FIELD(34, "4", "MD_ScrOff", "l"),
    FIELD(38, "4", "MD_BCol", "l"),
    FIELD(42, "4", "MD_Speed", "l"),
    FIELD(46, "4", "MD_TimeCd", "l"),
    FIELD(50, "2", "MD_TmpRef", "w"),
    FIELD(52, "1", "MD_PicRt", "b"),
    SS(0x132, "MV_Status", " a0", "(a0)u"),
    STRUCTURE(32, "MV_STATUS"),
    FIELD(0, "2", "MVS_LCntr", "w"),
    FIELD(2, "4", "MVS_CurAdr", "l"),
    FIELD(6, "4", "MVS_Speed", "l"),
    FIELD(10, "4", "MVS_ImgSz", "l"),
    FIELD(14, "4", "MVS_TimeCd", "l"),
    FIELD(18, "2", "MVS_TmpRef", "w"),
    FIELD(20, "2", "MVS_Stream", "w"),
    FIELD(22, "1", "MVS_PicRt", "b"),
    FIELD(24, "4", "MVS_DSC", "l"),
    SS(0x138, "MA_Create", " d2.w", "d0.w"),
    SS(0x139, "MA_Status", " a0", "(a0)u"),
    STRUCTURE(32, "MA_STATUS"),
    FIELD(0, "2", "MAS_Stream", "w"),
    FIELD(2, "4", "MAS_Att", "l"),
    FIELD(6, "4", "MAS_Head", "l"),
    FIELD(10, "4", "MAS_CurAdr", "l"),
    FIELD(14, "4", "MAS_DSC", "l"),
    SS(0x13A, "MA_Info", " a0", "(a0)u"),
    STRUCTURE(32, "MA_DESC"),
    FIELD(0, "2", "MD_Id", "w"),
    FIELD(2, "2", "MD_Type", "w"),
    FIELD(4, "2", "MD_Stream", "w"),
    FIELD(6, "4", "MD_StLoop", "l"),
    FIELD(10, "4", "MD_EnLoop", "l"),
    FIELD(14, "2", "MD_LpCnt", "w"),
    FIELD(16, "2", "MD_LCntr", "w"),
    FIELD(18, "4", "MD_Atten", "l"),

    CALL(0x8E, "I$SetStt", "d0.w d1.w", "xxx"),
    COMMON_STATUS_ROWS,
    SS(0x2C, "SS_Path", " d2.w", ""),
    SS(0x2D, "SS_Play", " (a0)u", ""),
    STRUCTURE(26, "PCB"),
    FIELD(0, "2", "PCB_Stat", "w"),
    FLAG(0x8000, "err"),
    FLAG(0x0100, "done"),
    FLAG(0x0080, "eof"),
    FLAG(0x0040, "rt"),
    FLAG(0x0020, "f2"),
    FLAG(0x0010, "trig"),
    FLAG(0x0008, "data"),
    FLAG(0x0004, "audio"),
    FLAG(0x0002, "video"),
    FLAG(0x0001, "eor"),
    FIELD(2, "2", "PCB_Sig", "w"),
    FIELD(4, "4", "PCB_Rec", "l"),
    FIELD(8, "4", "PCB_Chan", "l"),
    FIELD(12, "2", "PCB_AChan", "w"),
    FIELD(14, "4", "PCB_Video", "l"),
    FIELD(18, "4", "PCB_Audio", "l"),
    FIELD(22, "4", "PCB_Data", "l"),
    SS(0x2E, "SS_HEADER", " a0", ""),
    SS(0x2F, "SS_Raw", " d2.l d3.l a0", ""),
    SS(0x30, "SS_Seek", " d2.l (a0)u", ""),
    STRUCTURE(4, "ASY_STAT"),
    FIELD(0, "2", "ASY_Stat", "w"),
    FLAG(0x8000, "err"),
    FLAG(0x0001, "done"),
    FIELD(2, "2", "ASY_Sig", "w"),
    SS(0x31, "SS_Abort", "", ""),
    STRUCTURE(0, "PCB"),
    STRUCTURE(0, "ASY_STAT"),
    SS(0x32, "SS_CDDA", " d2.l d3.l (a0)u", ""),
    STRUCTURE(0, "PCB"),
    SS(0x33, "SS_Pause", "", ""),
    SS(0x34, "SS_Eject", "", ""),
    SS(0x35, "SS_Mount", " d2.w", ""),
    SS(0x36, "SS_Stop", "", ""),
    SS(0x37, "SS_Cont", "", ""),
    SS(0x38, "SS_Disable", "", ""),
    SS(0x39, "SS_Enable", "", ""),
    SS(0x3A, "SS_ReadToc", " d2.l a0", ""),
    SS(0x3B, "SS_SM", "", ""),
    SSF(0x0, "SS_SM", "SM_Creat", " d3.w d4.l", "d0.l"),
    SSF(0x1, "SS_SM", "SM_Out", " d3.l d4.w (a0)u", ""),
    STRUCTURE(0, "ASY_STAT"),
    SSF(0x2, "SS_SM", "SM_Off", " d3.w", ""),
    SSF(0x3, "SS_SM", "SM_Cncl", " d3.l", ""),
    SSF(0x4, "SS_SM", "SM_Close", " d3.l", ""),
    SSF(0x5, "SS_SM", "SM_Loop", " d3.l d4.w d5.w d6.w", ""),
    SSF(0x6, "SS_SM", "SM_In", " d3.l d4.w a0", ""),
    SS(0x3C, "SS_SD", "", ""),
    SSF(0x0, "SS_SD", "SD_MMix", " d3.l d4.l", ""),
    SSF(0x1, "SS_SD", "SD_SMix", " d3.l d4.l", ""),
    SSF(0x2, "SS_SD", "SD_Loop", " d3.l d4.w", ""),
    SS(0x3D, "SS_SC", "", ""),
    SSF(0x0, "SS_SC", "SC_Atten", " d3.l", ""),
    SS(0x3E, "SS_SEvent", " xxx", ""),
    SS(0x3F, "SS_Sound", " xxx", ""),
    SS(0x40, "SS_DSize", " d2.l", ""),
    SS(0x41, "SS_Net", " xxx", ""),
    SS(0x42, "SS_Rename", " (a0)s", ""),
    SS(0x44, "SS_VarSect", " d2.w", ""),
    SS(0x4C, "SS_UCM", " xxx", ""),
    SS(0x51, "SS_DM", "", ""),
    SSF(0x0, "SS_DM", "DM_Creat", " d3.w d4.w d5.w", "d0.l"),
    SSF(0x1, "SS_DM", "DM_Org", " d3.l d4.w d5.w", ""),
    SSF(0x2, "SS_DM", "DM_Copy", " d3.l d4.l xxx", ""),
    SSF(0x3, "SS_DM", "DM_Exch", " d3.l d4.l xxx", ""),
    SSF(0x4, "SS_DM", "DM_TCpy", " d3.l d4.l xxx", ""),
    SSF(0x5, "SS_DM", "DM_TExc", " d3.l d4.l xxx", ""),
    SSF(0x6, "SS_DM", "DM_Write", " d3.l d4.w d5.w a0", ""),
    SSF(0x7, "SS_DM", "DM_IrWr", " d3.l a0", ""),
    SSF(0x8, "SS_DM", "DM_Read", " d3.l d4.w d5.w a0", ""),
    SSF(0x9, "SS_DM", "DM_WrPix", " d3.l d4.w d5.w d6.l", ""),
    SSF(0xA, "SS_DM", "DM_RdPix", " d3.l d4.w d5.w", "d0.l"),
    SSF(0xB, "SS_DM", "DM_Cncl", " d3.l", ""),
    SSF(0xC, "SS_DM", "DM_Close", " d3.l", ""),
    SSF(0xD, "SS_DM", "DM_DMDup", " d3.l", "d0.l"),
    SS(0x52, "SS_GC", "", ""),
    GC_ROWS,
    SS(0x53, "SS_RG", "", ""),
    RG_ROWS,
    SS(0x54, "SS_DP", "", ""),
    SSF(0x0, "SS_DP", "DP_Ptn", " d3.w d4.w a0", ""),
    SSF(0x1, "SS_DP", "DP_PAln", " d3.w d4.w", ""),
    SSF(0x2, "SS_DP", "DP_SCMM", " d3.w", ""),
    SSF(0x3, "SS_DP", "DP_SCR", " d3.l", ""),
    SSF(0x4, "SS_DP", "DP_GFnt", " d3.w a0", ""),
    SSF(0x5, "SS_DP", "DP_AFnt", " d3.w a0", ""),
    SSF(0x6, "SS_DP", "DP_DFnt", " d3.w", ""),
    SSF(0x7, "SS_DP", "DP_RFnt", " d3.w", ""),
    SSF(0x8, "SS_DP", "DP_Clip", " d3.l", ""),
    SSF(0x9, "SS_DP", "DP_PnSz", " d3.w d4.w", ""),
    SSF(0xA, "SS_DP", "DP_PStyl", " d3.w", ""),
    SSF(0xB, "SS_DP", "DP_TCol", " d3.l d4.l", ""),
    SS(0x55, "SS_DR", "", ""),
    SSF(0x00, "SS_DR", "DR_Dot", " d3.w d4.w", ""),
    SSF(0x01, "SS_DR", "DR_Line", " d3.w d4.w d5.w d6.w", ""),
    SSF(0x02, "SS_DR", "DR_PLin", " d3.w a0", ""),
    SSF(0x03, "SS_DR", "DR_CArc", " d3.w d4.w d5.w d6.w d7.w", ""),
    SSF(0x04, "SS_DR", "DR_EArc", " xxx", ""),
    SSF(0x05, "SS_DR", "DR_Rect", " d3.w d4.w d5.w d6.w", ""),
    SSF(0x06, "SS_DR", "DR_ERect", " xxx", ""),
    SSF(0x07, "SS_DR", "DR_PGon", " d3.w a0", ""),
    SSF(0x08, "SS_DR", "DR_Circ", " d3.w d4.w d5.w", ""),
    SSF(0x09, "SS_DR", "DR_CWdg", " xxx", ""),
    SSF(0x0A, "SS_DR", "DR_Elps", " d3.w d4.w d5.w d6.w", ""),
    SSF(0x0B, "SS_DR", "DR_EWdg", " xxx", ""),
    SSF(0x0C, "SS_DR", "DR_DRgn", " d3.l", ""),
    SSF(0x0D, "SS_DR", "DR_BFil", " d3.w d4.w", ""),
    SSF(0x0E, "SS_DR", "DR_FFil", " d3.w d4.w d5.l", ""),
    SSF(0x0F, "SS_DR", "DR_Copy", " xxx", ""),
    SSF(0x10, "SS_DR", "DR_Text", " d3.w d4.w d5.w (a0)s", ""),
    SSF(0x11, "SS_DR", "DR_JTxt", " d3.w d4.w d5.w d6.w (a0)s", ""),
    SS(0x56, "SS_DC", "", ""),
    DC_ROWS,
    SSF(0x20, "SS_DC", "DC_SetAR", " d3.w d4.w", ""),
    SS(0x57, "SS_CO", "", ""),
    CO_ROWS,
    SS(0x58, "SS_VIQ", "", ""),
    VIQ_ROWS,
    SS(0x59, "SS_PT", "", ""),
    PT_ROWS,
    SS(0x5A, "SS_SLink", " d2.l", ""),
    SS(0x5B, "SS_KB", "", ""),
    KB_ROWS,
    SS(0x5C, "SS_PS", "", ""),
    SSF(0xA, "SS_PS", "PS_LEDS", " (d3.l)q", ""),
    NET_ROWS,
    SS(0x8C, "SS_SN", "", ""),
    SN_ROWS,
    SS(0x8D, "SS_AR", "", ""),
    AR_ROWS,
    SS(0x8E, "SS_MS", "", ""),
    MS_ROWS,
    SS(0x8F, "SS_AC", "", ""),
    AC_ROWS,
    SS(0x90, "SS_CDFD", " d2.l d3.l a0", ""),
    SS(0x91, "SS_CChan", " d2.l", ""),
    SS(0x92, "SS_FG", "", ""),
    FG_ROWS,
    SS(0x100, "MV_Abort", "", ""),
    STRUCTURE(0, "MV_STAT"),
    SS(0x101, "MV_BColor", " d2.l", ""),
    SS(0x102, "MV_ChSpeed", " d2.l", ""),
    SS(0x103, "MV_Close", "", ""),
    STRUCTURE(0, "MV_DESC"),
    SS(0x104, "MV_Conceal", "", ""),
    SS(0x105, "MV_Continue", "", ""),
    SS(0x106, "MV_Freeze", "", ""),
    SS(0x107, "MV_Hide", "", ""),
    SS(0x108, "MV_ImgSize", " d2.l", ""),
    SS(0x109, "MV_Loop", " d2.l d3.l d4.w", ""),
    SS(0x10A, "MV_Next", "", ""),
    SS(0x10B, "MV_Off", "", ""),
    SS(0x10C, "MV_Org", " d2.l", ""),
    SS(0x10D, "MV_Pause", "", ""),
    SS(0x10E, "MV_Play", " d2.l d3.w (a0)u", ""),
    STRUCTURE(4, "MV_STAT"),
    FIELD(0, "2", "ASY_Stat", "w"),
    FLAG(0x8000, "der"),
    FLAG(0x0200, "nis"),
    FLAG(0x0100, "buf"),
    FLAG(0x0080, "eos"),
    FLAG(0x0040, "eoi"),
    FLAG(0x0020, "cnp"),
    FLAG(0x0010, "lpd"),
    FLAG(0x0008, "sos"),
    FLAG(0x0004, "gop"),
    FLAG(0x0002, "pic"),
    FLAG(0x0001, "done"),
    FIELD(2, "2", "ASY_Sig", "w"),
    SS(0x10F, "MV_Pos", " d2.l", ""),
    SS(0x110, "MV_Release", "", ""),
    SIGNAL(0xFFFF, "MV"),
    SS(0x111, "MV_SelStrm", " d2.w", ""),
    SS(0x112, "MV_Show", "", ""),
    SS(0x113, "MV_Trigger", " d2.i", ""),
    SIGNAL(0xF800, "MV"),
    FLAG(0x0200, "nis"),
    FLAG(0x0100, "buf"),
    FLAG(0x0080, "eos"),
    FLAG(0x0040, "eoi"),
    FLAG(0x0020, "cnp"),
    FLAG(0x0010, "lpd"),
    FLAG(0x0008, "sos"),
    FLAG(0x0004, "gop"),
    FLAG(0x0002, "pic"),
    FLAG(0x0001, "der"),
    SS(0x114, "MV_Window", " d2.l d3.l", ""),
    SS(0x115, "MV_SLink", " d2.w", ""),
    SS(0x116, "MV_Jump", " d2.l", ""),
    SS(0x117, "MV_ReqSync", " d2.l", ""),
    SS(0x11E, "MA_Abort", "", ""),
    STRUCTURE(0, "MA_STAT"),
    SS(0x11F, "MA_Close", "", ""),
    STRUCTURE(0, "MA_DESC"),
    SS(0x120, "MA_Cntrl", " d2.l", ""),
    SS(0x121, "MA_Continue", "", ""),
    SS(0x122, "MA_Loop", " d2.l d3.l d4.w", ""),
    SS(0x123, "MA_Pause", "", ""),
    SS(0x124, "MA_Play", " d2.l d3.w (a0)u", ""),
    STRUCTURE(4, "MA_STAT"),
    FIELD(0, "2", "ASY_Stat", "w"),
    FLAG(0x8000, "err"),
    FLAG(0x0020, "ovf"),
    FLAG(0x0010, "dec"),
    FLAG(0x0008, "unf"),
    FLAG(0x0001, "done"),
    FIELD(2, "2", "ASY_Sig", "w"),
    SS(0x125, "MA_Release", "", ""),
    SIGNAL(0xFFFF, "MA"),
    SS(0x126, "MA_Trigger", " d2.i", ""),
    SIGNAL(0xF800, "MA"),
    FLAG(0x0200, "nis"),
    FLAG(0x0100, "buf"),
    FLAG(0x0080, "eos"),
    FLAG(0x0040, "eoi"),
    FLAG(0x0008, "sos"),
    SS(0x127, "MA_SLink", " d2.w", ""),
    SS(0x128, "MA_Jump", " d2.l", ""),
    SS(0x129, "MA_ReqSync", " d2.l", ""),
    SS(0x12A, "MA_Waste", " d2.l", ""),

    CALL(0x8F, "I$Close", "d0.w", ""),
    CALL(0x92, "I$SGetSt", "d0.w d1.w", "xxx"),
    END_OF_TABLE,
};

// Passes null for both formats, unlike the empty strings of the system calls: null means that
// there is no format at all, an empty string that there is nothing to print. Code that uses the
// second and third text must allow for both. The macro is for tables in which the name is all that
// is known of a call.
#define NAMED(code, name) CALL(code, name, nullptr, nullptr)

// A flat list with the codes 0x00 to 0x45 and no sub-rows. Code numbers overlap with those of the
// system calls, 0x00 being C$fopen here and F$Link there, so the table has to be chosen by the
// trap before the code is looked up. The lookup compares the code column and does not index by
// position, so a gap or another order would do no harm.
const Os9TraceRow kCioCalls[] = {
    NAMED(0x00, "C$fopen"),
    NAMED(0x01, "C$fdopen"),
    NAMED(0x02, "C$fropen"),
    NAMED(0x03, "C$setbuf"),
    NAMED(0x04, "C$fseek"),
    NAMED(0x05, "C$rewind"),
    NAMED(0x06, "C$fread"),
    NAMED(0x07, "C$gets"),
    NAMED(0x08, "C$fgets"),
    NAMED(0x09, "C$getc"),
    NAMED(0x0A, "C$ungetc"),
    NAMED(0x0B, "C$getw"),
    NAMED(0x0C, "C$printf"),
    NAMED(0x0D, "C$fprntf"),
    NAMED(0x0E, "C$sprntf"),
    NAMED(0x0F, "C$fwrite"),
    NAMED(0x10, "C$puts"),
    NAMED(0x11, "C$fputs"),
    NAMED(0x12, "C$putc"),
    NAMED(0x13, "C$putw"),
    NAMED(0x14, "C$fflush"),
    NAMED(0x15, "C$fclose"),
    NAMED(0x16, "C$ftell"),
    NAMED(0x17, "C$errmsg"),
    NAMED(0x18, "C$scanf"),
    NAMED(0x19, "C$fscanf"),
    NAMED(0x1A, "C$sscanf"),
    NAMED(0x1B, "C$access"),
    NAMED(0x1C, "C$create"),
    NAMED(0x1D, "C$creat"),
    NAMED(0x1E, "C$open"),
    NAMED(0x1F, "C$mknod"),
    NAMED(0x20, "C$unlink"),
    NAMED(0x21, "C$unlnkx"),
    NAMED(0x22, "C$dup"),
    NAMED(0x23, "C$read"),
    NAMED(0x24, "C$readln"),
    NAMED(0x25, "C$write"),
    NAMED(0x26, "C$writln"),
    NAMED(0x27, "C$lseek"),
    NAMED(0x28, "C$getstt"),
    NAMED(0x29, "C$setstt"),
    NAMED(0x2A, "C$close"),
    NAMED(0x2B, "C$_tidy"),
    NAMED(0x2C, "C$closedir"),
    NAMED(0x2D, "C$opendir"),
    NAMED(0x2E, "C$readdir"),
    NAMED(0x2F, "C$rewinddir"),
    NAMED(0x30, "C$seekdir"),
    NAMED(0x31, "C$telldir"),
    NAMED(0x32, "C$os9exec"),
    NAMED(0x33, "C$_prgname"),
    NAMED(0x34, "C$modloadp"),
    NAMED(0x35, "C$getenv"),
    NAMED(0x36, "C$asctime"),
    NAMED(0x37, "C$gmtime"),
    NAMED(0x38, "C$localtime"),
    NAMED(0x39, "C$mktime"),
    NAMED(0x3A, "C$time"),
    NAMED(0x3B, "C$malloc"),
    NAMED(0x3C, "C$calloc"),
    NAMED(0x3D, "C$realloc"),
    NAMED(0x3E, "C$free"),
    NAMED(0x3F, "C$_freemin"),
    NAMED(0x40, "C$makdir"),
    NAMED(0x41, "C$_lmalloc"),
    NAMED(0x42, "C$_lfree"),
    NAMED(0x43, "C$_lrealloc"),
    NAMED(0x44, "C$_lcalloc"),
    NAMED(0x45, "C$_mallocmin"),
    END_OF_TABLE,
};

// Flat like the C table, with the codes 0x00 to 0x38 laid out four to a line. The codes are
// written out although they run without a gap, because FindOs9Call searches for them; a row can be
// added anywhere before the end row. The end row shares the last line with T$Power and is easy to
// lose when that line is edited.
const Os9TraceRow kMathCalls[] = {
    NAMED(0x00, "T$LMul"),  NAMED(0x01, "T$UMul"),  NAMED(0x02, "T$LDiv"), NAMED(0x03, "T$LMod"),
    NAMED(0x04, "T$UDiv"),  NAMED(0x05, "T$UMod"),  NAMED(0x06, "T$FAdd"), NAMED(0x07, "T$FInc"),
    NAMED(0x08, "T$FSub"),  NAMED(0x09, "T$FDec"),  NAMED(0x0A, "T$FMul"), NAMED(0x0B, "T$FDiv"),
    NAMED(0x0C, "T$FCmp"),  NAMED(0x0D, "T$FNeg"),  NAMED(0x0E, "T$DAdd"), NAMED(0x0F, "T$DInc"),
    NAMED(0x10, "T$DSub"),  NAMED(0x11, "T$DDec"),  NAMED(0x12, "T$DMul"), NAMED(0x13, "T$DDiv"),
    NAMED(0x14, "T$DCmp"),  NAMED(0x15, "T$DNeg"),  NAMED(0x16, "T$AtoN"), NAMED(0x17, "T$AtoL"),
    NAMED(0x18, "T$AtoU"),  NAMED(0x19, "T$AtoF"),  NAMED(0x1A, "T$AtoD"), NAMED(0x1B, "T$LtoA"),
    NAMED(0x1C, "T$UtoA"),  NAMED(0x1D, "T$FtoA"),  NAMED(0x1E, "T$DtoA"), NAMED(0x1F, "T$LtoF"),
    NAMED(0x20, "T$LtoD"),  NAMED(0x21, "T$UtoF"),  NAMED(0x22, "T$UtoD"), NAMED(0x23, "T$FtoL"),
    NAMED(0x24, "T$DtoL"),  NAMED(0x25, "T$FtoU"),  NAMED(0x26, "T$DtoU"), NAMED(0x27, "T$FtoD"),
    NAMED(0x28, "T$DtoF"),  NAMED(0x29, "T$FTrn"),  NAMED(0x2A, "T$DTrn"), NAMED(0x2B, "T$FInt"),
    NAMED(0x2C, "T$DInt"),  NAMED(0x2D, "T$DNrm"),  NAMED(0x2E, "T$Sin"),  NAMED(0x2F, "T$Cos"),
    NAMED(0x30, "T$Tan"),   NAMED(0x31, "T$Asn"),   NAMED(0x32, "T$Acs"),  NAMED(0x33, "T$Atn"),
    NAMED(0x34, "T$Log"),   NAMED(0x35, "T$Log10"), NAMED(0x36, "T$Sqrt"), NAMED(0x37, "T$Exp"),
    NAMED(0x38, "T$Power"), END_OF_TABLE,
};

} // namespace

// Returns the first row of a constant array that lives as long as the program, so the caller may
// keep the pointer, and rows found through it, but must not free them. This is the only one of the
// three tables with formats and sub-rows.
const Os9TraceRow* GetOs9SystemCalls() { return kSystemCalls; }
// Rows reached from here have null formats, so only the kind, code and name are of use to the
// caller.
const Os9TraceRow* GetOs9CioCalls() { return kCioCalls; }
// Same form as the C table: names without formats, ended by a row of kind -1, which is the only
// way to tell its length.
const Os9TraceRow* GetOs9MathCalls() { return kMathCalls; }

// Searches from the start and returns the first match. The result points into the table, not to a
// copy, and that is what lets the caller step on to the sub-calls, signals and structures that
// follow the row. The code is compared at its full 32 bits, so 0x10000 does not match code 0 as it
// would if it were cut to a word.
const Os9TraceRow* FindOs9Call(const Os9TraceRow* table, uint32_t code) {
    // A trap without a table can be passed straight through: the caller gets null, the same answer
    // as for an unknown code.
    if (table == nullptr)
        return nullptr;
    // The end row is tested before its code is looked at, so its code of 0 can never be returned
    // as a match for function 0. Sub-rows are stepped over one at a time, which makes a search for
    // a late code such as I$Close pass through all the status rows.
    for (const Os9TraceRow* row = table; row->kind != Os9RowKind::kEnd; ++row) {
        // The kind has to be tested as well as the code, because the other kinds reuse the same
        // column for status codes, masks, sizes and offsets. Code 0x34 has no system call in the
        // table, yet SS_Eject carries it; without the kind test that sub-call row would be
        // returned as if it were a call.
        if (row->kind == Os9RowKind::kCall && row->code == code)
            return row;
    }
    // Reached for codes without a call row, such as 0x34 or 0x90 in the system table, so callers
    // must expect null for a call that a program may still make.
    return nullptr;
}
