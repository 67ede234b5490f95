// Base of every chip device: a handler with an address window on the bus. An address belongs to
// the device when (address & mask) == base; the bus calls AccessRegister with the offset from
// the base, which dispatches to the sized read and write operations.
#pragma once

#include "machine/bus/M68kHandler.h"

#include <cstdint>

// One row of a device's static register table. Register rows give a byte offset and the sizes
// and rights of the register; bit-field rows (flags 0) give the lowest bit << 16 | width and
// belong to the register row before them. A null name ends the table.
struct RegisterDescription {
    uint32_t offset;
    uint32_t flags;
    const char* name;
    const char* description;
};

class CM68kDevice : public CM68kHandler {
  public:
    bool ParseAttribute(CStringScanner& scanner) override;
    const char* FormatAttributes(CStringFormatter& out, const char* separator) override;

    virtual uint32_t AccessRegister(uint32_t offset, uint32_t flags, uint32_t value);
    virtual uint8_t ReadByte(uint32_t offset);
    virtual uint16_t ReadWord(uint32_t offset);
    virtual uint32_t ReadLong(uint32_t offset);
    virtual void WriteByte(uint32_t offset, uint8_t value);
    virtual void WriteWord(uint32_t offset, uint16_t value);
    virtual void WriteLong(uint32_t offset, uint32_t value);
    virtual const RegisterDescription* GetRegisterTable();

    // Traces "DEVICE BUS ERROR" (unless the access is a peek) and throws; the bus turns the
    // throw into the bus error of the real access.
    [[noreturn]] void RaiseBusError();
    // Appends ".NAME" (with the part name of a partial access) for every register the access
    // touches.
    void FormatRegisterName(CStringFormatter& out, uint32_t offset, uint32_t flags);
    static const RegisterDescription* NextRegister(const RegisterDescription* row);
    // First register row whose name equals `name` ignoring case; a null name gives the first.
    static const RegisterDescription* FindRegister(const RegisterDescription* table,
                                                   const char* name);

    uint32_t GetBase() const { return m_base; }
    void SetBase(uint32_t base) { m_base = base; }
    uint32_t GetMask() const { return m_mask; }
    void SetMask(uint32_t mask) { m_mask = mask; }
    uint32_t GetRights() const { return m_rights; }
    void SetRights(uint32_t rights) { m_rights = rights; }
    uint32_t GetCurrentAccess() const { return m_currentAccess; }
    void SetCurrentAccess(uint32_t flags) { m_currentAccess = flags; }
    bool IsPeek() const;

  protected:
    uint32_t m_base = 0xFFFFFFFF; // all ones until configured
    uint32_t m_mask = 0;
    uint32_t m_rights = 0x18; // "rw"
    uint32_t m_currentAccess = 0;
};
