#pragma once
// The player's CD drive: a disc port that holds the inserted image, pulls one sector from it per
// sector time in one of four transfer modes (table of contents, data, CD-i play, CD-DA), filters
// CD-i sectors by file and channel, hands audio sectors to the ADPCM decoder, builds the subcode
// block of every sector and offers sector and subcode to its links. It has no clock of its own:
// the controller that owns it calls Tick from its poll, once per sector time.

#include "machine/ports/DiscPort.h"

#include <cstdint>

class CCdiAudio;
class CCdiDiscLink;

// The drive model's port type.
inline constexpr PortType kCdiDiscPortType{"CdiDisc", &kDiscPortType};

// Disc times. Sector n is n/4500 minutes, (n/75) mod 60 seconds and n mod 75 frames; controllers
// give times as packed BCD minutes, seconds and frames in bits 16-23, 8-15 and 0-7.
constexpr int32_t MsfToSector(int32_t minutes, int32_t seconds, int32_t frames) {
    return minutes * 4500 + seconds * 75 + frames;
}
constexpr uint32_t BinaryToBcd(uint32_t value) { return value + (value / 10) * 6; }
constexpr uint32_t BcdToBinary(uint32_t bcd) { return (bcd >> 4) * 10 + (bcd & 0x0F); }
constexpr int32_t BcdMsfToSector(uint32_t msf) {
    return MsfToSector(static_cast<int32_t>(BcdToBinary((msf >> 16) & 0xFF)),
                       static_cast<int32_t>(BcdToBinary((msf >> 8) & 0xFF)),
                       static_cast<int32_t>(BcdToBinary(msf & 0xFF)));
}
// A negative sector counts as 0.
constexpr uint32_t SectorToBcdMsf(int32_t sector) {
    const uint32_t n = sector > 0 ? static_cast<uint32_t>(sector) : 0;
    return (BinaryToBcd(n / 4500) & 0xFF) << 16 | BinaryToBcd(n / 75 % 60) << 8 |
           BinaryToBcd(n % 75);
}

// The Q channel's CRC over its first ten bytes: CRC-16 of x^16+x^12+x^5+1, initial value 0, no
// reflection, inverted.
uint16_t SubcodeQCrc(const uint8_t* q);

class CCdiDisc : public CDiscPort {
  public:
    // Transfer modes; the image request type of each is the same number.
    static constexpr uint32_t kModeStopped = 0;
    static constexpr uint32_t kModeToc = 1;
    static constexpr uint32_t kModeData = 2;
    static constexpr uint32_t kModeCdi = 3;
    static constexpr uint32_t kModeCdda = 4;
    static constexpr uint32_t kDefaultAttenuation = 0x00800080;
    static constexpr int kSubcodeBytes = 96;

    CCdiDisc();
    // Detaches every link, and leaves the image when it still delivers here.
    ~CCdiDisc() override;

    const PortType* GetPortType() const override { return &kCdiDiscPortType; }
    // A new image (or none): it delivers to this drive, and the links hear of the change one
    // sector time later.
    void DiscChanged() override;
    // A sector of the image's current request, or null when it could not be read.
    void DeliverSector(const uint8_t* sector) override;

    // Starts a transfer in a mode at a sector (-1: the image's last request sector); the first
    // sector comes two sector times later. Nothing without an image.
    void StartTransfer(uint32_t mode, int32_t address);
    // Stops the transfer and cancels the image's request. Nothing without an image.
    void StopTransfer();
    // Stops, clears the countdowns and the controller-fed audio, restores the attenuation and
    // turns the decoder's playing state off; selection, masks and pending bits stay.
    void Reset();
    // One sector time: the status, pump and audio countdowns in this order.
    void Tick();

    void SetFileSelect(bool on) { m_fileSelect = on ? 1 : 0; }
    void SetAudioSelect(bool on) { m_audioSelect = on ? 1 : 0; }

    // Controller-fed audio: the first audio-done report on the next sector time, each played
    // sector's next one after the sector's interval.
    void AudioStart();
    void AudioPlay(uint8_t coding, const uint8_t* data, int size);
    void AudioStop();

    // 150 while an image with content is attached, else 0.
    int32_t GetSectorOffset() const;
    // The disc type and drive information codes the controllers report, by the drive code.
    uint32_t GetDiscTypeCode() const;
    uint32_t GetDriveInfoCode() const;

    // Whether the sector belongs to the selected file and channels; an end-of-file sector of the
    // selected file stops the transfer.
    bool IsSectorSelected(const uint8_t* sector);
    // Selected, a form-2 audio sector, and of a selected audio channel (0-15).
    bool IsAudioSectorSelected(const uint8_t* sector);

    // The link list, in attach order; a link joins through CCdiDiscLink::AttachDisc.
    void AddLink(CCdiDiscLink* link);
    void RemoveLink(CCdiDiscLink* link);
    CCdiDiscLink* GetFirstLink() const { return m_links; }
    // Arms the status countdown with the delay when any pending bit waits and none is armed.
    void ArmDiscStatus(int16_t delay);

    // What the controllers read and write directly.
    uint16_t GetDriveCode() const { return m_driveCode; }
    void SetDriveCode(uint16_t code) { m_driveCode = code; }
    CCdiAudio* GetAudio() const { return m_audio; }
    void SetAudio(CCdiAudio* audio) { m_audio = audio; }
    uint8_t GetFile() const { return m_file; }
    void SetFile(uint8_t file) { m_file = file; }
    uint32_t GetChannelMask() const { return m_channelMask; }
    void SetChannelMask(uint32_t mask) { m_channelMask = mask; }
    uint16_t GetAudioChannelMask() const { return m_audioChannelMask; }
    void SetAudioChannelMask(uint16_t mask) { m_audioChannelMask = mask; }
    bool IsFileSelect() const { return m_fileSelect != 0; }
    bool IsAudioSelect() const { return m_audioSelect != 0; }
    uint32_t GetMode() const { return m_mode; }
    int32_t GetAddress() const { return m_address; }
    uint32_t GetAttenuation() const { return m_attenuation; }
    void SetAttenuation(uint32_t attenuation) { m_attenuation = attenuation; }
    int16_t GetAudioPeriod() const { return m_audioPeriod; }
    bool IsAudioFed() const { return m_audioFed != 0; }
    int16_t GetStatusCountdown() const { return m_statusCountdown; }
    int16_t GetPumpCountdown() const { return m_pumpCountdown; }
    int16_t GetAudioCountdown() const { return m_audioCountdown; }
    uint32_t GetPendingBits() const { return m_pending; }
    // The subcode block of the last delivery.
    const uint8_t* GetSubcode() const { return m_subcode; }

  private:
    void FireDiscStatus();
    void PumpSector();
    void AudioEnd();
    // The selection test; `apply` lets an end-of-file sector stop the transfer.
    bool TestSector(const uint8_t* sector, bool apply);
    bool TestAudioSector(const uint8_t* sector, bool apply);
    void PlayDiscAudio(uint8_t coding, const uint8_t* data, int size);
    void TraceSector(const uint8_t* sector);
    // The row of the TOC sector for the request sector; null when the sector holds none.
    const uint8_t* FindTocRow(const uint8_t* sector, int32_t requestSector) const;
    void BuildSubcode(const uint8_t* tocRow, int32_t requestSector);

    uint16_t m_driveCode = 0;     // controller family << 8 | high byte of its version
    CCdiAudio* m_audio = nullptr; // not owned
    CCdiDiscLink* m_links = nullptr;
    uint8_t m_fileSelect = 0;
    uint8_t m_audioSelect = 0;
    uint8_t m_file = 0;
    uint32_t m_channelMask = 0xFFFFFFFF;  // bit c selects channel c
    uint16_t m_audioChannelMask = 0xFFFF; // bit c selects audio channel c
    uint32_t m_mode = kModeStopped;
    int32_t m_address = -1; // next sector to request
    uint32_t m_attenuation = kDefaultAttenuation;
    int16_t m_audioPeriod = 0; // sector times per controller-fed audio sector
    uint8_t m_audioFed = 0;
    int16_t m_statusCountdown = 0;
    int16_t m_pumpCountdown = 0;
    int16_t m_audioCountdown = 0;
    uint32_t m_pending = 0;            // status bits pending at the drive itself
    CDisc* m_connectedImage = nullptr; // the image made to deliver here
    uint8_t m_subcode[kSubcodeBytes] = {};
};
