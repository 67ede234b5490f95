/*
 * Writes recordings as an IFF form and replays them. The form holds IVER (version, clock
 * frequency, key values), ICHN (channel names) and IMSG (type definitions and messages). Recording
 * runs from WriteRecordHeader, through the messages the channels write, to StopRecording, which
 * closes the chunks. Replay needs ReadRecordHeader, then MatchChannels, then NextMessage and
 * PlayMessage in turn; one pending message links the last two. StopPlayback resets the replay
 * state, and damaged data ends in it too.
 */
#include "machine/input/InputStream.h"

#include <algorithm>
#include <cstring>

#include "foundation/Archive.h"
#include "foundation/Trace.h"
#include "foundation/Values.h"
#include "machine/input/Input.h"

namespace {

// These widths must agree with what ReadInputCount reads: 254 takes 1 byte, 255 takes 1 + 2 = 3,
// and 65535 takes 1 + 2 + 4 = 7.
uint32_t CountPrefixBytes(uint32_t n) { return n < 255 ? 1 : (n < 65535 ? 3 : 7); }

// Structural errors use the same exception as failed reads, so one catch block in each caller
// handles both.
[[noreturn]] void Fail(const char* message) { throw CArchiveException(CStr(message)); }

// One header string of the recording: "name=value", or the name alone for an empty value.
CStr HeaderString(const CValues& values, int index) {
    CStr text = values.GetNameAt(index);
    CStr value = values.GetValueAt(index);
    if (!value.IsEmpty()) {
        text.AppendChar('=');
        text.Append(value);
    }
    return text;
}

} // namespace

CInputStream::CInputStream() = default;

CInputStream::~CInputStream() {
    // Null inputs remove themselves from the channel list when they are destroyed, so they must go
    // while that list still exists. The loop then detaches the remaining channels, whose
    // destructors would otherwise call into a destroyed stream.
    m_nullInputs.clear();
    for (CInput* input : m_channels) {
        if (input != nullptr) {
            input->m_stream = nullptr;
            input->m_channel = -1;
        }
    }
}

int CInputStream::AddChannel(CInput* input) {
    m_channels.push_back(input);
    // The count after the append is the new number, so numbering starts at 1 and 0 stays free to
    // mean no channel.
    return GetChannelCount();
}

void CInputStream::RemoveChannel(CInput* input) {
    for (CInput*& entry : m_channels) {
        if (entry == input) {
            // The slot is emptied, not erased; erasing it would renumber the channels behind it,
            // while they and the channel map still hold the old numbers.
            entry = nullptr;
        }
    }
}

CInput* CInputStream::GetChannel(int number) const {
    // Null comes back both for a number out of range and for the slot of a removed channel, so
    // callers must test the result.
    if (number < 1 || number > GetChannelCount()) {
        return nullptr;
    }
    return m_channels[static_cast<size_t>(number - 1)];
}

// ---------------------------------------------------------------------------------------------
// Recording

void CInputStream::WriteRecordHeader(CArchive* archive, const CValues* values) {
    // Every recording defines its message types afresh: a channel that wrote a type into an
    // earlier recording would otherwise leave this one without the definition, and its messages
    // could not be read back.
    for (CInput* input : m_channels) {
        if (input != nullptr) {
            input->m_messageTypes.clear();
        }
    }
    m_iff.SetArchive(archive);
    m_flags |= kRecording;
    m_iff.BeginChunk(kIffForm, 0xFFFFFFFF, kInpt);

    // Six bytes are the version word and the frequency long. Each string adds its count prefix and
    // its text: one string of 7 characters makes 6 + 1 + 7 = 14.
    uint32_t size = 6;
    const int count = values != nullptr ? values->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        if (!values->GetNameAt(i).IsEmpty()) {
            const uint32_t n = static_cast<uint32_t>(HeaderString(*values, i).GetLength());
            size += CountPrefixBytes(n) + n;
        }
    }
    m_iff.BeginChunk(kIver, size);
    archive->PutWord(kVersion);
    archive->PutLong(ClockFrequency());
    for (int i = 0; i < count; ++i) {
        // This test must stay the same as in the sizing loop above, or the chunk's declared size
        // no longer fits its content.
        if (!values->GetNameAt(i).IsEmpty()) {
            const CStr text = HeaderString(*values, i);
            WarningMessage("Record %s", text.GetText());
            archive->PutCountedString(text.GetText());
        }
    }
    m_iff.EndChunk();

    m_iff.BeginChunk(kIchn, 0xFFFFFFFF);
    // A recorded channel number is one byte, so channels past 255 are left out.
    for (int n = 1; n <= GetChannelCount() && n <= 255; ++n) {
        CInput* input = GetChannel(n);
        // Numbers of skipped channels leave gaps in the list; that does no harm, as each entry
        // carries its own number.
        if (input == nullptr || !input->IsEnabled()) {
            continue;
        }
        CStr text = input->GetChannelName();
        text.AppendChar(':');
        text.Append(input->GetTypeName());
        WarningMessage("Record channel%d %s", n, text.GetText());
        archive->PutByte(static_cast<uint8_t>(n));
        archive->PutCountedString(text.GetText());
    }
    m_iff.EndChunk();

    // This chunk stays open on return. Definitions and messages are appended to it until
    // StopRecording closes it.
    m_iff.BeginChunk(kImsg, 0xFFFFFFFF);
}

void CInputStream::WriteTypeDefinition(int channel, int type, const char* format) {
    CArchive* archive = m_iff.GetArchive();
    // The first 0 stands where a message has its channel, which is why no channel may be numbered
    // 0; the second marks a definition that a format text follows.
    archive->PutByte(0);
    archive->PutByte(0);
    archive->PutByte(static_cast<uint8_t>(channel));
    archive->PutByte(static_cast<uint8_t>(type));
    archive->PutCountedString(format);
}

CArchive* CInputStream::BeginMessageWrite(int channel, int type) {
    CArchive* archive = m_iff.GetArchive();
    archive->PutByte(static_cast<uint8_t>(channel));
    archive->PutByte(static_cast<uint8_t>(type));
    // The two longs come back in NextMessage as the pending time and clocks. The recorder writes
    // the time as 0, so the clock count alone tells when the message happened.
    archive->PutLong(0);
    archive->PutLong(ClockCount());
    // The header is complete here, and the caller must write the payload next, before any other
    // record.
    return archive;
}

void CInputStream::StopRecording() {
    if (!IsRecording()) {
        return;
    }
    // The stream stops recording even when the archive fails while the chunks are closed.
    CArchive* archive = m_iff.GetArchive();
    m_flags &= ~kRecording;
    try {
        while (m_iff.GetCount() > 0) {
            m_iff.EndChunk(); // IMSG, then FORM
        }
        archive->End();
    } catch (const CArchiveException&) {
        // A new writer replaces the one whose chunks could not be closed, so no half-open chunk
        // carries over into a later recording.
        m_iff = CIffWriter(nullptr);
        throw;
    }
    m_iff.SetArchive(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Replay: reading

void CInputStream::ReadChunkHeader() {
    IffChunkRecord record;
    TransferIffIdAndSize(record, *m_playback);
    m_chunkId = record.id;
    m_chunkSize = record.size;
    // Taken after the id and size, this is the position of the chunk's first data byte, from which
    // SkipToChunkEnd counts.
    m_chunkStart = m_playback->GetPosition();
}

void CInputStream::SkipToChunkEnd() {
    // IFF pads chunks of odd size with one byte: data starting at 20 with size 7 is followed by
    // the next chunk at 20 + 7 + 1 = 28.
    const uint64_t end = m_chunkStart + m_chunkSize + (m_chunkSize & 1);
    if (end >= CArchive::kNoLimit) {
        Fail("Bad input file structure");
    }
    m_playback->Seek(static_cast<uint32_t>(end));
}

CStr CInputStream::ReadChunkString() {
    const uint32_t n = ReadInputCount(*m_playback);
    // The count is checked against the chunk before the text is loaded, so a damaged count cannot
    // read into the next chunk. The 64-bit sum keeps a huge count from wrapping.
    if (m_playback->GetPosition() + static_cast<uint64_t>(n) > ChunkEnd()) {
        Fail("Bad input file structure");
    }
    return m_playback->LoadString(n);
}

void CInputStream::ReadRecordHeader(CArchive* archive, CValues* values) {
    // An earlier replay is ended first; its channel map and formats must not mix with those of the
    // new recording.
    StopPlayback();
    m_flags |= kPlaying;
    // The archive is taken over before it is checked, so that StopPlayback in the catch block
    // below also ends a refused one.
    m_playback = archive;
    try {
        if (archive == nullptr) {
            Fail("Unrecognized input file format");
        }
        if (archive->IsIdle()) {
            archive->EnsureLoading();
        }
        IffChunkRecord form;
        // The inner try blocks replace a low-level read error with a message that says which part
        // of the recording is unusable.
        try {
            TransferIffChunkHeader(form, *archive);
        } catch (const CArchiveException&) {
            Fail("Unrecognized input file format");
        }
        if (form.id != kIffForm || form.size <= 29 || form.type != kInpt) {
            Fail("Unrecognized input file format");
        }
        try {
            ReadChunkHeader();
        } catch (const CArchiveException&) {
            Fail("Missing input file version");
        }
        // The version word and the frequency long need 6 bytes, so a size of 5 or less cannot hold
        // them.
        if (m_chunkId != kIver || m_chunkSize <= 5) {
            Fail("Missing input file version");
        }
        const uint16_t version = archive->GetWord();
        const uint32_t frequency = archive->GetLong();
        // The key values are read before the version and frequency are judged, so the caller's
        // values may be filled even when the recording is then refused.
        ReadKeyValues(values);
        if (version != kVersion) {
            Fail("Bad input file version");
        }
        // Messages are timed in clock counts, which stand for the same moments only at the same
        // frequency.
        if (frequency != ClockFrequency()) {
            Fail("Input file has different clock frequency");
        }
        SkipToChunkEnd();
        // The header of the next chunk is left in the chunk fields, where MatchChannels expects
        // it.
        ReadChunkHeader();
    } catch (const CArchiveException&) {
        StopPlayback();
        throw;
    }
}

void CInputStream::ReadKeyValues(CValues* values) {
    bool sawModel = false;
    while (m_playback->GetPosition() < ChunkEnd()) {
        const CStr text = ReadChunkString();
        WarningMessage("Playback %s", text.GetText());
        // Without a place to store values the strings are still read, because the loop ends only
        // when the position reaches the end of the chunk.
        if (values == nullptr) {
            continue;
        }
        const char* t = text.GetText();
        if (const char* equals = std::strchr(t, '=')) {
            CStr name;
            name.AssignBytes(t, static_cast<int>(equals - t));
            values->SetValue(name.GetText(), CStr(equals + 1), 0);
        } else if (!text.IsEmpty()) {
            // Strings without "=" go by position when the values start out empty: "A", "B", "C"
            // give model A and title B, and C is dropped. If a "name=value" string came first,
            // they are names with an empty value instead, the form HeaderString writes for those.
            if (values->GetCount() == 0) {
                values->SetValue("model", text, 0);
                sawModel = true;
            } else if (!sawModel) {
                values->SetValue(t, CStr(), 0);
            } else if (values->GetCount() == 1) {
                values->SetValue("title", text, 0);
            }
        }
    }
}

bool CInputStream::MatchChannels() {
    if (m_playback == nullptr) {
        return false;
    }
    try {
        // Without a channel list the numbers are taken as they are: three channels map to 1, 2 and
        // 3. The chunk at hand is left unread for NextMessage.
        if (m_chunkId != kIchn) {
            WarningMessage("Playback on identical channels");
            m_channelMap.resize(m_channels.size());
            for (size_t n = 0; n < m_channelMap.size(); ++n) {
                m_channelMap[n] = static_cast<int>(n + 1);
            }
            return true;
        }
        while (m_playback->GetPosition() < ChunkEnd()) {
            const int recorded = m_playback->GetByte();
            const CStr text = ReadChunkString();
            const char* t = text.GetText();
            // The last colon separates the type, so a channel name may itself contain colons:
            // "a:b:T" is the name "a:b" with type "T".
            const char* colon = std::strrchr(t, ':');
            if (recorded == 0 || colon == nullptr || colon == t || colon[1] == '\0') {
                continue;
            }
            if (static_cast<int>(m_channelMap.size()) < recorded) {
                m_channelMap.resize(static_cast<size_t>(recorded), 0);
            }
            int& target = m_channelMap[static_cast<size_t>(recorded - 1)];
            // When a recorded number is listed twice, the first entry counts.
            if (target != 0) {
                continue;
            }
            CStr name;
            name.AssignBytes(t, static_cast<int>(colon - t));
            const char* type = colon + 1;
            int chosen = 0;
            for (int n = 1; n <= GetChannelCount(); ++n) {
                CInput* input = GetChannel(n);
                // A current channel can serve only one recorded channel, so those already in the
                // map are passed over, as are removed ones and those of another type.
                if (input == nullptr ||
                    std::find(m_channelMap.begin(), m_channelMap.end(), n) != m_channelMap.end() ||
                    std::strcmp(input->GetTypeName().GetText(), type) != 0) {
                    continue;
                }
                // The first free channel of the right type is the fallback, and one with the same
                // name replaces it. If "B:T" was recorded and only "A:T" exists, A plays it; if
                // both exist, B does.
                if (chosen == 0) {
                    chosen = n;
                }
                if (std::strcmp(input->GetChannelName().GetText(), name.GetText()) == 0) {
                    chosen = n;
                    break;
                }
            }
            if (chosen != 0) {
                WarningMessage("Playback channel%d %s on %s", recorded, t,
                               GetChannel(chosen)->GetChannelName().GetText());
                target = chosen;
            } else {
                WarningMessage("Playback channel%d %s ignored", recorded, t);
                m_nullInputs.push_back(std::make_unique<CNullInput>(name));
                // Attaching gives the null input a number of its own behind the existing channels.
                // Through the map its messages then take the same path as the others and are
                // swallowed there.
                m_nullInputs.back()->AttachStream(this);
                m_channelMap[static_cast<size_t>(recorded - 1)] = m_nullInputs.back()->GetChannel();
            }
        }
        // This moves on to the chunk after the list, which NextMessage requires to be the message
        // chunk.
        SkipToChunkEnd();
        ReadChunkHeader();
    } catch (const CArchiveException& e) {
        AbandonPlayback(e.what());
        return false;
    }
    return true;
}

void CInputStream::ReadTypeDefinition() {
    const CStr format = ReadChunkString();
    // Channel and type share one key, for example 0x205 for channel 2 and type 5. A later
    // definition for the same pair replaces the earlier one, so a format may change within a
    // recording.
    const uint32_t key =
        static_cast<uint32_t>(m_pendingChannel) << 8 | static_cast<uint32_t>(m_pendingType);
    m_recordedFormats[key] = format;
}

bool CInputStream::NextMessage() {
    // A message not yet played stays pending, so repeated calls return it without reading further.
    if (HasPendingMessage()) {
        return true;
    }
    if (m_playback == nullptr) {
        return false;
    }
    if (m_chunkId != kImsg) {
        Fail("Bad input file structure");
    }
    bool inRecord = false;
    try {
        for (;;) {
            if (m_playback->GetPosition() >= ChunkEnd()) {
                // Definitions use the pending fields while they are read; without this reset, one
                // at the end of the chunk would look like a message.
                ClearPending();
                return false;
            }
            // False only while the first byte of a record is read; the catch block uses it to tell
            // a file that ends between records from a damaged one.
            inRecord = false;
            const uint8_t c = m_playback->GetByte();
            inRecord = true;
            const uint8_t d = m_playback->GetByte();
            // A channel byte of 0 is no message: the record's own channel and type follow, and a
            // format text only if the second byte is 0 too. The loop then goes on to the next
            // record.
            if (c == 0) {
                m_pendingChannel = m_playback->GetByte();
                m_pendingType = m_playback->GetByte();
                if (d == 0) {
                    ReadTypeDefinition();
                }
                continue;
            }
            m_pendingChannel = c;
            m_pendingType = d;
            m_pendingTime = m_playback->GetLong();
            m_pendingClocks = m_playback->GetLong();
            // PlayMessage compares against this position to see whether the payload was touched.
            m_payloadStart = m_playback->GetPosition();
            return true;
        }
    } catch (const CArchiveException& e) {
        // The end of the file between two records ends the replay quietly; inside a record the
        // recording is damaged.
        ClearPending();
        if (inRecord) {
            AbandonPlayback(e.what());
        }
        return false;
    }
}

CInput* CInputStream::CurrentInput() const {
    // With no message pending the channel is -1 and the result is null. A recorded channel without
    // a target maps to 0, for which GetChannel gives null as well.
    if (m_pendingChannel < 1 || m_pendingChannel > static_cast<int>(m_channelMap.size())) {
        return nullptr;
    }
    return GetChannel(m_channelMap[static_cast<size_t>(m_pendingChannel - 1)]);
}

const char* CInputStream::GetPendingFormat() const {
    const uint32_t key =
        static_cast<uint32_t>(m_pendingChannel) << 8 | static_cast<uint32_t>(m_pendingType);
    const auto it = m_recordedFormats.find(key);
    // The text belongs to the format table, so the pointer must not be kept beyond StopPlayback or
    // a new definition of the same type.
    return it != m_recordedFormats.end() ? it->second.GetText() : nullptr;
}

int CInputStream::GetMappedChannel(int recorded) const {
    if (recorded < 1 || recorded > static_cast<int>(m_channelMap.size())) {
        // 0 means not mapped and cannot be confused with a channel, as those start at 1.
        return 0;
    }
    return m_channelMap[static_cast<size_t>(recorded - 1)];
}

CArchive* CInputStream::BeginMessageRead(int channel, int type, const char* format) {
    if (m_playback == nullptr) {
        return nullptr;
    }
    // Channel 0 skips the channel and type checks. A channel without a number (-1) always fails
    // them, and so does reading with no message pending, since that maps to 0.
    if (channel != 0) {
        if (GetMappedChannel(m_pendingChannel) != channel || channel < 0) {
            Fail("Input channel mismatch");
        }
        if (m_pendingType != type) {
            Fail("Input message type mismatch");
        }
    }
    if (format != nullptr && CurrentInput() != nullptr) {
        const char* recorded = GetPendingFormat();
        // The texts must be identical: "%2b" and "%b" describe the same payload but do not match
        // here. A type without a definition counts as an empty format.
        if (std::strcmp(recorded != nullptr ? recorded : "", format) != 0) {
            Fail("Input message type format mismatch");
        }
    }
    return m_playback;
}

bool CInputStream::PlayMessage() {
    CInput* input = CurrentInput();
    if (!HasPendingMessage() || m_playback == nullptr) {
        ClearPending();
        return false;
    }
    bool played = false;
    if (input != nullptr) {
        WarningMessage("PLAYBACK time=%d clocks=%d", static_cast<int>(m_pendingTime),
                       static_cast<int>(m_pendingClocks));
        try {
            input->PlayBack(m_pendingType);
            played = true;
        } catch (const CArchiveException&) {
            played = false;
        }
    }
    // A replay may stop inside the playback (a disc selection that ends it, for example).
    if (m_playback == nullptr) {
        ClearPending();
        return played;
    }
    // Keep the reader in step with the file: a payload that nobody read, because its channel is
    // unknown, its reader refused it or reads nothing, is skipped by its recorded format. One
    // that was read only in part cannot be followed.
    try {
        const uint32_t position = m_playback->GetPosition();
        // An unmoved position means the payload is still whole and can be skipped. If it has
        // moved, the message is accepted when the playback succeeded; otherwise the start of the
        // next record is unknown and the replay ends.
        if (position == m_payloadStart) {
            ReadInputPayload(*m_playback, GetPendingFormat(), nullptr);
        } else if (!played) {
            Fail("Input message cut short");
        }
    } catch (const CArchiveException& e) {
        AbandonPlayback(e.what());
        played = false;
    }
    // Only now can NextMessage go on to the following record.
    ClearPending();
    return played;
}

void CInputStream::PlayInitialMessages() {
    // Messages with time and clocks both 0 belong to the starting state. The first later one ends
    // the loop but stays pending, so it is not lost to the regular replay.
    while (NextMessage() && m_pendingTime == 0 && m_pendingClocks == 0 &&
           CurrentInput() != nullptr) {
        if (!PlayMessage()) {
            break;
        }
    }
}

void CInputStream::ClearPending() {
    m_pendingChannel = -1;
    m_pendingType = -1;
}

void CInputStream::AbandonPlayback(const char* reason) {
    ErrorMessage("Input playback stopped: %s", reason);
    StopPlayback();
}

void CInputStream::StopPlayback() {
    if (m_playback != nullptr) {
        CArchive* archive = m_playback;
        // Cleared before the archive is ended, so that the stream no longer refers to it whatever
        // End does. PlayMessage also recognizes by this null that the replay stopped inside a
        // PlayBack.
        m_playback = nullptr;
        try {
            archive->End();
        } catch (const CArchiveException& e) {
            // The error is reported, not thrown, so that the reset below always completes and
            // callers in a catch block can still rethrow their own exception.
            ErrorMessage("%s", e.what());
        }
    }
    m_flags &= ~kPlaying;
    ClearPending();
    m_pendingTime = 0xFFFFFFFF;
    m_pendingClocks = 0xFFFFFFFF;
    m_chunkId = 0;
    m_chunkSize = 0xFFFFFFFF;
    m_chunkStart = 0;
    m_channelMap.clear();
    m_recordedFormats.clear();
    // Destroying the null inputs empties their slots in the channel list; the numbers of the real
    // channels stay as they are.
    m_nullInputs.clear();
}

void CInputStream::Stop() {
    // Both calls do nothing harmful when idle: StopRecording returns at once, and StopPlayback
    // only resets its fields.
    StopRecording();
    StopPlayback();
}
