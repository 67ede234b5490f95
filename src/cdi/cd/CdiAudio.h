#pragma once
// The player's ADPCM audio decoder: turns the sound groups of CD-i audio sectors (levels A, B
// and C, mono and stereo) and the samples of CD-DA sectors into two channel buffers, mixes them
// through a 2 x 2 attenuation matrix, converts them to 44100 Hz and writes 16-bit stereo frames
// into the host audio sink of its port. Its external input carries another source's sound (the
// MPEG audio of the FMV cartridge) to the same sink; while CD-i audio plays that sound is dropped.

#include "machine/ports/AudioPort.h"

#include <cstdint>
#include <memory>

class CCdiExtAudioPort;

// Queries of a sector's coding byte: bits 0-1 channels (mono, stereo, reserved, MPEG), bits 2-3
// rate (37800, 18900, reserved, 44100 Hz), bits 4-5 bits per sample (4, 8, 16, MPEG).
int GetCodingSampleRate(uint8_t coding); // 0 for the reserved rate
int GetCodingBitsPerSample(uint8_t coding);
int GetCodingChannels(uint8_t coding);

class CCdiAudio : public CAudioPort {
  public:
    // Samples a channel buffer holds: one four-bit mono sector decodes to 4032.
    static constexpr int kChannelSamples = 4480;
    static constexpr uint8_t kCddaCoding = 0x2D; // 16-bit stereo at 44100 Hz
    static constexpr uint32_t kDefaultAttenuation = 0x00800080;

    struct Channel {
        int16_t last = 0;   // the last sample decoded
        int16_t before = 0; // the one before it
        int32_t count = 0;  // samples buffered
        int16_t samples[kChannelSamples] = {};
    };

    CCdiAudio();
    ~CCdiAudio() override;

    // A sink whose format is still unset gets 44100 Hz, 16 bits, 2 channels.
    void ConnectionChanged() override;

    // The 2 x 2 matrix from an attenuation word: bits 24-31 left to left, 16-23 left to right,
    // 8-15 right to right, 0-7 right to left; each byte a step, 0 full level, 0x80 and above
    // silent.
    void SetAttenuation(uint32_t value);
    void SetPlaying(bool on) { m_playing = on ? 1 : 0; }
    bool IsPlaying() const { return m_playing != 0; }
    // Decodes one sector's sound data (size bytes) and writes what it makes to the sink.
    void PlayAudioSector(uint8_t coding, const uint8_t* data, int size);

    // The external input's side: while CD-i audio plays, a scratch buffer that is dropped, else
    // the sink's own buffers.
    void* GetExternalBuffer(int bytes);
    void PutExternalBuffer(void* buffer, int bytes);

    // Sector times one audio sector of the coding lasts: level A stereo 2, mono 4, level B
    // stereo 4, mono 8, level C stereo 8, mono 16, CD-DA 2; 0 for a reserved coding.
    static int AudioSectorInterval(uint8_t coding);
    // Appends one sound unit of 28 samples to a channel, from its parameter byte (range in bits
    // 0-3, filter in bits 4-5) and the group's 28 data words: unit k takes byte k of each word
    // (eight-bit) or byte k/2, the low nibble for even k (four-bit). Nothing when the channel
    // has no room for it.
    static void DecodeUnit(Channel& channel, uint8_t parameter, const uint8_t* words, int unit,
                           bool eightBit);

    CCdiExtAudioPort* GetExternalPort() const { return m_externalPort.get(); }
    uint32_t GetAttenuation() const { return m_attenuation; }
    const Channel& GetLeft() const { return m_left; }
    const Channel& GetRight() const { return m_right; }
    // The mixing gains in 1/128 units, and the divisors of the two mixes.
    int16_t GetLeftFromLeft() const { return m_leftFromLeft; }
    int16_t GetRightFromLeft() const { return m_rightFromLeft; }
    int16_t GetLeftFromRight() const { return m_leftFromRight; }
    int16_t GetRightFromRight() const { return m_rightFromRight; }
    int16_t GetLeftNorm() const { return m_leftNorm; }
    int16_t GetRightNorm() const { return m_rightNorm; }

  private:
    void DecodeSoundGroup(uint8_t coding, const uint8_t* group);
    void FlushAudio(uint8_t coding);
    void DropSamples() { m_left.count = m_right.count = 0; }

    std::unique_ptr<CCdiExtAudioPort> m_externalPort;
    Channel m_left;
    Channel m_right;
    uint32_t m_attenuation = kDefaultAttenuation;
    uint8_t m_playing = 0;
    int16_t m_leftFromLeft = 128;
    int16_t m_rightFromLeft = 0;
    int16_t m_leftFromRight = 0;
    int16_t m_rightFromRight = 128;
    int16_t m_leftNorm = 128;
    int16_t m_rightNorm = 128;
    int16_t m_mixed[kChannelSamples][2] = {}; // the mixed frames before the conversion
    // Multipliers that divide by the norms: floor(2^32 / norm) + 1.
    uint64_t m_leftDivider = (uint64_t{1} << 32) / 128 + 1;
    uint64_t m_rightDivider = (uint64_t{1} << 32) / 128 + 1;
};
