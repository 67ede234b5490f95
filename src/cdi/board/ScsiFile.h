#pragma once
// A SCSI target backed by an image file of 512-byte blocks, with the data phases that move
// blocks between the image and the bus. Transfers are sized in 64 bits, never reach past the
// image's end and never ask for more than kMaxTransferBlocks at once.

#include "cdi/board/ScsiDevice.h"
#include "foundation/Str.h"

#include <cstdint>
#include <memory>
#include <vector>

class CFileSerial;

class CScsiFile : public CScsiDevice {
  public:
    static constexpr int kBlockBytes = 512;
    static constexpr int64_t kMaxTransferBlocks = 65535;

    CScsiFile();
    ~CScsiFile() override;

    // "file=" and the image path, else the device attributes.
    bool ParseAttribute(CStringScanner& scanner) override;
    const char* FormatAttributes(CStringFormatter& out, const char* separator) override;
    bool Execute() override;
    bool CheckDataPhase() override;

    // Opens the image read and write (closing the one before) when the path differs; an image
    // that cannot be opened is reported and leaves the target without one.
    void SetImageFile(const CStr& path);
    const CStr& GetImageFile() const { return m_path; }
    bool HasImage() const;
    // Blocks in the image, -1 without one.
    int64_t GetImageBlocks() const;

  protected:
    // Positions the image at a block; false (with the sense) without an image or on failure.
    bool SeekBlock(int64_t block);
    // The block the image is positioned at; -1 without an image.
    int64_t GetCurrentBlock() const;
    // Starts a data phase of `blocks` at the image position, in (DTA IN: the blocks are read
    // first) or out (DTA OUT: they are written when the phase ends). No block asks for no
    // phase. False, with the sense, when refused.
    bool StartDataPhase(uint32_t lines, int64_t blocks);
    // Ends a data phase: the blocks that came in are written to the image.
    void FinishDataPhase();
    // Closes the image and opens it again at its start.
    bool RewindImage();
    // Whether writes may extend the image (a tape's); a disk's size is fixed.
    virtual bool CanGrow() const { return false; }

  private:
    bool OpenImage();

    CStr m_path;
    std::unique_ptr<CFileSerial> m_image;
    std::vector<uint8_t> m_buffer; // the data of the current phase
    uint32_t m_pendingLines = 0;   // direction of the phase in progress
    int64_t m_pendingBlocks = -1;  // -1: none
    int64_t m_pendingFirst = 0;    // block at which the phase began
};
