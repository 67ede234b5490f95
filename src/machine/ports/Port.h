#pragma once
// Ports: the named connection points through which emulated chips meet the outside (host sinks and
// sources, disc images, host streams, NVRAM files, peers on the emulated buses). Every port holds
// its peer without owning it; devices publish their ports in the emulator's data-port table.

#include "foundation/Str.h"

// The static type record of a port; a type derives from its parent chain.
struct PortType {
    const char* name;
    const PortType* parent; // null for a root type
};

// The machine core's port types, in table order. Other subsystems define further types with
// these as parents (the renderer's "CdiVideo" derives from "Video").
inline constexpr PortType kVideoPortType{"Video", nullptr};
inline constexpr PortType kInputPortType{"Input", nullptr};
inline constexpr PortType kPointerPortType{"Pointer", &kInputPortType};
inline constexpr PortType kKeyboardPortType{"Keyboard", &kInputPortType};
inline constexpr PortType kNvramPortType{"Nvram", nullptr};
inline constexpr PortType kDiscPortType{"Disc", &kInputPortType};
inline constexpr PortType kScsiPortType{"Scsi", nullptr};
inline constexpr PortType kSerialPortType{"Serial", &kInputPortType};
inline constexpr PortType kAudioPortType{"Audio", nullptr};
inline constexpr PortType kLedsPortType{"Leds", nullptr};
inline constexpr PortType kI2cPortType{"I2c", nullptr};
inline constexpr PortType kExtAudioPortType{"ExtAudio", nullptr};
inline constexpr PortType kExtVideoPortType{"ExtVideo", nullptr};
inline constexpr PortType kMpegPortType{"MPEG", nullptr};
inline constexpr PortType kExternalDataPortType{"External data", nullptr};

inline constexpr int kPortTypeCount = 15;
inline constexpr const PortType* kPortTypes[kPortTypeCount] = {
    &kVideoPortType, &kPointerPortType, &kKeyboardPortType,    &kNvramPortType,
    &kDiscPortType,  &kScsiPortType,    &kSerialPortType,      &kAudioPortType,
    &kLedsPortType,  &kI2cPortType,     &kExtAudioPortType,    &kExtVideoPortType,
    &kMpegPortType,  &kInputPortType,   &kExternalDataPortType};

// Whether the type is the base type or has it among its ancestors. False when either is null.
bool IsPortTypeOf(const PortType* type, const PortType* base);

class CPort {
  public:
    CPort() = default;
    CPort(const CPort&) = delete;
    CPort& operator=(const CPort&) = delete;
    virtual ~CPort();
    // Never null.
    virtual const PortType* GetPortType() const = 0;

    const CStr& GetName() const { return m_name; }
    void SetName(const CStr& name) { m_name = name; }
    const CStr& GetDescription() const { return m_description; }
    void SetDescription(const CStr& description) { m_description = description; }

  private:
    CStr m_name;
    CStr m_description;
};

// The port when its type is the given type or derives from it; null otherwise and for a null port.
CPort* CastPort(CPort* port, const PortType* type);
const CPort* CastPort(const CPort* port, const PortType* type);
