/*
 * Ties the life of an MPEG front end to a cartridge device: Finalize creates it and registers it
 * as a port, and both Remove and the destructor take that port off the emulator.
 */
#include "cdi/fmv/CdiMpegDevice.h"

#include "foundation/Str.h"
#include "foundation/StringScanner.h"
#include "machine/cpu/M68kEmulator.h"

CCdiMpegDevice::CCdiMpegDevice(const char* portName, const char* description)
    : m_portName(portName), m_description(description) {}

CCdiMpegDevice::~CCdiMpegDevice() { RemoveFrontEnd(); }

void CCdiMpegDevice::RemoveFrontEnd() {
    if (m_frontEnd && GetEmulator() != nullptr)
        GetEmulator()->RemoveDataPort(m_frontEnd.get());
}

// "rel=XX": the cartridge revision, in hexadecimal.
bool CCdiMpegDevice::ParseAttribute(CStringScanner& scanner) {
    const char* start = scanner.GetCursor();
    if (!scanner.MatchKeyword("rel=", ""))
        return CM68kDevice::ParseAttribute(scanner);
    unsigned revision = 0;
    if (!scanner.Scan("%x", &revision)) {
        // Back to before the keyword, so that a failed number leaves the scanner where the caller
        // had it.
        scanner.SetCursor(start);
        return false;
    }
    // Only the low byte counts: "rel=123" gives 0x23 and is formatted as "rel=23".
    m_revision = static_cast<int>(revision & 0xFF);
    return true;
}

const char* CCdiMpegDevice::FormatAttributes(CStringFormatter& out, const char* separator) {
    const char* sep = CM68kDevice::FormatAttributes(out, separator);
    out.Printf("%srel=%02x", sep, m_revision);
    return " ";
}

bool CCdiMpegDevice::Finalize() {
    // Remove keeps the object, so a second Finalize registers the same one.
    if (!m_frontEnd)
        m_frontEnd = std::make_unique<CCdiMpeg>(m_portName);
    m_frontEnd->SetDescription(m_description);
    return RegisterPort(m_frontEnd.get(), nullptr);
}

bool CCdiMpegDevice::Remove() {
    RemoveFrontEnd();
    return CM68kDevice::Remove();
}
