#include "storage/FileDisc.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <vector>

#include "foundation/Archive.h"
#include "foundation/Serial.h"
#include "foundation/Trace.h"
#include "machine/input/Input.h"
#include "machine/ports/DiscPort.h"
#include "storage/CdImage.h"
#include "storage/ChdFile.h"

namespace {

// Kept to a byte: times past 99 minutes have no BCD form.
uint8_t TocBcd(int64_t value) { return static_cast<uint8_t>(value + (value / 10) * 6); }

// The raw image stream's own positions stop at 2 GiB; images of long discs pass that, so the
// file disc positions the stream and takes its size in 64 bits.
bool SeekStream(FILE* file, int64_t position) {
    if (file == nullptr || position < 0) {
        return false;
    }
#ifdef _WIN32
    return _fseeki64(file, position, SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

bool GetStreamSize(FILE* file, int64_t* size) {
    if (file == nullptr) {
        return false;
    }
#ifdef _WIN32
    struct _stat64 info;
    if (_fstat64(_fileno(file), &info) != 0) {
        return false;
    }
#else
    struct stat info;
    if (fstat(fileno(file), &info) != 0) {
        return false;
    }
#endif
    *size = static_cast<int64_t>(info.st_size);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Table of contents

int BuildToc(uint8_t* destination, int hiddenTracks, int listedTracks, bool numbering,
             int64_t start) {
    listedTracks = std::clamp(listedTracks, 0, 99);
    // Positions in 64 bits: a start near 2^31 plus a minute per listed track must not wrap.
    int64_t t = std::max<int64_t>(start, 0);
    const int first = numbering ? hiddenTracks : hiddenTracks + 1;
    uint8_t* out = destination;
    auto put = [&out](const TocEntry& entry) {
        for (int copy = 0; copy < 3; ++copy) {
            std::memcpy(out, &entry, sizeof(entry));
            out += sizeof(entry);
        }
    };
    auto timed = [](uint8_t control, uint8_t point, int64_t sector) {
        return TocEntry{control, point, TocBcd(sector / 4500), TocBcd(sector / 75 % 60),
                        TocBcd(sector % 75)};
    };
    for (int i = 0; i < listedTracks; ++i) {
        put(timed(0x01, TocBcd(first + i), t));
        t += 4500; // one minute per listed track
    }
    // A0 with a hidden track and the seconds byte 0x10 marks a CD-i disc.
    put(TocEntry{static_cast<uint8_t>(hiddenTracks > 0 ? 0x41 : 0x01), 0xA0, TocBcd(first),
                 static_cast<uint8_t>(hiddenTracks > 0 ? 0x10 : 0x00), 0x00});
    const uint8_t lastControl = listedTracks > 0 ? 0x01 : 0x41;
    put(TocEntry{lastControl, 0xA1, TocBcd(listedTracks > 0 ? first + listedTracks - 1 : first),
                 0x00, 0x00});
    put(timed(lastControl, 0xA2, t));
    return static_cast<int>(out - destination);
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

CFileDisc::CFileDisc() = default;

CFileDisc::~CFileDisc() { Close(); }

void CFileDisc::Close() {
    m_label.reset();
    m_spare.reset();
    m_rawImage.reset();
    CloseCdImage(m_cdImage);
    m_cdImage = nullptr;
    CloseChdFile(m_chd);
    m_chd = nullptr;
    m_fileName.Empty();
    m_fileLayout = 0;
    m_storedSize = -1;
    m_bufferSize = -1;
    m_firstSector = -1;
    SetSize(-1);
}

bool CFileDisc::OpenImage(const char* fileName, SectorLayout layout) {
    Close();
    m_fileName = fileName != nullptr ? fileName : "";
    m_fileLayout = layout;
    m_rawImage = std::make_unique<CFileSerial>(m_fileName.GetText(), "rb");
    if (m_rawImage->GetInput() == nullptr) {
        // The stream has said why.
        Close();
        return false;
    }
    if (layout != 0) {
        return UseLayout(layout) && ProbeImage();
    }
    std::vector<uint8_t> head(kDetectionBytes);
    const int read = m_rawImage->Read(head.data(), kDetectionBytes);
    const uint32_t n = read > 0 ? static_cast<uint32_t>(read) : 0;
    if (n >= sizeof(kChdSignature) &&
        std::memcmp(head.data(), kChdSignature, sizeof(kChdSignature)) == 0) {
        // The frames are read as raw sectors.
        return OpenChd() && UseLayout(kLayoutRaw) && ProbeImage();
    }
    // The first layout of the list under which every whole sector read is valid. The last entry
    // passes every buffer, so a layout is always taken. When the image shows no label under it,
    // the later layouts that pass are tried as well: an image that starts at sector 0 may begin
    // with 64 KiB of zeros (the sectors before the data area), which pass for every layout
    // without sync and header, so only the label tells 2336-, 2332-, 2056- and 2048-byte
    // sectors apart there.
    SectorLayout detected = 0;
    for (int i = 0; GetDetectableLayout(i) != 0; ++i) {
        const SectorLayout candidate = GetDetectableLayout(i);
        if (DetectLayout(head.data(), candidate, n) < n / LayoutSize(candidate)) {
            continue;
        }
        if (detected == 0) {
            detected = candidate;
        }
        if (!UseLayout(candidate)) {
            return false;
        }
        if (ProbeLabel(kDiscDataSector) || ProbeLabel(0)) {
            return true;
        }
    }
    // Left as detected, with first sector 0, until the owner deletes the disc.
    return UseLayout(detected) && ProbeImage();
}

bool CFileDisc::UseLayout(SectorLayout layout) {
    m_fileLayout = layout;
    const uint32_t stored = LayoutSize(layout);
    if (stored == 0) {
        ErrorMessage("Disc image %s: sector layout %03X stores nothing", m_fileName.GetText(),
                     layout);
        return false;
    }
    const int32_t bufferSize = std::max<int32_t>(static_cast<int32_t>(stored), kRawSectorBytes);
    if (!m_spare || bufferSize != m_bufferSize) {
        const size_t bytes = static_cast<size_t>(bufferSize);
        m_spare.reset(new (std::nothrow) uint8_t[bytes]);
        if (!m_spare) {
            ErrorMessage("Disc image %s: out of memory", m_fileName.GetText());
            return false;
        }
    }
    m_storedSize = static_cast<int32_t>(stored);
    m_bufferSize = bufferSize;
    return true;
}

bool CFileDisc::ProbeImage() {
    if (ProbeLabel(kDiscDataSector) || ProbeLabel(0)) {
        return true;
    }
    ErrorMessage("Disc image %s: no disc label at sector %d", m_fileName.GetText(),
                 kDiscLabelSector);
    return false;
}

bool CFileDisc::OpenChd() {
    const ChdError error = OpenChdFile(m_fileName.GetText(), kChdOpenRead, nullptr, &m_chd);
    if (error != ChdError::None) {
        m_chd = nullptr;
        ErrorMessage("Disc image %s: %s", m_fileName.GetText(), ChdErrorString(error));
        return false;
    }
    m_cdImage = OpenCdImage(m_chd);
    if (m_cdImage == nullptr) {
        CdToc toc;
        if (ParseCdTrackTable(m_chd, &toc) == ChdError::HunkOutOfRange) {
            ErrorMessage("Disc image %s: the CD track table needs more frames than the CHD file "
                         "holds",
                         m_fileName.GetText());
        } else {
            ErrorMessage("Disc image %s: the CHD file holds no CD track table",
                         m_fileName.GetText());
        }
        CloseChdFile(m_chd);
        m_chd = nullptr;
        return false;
    }
    m_rawImage.reset();
    return true;
}

int32_t CFileDisc::CountStoredSectors() {
    if (m_rawImage) {
        int64_t bytes = 0;
        if (m_storedSize <= 0 || !GetStreamSize(m_rawImage->GetInput(), &bytes)) {
            return 0;
        }
        return static_cast<int32_t>(std::min<int64_t>(bytes / m_storedSize, INT32_MAX));
    }
    if (m_cdImage != nullptr) {
        // The frames of the tracks without their padding: the padding frames belong to no track
        // and cannot be read.
        const CdToc* toc = GetCdToc(m_cdImage);
        return static_cast<int32_t>(
            std::min<uint32_t>(toc->tracks[toc->trackCount].logicalStartFrame, INT32_MAX));
    }
    return 0;
}

bool CFileDisc::ProbeLabel(int32_t first) {
    m_label.reset();
    m_firstSector = first;
    const int32_t stored = CountStoredSectors();
    SetSize(stored > INT32_MAX - first ? INT32_MAX : first + stored);
    if (!m_spare || !ReadSector(kDiscLabelSector, kLayoutRaw, m_spare.get(), m_bufferSize)) {
        return false;
    }
    const uint8_t* userData = GetSectorUserData(m_spare.get());
    if (userData == nullptr) {
        return false;
    }
    auto label = std::make_unique<DiscLabel>();
    CMemoryArchive archive(static_cast<const void*>(userData), DiscLabel::kBytes);
    try {
        ReadDiscLabel(*label, archive);
    } catch (const CArchiveException&) {
        return false;
    }
    if (label->IsValid()) {
        m_label = std::move(label);
    }
    return m_label != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reading

bool CFileDisc::ReadSector(int32_t sector, SectorLayout wanted, uint8_t* buffer, int32_t length) {
    if (sector < 0 || sector >= GetSize() || sector < m_firstSector || m_storedSize <= 0 ||
        length < m_storedSize) {
        return false;
    }
    // The converted sector is written from the start of the buffer: it must fit as well.
    const bool convert = wanted != m_fileLayout;
    if (convert && static_cast<int64_t>(LayoutSize(wanted)) > length) {
        return false;
    }
    uint8_t* stored = convert ? buffer + (length - m_storedSize) : buffer;
    const int32_t index = sector - m_firstSector;
    if (m_rawImage) {
        const int64_t position = static_cast<int64_t>(index) * m_storedSize;
        if (!SeekStream(m_rawImage->GetInput(), position) ||
            m_rawImage->Read(stored, m_storedSize) != m_storedSize) {
            return false;
        }
    } else if (m_cdImage != nullptr) {
        if (!ReadCdSector(m_cdImage, static_cast<uint32_t>(index), stored, CdTrackType::Mode2Raw)) {
            return false;
        }
    } else {
        return false;
    }
    if (convert) {
        ConvertSector(buffer, wanted, stored, m_fileLayout, sector, 2);
    }
    return true;
}

bool CFileDisc::ServeRequest() {
    // A request nested in the delivery of another finds the spare buffer lent and reads into a
    // buffer of its own.
    const int32_t size = std::max<int32_t>(m_bufferSize, kRawSectorBytes);
    std::unique_ptr<uint8_t[]> buffer = std::move(m_spare);
    const bool borrowed = buffer != nullptr;
    if (!borrowed) {
        const size_t bytes = static_cast<size_t>(size);
        buffer.reset(new (std::nothrow) uint8_t[bytes]);
        if (!buffer) {
            return false;
        }
    }
    bool served = false;
    switch (GetRequestType()) {
    case DiscRequestType::Toc: {
        const int64_t leadOut = (int64_t{std::max<int32_t>(GetSize(), 0)} + 74) / 75 * 75;
        std::memset(buffer.get(), 0, kRawSectorBytes);
        BuildToc(buffer.get(), 1, 0, false, leadOut);
        SendSector(buffer.get());
        served = true;
        break;
    }
    case DiscRequestType::Read:
    case DiscRequestType::Mode2Read:
        served = ReadSector(GetRequestSector(), kLayoutRaw, buffer.get(), size);
        if (served) {
            SendSector(buffer.get());
        }
        break;
    case DiscRequestType::Audio:
        // A sector that cannot be read is delivered as none.
        SendSector(ReadSector(GetRequestSector(), kLayoutRaw, buffer.get(), size) ? buffer.get()
                                                                                  : nullptr);
        served = true;
        break;
    case DiscRequestType::None:
        break;
    }
    // Give the buffer back unless the delivery reopened or closed the image meanwhile.
    if (borrowed && !m_spare && m_bufferSize == size) {
        m_spare = std::move(buffer);
    }
    return served;
}

bool CFileDisc::ReservedQuery(int, int) { return false; }

// ---------------------------------------------------------------------------------------------
// Identity

CStr CFileDisc::GetTitle() const {
    if (!m_label) {
        return CStr();
    }
    for (const CStr& text :
         {m_label->GetVolumeId(), m_label->GetVolumeSetId(), m_label->GetPublisherId()}) {
        if (!text.IsEmpty()) {
            return text;
        }
    }
    return "Unnamed";
}

void CFileDisc::RecordIdentity(CInput* input) {
    if (input == nullptr) {
        return;
    }
    const CStr title = GetTitle();
    input->WriteMessage(CDiscPort::kMessageType, CDiscPort::kMessageFormat, m_fileName.GetText(),
                        title.GetText());
}
