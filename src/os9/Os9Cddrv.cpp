/*
 * Hooks the calls that emulated OS-9 software makes to its CD driver, and links that driver module
 * to a CD-i disc port. The call table maps each driver function to a small handler; the handlers
 * all go through CdCall, which traces the call and hands it on with PassThrough. On the disc side,
 * Finalize finds or creates the disc, Reset prepares the buffers, Poll drives an owned disc, and
 * ReceiveSector stores incoming data and raises the interrupt. The call table and class record of
 * the non-volatile RAM driver are defined here too.
 */
#include "os9/Os9Cddrv.h"

#include "cdi/cd/CdiDisc.h"
#include "foundation/Str.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"

#include <cstring>

namespace {

// Gives each class record a plain function pointer that makes its module. The object comes from
// new and nothing here deletes it.
template <class T> CM68kHandler* Create() { return new T; }

constexpr int kDiscInterruptSlot = 8;
// Short name that keeps the table columns narrow. It is or-ed into the kind of rows that describe
// a call but carry no handler.
constexpr uint16_t kDescribed = ModCall::kDescribedOnly;

// The trace lines, by handler number.
enum CdLine {
    // CdCall adds these numbers to 5100, so the order matters: kCdInit gives 5101 and kCdAuxIrq
    // 5130. An entry inserted in the middle would shift all that follow it up to the jump to 100.
    kCdNone = 0,
    kCdInit,
    kCdRead,
    kCdWrite,
    kCdGetOpt,
    kCdEof,
    kCdSize,
    kCdPos,
    kCdCdfd,
    kCdPath,
    kCdGetSD,
    kCdOpt,
    kCdSeek,
    kCdAbort,
    kCdRaw,
    kCdCdda,
    kCdPause,
    kCdEject,
    kCdMount,
    kCdStop,
    kCdCont,
    kCdDisable,
    kCdEnable,
    kCdReadToc,
    kCdSsPlay,
    kCdCChan,
    kCdOpen,
    kCdClose,
    kCdTerm,
    kCdPlay,
    kCdAuxIrq,
    // Pass-through rows without a line of their own.
    kCdGetStat = 100,
    // The numbers run on from 100, so kCdDiscIrq is 104 and CdCall passes it on as 5204.
    kCdGetSM,
    kCdGetSC,
    kCdSetStat,
    kCdDiscIrq,
};

// The plain lines.
const char* PlainLine(int number) {
    // Covers the calls whose trace line has no arguments. Read, Seek, Raw, CDDA, Mount and Play
    // are absent because TraceCall formats them itself.
    switch (number) {
    case kCdInit:
        return "CDDRV Init";
    case kCdWrite:
        return "CDDRV Write";
    case kCdGetOpt:
        return "CDDRV SS_GetOpt";
    case kCdEof:
        return "CDDRV SS_EOF";
    case kCdSize:
        return "CDDRV SS_Size";
    case kCdPos:
        return "CDDRV SS_Pos";
    case kCdCdfd:
        return "CDDRV SS_CDFD";
    case kCdPath:
        return "CDDRV SS_Path";
    case kCdGetSD:
        return "CDDRV GetSD";
    case kCdOpt:
        return "CDDRV SS_Opt";
    case kCdAbort:
        return "CDDRV SS_Abort";
    case kCdPause:
        return "CDDRV SS_Pause";
    case kCdEject:
        return "CDDRV SS_Eject";
    case kCdStop:
        return "CDDRV SS_Stop";
    case kCdCont:
        return "CDDRV SS_Cont";
    case kCdDisable:
        return "CDDRV SS_Disable";
    case kCdEnable:
        return "CDDRV SS_Enable";
    case kCdReadToc:
        return "CDDRV SS_ReadToc";
    case kCdSsPlay:
        return "CDDRV SS_Play";
    case kCdCChan:
        return "CDDRV SS_CChan";
    case kCdOpen:
        return "CDDRV SS_Open";
    case kCdClose:
        return "CDDRV SS_Close";
    case kCdTerm:
        return "CDDRV Term";
    case kCdAuxIrq:
        return "CDDRV AuxIRQ";
    // A null result tells TraceCall to print nothing; the numbers from 100 up end here.
    default:
        return nullptr;
    }
}

// Expands to the handler column of a row, so the name given must be a method of COs9CddrvModule.
#define CD(name) ModHandler(&COs9CddrvModule::name)

} // namespace

// The status code of GetStat and SetStat comes in d0; the soundmap, sound and attenuation
// functions one level deeper in the caller's d2.
ModCallDesc COs9CddrvModule::s_callTable[] = {
    {0,                 0x00,  "Init",    nullptr,                    nullptr,   0, CD(Init),       0},
    {0,                 0x01,  "Read",    "d2.l d3.l a0",             nullptr,   0, CD(Read),       0},
    {0,                 0x02,  "Write",   nullptr,                    nullptr,   0, CD(Write),      0},
    {0,                 0x03,  "GetStat", "d0.w xxx",                 nullptr,   0, CD(GetStat),    0},
    {16,                0x00,  "GetOpt",  "a0",                       nullptr,   0, CD(SS_GetOpt),  0},
    {16,                0x06,  "GetEOF",  nullptr,                    "d1.l",    0, CD(SS_EOF),     0},
    {16,                0x02,  "GetSize", nullptr,                    "d2.l",    0, CD(SS_Size),    0},
    {16,                0x05,  "GetPos",  nullptr,                    "d2.l",    0, CD(SS_Pos),     0},
    {16,                0x90,  "GetCDFD", "a0",                       "(a0)",    0, CD(SS_CDFD),    0},
    {16,                0x2C,  "GetPath", "a0",                       "(a0)",    0, CD(SS_Path),    0},
    {16,                0x3B,  "GetSM",   "d2.w xxx",                 nullptr,   0, CD(GetSM),      0},
    {26,                0x00,  "SmInfo",  "d3.w",                     "a0",      0, nullptr,        0},
    {26,                0x01,  "SmStat",  "a0",                       nullptr,   0, nullptr,        0},
    {16,                0x3C,  "GetSD",   "d2.w xxx",                 nullptr,   0, CD(GetSD),      0},
    {16,                0x3D,  "GetSC",   "d2.w xxx",                 nullptr,   0, CD(GetSC),      0},
    {0,                 0x04,  "SetStat", "d0.w xxx",                 nullptr,   0, CD(SetStat),    0},
    {16 | kDescribed,   0x5A,  "SLink",   "(a0)",                     nullptr,   0, nullptr,        0},
    {16,                0x00,  "SetOpt",  "a0",                       nullptr,   0, CD(SS_Opt),     0},
    {16,                0x30,  "Seek",    "d2.l d3.l a0",             nullptr,   0, CD(SS_Seek),    0},
    {16,                0x31,  "Abort",   nullptr,                    nullptr,   0, CD(SS_Abort),   0},
    {16,                0x2F,  "Raw",     "d2.l a0",                  "d1.l",    0, CD(SS_Raw),     0},
    {16,                0x32,  "CDDA",    "d2.l d3.l a0",             nullptr,   0, CD(SS_CDDA),    0},
    {16,                0x33,  "Pause",   nullptr,                    nullptr,   0, CD(SS_Pause),   0},
    {16,                0x34,  "Eject",   nullptr,                    nullptr,   0, CD(SS_Eject),   0},
    {16,                0x35,  "Mount",   "d2.w",                     nullptr,   0, CD(SS_Mount),   0},
    {16,                0x36,  "Stop",    nullptr,                    nullptr,   0, CD(SS_Stop),    0},
    {16,                0x37,  "Cont",    nullptr,                    nullptr,   0, CD(SS_Cont),    0},
    {16,                0x38,  "Disable", nullptr,                    nullptr,   0, CD(SS_Disable), 0},
    {16,                0x39,  "Enable",  nullptr,                    nullptr,   0, CD(SS_Enable),  0},
    {16,                0x3A,  "ReadToc", "d2.l a0",                  nullptr,   0, CD(SS_ReadToc), 0},
    {16,                0x2D,  "SsPlay",  "a0",                       nullptr,   0, CD(SS_Play),    0},
    {16,                0x91,  "CChan",   nullptr,                    nullptr,   0, CD(SS_CChan),   0},
    {16,                0x2A,  "Open",    nullptr,                    nullptr,   0, CD(SS_Open),    0},
    {16,                0x2B,  "Close",   nullptr,                    nullptr,   0, CD(SS_Close),   0},
    {16 | kDescribed,   0x3B,  "SetSM",   "d2.w xxx",                 nullptr,   0, nullptr,        0},
    {26,                0x00,  "SmCreat", "d3.w d4.w",                "d0.w a0", 0, nullptr,        0},
    {26,                0x01,  "SmOut",   "d3.w a0",                  nullptr,   0, nullptr,        0},
    {26,                0x02,  "SmOff",   nullptr,                    nullptr,   0, nullptr,        0},
    {26,                0x03,  "SmCncl",  "d3.w a0",                  nullptr,   0, nullptr,        0},
    {26,                0x04,  "SmClose", "d3.w",                     nullptr,   0, nullptr,        0},
    {16 | kDescribed,   0x3C,  "SetSD",   "d2.w xxx",                 nullptr,   0, nullptr,        0},
    {26,                0x00,  "SdMMix",  "d3.w d4.w d5.w d6.w",      nullptr,   0, nullptr,        0},
    {26,                0x01,  "SdSMix",  "d3.w d4.w d5.w d6.w d7.w", nullptr,   0, nullptr,        0},
    {26,                0x02,  "SdLoop",  "d3.w d4.w d5.w d6.w",      nullptr,   0, nullptr,        0},
    {16 | kDescribed,   0x3D,  "SetSC",   "d2.w xxx",                 nullptr,   0, nullptr,        0},
    {26,                0x00,  "ScAtten", "d3.l",                     nullptr,   0, nullptr,        0},
    {0,                 0x05,  "Term",    nullptr,                    nullptr,   0, CD(Term),       0},
    {0,                 0x07,  "Play",    nullptr,                    nullptr,   0, CD(Play),       0},
    {0,                 0x101, "DiscIRQ", nullptr,                    nullptr,   0, CD(DiscIRQ),    0},
    {0,                 0x102, "AuxIRQ",  nullptr,                    nullptr,   0, CD(AuxIRQ),     0},
    {ModCall::kEndKind, 0,     nullptr,   nullptr,                    nullptr,   0, nullptr,        0},
};

// The row index is the driver entry and the text columns name the registers to show. GetStat and
// SetStat have no rows for single status codes below them, unlike in the CD driver's table. The
// row of kind kEndKind closes the list and has to stay last.
ModCallDesc COs9NvdrvModule::s_callTable[] = {
    {0,                 0x00, "Init",    nullptr,     nullptr, 0, ModHandler(&COs9NvdrvModule::Init),    0},
    {0,                 0x01, "Read",    "d0.l d2.l", nullptr, 0, ModHandler(&COs9NvdrvModule::Read),    0},
    {0,                 0x02, "Write",   "d0.l d2.l", nullptr, 0, ModHandler(&COs9NvdrvModule::Write),   0},
    {0,                 0x03, "GetStat", "d0.w xxx",  nullptr, 0, ModHandler(&COs9NvdrvModule::GetStat), 0},
    {0,                 0x04, "SetStat", "d0.w xxx",  nullptr, 0, ModHandler(&COs9NvdrvModule::SetStat), 0},
    {0,                 0x05, "Term",    nullptr,     nullptr, 0, ModHandler(&COs9NvdrvModule::Term),    0},
    {ModCall::kEndKind, 0,    nullptr,   nullptr,     nullptr, 0, nullptr,                               0},
};

// The initialiser of a static member is looked up in the scope of its class, so s_callTable here
// means the CD driver's own table, while the same word in the next record means the other one.
ClassRecord COs9CddrvModule::s_classRecord = {Create<COs9CddrvModule>,
                                              ClassKind::kModule,
                                              "cddrv",
                                              "OS-9 Compact Disc Device Driver",
                                              nullptr,
                                              {.callTable = s_callTable}};
ClassRecord COs9NvdrvModule::s_classRecord = {Create<COs9NvdrvModule>,
                                              ClassKind::kModule,
                                              "nvdrv",
                                              "OS-9 Non-volatile RAM Device Driver",
                                              nullptr,
                                              {.callTable = s_callTable}};

COs9CddrvModule::COs9CddrvModule() = default;

COs9CddrvModule::~COs9CddrvModule() {
    // The owned drive detaches every link when it goes; this one first, while it is whole.
    AttachDisc(nullptr);
}

// Prefers a disc port that is already registered with the emulator and creates one only if there
// is none. It fails without an emulator, when the base class fails, or when its own port cannot be
// registered; in these cases no disc is attached by this call.
bool COs9CddrvModule::Finalize() {
    // Cleared before anything can fail, so that data from an earlier run does not count as
    // received.
    m_sectorReceived = false;
    m_subcodeReceived = false;
    if (!COs9DeviceDriverModule::Finalize())
        return false;
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr)
        return false;
    // CastPort checks the port type, which is what allows the static_cast below. The comparison
    // with m_owned matters when Finalize runs again: finding the driver's own disc must not count
    // as finding somebody else's.
    if (CPort* port =
            CastPort(emulator->FindDataPortByName(&kCdiDiscPortType, nullptr), &kCdiDiscPortType);
        port != nullptr && port != m_owned.get()) {
        AttachDisc(static_cast<CCdiDisc*>(port));
        return true;
    }
    // A disc made by an earlier Finalize is used again, since Remove takes it out of the emulator
    // without destroying it.
    if (!m_owned) {
        m_owned = std::make_unique<CCdiDisc>();
        m_owned->SetDescription("CD-i Disc");
    }
    // Registration comes before attaching, so a disc that the emulator refuses is not linked to
    // the driver by this call.
    if (!RegisterPort(m_owned.get(), nullptr))
        return false;
    AttachDisc(m_owned.get());
    return true;
}

bool COs9CddrvModule::Remove() {
    // Only the driver's own disc is withdrawn; a port that was found in the emulator stays there
    // for its owner.
    if (CM68kEmulator* emulator = GetEmulator(); emulator != nullptr && m_owned)
        emulator->RemoveDataPort(m_owned.get());
    return COs9DeviceDriverModule::Remove();
}

void COs9CddrvModule::Reset() {
    COs9DeviceDriverModule::Reset();
    // The buffers are allocated at the first reset and kept through later ones. Their old contents
    // may remain, which is why the two received flags are cleared below.
    if (!m_sector)
        m_sector = std::make_unique<uint8_t[]>(kSectorBytes);
    if (!m_subcode)
        m_subcode = std::make_unique<uint8_t[]>(kSubcodeBytes);
    m_sectorReceived = false;
    m_subcodeReceived = false;
    // Only an owned disc is reset and timed from here. The poll period set here paces Poll, and
    // with it the disc's Tick.
    if (m_owned) {
        m_owned->Reset();
        SetPollPeriod(kSectorClocks);
    }
}

void COs9CddrvModule::Poll() {
    // A disc found in the emulator is not ticked here, as that would advance it on behalf of
    // whoever owns it.
    if (m_owned)
        m_owned->Tick();
}

// The status word is ignored; a status change alone neither stores anything nor raises an
// interrupt.
void COs9CddrvModule::ReceiveStatus(uint32_t) {}

// The end of audio has no effect on the driver's state either.
void COs9CddrvModule::ReceiveAudioDone() {}

// Either pointer may be null: that part then keeps its earlier contents and flag. The data is
// copied, so the caller may reuse its memory afterwards, but each block given must hold the full
// kSectorBytes or kSubcodeBytes.
void COs9CddrvModule::ReceiveSector(const uint8_t* sector, const uint8_t* subcode) {
    if (m_sector && sector != nullptr) {
        std::memcpy(m_sector.get(), sector, kSectorBytes);
        m_sectorReceived = true;
    }
    if (m_subcode && subcode != nullptr) {
        std::memcpy(m_subcode.get(), subcode, kSubcodeBytes);
        m_subcodeReceived = true;
    }
    // Raised after both copies, so that the buffers and flags are up to date by the time the
    // interrupt is handled. It is raised even when nothing was stored, for instance before the
    // first Reset has made the buffers.
    RaiseDeviceInterrupt(kDiscInterruptSlot, 0);
}

// Prints minutes, seconds and frames at 75 sectors a second, thus 4500 a minute. With an offset of
// 150, sector 13732 becomes 13882 and prints as 03:05:07. Without a disc the offset counts as 0,
// and minutes are not wrapped.
CStr COs9CddrvModule::FormatDiscTime(int32_t sector) const {
    const int32_t t = sector + (GetDisc() != nullptr ? GetDisc()->GetSectorOffset() : 0);
    return CFormatStr("%02d:%02d:%02d", t / 4500, (t / 75) % 60, t % 75);
}

// The handlers from here to AuxIRQ differ only in the number they give to CdCall, which selects
// both the trace line and the number passed on.
ModCallResult COs9CddrvModule::Init(ModCallContext& context) { return CdCall(context, kCdInit); }
ModCallResult COs9CddrvModule::Read(ModCallContext& context) { return CdCall(context, kCdRead); }
ModCallResult COs9CddrvModule::Write(ModCallContext& context) { return CdCall(context, kCdWrite); }
// Prints nothing itself, because kCdGetStat has no line; the handler of the particular status code
// does the tracing.
ModCallResult COs9CddrvModule::GetStat(ModCallContext& context) {
    return CdCall(context, kCdGetStat);
}
ModCallResult COs9CddrvModule::SS_GetOpt(ModCallContext& context) {
    return CdCall(context, kCdGetOpt);
}
ModCallResult COs9CddrvModule::SS_EOF(ModCallContext& context) { return CdCall(context, kCdEof); }
ModCallResult COs9CddrvModule::SS_Size(ModCallContext& context) { return CdCall(context, kCdSize); }
ModCallResult COs9CddrvModule::SS_Pos(ModCallContext& context) { return CdCall(context, kCdPos); }
ModCallResult COs9CddrvModule::SS_CDFD(ModCallContext& context) { return CdCall(context, kCdCdfd); }
ModCallResult COs9CddrvModule::SS_Path(ModCallContext& context) { return CdCall(context, kCdPath); }
ModCallResult COs9CddrvModule::GetSM(ModCallContext& context) { return CdCall(context, kCdGetSM); }
// Has a plain line of its own, while its neighbours GetSM and GetSC use numbers from 100 up and
// stay silent.
ModCallResult COs9CddrvModule::GetSD(ModCallContext& context) { return CdCall(context, kCdGetSD); }
ModCallResult COs9CddrvModule::GetSC(ModCallContext& context) { return CdCall(context, kCdGetSC); }
// Silent like GetStat, leaving the trace to handlers such as SS_Seek or SS_Mount.
ModCallResult COs9CddrvModule::SetStat(ModCallContext& context) {
    return CdCall(context, kCdSetStat);
}
ModCallResult COs9CddrvModule::SS_Opt(ModCallContext& context) { return CdCall(context, kCdOpt); }
ModCallResult COs9CddrvModule::SS_Seek(ModCallContext& context) { return CdCall(context, kCdSeek); }
ModCallResult COs9CddrvModule::SS_Abort(ModCallContext& context) {
    return CdCall(context, kCdAbort);
}
ModCallResult COs9CddrvModule::SS_Raw(ModCallContext& context) { return CdCall(context, kCdRaw); }
ModCallResult COs9CddrvModule::SS_CDDA(ModCallContext& context) { return CdCall(context, kCdCdda); }
ModCallResult COs9CddrvModule::SS_Pause(ModCallContext& context) {
    return CdCall(context, kCdPause);
}
ModCallResult COs9CddrvModule::SS_Eject(ModCallContext& context) {
    return CdCall(context, kCdEject);
}
ModCallResult COs9CddrvModule::SS_Mount(ModCallContext& context) {
    return CdCall(context, kCdMount);
}
ModCallResult COs9CddrvModule::SS_Stop(ModCallContext& context) { return CdCall(context, kCdStop); }
ModCallResult COs9CddrvModule::SS_Cont(ModCallContext& context) { return CdCall(context, kCdCont); }
ModCallResult COs9CddrvModule::SS_Disable(ModCallContext& context) {
    return CdCall(context, kCdDisable);
}
ModCallResult COs9CddrvModule::SS_Enable(ModCallContext& context) {
    return CdCall(context, kCdEnable);
}
ModCallResult COs9CddrvModule::SS_ReadToc(ModCallContext& context) {
    return CdCall(context, kCdReadToc);
}
// The status call, which prints a fixed line. The driver entry Play below is a different call with
// its own number, and that one prints the fields of the path descriptor.
ModCallResult COs9CddrvModule::SS_Play(ModCallContext& context) {
    return CdCall(context, kCdSsPlay);
}
ModCallResult COs9CddrvModule::SS_CChan(ModCallContext& context) {
    return CdCall(context, kCdCChan);
}
ModCallResult COs9CddrvModule::SS_Open(ModCallContext& context) { return CdCall(context, kCdOpen); }
ModCallResult COs9CddrvModule::SS_Close(ModCallContext& context) {
    return CdCall(context, kCdClose);
}
ModCallResult COs9CddrvModule::Term(ModCallContext& context) { return CdCall(context, kCdTerm); }
ModCallResult COs9CddrvModule::Play(ModCallContext& context) { return CdCall(context, kCdPlay); }
// Passed on without a trace line, so the interrupt that ReceiveSector raises for each delivery
// does not fill the log.
ModCallResult COs9CddrvModule::DiscIRQ(ModCallContext& context) {
    return CdCall(context, kCdDiscIrq);
}
ModCallResult COs9CddrvModule::AuxIRQ(ModCallContext& context) {
    return CdCall(context, kCdAuxIrq);
}

// Traces only when the call really runs and its state is still 0; in any other mode or state the
// call goes straight on. The number is passed on in either case: kCdRead, for example, is 2 and
// becomes 5102.
ModCallResult COs9CddrvModule::CdCall(ModCallContext& context, int number) {
    if (context.mode == ModCallMode::Run && context.state == 0)
        TraceCall(number);
    return PassThrough(context, 5100 + number);
}

// Must run before the call is handed on, since it shows the argument registers as the caller left
// them. The sector and count registers are read as signed to suit the %d formats and
// FormatDiscTime.
void COs9CddrvModule::TraceCall(int number) {
    const uint32_t a0 = Register(kRegA0);
    const uint32_t a1 = Register(kRegA0 + 1);
    const auto d2 = static_cast<int32_t>(Register(kRegD0 + 2));
    const auto d3 = static_cast<int32_t>(Register(kRegD0 + 3));
    if (number == kCdPlay) {
        // The path descriptor's play fields are read each time, traced or not.
        const uint32_t cp = ReadMemoryLong(a1 + 44);
        const uint32_t fp = ReadMemoryLong(a1 + 48);
        const auto psrt = static_cast<int32_t>(ReadMemoryLong(a1 + 70));
        const uint32_t interleave = ReadMemoryWord(a1 + 52);
        const uint32_t file = ReadMemoryByte(a1 + 104);
        // This field is itself a pointer into emulated memory, and the two channel values are read
        // through it, so it has to be fetched first.
        const uint32_t pcb = ReadMemoryLong(a1 + 76);
        const uint32_t channel = ReadMemoryLong(pcb + 8);
        const uint32_t audioChannel = ReadMemoryWord(pcb + 12);
        if (!IsTraceOn())
            return;
        // The interleave word is printed as its high and low bytes: $0301 shows as 3:1. The sector
        // from offset 70 appears both as a number and as a disc time.
        Trace("CDDRV Play PD=$%lX PD_Cp=%ld PD_FP=%ld PD_PSRT=%d @%s PD_INTLV=%d:%d PD_FNum=$%X "
              "PCB=$%lX PCB_Chan=$%08X PCB_AChan=$%04X",
              static_cast<unsigned long>(a1), static_cast<long>(static_cast<int32_t>(cp)),
              static_cast<long>(static_cast<int32_t>(fp)), psrt, FormatDiscTime(psrt).GetText(),
              interleave >> 8, interleave & 0xFF, file, static_cast<unsigned long>(pcb), channel,
              audioChannel);
        return;
    }
    // The remaining calls need nothing but registers already read, so with tracing off they can
    // leave here before any text is formatted.
    if (!IsTraceOn())
        return;
    switch (number) {
    case kCdRead:
        // The string returned by FormatDiscTime is a temporary that lives until the end of this
        // statement, so its text may be used as an argument here but not kept in a pointer for
        // later.
        Trace("CDDRV Read PD=$%lX Sector=%d @%s Sectors=%d Buffer=$%lX",
              static_cast<unsigned long>(a1), d2, FormatDiscTime(d2).GetText(), d3,
              static_cast<unsigned long>(a0));
        return;
    case kCdSeek:
        Trace("CDDRV SS_Seek Sector=%d @%s StatBlk=$%X", d2, FormatDiscTime(d2).GetText(), a0);
        return;
    case kCdRaw:
        Trace("CDDRV SS_Raw Sector=%d @%s Sectors=%d Buffer=$%lX", d2, FormatDiscTime(d2).GetText(),
              d3, static_cast<unsigned long>(a0));
        return;
    case kCdCdda:
        Trace("CDDRV SS_CDDA Sector=%d @%s Sectors=%d StatBlk=$%X", d2,
              FormatDiscTime(d2).GetText(), d3, a0);
        return;
    case kCdMount:
        Trace("CDDRV SS_Mount DiscNum=%d", d2);
        return;
    default:
        break;
    }
    // Reached by every number without a case above. The line is passed as an argument to "%s" and
    // not as the format, so a percent sign in it would print as it stands.
    if (const char* line = PlainLine(number))
        Trace("%s", line);
}
