/*
 * Models a CD interface driven through a one-byte port: WritePort gathers a command byte and its
 * data bytes, ExecuteRchipCommand starts or stops the drive, and RchipPortReply sets up an answer
 * and raises the interrupt. Sectors come back through ReceiveSector, which copies them to
 * m_sectorBuffer and replies in the way the last drive command calls for. The player then sends
 * 0x98 and reads the words through DMARD, or sends 0x91 or 0x92 to play the buffer as audio. There
 * is one sector buffer and one reply slot, so a later sector overwrites what was not taken in
 * time.
 */
#include "cdi/cd/CdiRchipDevice.h"

#include "cdi/cd/CdiDisc.h"
#include "foundation/Str.h"
#include "foundation/StringScanner.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/sinks/Disc.h"

#include <cstring>

namespace {

enum class Reg : uint32_t {
    MODE = 0x09,
    R0F = 0x0F,
    STAT = 0x10,
    R11 = 0x11,
    PORT = 0x13,
    R14 = 0x14,
    R15 = 0x15,
    R17 = 0x17,
    DMARD = 0x18,
    R23 = 0x23,
    R25 = 0x25,
    DMAWR = 0x26,
};

constexpr uint32_t At(Reg reg) { return static_cast<uint32_t>(reg); }

// The row with null names ends the table.
const RegisterDescription kRegisters[] = {
    {At(Reg::MODE),  0x09, "MODE",  "Mode Register"     },
    {At(Reg::STAT),  0x09, "STAT",  "Status Register"   },
    {At(Reg::R0F),   0x11, "R0F",   "Register 0F"       },
    {At(Reg::R11),   0x11, "R11",   "Register 11"       },
    {At(Reg::R14),   0x11, "R14",   "Register 14"       },
    {At(Reg::R15),   0x11, "R15",   "Register 15"       },
    {At(Reg::R17),   0x11, "R17",   "Register 17"       },
    {At(Reg::PORT),  0x11, "PORT",  "Port Register"     },
    {At(Reg::DMARD), 0x0A, "DMARD", "DMA Read Register" },
    {At(Reg::R23),   0x11, "R23",   "Register 23"       },
    {At(Reg::R25),   0x11, "R25",   "Register 25"       },
    {At(Reg::DMAWR), 0x12, "DMAWR", "DMA Write Register"},
    {0,              0,    nullptr, nullptr             },
};

// Data bytes after a PORT command byte.
int RchipCommandLength(uint8_t command) {
    // A length of 0 makes WritePort run the command as soon as its first byte arrives; unknown
    // bytes take that path too.
    switch (command) {
    case 0x28:
    case 0x38:
        return 7;
    case 0x30:
        return 6;
    case 0x47:
        return 4;
    default:
        return 0;
    }
}

CM68kHandler* CreateRchip() { return new CCdiRchipDevice; }

} // namespace

ClassRecord CCdiRchipDevice::s_classRecord = {
    CreateRchip, ClassKind::kDevice, "rchip", "CD-i RCHIP", nullptr, {0xFFFF8000}};

CCdiRchipDevice::CCdiRchipDevice()
    : m_sectorBuffer(std::make_unique<uint16_t[]>(kSectorWords)),
      m_audioBuffer(std::make_unique<uint8_t[]>(kAudioBytes)) {}

CCdiRchipDevice::~CCdiRchipDevice() {
    if (CM68kEmulator* emulator = GetEmulator())
        emulator->RemoveDevice(this);
}

const RegisterDescription* CCdiRchipDevice::GetRegisterTable() { return kRegisters; }

// ---------------------------------------------------------------------------------------------
// Attributes and life cycle

bool CCdiRchipDevice::ParseAttribute(CStringScanner& scanner) {
    const char* start = scanner.GetCursor();
    if (scanner.MatchKeyword("ver=", "")) {
        unsigned version = 0;
        if (!scanner.Scan("%x", &version)) {
            // Puts the cursor back before the keyword, so a failed parse consumes nothing.
            scanner.SetCursor(start);
            return false;
        }
        m_version = static_cast<uint16_t>(version);
        return true;
    }
    return CCdiDriveDevice::ParseAttribute(scanner);
}

const char* CCdiRchipDevice::FormatAttributes(CStringFormatter& out, const char* separator) {
    const char* sep = CCdiDriveDevice::FormatAttributes(out, separator);
    // Four hex digits, which ParseAttribute reads back with %x; the returned space separates
    // whatever attribute follows.
    out.Printf("%sver=%04x", sep, m_version);
    return " ";
}

bool CCdiRchipDevice::Finalize() { return CreateDrive(); }

void CCdiRchipDevice::Reset() {
    // Drops a half-received command, a pending reply and a running DMA read. The version and the
    // contents of both buffers are not part of State and survive.
    m_state = State{};
    if (CCdiDisc* drive = GetDrive())
        drive->Reset();
    RequestDiscStatus(DiscStatusBits::kSectorDelivery | DiscStatusBits::kAudioDone, -1);
    ClearDeviceInterrupt(kInterruptSlot);
    SetPollPeriod(kSectorClocks);
}

void CCdiRchipDevice::Attached() {
    // The shift binds before the OR: version 0x0423 gives drive code 0x104.
    GetDisc()->SetDriveCode(static_cast<uint16_t>(0x100 | m_version >> 8));
}

// ---------------------------------------------------------------------------------------------
// Register access

void CCdiRchipDevice::TraceUnimplemented(const char* access, uint32_t offset) {
    if (!IsPeek())
        TraceDeviceAccess("UNIMPLEMENTED RCHIP %s %08X", access, offset);
}

uint8_t CCdiRchipDevice::ReadByte(uint32_t offset) {
    switch (Reg(offset)) {
    case Reg::MODE:
        if (!IsPeek())
            Trace("RCHIP MODE => %d", m_state.mode);
        return m_state.mode;
    case Reg::STAT:
        return m_state.stat;
    case Reg::PORT:
        // A peek shows the waiting byte without consuming it, since ReadPort moves the reply on.
        return IsPeek() ? m_state.replyByte : ReadPort();
    default:
        TraceUnimplemented("RD.B", offset);
        return 0;
    }
}

uint16_t CCdiRchipDevice::ReadWord(uint32_t offset) {
    // A peek during a transfer shows the next word and leaves pointer and count alone.
    if (Reg(offset) == Reg::DMARD)
        return IsPeek() && m_state.dmaPointer >= 0 && m_state.dmaCount > 0
                   ? m_sectorBuffer[m_state.dmaPointer]
                   : ReadDma();
    TraceUnimplemented("RD.W", offset);
    return 0;
}

void CCdiRchipDevice::WriteByte(uint32_t offset, uint8_t value) {
    switch (Reg(offset)) {
    case Reg::R0F:
    case Reg::R11:
    case Reg::R14:
    case Reg::R15:
    case Reg::R17:
    case Reg::R23:
    case Reg::R25:
        Trace("RCHIP R%02X <= %02X", offset, value);
        return;
    case Reg::PORT:
        WritePort(value);
        return;
    default:
        TraceUnimplemented("WR.B", offset);
        return;
    }
}

void CCdiRchipDevice::WriteWord(uint32_t offset, uint16_t) {
    if (Reg(offset) == Reg::DMAWR)
        return; // ignored
    TraceUnimplemented("WR.W", offset);
}

uint8_t CCdiRchipDevice::ReadPort() {
    State& s = m_state;
    // The answer is the byte loaded earlier; the rest of the method prepares the following read.
    // Bit 7 of stat set means that no reply is waiting, and then nothing moves.
    const uint8_t answer = s.replyByte;
    if ((s.stat & 0x80) != 0) {
        Trace("RCHIP PORT => %02X", answer);
        return answer;
    }
    if (s.replyCount > 0) {
        --s.replyCount;
        // Sends the value's bytes from the highest down: with count 4 and 0x00FF55AA the reads
        // after the status byte give 00, FF, 55 and AA.
        s.replyByte = static_cast<uint8_t>(s.replyValue >> (8 * s.replyCount));
    } else {
        // The last byte has just been taken, so the port turns empty with this read and not with
        // the next one.
        s.stat |= 0x80;
        s.replyByte = 0xFF;
    }
    return answer;
}

uint16_t CCdiRchipDevice::ReadDma() {
    State& s = m_state;
    if (s.dmaCount > 0 && s.dmaPointer >= 0 && s.dmaPointer < kSectorWords) {
        --s.dmaCount;
        return m_sectorBuffer[s.dmaPointer++];
    }
    // An exhausted or never started transfer reads as 0xFFFF until command 0x98 sets the pointer
    // again.
    s.dmaPointer = -1;
    return 0xFFFF;
}

void CCdiRchipDevice::WritePort(uint8_t value) {
    State& s = m_state;
    // Zero expected bytes means that this byte opens a new command. Command 0x28 expects 7 more
    // and runs on the eighth write; 0x21 expects none and runs at once.
    if (s.expected == 0) {
        s.command[0] = value;
        s.received = 1;
        s.expected = static_cast<uint16_t>(RchipCommandLength(value));
    } else {
        // A byte that does not fit is dropped but still counted below, so the command ends at the
        // right write.
        if (s.received < static_cast<int>(sizeof(s.command)))
            s.command[s.received++] = value;
        --s.expected;
    }
    if (s.expected == 0)
        ExecuteRchipCommand(); // its result, always 0, is the next expected count
}

// ---------------------------------------------------------------------------------------------
// Commands

void CCdiRchipDevice::ExecuteRchipCommand() {
    State& s = m_state;
    CCdiDisc* drive = GetDrive();
    const uint8_t command = s.command[0];
    const uint8_t* d = s.command; // d[1] to d[n]: the data bytes
    if (IsTraceOn()) {
        CStringFormatter data;
        for (int i = 1; i < s.received; ++i)
            data.Printf("%02X", d[i]);
        Trace("RCHIP PORT <= $%02X%s", command, data.GetText().GetText());
    }
    // Computed for every command, but only 0x28, 0x30 and 0x38 use it; after a shorter command
    // these bytes can be left over from an earlier one.
    const uint32_t time = uint32_t{d[1]} << 16 | d[2] << 8 | d[3];
    const int32_t sector = BcdMsfToSector(time);
    const uint32_t lastFour = uint32_t{d[4]} << 24 | d[5] << 16 | d[6] << 8 | d[7];
    switch (command) {
    case 0x21:
        Trace("RCHIP TOC");
        // ReceiveSector looks at this value to choose what it copies and replies for each sector
        // of the transfer.
        s.currentCommand = command;
        if (drive != nullptr)
            drive->StartTransfer(CCdiDisc::kModeToc, -1);
        break;
    case 0x28:
        Trace("RCHIP PLAY %06X %08X", time, lastFour);
        s.currentCommand = command;
        if (drive != nullptr)
            drive->StartTransfer(CCdiDisc::kModeCdi, sector);
        break;
    case 0x30:
        Trace("RCHIP CDDA %06X %06X", time, uint32_t{d[3]} << 24 | d[4] << 16 | d[5] << 8 | d[6]);
        s.currentCommand = command;
        if (drive != nullptr)
            drive->StartTransfer(CCdiDisc::kModeCdda, sector);
        break;
    case 0x38:
        Trace("RCHIP RAW %06X %08X", time, lastFour);
        s.currentCommand = command;
        if (drive != nullptr)
            drive->StartTransfer(CCdiDisc::kModeCdi, sector);
        break;
    case 0x40:
    case 0x60:
        Trace(command == 0x40 ? "RCHIP ABORT" : "RCHIP STOP");
        // ReceiveSector has no case for 0x40 or 0x60, so a sector that still arrives after the
        // stop is ignored.
        s.currentCommand = command;
        if (drive != nullptr)
            drive->StopTransfer();
        RchipPortReply(0x90, 0, 0xFFFFFFFF);
        break;
    case 0x58:
        // The disc type follows one sector time later.
        RequestDiscStatus(DiscStatusBits::kDiscChanged, 1);
        // This interim answer comes first; ReceiveStatus later sends a second 0x60 reply with the
        // type code, replacing this one if it is still unread.
        RchipPortReply(0x60, 1, 0x80);
        break;
    case 0x90:
        Trace("RCHIP KILL");
        break;
    case 0x91:
    case 0x92:
        Trace(command == 0x91 ? "RCHIP AUDIO1" : "RCHIP AUDIO2");
        RchipPlayAudio();
        break;
    case 0x98:
        Trace("RCHIP READ");
        // Only rewinds the read position: the words are those of the last copied sector, and the
        // command can be repeated to read them again.
        s.dmaPointer = 0;
        s.dmaCount = kSectorWords;
        break;
    case 0xAA:
        Trace("RCHIP RESET");
        break;
    case 0xE0:
        RchipPortReply(0xE0, 4, 0x00FF55AA);
        break;
    case 0xE1:
        // The version goes out in two halves: with ver=0423 this command answers 04 and 0xE2
        // answers 23.
        RchipPortReply(0xE1, 1, m_version >> 8);
        break;
    case 0xE2:
        RchipPortReply(0xE2, 1, m_version & 0xFF);
        break;
    case 0xE3:
        RchipPortReply(0xE3, 1, 0);
        break;
    case 0x47:
    case 0x80:
    case 0x81:
    case 0xE4:
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF3:
    case 0xF4:
    case 0xF8:
        break; // accepted, no effect
    default:
        TraceDeviceAccess("UNKNOWN RCHIP CMD %02X", command);
        break;
    }
    s.received = 0;
}

void CCdiRchipDevice::RchipPortReply(uint8_t status, int count, uint32_t value) {
    // There is no queue: a new reply discards the unread rest of the previous one, which is only
    // traced.
    State& s = m_state;
    if ((s.stat & 0x80) == 0)
        TraceDeviceAccess("RCHIP PORT => OVERWRITE");
    if (count == 0)
        Trace("RCHIP PORT => $%02X", status);
    else
        Trace("RCHIP PORT => $%02X $%0*X", status, 2 * count, value);
    // Clearing bit 7 announces the reply. The status byte is read first, then count bytes of
    // value; with count 0 the value is never sent.
    s.stat &= 0x7F;
    s.replyByte = status;
    s.replyValue = value;
    s.replyCount = static_cast<uint16_t>(count);
    RaiseDeviceInterrupt(kInterruptSlot, 0);
}

void CCdiRchipDevice::RchipPlayAudio() {
    // Undoes the packing of CopySector, high byte first, because the drive takes audio as bytes.
    // The coding passed along is that of the last copied sector.
    for (int i = 0; i < kAudioBytes / 2; ++i) {
        m_audioBuffer[2 * i] = static_cast<uint8_t>(m_sectorBuffer[i] >> 8);
        m_audioBuffer[2 * i + 1] = static_cast<uint8_t>(m_sectorBuffer[i]);
    }
    if (CCdiDisc* drive = GetDrive())
        drive->AudioPlay(m_state.coding, m_audioBuffer.get(), kAudioBytes);
}

// ---------------------------------------------------------------------------------------------
// The disc link

void CCdiRchipDevice::ReceiveStatus(uint32_t bits) {
    // Only the disc change requested by command 0x58 matters here; other status bits are ignored.
    if ((bits & DiscStatusBits::kDiscChanged) == 0)
        return;
    const CCdiDisc* drive = GetDrive();
    const uint32_t code = drive != nullptr ? drive->GetDiscTypeCode() : 0;
    // A type code of 0, which also stands for a missing drive, is reported as 0x8F.
    RchipPortReply(0x60, 1, code != 0 ? code : 0x8F);
}

void CCdiRchipDevice::ReceiveAudioDone() { Trace("RCHIP AUDIO"); }

void CCdiRchipDevice::CopySector(const uint8_t* from, int bytes, uint8_t mode, uint8_t submode,
                                 uint8_t coding) {
    // Packs bytes high first, so 12 34 becomes 0x1234. The largest caller passes 2340 bytes, so
    // the buffer needs at least 1170 words; words past a shorter copy keep their old contents.
    for (int i = 0; i + 1 < bytes; i += 2)
        m_sectorBuffer[i / 2] = static_cast<uint16_t>(from[i] << 8 | from[i + 1]);
    m_state.mode = mode;
    m_state.submode = submode;
    m_state.coding = coding;
}

void CCdiRchipDevice::ReceiveSector(const uint8_t* sector, const uint8_t* subcode) {
    // An unreadable sector copies and replies nothing.
    if (sector == nullptr)
        return;
    // Offsets are into the raw sector: 12 sync bytes, a 4-byte header ending in the mode, then in
    // mode 2 the subheader, whose second copy is at 20 to 23.
    const uint8_t mode = sector[15];
    const uint8_t file = sector[20], channel = sector[21], submode = sector[22],
                  coding = sector[23];
    // Submode bit 5 marks form 2: mode 2 with submode 0x64 gives 0x32, with 0x08 it gives 0x31.
    // Any mode other than 1 or 2 gives 0xFF.
    const uint8_t status = mode == 1   ? 0x20
                           : mode == 2 ? ((submode & 0x20) != 0 ? 0x32 : 0x31)
                                       : 0xFF;
    // Goes out in reading order: file 1, channel 0, submode 0x64 and coding 0x05 form 0x01006405,
    // and the port then yields 32 01 00 64 05.
    const uint32_t info = uint32_t{file} << 24 | channel << 16 | submode << 8 | coding;
    switch (m_state.currentCommand) {
    case 0x21:
        CopySector(sector, 2340, 0, 0, 0);
        RchipPortReply(0x41, 0, 0xFFFFFFFF);
        break;
    case 0x28:
        if (mode == 1)
            CopySector(sector + 12, 2048, 1, 0, 0); // header and the first 2044 data bytes
        else if (mode == 2)
            CopySector(sector + 24, 2324, 2, submode, coding);
        // Sent for other modes as well, with status 0xFF and the buffer left as it was.
        RchipPortReply(status, 4, info);
        break;
    case 0x30: {
        // For CD audio the buffer receives the subcode, not the samples.
        CopySector(subcode, CCdiDisc::kSubcodeBytes, 0, 0, 0);
        const CCdiDisc* drive = GetDrive();
        const CDisc* image = drive != nullptr ? drive->GetDisc() : nullptr;
        // Here 0x38 is a reply status, unrelated to command 0x38. Three bytes of BCD position
        // follow, taken from the image's request sector, or from sector 0 without an image.
        RchipPortReply(0x38, 3, SectorToBcdMsf(image != nullptr ? image->GetRequestSector() : 0));
        break;
    }
    case 0x38:
        // Everything after the sync bytes: 12 + 2340 reaches the end of the 2352-byte sector.
        CopySector(sector + 12, 2340, mode, submode, coding);
        RchipPortReply(status, 4, info);
        break;
    default:
        break;
    }
}
