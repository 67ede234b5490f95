#pragma once
// A sequential-access SCSI tape on an image file of 512-byte blocks ("ORVANE SCSITAPE"): reads
// and writes at the current position, file marks and spacing, besides the commands every
// target has. Writes may extend the image.

#include "cdi/board/ScsiFile.h"

class CScsiTape : public CScsiFile {
  public:
    CScsiTape();

    bool Execute() override;
    bool CheckDataPhase() override;

  protected:
    bool CanGrow() const override { return true; }

  private:
    // The 24-bit count of bytes 2-4.
    int64_t Count() const;
};
