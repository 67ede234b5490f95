#pragma once
// "vdsc": a two-channel video decoder and system controller (channel 1 drives plane A, channel 2
// plane B). It owns the renderer, takes the display mode from channel 1's registers, scans one
// line per poll, charges the renderer's memory fetches to the CPU clock and interrupts the CPU
// (through the 68070's LIC when there is one) when a display program executed "int".

#include "machine/bus/M68kDevice.h"

#include <cstdint>
#include <memory>

class CCdiVideo;
class CK70cLicDevice;
struct ClassRecord;

class CCdiVdscDevice : public CM68kDevice {
  public:
    static ClassRecord s_classRecord; // "vdsc"
    static constexpr uint32_t kPlaneBBase = 0x200000;

    CCdiVdscDevice();
    ~CCdiVdscDevice() override;

    bool Finalize() override;
    // The renderer's ports leave the machine's data-port table with the device.
    bool Remove() override;
    void Reset() override;
    void Poll() override;
    uint8_t ReadByte(uint32_t offset) override;
    uint16_t ReadWord(uint32_t offset) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    void WriteLong(uint32_t offset, uint32_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    struct Channel {
        uint8_t status = 0;
        uint16_t csrw = 0;
        uint16_t dcr = 0x1F;
        uint16_t vsr = 0xFFFF;
        uint16_t ddr = 0x1F;
        uint16_t dcp = 0xFFFF;
    };
    // Channel 1 or 2.
    const Channel& GetChannel(int channel) const { return m_channels[channel == 1 ? 0 : 1]; }
    CCdiVideo* GetVideo() const { return m_video.get(); }

  private:
    Channel& ChannelAt(uint32_t offset) { return m_channels[(offset & 0x10) ? 0 : 1]; }
    static int ChannelNumber(uint32_t offset) { return (offset & 0x10) ? 1 : 2; }
    // Plane enables and mode; channel 0 re-evaluates without a channel.
    void Reevaluate(int channel);
    void RequestInterrupt();

    Channel m_channels[2]; // [0] channel 1, [1] channel 2; survive a reset but for the cleared bits
    std::unique_ptr<CCdiVideo> m_video;
    CK70cLicDevice* m_lic = nullptr; // found at reset, may be missing
    uint32_t m_pollCount = 0;
};
