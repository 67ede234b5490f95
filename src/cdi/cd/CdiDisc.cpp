/*
 * Models the drive as three countdowns advanced by Tick: one for status reports, one for the
 * sector pump and one for audio. StartTransfer arms the pump, which announces the sector time to
 * the attached links and requests a sector from the disc image; the image answers through
 * DeliverSector, which filters it, plays audio, builds the Q subcode and passes both to the links.
 * Links may stop the transfer or detach inside their callbacks, so the mode is tested again after
 * them and the next link is fetched beforehand. Audio supplied by a controller runs on the audio
 * countdown, which asks the links for more data.
 */
#include "cdi/cd/CdiDisc.h"

#include "cdi/cd/CdiAudio.h"
#include "cdi/cd/CdiDiscLink.h"
#include "foundation/Trace.h"
#include "machine/sinks/Disc.h"

#include <cstdio>
#include <cstring>

namespace {

// Raw sector offsets.
constexpr int kHeaderMode = 15;
// The subheader is recorded twice, at 16 and at 20, and the sound data follows the second copy.
constexpr int kSubheader = 20; // the second copy: file, channel, submode, coding
constexpr int kSoundData = 24;

// Submode bits.
constexpr uint8_t kEndOfFile = 0x80;
constexpr uint8_t kRealTime = 0x40;
constexpr uint8_t kForm2 = 0x20;
constexpr uint8_t kTrigger = 0x10;
constexpr uint8_t kData = 0x08;
constexpr uint8_t kAudio = 0x04;
constexpr uint8_t kVideo = 0x02;
constexpr uint8_t kEndOfRecord = 0x01;

// Control and address byte, point, then minute, second and frame, as BuildSubcode copies them.
constexpr int kTocRowBytes = 5;
constexpr uint8_t kCddaCoding = 0x2D;

uint8_t Bcd(uint32_t value) { return static_cast<uint8_t>(BinaryToBcd(value)); }

} // namespace

// Computes the CRC-16 of the Q channel over ten bytes: polynomial 0x1021, start value 0, highest
// bit first, result inverted. Ten zero bytes give 0xFFFF.
uint16_t SubcodeQCrc(const uint8_t* q) {
    uint16_t crc = 0;
    for (int i = 0; i < 10; ++i) {
        crc = static_cast<uint16_t>(crc ^ q[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

CCdiDisc::CCdiDisc() = default;

CCdiDisc::~CCdiDisc() {
    // AttachDisc(nullptr) has to take the link off this list, otherwise the loop would not end.
    while (m_links != nullptr)
        m_links->AttachDisc(nullptr);
    // The image may have been connected to another port since, and that connection must stay.
    if (m_connectedImage != nullptr && m_connectedImage->GetConnectedPort() == this)
        m_connectedImage->SetConnectedPort(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Links and status reports

void CCdiDisc::AddLink(CCdiDiscLink* link) {
    // The link must not be on a list already, since clearing its successor would cut off the links
    // behind it. New links go to the end, so reports arrive in the order of attachment.
    link->m_next = nullptr;
    CCdiDiscLink** tail = &m_links;
    while (*tail != nullptr)
        tail = &(*tail)->m_next;
    *tail = link;
    link->Attached();
}

// Walks the addresses of the pointers, so the first link needs no special case. A link that is not
// on the list is ignored.
void CCdiDisc::RemoveLink(CCdiDiscLink* link) {
    for (CCdiDiscLink** at = &m_links; *at != nullptr; at = &(*at)->m_next) {
        if (*at == link) {
            *at = link->m_next;
            link->m_next = nullptr;
            return;
        }
    }
}

// Starts the countdown if a report is waiting and the delay is positive. A countdown already
// running is kept, so a later request cannot postpone an earlier one.
void CCdiDisc::ArmDiscStatus(int16_t delay) {
    uint32_t waiting = m_pending;
    for (CCdiDiscLink* link = m_links; link != nullptr; link = link->m_next)
        waiting |= link->m_pending;
    if ((waiting & DiscStatusBits::kPendingMask) != 0 && delay > 0 && m_statusCountdown <= 0)
        m_statusCountdown = delay;
}

// Gathers the waiting bits of the drive and of all links, then offers them to each link, filtered
// by what it has enabled. A bit raised by one link therefore reaches the others too.
void CCdiDisc::FireDiscStatus() {
    uint32_t waiting = m_pending;
    for (CCdiDiscLink* link = m_links; link != nullptr; link = link->m_next)
        waiting |= link->m_pending;
    waiting &= DiscStatusBits::kPendingMask;
    // Cleared before the callbacks, so that bits raised while a report is handled wait for the
    // next round.
    m_pending = 0;
    for (CCdiDiscLink* link = m_links; link != nullptr;) {
        // A link may detach itself while it handles the report.
        CCdiDiscLink* next = link->m_next;
        const uint32_t report = (link->m_pending | waiting) & link->m_enabled;
        link->m_pending = 0;
        if (report != 0)
            link->ReceiveStatus(report);
        link = next;
    }
}

void CCdiDisc::DiscChanged() {
    CDisc* image = GetDisc();
    if (m_connectedImage != nullptr && m_connectedImage != image &&
        m_connectedImage->GetConnectedPort() == this)
        m_connectedImage->SetConnectedPort(nullptr);
    m_connectedImage = image;
    if (image != nullptr)
        image->SetConnectedPort(this);
    // Reported by the next tick, or with a status countdown that is already running.
    m_pending |= DiscStatusBits::kDiscChanged;
    ArmDiscStatus(1);
}

// ---------------------------------------------------------------------------------------------
// Transfers

void CCdiDisc::StartTransfer(uint32_t mode, int32_t address) {
    if (GetDisc() == nullptr)
        return;
    // The first sector is requested on the second tick from now. Without a disc the start is
    // ignored.
    m_mode = mode;
    m_address = address;
    m_pumpCountdown = 2;
}

// Safe to call when already stopped; without a disc it returns before changing anything.
void CCdiDisc::StopTransfer() {
    CDisc* image = GetDisc();
    if (image == nullptr)
        return;
    m_mode = kModeStopped;
    m_address = -1;
    m_pumpCountdown = 0;
    image->Request(DiscRequestType::None, 0);
}

// Stops the transfer and the audio and restores the attenuation. The selected file, the channel
// masks and the selection switches keep their values.
void CCdiDisc::Reset() {
    StopTransfer();
    m_statusCountdown = 0;
    // StopTransfer has not cleared this if there is no disc.
    m_pumpCountdown = 0;
    m_audioCountdown = 0;
    m_attenuation = kDefaultAttenuation;
    m_audioFed = 0;
    m_audioPeriod = 0;
    if (m_audio != nullptr)
        m_audio->SetPlaying(false);
}

// A countdown at 0 is idle, and reaching 0 fires it once; the handlers reload it to go on. The
// pump runs before the audio countdown, so a sector played in this tick renews that countdown
// before it can expire.
void CCdiDisc::Tick() {
    if (m_statusCountdown > 0 && --m_statusCountdown == 0)
        FireDiscStatus();
    if (m_pumpCountdown > 0 && --m_pumpCountdown == 0)
        PumpSector();
    if (m_audioCountdown > 0 && --m_audioCountdown == 0)
        AudioEnd();
}

void CCdiDisc::PumpSector() {
    CDisc* image = GetDisc();
    if (image == nullptr)
        return;
    // The sector time goes out before the read, which gives a link the chance to stop the transfer
    // without another sector being delivered. Bits pending for a link are sent along.
    for (CCdiDiscLink* link = m_links; link != nullptr;) {
        CCdiDiscLink* next = link->m_next;
        const uint32_t report = (link->m_pending | DiscStatusBits::kSectorTime) & link->m_enabled;
        link->m_pending = 0;
        if (report != 0)
            link->ReceiveStatus(report);
        link = next;
    }
    if (m_mode == kModeStopped) {
        StopTransfer();
        return;
    }
    // The image delivers the sector through DeliverSector before it returns; its answer is no
    // stop condition, so an unreadable sector advances the address like any other.
    image->Request(static_cast<DiscRequestType>(m_mode), m_address);
    // Delivery can end the transfer too, for instance when TestSector meets an end of file. That
    // sector has still been delivered.
    if (m_mode == kModeStopped) {
        StopTransfer();
        return;
    }
    ++m_address;
    // From here on the pump requests one sector per tick.
    m_pumpCountdown = 1;
}

// ---------------------------------------------------------------------------------------------
// Selection

bool CCdiDisc::TestSector(const uint8_t* sector, bool apply) {
    // The file must match first, so an end of file belonging to another file does not stop the
    // transfer. Sectors marked as end of file, trigger or end of record then pass whatever their
    // channel; data, audio and video sectors need their bit in the channel mask, and others are
    // rejected.
    const uint8_t file = sector[kSubheader];
    const uint8_t channel = sector[kSubheader + 1];
    const uint8_t submode = sector[kSubheader + 2];
    if (file != m_file)
        return false;
    if (apply && (submode & kEndOfFile) != 0 && m_mode != kModeStopped) {
        TraceDisc("DISC EOF");
        // Only marks the stop; PumpSector completes it after the delivery.
        m_mode = kModeStopped;
    }
    if ((submode & (kEndOfFile | kTrigger | kEndOfRecord)) != 0)
        return true;
    if ((submode & (kData | kAudio | kVideo)) != 0)
        return (m_channelMask >> (channel & 31) & 1) != 0;
    return false;
}

// An audio sector must pass the general test, be form 2 audio, and have its bit in the 16-bit
// audio channel mask; channels 16 to 31 are never played here.
bool CCdiDisc::TestAudioSector(const uint8_t* sector, bool apply) {
    if (!TestSector(sector, apply))
        return false;
    const uint8_t channel = sector[kSubheader + 1] & 31;
    const uint8_t submode = sector[kSubheader + 2];
    return (submode & kForm2) != 0 && (submode & kAudio) != 0 && channel < 16 &&
           (m_audioChannelMask >> channel & 1) != 0;
}

bool CCdiDisc::IsSectorSelected(const uint8_t* sector) { return TestSector(sector, true); }

bool CCdiDisc::IsAudioSectorSelected(const uint8_t* sector) {
    return TestAudioSector(sector, true);
}

// ---------------------------------------------------------------------------------------------
// Delivery

void CCdiDisc::DeliverSector(const uint8_t* sector) {
    const CDisc* image = GetDisc();
    const int32_t requestSector = image != nullptr ? image->GetRequestSector() : 0;
    // True for one sector in 75, the sectors of one second. Negative sector numbers count as 0.
    const bool frameZero = (requestSector > 0 ? requestSector : 0) % 75 == 0;
    const uint8_t* tocRow = nullptr;
    if (sector == nullptr) {
        // An unreadable sector yields only the once-a-second subcode.
        if (!frameZero)
            return;
    } else {
        if (IsTraceCategoryOn(kTraceSec) && (m_mode == kModeData || m_mode == kModeCdi))
            TraceSector(sector);
        if (m_mode == kModeCdi && sector[kHeaderMode] == 2) {
            if (m_fileSelect != 0 && !IsSectorSelected(sector)) {
                TraceDisc("DISC SKIP");
                return;
            }
            // A sector played here still goes to the links below.
            if (m_audioSelect != 0 && m_audio != nullptr && IsAudioSectorSelected(sector)) {
                const uint8_t coding = sector[kSubheader + 3];
                PlayDiscAudio(coding, sector + kSoundData, 2304);
            }
        } else if (m_mode == kModeToc) {
            tocRow = FindTocRow(sector, requestSector);
        } else if (m_mode == kModeCdda) {
            if (m_audio != nullptr)
                PlayDiscAudio(kCddaCoding, sector, 2352);
            // A CD-DA sector reaches the links once a second.
            if (!frameZero)
                return;
        }
    }
    BuildSubcode(tocRow, requestSector);
    // The links share the one subcode buffer, which the next delivery overwrites. The sector
    // pointer is null when the sector was unreadable.
    for (CCdiDiscLink* link = m_links; link != nullptr;) {
        CCdiDiscLink* next = link->m_next;
        if ((link->m_enabled & DiscStatusBits::kSectorDelivery) != 0)
            link->ReceiveSector(sector, m_subcode);
        link = next;
    }
}

void CCdiDisc::PlayDiscAudio(uint8_t coding, const uint8_t* data, int size) {
    // One sector time of slack: when the next sector is late the decoder stops playing.
    m_audioFed = 0;
    // The countdown is reduced later in the same tick. With an interval of 2 it is loaded with 3
    // and drops to 2 at once, so a sector arriving two ticks later reloads it just before it would
    // run out.
    m_audioCountdown = static_cast<int16_t>(CCdiAudio::AudioSectorInterval(coding) + 1);
    m_audio->SetAttenuation(m_attenuation);
    m_audio->PlayAudioSector(coding, data, size);
}

const uint8_t* CCdiDisc::FindTocRow(const uint8_t* sector, int32_t requestSector) const {
    // The rows are packed from the start of the sector, and the first one beginning with 0 ends
    // them.
    int rows = 0;
    while (rows < CDisc::kRawSectorBytes / kTocRowBytes && sector[rows * kTocRowBytes] != 0)
        ++rows;
    // A TOC sector without rows yields the subcode without a TOC entry.
    if (rows == 0)
        return nullptr;
    // Repeats the rows endlessly over successive sectors: with 3 rows, sector 7 yields row 1.
    const int32_t at = requestSector > 0 ? requestSector : 0;
    return sector + (at % rows) * kTocRowBytes;
}

void CCdiDisc::BuildSubcode(const uint8_t* tocRow, int32_t requestSector) {
    // There are 75 frames in a second and 4500 in a minute: sector 10000 becomes 02:13:25, stored
    // as BCD.
    const uint32_t at = requestSector > 0 ? static_cast<uint32_t>(requestSector) : 0;
    const uint8_t minutes = Bcd(at / 4500 % 100);
    const uint8_t seconds = Bcd(at / 75 % 60);
    const uint8_t frames = Bcd(at % 75);
    std::memset(m_subcode, 0, sizeof(m_subcode));
    // The first 12 bytes stay zero and Q occupies the next 12.
    uint8_t* q = m_subcode + 12;
    if (tocRow != nullptr) {
        q[0] = tocRow[0];
        q[1] = 0x00;
        q[2] = tocRow[1];
        q[3] = 0xA0;
        q[4] = seconds;
        q[5] = frames;
        q[7] = tocRow[2];
        q[8] = tocRow[3];
        q[9] = tocRow[4];
        TraceSectors("SECTOR TOC %02X %02X %02X:%02X:%02X %02X:%02X:%02X", q[0], q[2], q[3], q[4],
                     q[5], q[7], q[8], q[9]);
    } else {
        // The control bit 0x40 marks a data track and is left out for CD-DA. The disc is presented
        // as a single track 1, so track time and absolute time are the same.
        q[0] = m_mode == kModeCdda ? 0x01 : 0x41;
        q[1] = 0x01;
        q[2] = 0x01;
        q[3] = minutes;
        q[4] = seconds;
        q[5] = frames;
        q[7] = minutes;
        q[8] = seconds;
        q[9] = frames;
    }
    // Has to follow the filling of q[0] to q[9], which it covers; the result is stored high byte
    // first.
    const uint16_t crc = SubcodeQCrc(q);
    q[10] = static_cast<uint8_t>(crc >> 8);
    q[11] = static_cast<uint8_t>(crc);
}

void CCdiDisc::TraceSector(const uint8_t* sector) {
    char text[160];
    if (sector[kHeaderMode] == 1) {
        TraceSectors("SECTOR %s", "MODE1");
        return;
    }
    if (sector[kHeaderMode] != 2)
        return;
    const uint8_t submode = sector[kSubheader + 2];
    int length = std::snprintf(text, sizeof(text), "FILE %02X CHAN %02X", sector[kSubheader],
                               sector[kSubheader + 1]);
    static const struct {
        uint8_t bit;
        const char* name;
    } kBits[] = {
        {kEndOfFile, " EOF"  },
        {kRealTime,  " RT"   },
        {kForm2,     " FORM" },
        {kTrigger,   " TRIG" },
        {kData,      " DATA" },
        {kAudio,     " AUDIO"},
        {kVideo,     " VIDEO"},
    };
    auto append = [&](const char* format, auto... values) {
        // snprintf returns the length it would have needed, so after a truncation length reaches
        // the buffer size and further appends are skipped.
        if (length >= 0 && length < static_cast<int>(sizeof(text)))
            length += std::snprintf(text + length, sizeof(text) - static_cast<size_t>(length),
                                    format, values...);
    };
    for (const auto& bit : kBits) {
        if ((submode & bit.bit) != 0)
            append("%s", bit.name);
    }
    append(" CODING %02X", sector[kSubheader + 3]);
    // The selection tests here leave the transfer running; an end of file stops it only when
    // the sector is delivered.
    if (TestSector(sector, false))
        append("%s", " SEL");
    if (TestAudioSector(sector, false))
        append("%s", " AUD");
    TraceSectors("SECTOR %s", text);
}

// ---------------------------------------------------------------------------------------------
// Controller-fed audio

void CCdiDisc::AudioStart() {
    // A countdown of 1 makes the next tick run AudioEnd, which asks the links for the first
    // buffer.
    m_audioPeriod = 0;
    m_audioCountdown = 1;
    m_audioFed = 1;
    TraceAudio("AUDIO START %d", 1);
}

void CCdiDisc::AudioPlay(uint8_t coding, const uint8_t* data, int size) {
    m_audioFed = 1;
    // The playing time in ticks, by whole blocks of 2304 bytes: 2304 bytes last one interval, 4608
    // two.
    const int count = CCdiAudio::AudioSectorInterval(coding) * (size / 2304);
    m_audioCountdown = m_audioPeriod = static_cast<int16_t>(count);
    TraceAudio("AUDIO PLAY %d", count);
    if (m_audio != nullptr) {
        m_audio->SetAttenuation(m_attenuation);
        m_audio->PlayAudioSector(coding, data, size);
    }
}

// Ends the feed and its countdown. When a link calls this from ReceiveAudioDone, AudioEnd then
// silences the decoder.
void CCdiDisc::AudioStop() {
    if (m_audioCountdown != 0 || m_audioFed != 0)
        TraceAudio("AUDIO STOP");
    m_audioPeriod = 0;
    m_audioCountdown = 0;
    m_audioFed = 0;
}

void CCdiDisc::AudioEnd() {
    if (m_audioFed != 0) {
        // Reloaded before the links are asked, so that AudioPlay or AudioStop in a callback can
        // override it. If no link reacts, the same period runs again.
        m_audioCountdown = m_audioPeriod;
        for (CCdiDiscLink* link = m_links; link != nullptr;) {
            CCdiDiscLink* next = link->m_next;
            if ((link->m_enabled & DiscStatusBits::kAudioDone) != 0)
                link->ReceiveAudioDone();
            link = next;
        }
    }
    // Tested after the callbacks, since one of them may have ended the feed. Audio from the disc
    // itself, which is not fed, also ends here when no further sector renewed its countdown.
    if (m_audio != nullptr && m_audioFed == 0)
        m_audio->SetPlaying(false);
}

// ---------------------------------------------------------------------------------------------
// Codes

int32_t CCdiDisc::GetSectorOffset() const {
    const CDisc* image = GetDisc();
    // 150 sectors are the two seconds that precede sector 0 in absolute disc time.
    return image != nullptr && image->GetSize() > 0 ? 150 : 0;
}

uint32_t CCdiDisc::GetDiscTypeCode() const {
    const CDisc* image = GetDisc();
    if (image == nullptr || image->GetSize() <= 0)
        return 0;
    // The lowest digit of the drive code is ignored, so 0x213 is treated as 0x210.
    switch (m_driveCode & 0xFF0) {
    case 0x120:
        return 0x89;
    case 0x210:
    case 0x220:
    case 0x230:
    case 0x240:
        return 0x215;
    case 0x260:
        return 0x610;
    case 0x350:
        return 0x60E;
    case 0x360:
    case 0x370:
    case 0x380:
    case 0x390:
        return 0x210;
    default:
        return 0;
    }
}

// Unlike the disc type, this depends on the drive code alone and is answered without a disc as
// well.
uint32_t CCdiDisc::GetDriveInfoCode() const {
    switch (m_driveCode & 0xFF0) {
    case 0x210:
    case 0x220:
    case 0x230:
    case 0x240:
    case 0x260:
    case 0x360:
    case 0x370:
    case 0x380:
    case 0x390:
        return 0x200001;
    case 0x350:
        return 0x100100;
    default:
        return 0;
    }
}
