// The disc image of a file: a raw image in any of the detectable sector layouts, or a CHD file
// holding a CD. It finds where the image starts on the disc by its label at sector 166, serves
// each request with one raw 2352-byte sector and answers a table of contents request with a
// synthetic TOC of a CD-i disc.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/Str.h"
#include "machine/sinks/Disc.h"
#include "storage/DiscLabel.h"
#include "storage/SectorLayout.h"

class CFileSerial;
struct ChdFile;
struct CdImage;

// One TOC record; BuildToc writes each three times in a row.
struct TocEntry {
    uint8_t controlAdr;
    uint8_t point; // track number in BCD, or 0xA0 first track, 0xA1 last track, 0xA2 lead-out
    uint8_t minute;
    uint8_t second;
    uint8_t frame;
};
static_assert(sizeof(TocEntry) == 5);

// Writes the TOC records of hidden tracks h and listed tracks n (at most 99; the listed tracks
// start at sector start, one minute apart; the lead-out follows them): the listed tracks, then
// points A0, A1 and A2. The tracks are numbered from h with the numbering flag, else from h + 1.
// Answers the bytes written, (n + 3) x 15.
int BuildToc(uint8_t* destination, int hiddenTracks, int listedTracks, bool numbering,
             int64_t start);

class CFileDisc : public CDisc {
  public:
    // Detection reads at most this much of a raw image once per open.
    static constexpr int kDetectionBytes = 65536;

    CFileDisc();
    ~CFileDisc() override;

    // Writes the identity message "file=%s title=%s" (type 0) into the input.
    void RecordIdentity(CInput* input) override;
    bool ReservedQuery(int a, int b) override;
    bool ServeRequest() override;

    // Opens the image with the layout, 0 to detect it (always, for the system), and answers
    // whether it opened with a disc label at sector 166. Detection takes the first layout under
    // which the start of the file is valid and that shows a label. Closes any previous image
    // first; after a failure the image may stay partly open until Close or the destructor.
    bool OpenImage(const char* fileName, SectorLayout layout);
    void Close();
    // Sets the first sector and the size, then looks for the label at sector 166.
    bool ProbeLabel(int32_t first);
    // Reads absolute sector s into the buffer in the wanted layout; the buffer must hold the
    // stored sector and the wanted one.
    bool ReadSector(int32_t sector, SectorLayout wanted, uint8_t* buffer, int32_t length);
    // The label's volume, album or publisher identifier, the first that is not empty, else
    // "Unnamed"; empty without a label.
    CStr GetTitle() const;

    bool IsOpen() const { return m_storedSize > 0; }
    const CStr& GetFileName() const { return m_fileName; }
    SectorLayout GetFileLayout() const { return m_fileLayout; }
    int32_t GetStoredSize() const { return m_storedSize; }
    int32_t GetFirstSector() const { return m_firstSector; }
    bool IsChd() const { return m_cdImage != nullptr; }
    // The CHD of an image read from one, else null.
    const ChdFile* GetChdFile() const { return m_chd; }
    // Null while the image has no label.
    const DiscLabel* GetLabel() const { return m_label.get(); }

  private:
    bool OpenChd();
    // Takes the layout for the stored sectors, with a spare buffer to match.
    bool UseLayout(SectorLayout layout);
    // Looks for the label with the image starting at sector 150, then 0; says when neither.
    bool ProbeImage();
    // Stored sectors of the image.
    int32_t CountStoredSectors();

    CStr m_fileName;
    SectorLayout m_fileLayout = 0;
    int32_t m_storedSize = -1;
    int32_t m_bufferSize = -1;               // the larger of the stored size and 2352
    std::unique_ptr<uint8_t[]> m_spare;      // reused by every read; null while lent
    int32_t m_firstSector = -1;              // absolute sector of the first stored one
    std::unique_ptr<CFileSerial> m_rawImage; // a raw image
    ChdFile* m_chd = nullptr;                // a CHD, owned
    CdImage* m_cdImage = nullptr;            // its CD image, owned
    std::unique_ptr<DiscLabel> m_label;      // found when the image opened
};
