#pragma once
// What the four CD interfaces (CDIC, DSP, CIAP, RCHIP) share: each creates at finalisation an
// ADPCM decoder ("CD-i Audio", with its external input "CD-i External audio") and a drive model
// ("CD-i Disc") playing through it, registers the three ports under its own name, attaches its
// own link to the drive and runs one drive tick per sector time from its poll.

#include "cdi/cd/CdiDiscLink.h"
#include "machine/bus/M68kDevice.h"

#include <cstdint>
#include <memory>

class CCdiAudio;
class CCdiDisc;
class CM68kMemory;
struct M68kDmaChannel;

class CCdiDriveDevice : public CM68kDevice, public CCdiDiscLink {
  public:
    static constexpr uint32_t kSectorClocks = 200000; // 75 sectors a second at 15 MHz
    static constexpr int kInterruptSlot = 8;

    CCdiDriveDevice();
    // Leaves the port table and the bus.
    ~CCdiDriveDevice() override;

    bool Remove() override;
    // One sector time of the drive.
    void Poll() override;

    CCdiDisc* GetDrive() const { return m_drive.get(); }
    CCdiAudio* GetDecoder() const { return m_audio.get(); }

  protected:
    // Creates the decoder and the drive (once), registers their three ports and attaches this
    // link to the drive; false when a port cannot be registered.
    bool CreateDrive();
    // Channel 1 of the first SCC68070 DMA controller on the bus, or none.
    M68kDmaChannel* FindDmaChannel() const;
    // A buffer memory of the device: named, read and write, at the address, installed; errors
    // print "Cannot create %s memory" or "Cannot install %s memory at $%x".
    std::unique_ptr<CM68kMemory> CreateBufferMemory(const char* name, uint32_t size,
                                                    uint32_t address);
    // Moves the device window to a new base by taking it out of the device table and installing
    // it again there.
    bool MoveWindow(uint32_t base);

  private:
    void UnregisterPorts();

    std::unique_ptr<CCdiAudio> m_audio;
    std::unique_ptr<CCdiDisc> m_drive;
};
