#pragma once
// Port of a non-volatile RAM: the image file it is loaded from and saved to. The NVRAM device
// implements loading and saving.

#include "machine/ports/Port.h"

#include <cstdint>

class CNvramPort : public CPort {
  public:
    const PortType* GetPortType() const override { return &kNvramPortType; }
    // Loads the named file; the base loads nothing.
    virtual bool LoadNvram() { return false; }
    // Saves the image to the file name; the base saves nothing.
    virtual bool SaveNvram() { return false; }

    CStr GetFileName() const { return m_fileName; }
    void SetFileName(const CStr& name) { m_fileName = name; }
    bool GetSave() const { return m_save; }
    void SetSave(bool on) { m_save = on; }
    bool IsModified() const { return m_modified != 0; }
    void SetModified(bool on) { m_modified = on ? 1 : 0; }
    // The mark as the byte that a memory sets on every write (CM68kMemory::SetModifiedFlag).
    uint8_t* GetModifiedMark() { return &m_modified; }

  protected:
    CStr m_fileName;
    bool m_save = false;     // save the image when the machine stops
    uint8_t m_modified = 0;  // the image changed since it was loaded or saved
};
