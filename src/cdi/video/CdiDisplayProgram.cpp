// Display control programs: executing, fetching and reading back instruction words.
#include "cdi/video/CdiVideo.h"

#include "foundation/Str.h"
#include "foundation/Trace.h"

namespace {

char PlaneLetter(int plane) { return plane == 2 ? 'B' : 'A'; }

// Which register block an instruction stores to: the block of the plane that runs it, or that of
// one fixed plane.
enum class Placement { Own, PlaneA, PlaneB };

// DPRM and CBNK fall to the default, so each plane keeps its own copy of them.
Placement PlacementOf(uint32_t op) {
    switch (op) {
    case DisplayOp::kIcm:
    case DisplayOp::kTctl:
    case DisplayOp::kPo:
    case DisplayOp::kTcolA:
    case DisplayOp::kMcolA:
    case DisplayOp::kYuvA:
    case DisplayOp::kCpos:
    case DisplayOp::kCctl:
    case DisplayOp::kCpat:
    case DisplayOp::kBcol:
    case DisplayOp::kPhldA:
    case DisplayOp::kWfacA:
        return Placement::PlaneA;
    case DisplayOp::kTcolB:
    case DisplayOp::kMcolB:
    case DisplayOp::kYuvB:
    case DisplayOp::kPhldB:
    case DisplayOp::kWfacB:
        return Placement::PlaneB;
    default:
        return Placement::Own;
    }
}

// The register word of a block that an opcode names, or null for opcodes kept elsewhere.
template <typename Block>
auto RegisterOf(Block& p, uint32_t op, uint32_t word) -> decltype(&p.icm) {
    // The A and B forms of an opcode share one field here because StoreBlock has already picked
    // the block.
    switch (op) {
    case DisplayOp::kDprm:
        return &p.dprm;
    case DisplayOp::kIcm:
        return &p.icm;
    case DisplayOp::kTctl:
        return &p.tctl;
    case DisplayOp::kPo:
        return &p.po;
    case DisplayOp::kCbnk:
        return &p.cbnk;
    case DisplayOp::kTcolA:
    case DisplayOp::kTcolB:
        return &p.tcol;
    case DisplayOp::kMcolA:
    case DisplayOp::kMcolB:
        return &p.mcol;
    case DisplayOp::kYuvA:
    case DisplayOp::kYuvB:
        return &p.yuv;
    case DisplayOp::kCpos:
        return &p.cpos;
    case DisplayOp::kCctl:
        return &p.cctl;
    case DisplayOp::kCpat:
        // Bits 16-19 of the word select the entry, so operand 030000 lands in cpat[3].
        return &p.cpat[(word >> 16) & 15];
    case DisplayOp::kBcol:
        return &p.bcol;
    case DisplayOp::kPhldA:
    case DisplayOp::kPhldB:
        return &p.phld;
    case DisplayOp::kWfacA:
    case DisplayOp::kWfacB:
        return &p.wfac;
    default:
        return nullptr;
    }
}

} // namespace

// An opcode that belongs to the other plane goes to block 0, which no plane decodes from. Plane 1
// running TCOL B therefore leaves plane 2's colour alone. Misplaced writes from both planes share
// that one block.
PlaneState& CCdiVideo::StoreBlock(int plane, uint32_t opcode) {
    switch (PlacementOf(opcode)) {
    case Placement::PlaneA:
        return m_planes[plane == 1 ? 1 : 0];
    case Placement::PlaneB:
        return m_planes[plane == 2 ? 2 : 0];
    default:
        return m_planes[plane];
    }
}

const PlaneState& CCdiVideo::StoreBlock(int plane, uint32_t opcode) const {
    // The cast is harmless because the other overload only picks a reference and changes nothing.
    return const_cast<CCdiVideo*>(this)->StoreBlock(plane, opcode);
}

void CCdiVideo::ExecuteDisplayInstruction(int plane, DisplayInstruction word, bool trace) {
    if (plane != 1 && plane != 2)
        return;
    if (trace && IsTraceCategoryOn(kTraceDcp)) {
        CStringFormatter text;
        FormatDisplayInstruction(text, word);
        TraceDisplayProgram("DCP P%c %s", PlaneLetter(plane), text.GetText().GetText());
    }
    PlaneState& own = m_planes[plane];
    // Words are captured before they are decoded, so stops and unknown opcodes are recorded too.
    // With the buffer full the word is dropped and flagged, but it still executes.
    if (own.dcpCapture != nullptr) {
        if (own.dcpCapture < own.dcpCaptureEnd)
            *own.dcpCapture++ = word;
        else
            own.dcpCaptureOverflow = true;
    }
    const uint32_t op = word >> 24;
    const uint32_t operand = word & 0xFFFFFF;
    if (op >= DisplayOp::kColorFirst && op <= DisplayOp::kColorLast) {
        // The low six opcode bits index the 64-entry bank last chosen by CBNK: offset 64 and index
        // 5 give entry 69. StoreClutEntry also keeps the valid keyed tables in step.
        StoreClutEntry(own.clutOffset + static_cast<int>(op & 0x3F), word);
        return;
    }
    if (op >= DisplayOp::kRctlFirst && op <= DisplayOp::kRctlLast) {
        // These registers live in plane 1's block whichever plane runs the instruction.
        m_planes[1].rctl[op & 7] = word;
        return;
    }
    switch (op) {
    case DisplayOp::kStop:
        own.stopped = 1;
        return;
    case DisplayOp::kNop:
    case DisplayOp::kUnk:
        return;
    case DisplayOp::kDcr:
        own.dca = operand;
        return;
    case DisplayOp::kDcrStop:
        own.dca = operand;
        own.stopped = 1;
        return;
    case DisplayOp::kVsr:
        own.vsr = operand;
        return;
    case DisplayOp::kVsrStop:
        own.vsr = operand;
        own.stopped = 1;
        return;
    case DisplayOp::kInt:
        own.interruptSeen = 1;
        return;
    case DisplayOp::kCbnk: {
        // Banks are 64 entries apart. On plane B, bank 1 becomes 64 + 128 = 192, the same place as
        // bank 3.
        int offset = static_cast<int>(word & 3) * 64;
        if (plane == 2 && offset < 128)
            offset += 128; // plane B loads only entries 128-255
        own.cbnk = word;
        own.clutOffset = offset;
        return;
    }
    default:
        break;
    }
    // The whole word is stored, opcode byte included, so readers must mask out the bits they want.
    if (uint32_t* reg = RegisterOf(StoreBlock(plane, op), op, word);
        reg != nullptr && IsKnownDisplayOpcode(op)) {
        *reg = word;
        return;
    }
    // Each unknown opcode is reported once per plane, so a program that repeats every field does
    // not flood the trace.
    if (!own.unknownMarks[op]) {
        own.unknownMarks[op] = 1;
        TraceFunctions("UNKNOWN PLANE %c DCP %08X", PlaneLetter(plane), word);
    }
}

// Returns the 16-bit words fetched: 2 when an instruction ran, 0 when the address was unusable and
// nothing was executed.
int CCdiVideo::FetchDisplayInstruction(int plane, uint32_t address) {
    if (plane != 1 && plane != 2)
        return 0;
    PlaneState& p = m_planes[plane];
    if ((address & 1) != 0 || p.memCells == nullptr || address < p.memBase)
        return 0;
    const uint32_t offset = address - p.memBase;
    // Subtracting, rather than adding 4 to the offset, cannot wrap. In a window of 0x100 bytes
    // offset 0xFC is the last that fits.
    if (offset >= p.memSize || p.memSize - offset < 4)
        return 0;
    const uint32_t word =
        static_cast<uint32_t>(p.memCells[offset >> 1]) << 16 | p.memCells[(offset >> 1) + 1];
    if ((word >> 24) != DisplayOp::kNop && IsTraceCategoryOn(kTraceDcp)) {
        CStringFormatter text;
        FormatDisplayInstruction(text, word);
        TraceDisplayProgram("DCP %06X %03d:%d P%c %s", address, m_dcpLine, m_dcpCount,
                            PlaneLetter(plane), text.GetText().GetText());
    }
    // Tracing is off here because the word has just been traced with its address.
    ExecuteDisplayInstruction(plane, word, false);
    p.fetchWords += 2;
    return 2;
}

int CCdiVideo::RunFieldProgramStep(int plane) {
    PlaneState& p = m_planes[plane];
    if (p.stopped || p.defaultProgram == 0xFFFFFFFF)
        return 0;
    const uint32_t address = p.vsr & 0xFFFFFF;
    // The pointer moves on before the instruction runs, so a VSR instruction can replace it with
    // its own target. Advancing afterwards would skip that target's first instruction. The pointer
    // moves even when the fetch fails, and DecodePlaneLine later reads pixels from wherever it
    // stands.
    p.vsr = (p.vsr + 4) & 0xFFFFFF;
    return FetchDisplayInstruction(plane, address);
}

int CCdiVideo::RunLineProgramStep(int plane) {
    PlaneState& p = m_planes[plane];
    if (p.stopped)
        return 0;
    const uint32_t address = p.dca & 0xFFFFFF;
    // As with VSR above, DCA advances first so that a DCR jump overwrites it.
    p.dca = (p.dca + 4) & 0xFFFFFF;
    return FetchDisplayInstruction(plane, address);
}

// STOP and INT answer with the queried word itself when their flag is set, else 0. DCA and VSR
// come back as bare values, while the other registers return the full word last stored, opcode
// included.
uint32_t CCdiVideo::ReadDisplayRegister(int plane, DisplayInstruction word) const {
    if (plane != 1 && plane != 2)
        return 0;
    const PlaneState& own = m_planes[plane];
    const uint32_t op = word >> 24;
    switch (op) {
    case DisplayOp::kStop:
        return own.stopped ? word : 0;
    case DisplayOp::kInt:
        return own.interruptSeen ? word : 0;
    case DisplayOp::kDcr:
        return own.dca;
    case DisplayOp::kVsr:
        return own.vsr;
    default:
        break;
    }
    if (op == DisplayOp::kDprm || (op >= DisplayOp::kIcm && op <= DisplayOp::kCpat) ||
        (op >= DisplayOp::kBcol && op <= DisplayOp::kWfacB)) {
        if (!IsKnownDisplayOpcode(op))
            return 0;
        // StoreBlock routes reads as it routes writes, so a plane reads a misplaced register back
        // from block 0. For CPAT the queried word must carry the entry number in bits 16-19.
        const uint32_t* reg = RegisterOf(StoreBlock(plane, op), op, word);
        return reg != nullptr ? *reg : 0;
    }
    return 0;
}
