#pragma once
// The recording and replay stream that all input channels of a machine share. A recording is an
// IFF file, FORM "INPT": "IVER" (version, clock frequency, header values), "ICHN" (the enabled
// channels by number, name and type) and "IMSG" (type definitions and messages, each message
// stamped with its clock count).
//
// A recording is outside input: every size and count read from it is checked against the chunk
// that holds it, and a record cut short or a payload the reader cannot follow ends the replay with
// a message instead of reading on out of step.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "foundation/Iff.h"
#include "foundation/Str.h"

class CArchive;
class CInput;
class CNullInput;
class CValues;

class CInputStream {
  public:
    static constexpr uint32_t kRecording = 0x1;
    static constexpr uint32_t kPlaying = 0x2;
    static constexpr uint16_t kVersion = 0x0100;
    static constexpr uint32_t kIver = MakeIffId("IVER");
    static constexpr uint32_t kIchn = MakeIffId("ICHN");
    static constexpr uint32_t kImsg = MakeIffId("IMSG");
    static constexpr uint32_t kInpt = MakeIffId("INPT");

    CInputStream();
    CInputStream(const CInputStream&) = delete;
    CInputStream& operator=(const CInputStream&) = delete;
    // Channels still attached are let go; the archives are not touched (they are not owned).
    virtual ~CInputStream();

    // The current clock count and the clocks per second.
    virtual uint32_t ClockCount() = 0;
    virtual uint32_t ClockFrequency() = 0;

    // Channels: number n is entry n - 1; a removed channel leaves an empty entry.
    int AddChannel(CInput* input);
    void RemoveChannel(CInput* input);
    int GetChannelCount() const { return static_cast<int>(m_channels.size()); }
    CInput* GetChannel(int number) const;

    uint32_t GetFlags() const { return m_flags; }
    bool IsRecording() const { return (m_flags & kRecording) != 0; }
    bool IsPlaying() const { return (m_flags & kPlaying) != 0; }

    // Recording
    // Writes FORM "INPT" with IVER and ICHN and leaves IMSG open; the channels define their
    // message types again in this recording. Values may be null.
    void WriteRecordHeader(CArchive* archive, const CValues* values);
    void WriteTypeDefinition(int channel, int type, const char* format);
    // Writes a message header stamped with the clock count; the payload follows.
    CArchive* BeginMessageWrite(int channel, int type);
    // Closes IMSG and FORM and ends the archive.
    void StopRecording();

    // Replay
    // Starts replay: reads FORM, IVER (into the values, which may be null) and the next chunk
    // header. Throws CArchiveException on a file it cannot use, after stopping the replay.
    void ReadRecordHeader(CArchive* archive, CValues* values);
    // Maps the recorded channels (ICHN) to the current ones; false without a replay.
    bool MatchChannels();
    // Makes the next message pending; false at the end of the messages.
    bool NextMessage();
    // Plays the pending message into its channel; the message stops being pending.
    bool PlayMessage();
    // Plays the leading messages stamped with clock count 0.
    void PlayInitialMessages();
    // Checks the pending message against what a channel reads and answers the replay archive.
    CArchive* BeginMessageRead(int channel, int type, const char* format);
    // The current channel of the pending message, or null.
    CInput* CurrentInput() const;
    // The recorded format of the pending message's type, or null when none was defined.
    const char* GetPendingFormat() const;
    // Ends the replay archive and drops the channels the replay added.
    void StopPlayback();
    void Stop();

    bool HasPendingMessage() const { return m_pendingChannel >= 0 && m_pendingType >= 0; }
    int32_t GetPendingChannel() const { return m_pendingChannel; }
    int32_t GetPendingType() const { return m_pendingType; }
    uint32_t GetPendingTime() const { return m_pendingTime; }
    uint32_t GetPendingClocks() const { return m_pendingClocks; }
    // Current channel of a recorded channel, 0 when none.
    int GetMappedChannel(int recorded) const;

  protected:
    // Reads the header strings of IVER into the values (Algorithms of the recording header).
    void ReadKeyValues(CValues* values);
    // Reads a type definition's format for the pending channel and type.
    void ReadTypeDefinition();

  private:
    void ReadChunkHeader();
    void SkipToChunkEnd();
    uint64_t ChunkEnd() const { return m_chunkStart + m_chunkSize; }
    // A counted string that must end within the current chunk.
    CStr ReadChunkString();
    void ClearPending();
    // Ends a replay that cannot go on, with a message.
    void AbandonPlayback(const char* reason);

    uint32_t m_flags = 0;
    std::vector<CInput*> m_channels; // not owned
    CIffWriter m_iff{nullptr};       // open chunks while recording
    CArchive* m_playback = nullptr;  // not owned
    std::vector<int> m_channelMap;   // recorded channel r plays into m_channelMap[r - 1]; 0 none
    uint32_t m_chunkId = 0;
    uint32_t m_chunkSize = 0xFFFFFFFF;
    uint64_t m_chunkStart = 0; // archive position of the current chunk's data
    int32_t m_pendingChannel = -1;
    int32_t m_pendingType = -1;
    uint32_t m_pendingTime = 0xFFFFFFFF;
    uint32_t m_pendingClocks = 0xFFFFFFFF;
    uint32_t m_payloadStart = 0; // archive position of the pending message's payload
    // Formats defined in the recording, by recorded channel << 8 | type. Kept here rather than in
    // the channels so that a channel that records while the stream replays still writes its own
    // type definitions, and so that messages of any recorded channel can be skipped.
    std::map<uint32_t, CStr> m_recordedFormats;
    std::vector<std::unique_ptr<CNullInput>> m_nullInputs; // channels the replay added

    friend class CInput;
};
