/*
 * Hooks the player's keyboard and pointer drivers through two call tables whose rows name the
 * native handlers. The keyboard's Init goes through the shared InitAndReplace, whereas the pointer
 * driver does its own Init natively and is at the same time the emulator's pointer port. Pointer
 * position and buttons are kept as a snapshot in absolute coordinates, with a separate origin that
 * is applied only when a call reads or sets the position. Pointer handlers are entered in several
 * modes, and RunsNow lets their work happen only in the run mode at state 0.
 */
#include "os9/Os9UcmDrivers.h"

#include "foundation/Str.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/sinks/Pointer.h"

namespace {
// A factory for the class records: each call makes a new object and keeps no pointer to it, so the
// object belongs to whoever called.
template <class T> CM68kHandler* Create() { return new T; }

// Handler numbers double as trace bases, so they must stay distinct. The keyboard's Init takes
// 3000, the pointer's Init 3100 and the other pointer handlers that are written out below 3110 to
// 3117.
constexpr int kInitNumber = 3000;

#define KB(name) ModHandler(&COs9KbdrvModule::name)
#define PT(name) ModHandler(&COs9PtdrvModule::name)
// Or'ed into a row's kind for rows that have a name and register formats but no handler; their
// handler column is null.
constexpr uint16_t kDescribed = ModCall::kDescribedOnly;
} // namespace

// GetStat and SetStat sub-rows by the status code in d1, one level deeper by d2.
ModCallDesc COs9KbdrvModule::s_callTable[] = {
    {0,                 0x00,  "Init",     nullptr,                    nullptr,     0, KB(Init),    0},
    {0,                 0x01,  "Read",     nullptr,                    "d0.b",      0, KB(Read),    0},
    {0,                 0x02,  "Write",    "d0.w d1.l (a0)",           nullptr,     0, KB(Write),   0},
    {0,                 0x03,  "GetStat",  "d0.w d1.w xxx",            nullptr,     0, KB(GetStat), 0},
    {17 | kDescribed,   0x5B,  "GetKB",    "d0.w d1.w=SS_KB d2.w xxx", nullptr,     0, nullptr,     0},
    {18 | kDescribed,   0x00,  "KbRdy",    "d0.w",                     "d1.l",      0, nullptr,     0},
    {18 | kDescribed,   0x01,  "KbRead",   "d0.w d3.w",                "d0.w d1.b", 0, nullptr,     0},
    {18 | kDescribed,   0x05,  "KbStat",   "d0.w",                     "d0.w d1.b", 0, nullptr,     0},
    {0,                 0x04,  "SetStat",  "d0.w d1.w xxx",            nullptr,     0, KB(SetStat), 0},
    {17 | kDescribed,   0x2A,  "Open",     "d0.w",                     nullptr,     0, nullptr,     0},
    {17 | kDescribed,   0x2B,  "Close",    "d0.w",                     nullptr,     0, nullptr,     0},
    {17 | kDescribed,   0x1B,  "Relea",    "d0.w",                     nullptr,     0, nullptr,     0},
    {17 | kDescribed,   0x5B,  "SetKB",    "d0.w d1.w=SS_KB d2.w xxx", nullptr,     0, nullptr,     0},
    {18 | kDescribed,   0x02,  "KbRel",    "d0.w",                     nullptr,     0, nullptr,     0},
    {18 | kDescribed,   0x04,  "KbSSig",   "d0.w d3.w",                nullptr,     0, nullptr,     0},
    {18 | kDescribed,   0x03,  "KbRepeat", "d0.w d3.l d4.l",           nullptr,     0, nullptr,     0},
    {0,                 0x05,  "Term",     nullptr,                    nullptr,     0, KB(Term),    0},
    {0,                 0x100, "IRQ",      nullptr,                    nullptr,     0, KB(IRQ),     0},
    {ModCall::kEndKind, 0,     nullptr,    nullptr,                    nullptr,     0, nullptr,     0},
};

// Row order matters: a sub-row belongs to the nearest kind 0 row above it. Code 0x59 therefore
// appears twice, once below GetStat and once below SetStat, and moving a row across one of these
// changes the call it belongs to. The kind 18 rows likewise follow their 0x59 row.
ModCallDesc COs9PtdrvModule::s_callTable[] = {
    {0,                 0x00,  "Init",    nullptr,                    nullptr,     0, PT(Init),     0},
    {0,                 0x01,  "Read",    nullptr,                    "d0.b",      0, PT(Read),     0},
    {0,                 0x02,  "Write",   "d0.w d1.l (a0)",           nullptr,     0, PT(Write),    0},
    {0,                 0x03,  "GetStat", "d0.w d1.w xxx",            nullptr,     0, PT(GetStat),  0},
    {17 | kDescribed,   0x59,  "GetPT",   "d0.w d1.w=SS_PT d2.w xxx", nullptr,     0, nullptr,      0},
    {18,                0x00,  "PtCoord", "d0.w",                     "d0.w d1.l", 0, PT(PT_Coord), 0},
    {0,                 0x04,  "SetStat", "d0.w d1.w xxx",            nullptr,     0, PT(SetStat),  0},
    {17,                0x2A,  "Open",    "d0.w",                     nullptr,     0, PT(SS_Open),  0},
    {17,                0x2B,  "Close",   "d0.w",                     nullptr,     0, PT(SS_Close), 0},
    {17,                0x1B,  "Relea",   "d0.w",                     nullptr,     0, PT(SS_Relea), 0},
    {17 | kDescribed,   0x59,  "SetPT",   "d0.w d1.w=SS_PT d2.w xxx", nullptr,     0, nullptr,      0},
    {18,                0x01,  "PtSSig",  "d0.w d3.w",                nullptr,     0, PT(PT_SSig),  0},
    {18,                0x02,  "PtRelea", "d0.w",                     nullptr,     0, PT(PT_Relea), 0},
    {18,                0x04,  "PtOrg",   "d0.w d3.l",                nullptr,     0, PT(PT_Org),   0},
    {18,                0x03,  "PtPos",   "d0.w d3.l",                nullptr,     0, PT(PT_Pos),   0},
    {0,                 0x05,  "Term",    nullptr,                    nullptr,     0, PT(Term),     0},
    {0,                 0x100, "IRQ",     nullptr,                    nullptr,     0, PT(IRQ),      0},
    {ModCall::kEndKind, 0,     nullptr,   nullptr,                    nullptr,     0, nullptr,      0},
};

ClassRecord COs9KbdrvModule::s_classRecord = {
    Create<COs9KbdrvModule>,   ClassKind::kModule, "kbdrv", "OS-9 Keyboard Device Driver", nullptr,
    {.callTable = s_callTable}};
ClassRecord COs9PtdrvModule::s_classRecord = {
    Create<COs9PtdrvModule>,   ClassKind::kModule, "ptdrv", "OS-9 Pointer Device Driver", nullptr,
    {.callTable = s_callTable}};

// ---------------------------------------------------------------------------------------------
// Keyboard

ModCallResult COs9KbdrvModule::Init(ModCallContext& context) {
    // Here the ROM's Init still runs, and the UCM's entry pointers are redirected to the stubs
    // afterwards. The pointer driver's Init below replaces the ROM routine altogether.
    return InitAndReplace(context, kInitNumber);
}

// ---------------------------------------------------------------------------------------------
// Pointer: the port

bool COs9PtdrvModule::Finalize() {
    // The base class must succeed first; a failure there leaves the ports untouched.
    if (!COs9UcmDriverModule::Finalize())
        return false;
    CM68kEmulator* emulator = COs9UcmDriverModule::GetEmulator();
    if (emulator == nullptr)
        return false;
    // The host pointer goes to this port instead of the board's pointing device.
    if (CPort* board =
            CastPort(emulator->FindDataPortByName(&kPointerPortType, nullptr), &kPointerPortType);
        board != nullptr && board != static_cast<CPort*>(this))
        emulator->RemoveDataPort(board);
    SetDescription("CD-i Pointer");
    // Registered under the CPointerPort base, the same cast that Remove uses to take the port out
    // again. A failed registration fails Finalize.
    return RegisterPort(static_cast<CPointerPort*>(this), nullptr);
}

bool COs9PtdrvModule::Remove() {
    // The port goes before the base class is removed, while the emulator can still be asked for.
    // Without an emulator there is nothing to unregister.
    if (CM68kEmulator* emulator = COs9UcmDriverModule::GetEmulator())
        emulator->RemoveDataPort(static_cast<CPointerPort*>(this));
    return COs9UcmDriverModule::Remove();
}

void COs9PtdrvModule::Reset() {
    COs9UcmDriverModule::Reset();
    // With the origin at 0:0, PT_Coord reports absolute positions until PT_Org sets another one.
    m_originX = m_originY = 0;
    m_pointerX = m_pointerY = 0;
    m_buttons = 0;
}

void COs9PtdrvModule::CopyPointerState() {
    // Without a pointer device the last snapshot stays in force, so PT_Coord keeps reporting the
    // old position and buttons.
    const CPointer* pointer = GetPointer();
    if (pointer == nullptr)
        return;
    m_pointerX = pointer->GetX();
    m_pointerY = pointer->GetY();
    m_buttons = pointer->GetState();
}

// ---------------------------------------------------------------------------------------------
// Pointer: the calls

bool COs9PtdrvModule::RunsNow(ModCallContext& context, int number, ModCallResult& result) {
    // Returns true only when the handler should do its work now, and leaves result alone in that
    // case. Otherwise result holds what the handler must return at once: kNone for Locate, as
    // these rows have no routine to call, or the generated single pair for Generate.
    switch (context.mode) {
    case ModCallMode::Locate:
        result = ModCall::kNone;
        return false;
    case ModCallMode::Generate:
        result = GenerateSingle(context, number);
        return false;
    case ModCallMode::Run:
        break;
    }
    // GenerateSingle describes just one pair, for state 0, so any other state has no work here.
    if (context.state != 0) {
        result = ModCall::kNone;
        return false;
    }
    return true;
}

// Locate has to be answered before RunsNow, which would reply kNone and leave the stub without a
// routine. In the run mode the handler ends with kReturn.
ModCallResult COs9PtdrvModule::Init(ModCallContext& context) {
    if (context.mode == ModCallMode::Locate) {
        // The stub keeps the ROM Init's call behind the native part, which never reaches it.
        context.value = LocateEntry(context.row);
        return ModCall::kCall;
    }
    ModCallResult result = ModCall::kNone;
    if (!RunsNow(context, kInitNumber + 100, result))
        return result;
    COs9Module::Trace("PTDRV Init");
    // a2 holds the driver's static storage. As the ROM Init does not run, the four UCM entry
    // pointers there must be filled in here.
    SetStaticEntries(Register(kRegA0 + 2));
    SetCarry(false);
    return ModCall::kReturn;
}

ModCallResult COs9PtdrvModule::RefuseCall(ModCallContext& context, int number) {
    ModCallResult result = ModCall::kNone;
    if (!RunsNow(context, number, result))
        return result;
    // OS-9 reports an error as a code in d1.w with the carry set. kReturn ends the call with that
    // result.
    SetWordRegister(kRegD0 + 1, kErrRefused);
    SetCarry(true);
    return ModCall::kReturn;
}

// Shared body of the handlers that only trace. It changes no register and no carry, and the text
// goes through "%s" so that a percent sign in it is printed as it stands.
ModCallResult COs9PtdrvModule::TraceAndContinue(ModCallContext& context, int number,
                                                const char* text) {
    ModCallResult result = ModCall::kNone;
    if (!RunsNow(context, number, result))
        return result;
    COs9Module::Trace("%s", text);
    return ModCall::kContinue;
}

ModCallResult COs9PtdrvModule::SS_Open(ModCallContext& context) {
    return TraceAndContinue(context, 3110, "PTDRV SS_Open");
}

ModCallResult COs9PtdrvModule::SS_Close(ModCallContext& context) {
    return TraceAndContinue(context, 3111, "PTDRV SS_Close");
}

ModCallResult COs9PtdrvModule::SS_Relea(ModCallContext& context) {
    return TraceAndContinue(context, 3112, "PTDRV SS_Relea");
}

ModCallResult COs9PtdrvModule::PT_Relea(ModCallContext& context) {
    return TraceAndContinue(context, 3113, "PTDRV PT_Relea");
}

ModCallResult COs9PtdrvModule::PT_SSig(ModCallContext& context) {
    ModCallResult result = ModCall::kNone;
    if (!RunsNow(context, 3114, result))
        return result;
    // The signal is a word argument, so the upper half of d3 is masked off.
    COs9Module::Trace("PTDRV PT_SSig Sig=$%X", Register(kRegD0 + 3) & 0xFFFF);
    return ModCall::kContinue;
}

ModCallResult COs9PtdrvModule::PT_Coord(ModCallContext& context) {
    ModCallResult result = ModCall::kNone;
    if (!RunsNow(context, 3115, result))
        return result;
    // Bit 15 tells of host input, bits 0 and 1 of the two buttons. Host input with button 2 held
    // gives $8002.
    uint32_t state = 0;
    if ((m_buttons & CPointer::kHostInput) != 0)
        state |= 0x8000;
    if ((m_buttons & CPointer::kButton1) != 0)
        state |= 1;
    if ((m_buttons & CPointer::kButton2) != 0)
        state |= 2;
    SetWordRegister(kRegD0, state);
    // Positions left of or above the origin are reported as 0. With the pointer at 300:120 and the
    // origin at 100:150 the result is 200:0; unclamped, the -30 would read as 65506 in the
    // unsigned word.
    const int32_t cx = m_pointerX < m_originX ? 0 : m_pointerX - m_originX;
    const int32_t cy = m_pointerY < m_originY ? 0 : m_pointerY - m_originY;
    // X goes in the high word and y in the low one, so 200:0 becomes $00C80000. The mask on y
    // keeps its upper bits out of the x half.
    const uint32_t coord =
        (static_cast<uint32_t>(cx) & 0xFFFF) << 16 | (static_cast<uint32_t>(cy) & 0xFFFF);
    SetRegister(kRegD0 + 1, coord);
    COs9Module::Trace("PTDRV PT_Coord => State=$%X Coord=%d:%d", state, coord >> 16,
                      coord & 0xFFFF);
    return ModCall::kContinue;
}

ModCallResult COs9PtdrvModule::PT_Org(ModCallContext& context) {
    ModCallResult result = ModCall::kNone;
    if (!RunsNow(context, 3116, result))
        return result;
    const uint32_t d3 = Register(kRegD0 + 3);
    COs9Module::Trace("PTDRV PT_Org Org=%d:%d", d3 >> 16, d3 & 0xFFFF);
    // Both halves of d3 are taken as unsigned words, so $00640096 sets the origin to 100:150. The
    // pointer itself does not move; only the coordinates reported from now on change.
    m_originX = static_cast<int32_t>(d3 >> 16);
    m_originY = static_cast<int32_t>(d3 & 0xFFFF);
    return ModCall::kContinue;
}

ModCallResult COs9PtdrvModule::PT_Pos(ModCallContext& context) {
    ModCallResult result = ModCall::kNone;
    if (!RunsNow(context, 3117, result))
        return result;
    const uint32_t d3 = Register(kRegD0 + 3);
    COs9Module::Trace("PTDRV PT_Pos Pos=%d:%d", d3 >> 16, d3 & 0xFFFF);
    // The inverse of PT_Coord: the caller's position is relative to the origin, the stored one
    // absolute. With the origin at 100:150, d3 = $00C8000A (200:10) stores 300:160, which PT_Coord
    // reads back as 200:10. The snapshot is updated even when there is no pointer device to move.
    m_pointerX = static_cast<int32_t>(d3 >> 16) + m_originX;
    m_pointerY = static_cast<int32_t>(d3 & 0xFFFF) + m_originY;
    if (CPointer* pointer = GetPointer())
        pointer->MoveTo(m_pointerX, m_pointerY);
    return ModCall::kContinue;
}
