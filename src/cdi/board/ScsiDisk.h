#pragma once
// A direct-access SCSI disk on an image file of 512-byte blocks ("ORVANE SCSIDISK"): reads and
// writes of 6 and 10 bytes and READ CAPACITY, besides the commands every target has.

#include "cdi/board/ScsiFile.h"

class CScsiDisk : public CScsiFile {
  public:
    CScsiDisk();

    bool Execute() override;
    bool CheckDataPhase() override;

  private:
    // Block address and count of the read or write command received.
    int64_t BlockAddress() const;
    int64_t BlockCount() const;

    uint8_t m_capacity[8] = {};
};
