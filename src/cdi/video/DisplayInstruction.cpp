/*
 * Turns a 32-bit display instruction into text and tells whether an opcode is known. The top byte
 * selects the format and the low 24 bits supply the operands, some of which index the name tables.
 * Alongside the text, the formatter collects the bits an instruction does not use and compares
 * them with the value expected there, adding a note when they differ.
 */
#include "cdi/video/DisplayInstruction.h"

#include "foundation/Str.h"

namespace {

const char* const kPixelSize[2] = {"p8", "p4"};
const char* const kFileType[4] = {"nm", "nm", "rl", "ms"};
const char* const kCodingA[16] = {"off", "clut8", "???", "clut7", "clut77", "dyuv", "???", "???",
                                  "???", "???",   "???", "clut4", "???",    "???",  "???", "???"};
// These names differ from kCodingA at code 1, rgb555 instead of clut8, and at code 4, which has no
// name here.
const char* const kCodingB[16] = {"off", "rgb555", "???", "clut7", "???", "dyuv", "???", "???",
                                  "???", "???",    "???", "clut4", "???", "???",  "???", "???"};
// Bit 3 of the code inverts the condition: 1 is ck_t and 9 is ck_f.
const char* const kCondition[16] = {
    "true",  "ck_t", "tr_1", "rf0_t", "rf1_t", "rf0_ck_t", "rf1_ck_t", "???",
    "false", "ck_f", "tr_0", "rf0_f", "rf1_f", "rf0_ck_f", "rf1_ck_f", "???"};
const char* const kPlaneOrder[8] = {"a,b", "b,a", "???", "???", "???", "???", "???", "???"};
const char* const kRegionOp[16] = {"end",      "???",      "???",      "???",     "wf_a", "???",
                                   "wf_b",     "???",      "res",      "set",     "???",  "???",
                                   "res_wf_a", "set_wf_a", "res_wf_b", "set_wf_b"};

// Bits(0x123456, 8, 8) is 0x34. The count must stay below 32, or the shift is undefined.
uint32_t Bits(uint32_t e, int low, int count) { return (e >> low) & ((1u << count) - 1); }

} // namespace

bool IsKnownDisplayOpcode(uint32_t opcode) {
    switch (opcode) {
    case DisplayOp::kStop:
    case DisplayOp::kNop:
    case DisplayOp::kDcr:
    case DisplayOp::kDcrStop:
    case DisplayOp::kVsr:
    case DisplayOp::kVsrStop:
    case DisplayOp::kInt:
    case DisplayOp::kUnk:
    case DisplayOp::kDprm:
        return true;
    default:
        break;
    }
    if (opcode >= DisplayOp::kColorFirst && opcode <= DisplayOp::kColorLast)
        return true;
    // The range has three holes, which are rejected one by one.
    if (opcode >= DisplayOp::kIcm && opcode <= DisplayOp::kWfacB)
        return opcode != 0xC5 && opcode != 0xC8 && opcode != 0xCC;
    return false;
}

void FormatDisplayInstruction(CStringFormatter& out, DisplayInstruction word) {
    const uint32_t op = word >> 24;
    const uint32_t e = word & 0xFFFFFF;
    bool checked = true;
    // Starting with all 24 operand bits means that an instruction without operands, such as stop,
    // gets a note for any nonzero bit; cases with operands narrow d or turn the check off.
    uint32_t d = e; // the bits the instruction leaves unused
    uint32_t x = 0; // their expected value
    const auto rgb = [&](const char* name) {
        out.Printf("%s r=$%02x,g=$%02x,b=$%02x", name, Bits(e, 16, 8), Bits(e, 8, 8),
                   Bits(e, 0, 8));
    };
    if (op >= DisplayOp::kColorFirst && op <= DisplayOp::kColorLast) {
        out.Printf("color $%02x,r=$%02x,g=$%02x,b=$%02x", op & 0x3F, Bits(e, 16, 8), Bits(e, 8, 8),
                   Bits(e, 0, 8));
        // All 24 bits are operands, so nothing is left to compare.
        checked = false;
    } else if (op >= DisplayOp::kRctlFirst && op <= DisplayOp::kRctlLast) {
        out.Printf("rctl %d,op=%s,rf=%d,wf=%d,x=%d", op & 7, kRegionOp[Bits(e, 20, 4)],
                   Bits(e, 16, 1), Bits(e, 10, 6), Bits(e, 0, 10));
        // Bits 17 to 19 are unused. Operand 0x912864 prints op=set,rf=1,wf=10,x=100 without a
        // note. The 0xFF at the top of this and later masks has no effect, as e has no bits there.
        d = e & 0xFF0E0000;
    } else {
        switch (op) {
        case DisplayOp::kStop:
            out.Printf("stop");
            break;
        case DisplayOp::kNop:
            out.Printf("nop");
            break;
        case DisplayOp::kDcr:
            out.Printf("dcr $%x", e);
            checked = false;
            break;
        case DisplayOp::kDcrStop:
            out.Printf("dcr_stop $%x", e);
            checked = false;
            break;
        case DisplayOp::kVsr:
            out.Printf("vsr $%x", e);
            checked = false;
            break;
        case DisplayOp::kVsrStop:
            out.Printf("vsr_stop $%x", e);
            checked = false;
            break;
        case DisplayOp::kInt:
            out.Printf("int");
            break;
        case DisplayOp::kUnk:
            out.Printf("unk");
            break;
        case DisplayOp::kDprm:
            // The factor doubles with each step of its field: 0 to 3 print x2, x4, x8 and x16.
            out.Printf("dprm cm=%s,mf=x%d,ft=%s", kPixelSize[Bits(e, 4, 1)], 2 << Bits(e, 2, 2),
                       kFileType[Bits(e, 0, 2)]);
            d = e & 0xFFFFFFE0;
            // Bit 10 is expected to be set: operand 0x40D passes, while 0x00D adds ?$0!=$400.
            x = 0x400;
            break;
        case DisplayOp::kIcm:
            out.Printf("icm cs=%d,nr=%d,ev=%d,cma=%s,cmb=%s%s", Bits(e, 22, 1), Bits(e, 19, 1),
                       Bits(e, 18, 1), kCodingA[Bits(e, 0, 4)], kCodingB[Bits(e, 8, 4)],
                       Bits(e, 20, 1) ? ",b20" : "");
            d = e & 0xFFA3F0F0;
            // Bits 4 and 12 are expected to be set and the other unprinted bits clear, so 0x1111
            // passes and prints cma=clut8,cmb=rgb555.
            x = 0x1010;
            break;
        case DisplayOp::kTctl:
            out.Printf("tctl mx=%d,tca=%s,tcb=%s", Bits(e, 23, 1), kCondition[Bits(e, 0, 4)],
                       kCondition[Bits(e, 8, 4)]);
            d = e & 0xFF7FF0F0;
            break;
        case DisplayOp::kPo:
            out.Printf("po %s", kPlaneOrder[Bits(e, 0, 3)]);
            d = e & 0xFFFFFFF8;
            break;
        case DisplayOp::kCbnk:
            out.Printf("cbnk %d", Bits(e, 0, 2));
            d = e & 0xFFFFFFFC;
            break;
        case DisplayOp::kTcolA:
            rgb("tcol_a");
            checked = false;
            break;
        case DisplayOp::kTcolB:
            rgb("tcol_b");
            checked = false;
            break;
        case DisplayOp::kMcolA:
            rgb("mcol_a");
            // The low two bits of each component are unused; r=$fd leaves 0x010000 in d and gets a
            // note.
            d = e & 0xFF030303;
            break;
        case DisplayOp::kMcolB:
            rgb("mcol_b");
            d = e & 0xFF030303;
            break;
        case DisplayOp::kYuvA:
        case DisplayOp::kYuvB:
            out.Printf("%s y=$%02x,u=$%02x,v=$%02x", op == DisplayOp::kYuvA ? "yuv_a" : "yuv_b",
                       Bits(e, 16, 8), Bits(e, 8, 8), Bits(e, 0, 8));
            checked = false;
            break;
        case DisplayOp::kCpos:
            out.Printf("cpos x=%d,y=%d", Bits(e, 0, 10), Bits(e, 12, 10));
            // Bits 10, 11, 22 and 23 lie outside the two 10-bit coordinates and are expected to be
            // zero.
            d = e & 0xFFC00C00;
            break;
        case DisplayOp::kCctl:
            out.Printf("cctl en=%d,blkc=%d,con=%d,fon=%d,cuw=%d,y=%d,r=%d,g=%d,b=%d",
                       Bits(e, 23, 1), Bits(e, 22, 1), Bits(e, 19, 3), Bits(e, 16, 3),
                       Bits(e, 15, 1), Bits(e, 3, 1), Bits(e, 2, 1), Bits(e, 1, 1), Bits(e, 0, 1));
            checked = false;
            break;
        case DisplayOp::kCpat:
            out.Printf("cpat %d,p=$%04x", Bits(e, 16, 4), Bits(e, 0, 16));
            d = e & 0xFFF00000;
            break;
        case DisplayOp::kBcol:
            out.Printf("bcol y=%d,r=%d,g=%d,b=%d", Bits(e, 3, 1), Bits(e, 2, 1), Bits(e, 1, 1),
                       Bits(e, 0, 1));
            d = e & 0xFFFFFFF0;
            break;
        case DisplayOp::kPhldA:
        case DisplayOp::kPhldB:
            out.Printf("%s en=%d,z=%d", op == DisplayOp::kPhldA ? "phld_a" : "phld_b",
                       Bits(e, 23, 1), Bits(e, 0, 8));
            d = e & 0xFF7FFF00;
            break;
        case DisplayOp::kWfacA:
        case DisplayOp::kWfacB:
            out.Printf("%s %d", op == DisplayOp::kWfacA ? "wfac_a" : "wfac_b", Bits(e, 0, 6));
            d = e & 0xFFFFFFC0;
            break;
        default:
            out.Printf("ill");
            // The whole word goes into the note, opcode included, because no operand layout
            // applies.
            d = word;
            break;
        }
    }
    // The note shows the bits found first and the expected value second.
    if (checked && d != x)
        out.Printf(" ?$%x!=$%x", d, x);
}
