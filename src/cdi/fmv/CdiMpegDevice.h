#pragma once
// What the FMV cartridge's video ("fmv") and audio ("fma") devices share: the cartridge
// revision of their "rel=" attribute, and the MPEG system stream front end that each registers
// as the machine's "MPEG" port of its own name. Both take the stream by DMA as well as through
// their register windows.

#include "cdi/fmv/CdiMpeg.h"
#include "machine/bus/M68kDevice.h"
#include "machine/bus/M68kDmaLink.h"

#include <memory>

class CCdiMpegDevice : public CM68kDevice, public CM68kDmaData {
  public:
    // portName: the front end's port ("MPV", "MPA"); description: what the port says it is.
    CCdiMpegDevice(const char* portName, const char* description);
    ~CCdiMpegDevice() override;

    bool ParseAttribute(CStringScanner& scanner) override;
    const char* FormatAttributes(CStringFormatter& out, const char* separator) override;
    bool Finalize() override;
    bool Remove() override;

    CCdiMpeg* GetFrontEnd() const { return m_frontEnd.get(); }
    int GetRevision() const { return m_revision; }

  protected:
    int m_revision = 0;
    std::unique_ptr<CCdiMpeg> m_frontEnd;

  private:
    void RemoveFrontEnd();

    const char* m_portName;
    const char* m_description;
};
