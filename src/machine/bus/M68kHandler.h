// Base of every bus participant: chip devices, memories, native processors, OS-9 module hooks
// and I2C devices. A handler carries its instance name, the class record it was created from,
// the emulator it is installed in, its interrupt attributes and two trace levels.
#pragma once

#include "foundation/Str.h"

#include <cstdint>

class CArchive;
class CM68kEmulator;
class CPort;
class CStringFormatter;
class CStringScanner;
struct ClassRecord;

// The interrupt part of a handler: request slot, level and vector base set by the attributes
// "prio=", "level=" and "vec=".
class CM68kInterrupt {
  public:
    uint8_t m_requestSlot = 0; // 0-14; also set by every raise, assert or clear call
    uint8_t m_level = 0;       // 1-7 when the handler raises an interrupt
    uint8_t m_vectorBase = 0;  // added to the offset of a raise
    uint8_t m_held = 0;
};

class CM68kHandler : public CM68kInterrupt {
  public:
    CM68kHandler() = default;
    virtual ~CM68kHandler();
    CM68kHandler(const CM68kHandler&) = delete;
    CM68kHandler& operator=(const CM68kHandler&) = delete;

    // Consumes one attribute at the scanner's cursor; false (cursor untouched) when unknown.
    virtual bool ParseAttribute(CStringScanner& scanner);
    // Appends the attributes, each preceded by the separator (null counts as empty); returns the
    // separator for whatever follows.
    virtual const char* FormatAttributes(CStringFormatter& out, const char* separator);
    virtual bool Install();
    virtual bool Finalize();
    virtual bool Remove();
    virtual void Serialize(CArchive& archive);
    virtual void Reset();
    virtual void Poll();

    // The instance name, or the class's short name when the instance has none.
    CStr GetName() const;
    const CStr& GetInstanceName() const { return m_name; }
    void SetName(const char* name) { m_name = name; }
    const ClassRecord* GetClass() const { return m_class; }
    void SetClass(const ClassRecord* record) { m_class = record; }
    CM68kEmulator* GetEmulator() const { return m_emulator; }
    void SetEmulator(CM68kEmulator* emulator) { m_emulator = emulator; }
    int GetAccessTraceLevel() const { return m_accessTraceLevel; }
    void SetAccessTraceLevel(int level) { m_accessTraceLevel = level; }
    int GetTraceLevel() const { return m_traceLevel; }
    void SetTraceLevel(int level) { m_traceLevel = level; }

    // Adds or re-arms this handler's poll; false when not installed or the table is full.
    bool SetPollPeriod(uint32_t period);
    void SetInterrupt(int slot, int level, int vector);
    // Requests slot `slot` with the handler's level and vector base + offset; cleared when the
    // processor acknowledges it.
    void RaiseDeviceInterrupt(int slot, int offset);
    // The same, but the request stays until cleared.
    void AssertDeviceInterrupt(int slot, int offset);
    void ClearDeviceInterrupt(int slot);
    // Names the port after the instance (followed by the suffix) and adds it to the machine's
    // data ports; false when not installed or the table is full.
    bool RegisterPort(CPort* port, const char* suffix);

    // Level-2 messages gated by the handler's trace level and access trace level.
    void Trace(const char* format, ...) ORVANE_PRINTF(2, 3);
    void TraceAccess(const char* format, ...) ORVANE_PRINTF(2, 3);
    bool IsTraceOn() const;
    bool IsAccessTraceOn() const;

  private:
    bool RequestSlot(int slot, int level, int vector, bool clearOnAck);

    CStr m_name;
    const ClassRecord* m_class = nullptr;
    CM68kEmulator* m_emulator = nullptr; // not owned; set while installed
    int m_accessTraceLevel = 3;
    int m_traceLevel = 3;
};
