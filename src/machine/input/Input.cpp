/*
 * Translates messages between variable argument lists and the recording's archive, guided by
 * format texts, and ties each channel to its stream. WriteMessage defines a type's format in the
 * recording when it is new or changed, then writes the record header and the payload. On replay
 * the stream calls a channel's PlayBack, which fetches the payload through ReadMessage or drops it
 * through SkipMessage. Both directions walk the format with the same scanner, so the payload
 * layout follows from the format alone.
 */
#include "machine/input/Input.h"

#include <cstring>

#include "foundation/Archive.h"
#include "foundation/Trace.h"
#include "machine/input/InputStream.h"

namespace {

// The conversion letter at a "%", after its digits; 0 at the end of the text.
char NextConversion(const char*& cursor) {
    while (*cursor != '\0') {
        // The cursor moves past each character examined. A "%" with an unknown letter is dropped
        // together with that letter, so "%%b" holds no conversion: the second "%" is taken as the
        // letter and "b" is plain text.
        if (*cursor++ != '%') {
            continue;
        }
        while (*cursor >= '0' && *cursor <= '9') {
            ++cursor;
        }
        // The cursor stays on the terminator here, so a further call ends at once as well.
        if (*cursor == '\0') {
            return 0;
        }
        const char letter = *cursor++;
        if (letter == 'b' || letter == 'w' || letter == 'l' || letter == 's') {
            return letter;
        }
    }
    return 0;
}

// Stores a value read from a payload into the next pointed variable; a null pointer drops it.
template <typename T> void StoreValue(va_list* values, T value) {
    if (values != nullptr) {
        // The list comes in by pointer so that each va_arg moves the caller's position on. The
        // argument is consumed even when it is null, which keeps the later ones in step.
        if (T* out = va_arg(*values, T*)) {
            *out = value;
        }
    }
}

} // namespace

uint32_t ReadInputCount(CArchive& archive) {
    uint32_t count = archive.GetByte();
    // The largest value of each width announces the next wider one: 254 fits the byte, 300 is 0xFF
    // and the word 300, and 255 itself needs the word form.
    if (count == 0xFF) {
        count = archive.GetWord();
        if (count == 0xFFFF) {
            count = archive.GetLong();
        }
    }
    return count;
}

void ReadInputPayload(CArchive& archive, const char* format, va_list* values) {
    const char* cursor = format != nullptr ? format : "";
    while (const char letter = NextConversion(cursor)) {
        switch (letter) {
        case 'b':
            // The value is read before StoreValue decides about storing it, so the archive
            // advances equally when values are dropped.
            StoreValue<uint8_t>(values, archive.GetByte());
            break;
        case 'w':
            StoreValue<uint16_t>(values, archive.GetWord());
            break;
        case 'l':
            StoreValue<uint32_t>(values, archive.GetLong());
            break;
        default:
            // LoadString reads byte by byte, so a damaged count ends at the data's end instead
            // of reserving memory for it.
            StoreValue<CStr>(values, archive.LoadString(ReadInputCount(archive)));
            break;
        }
    }
}

void WriteInputPayload(CArchive& archive, const char* format, va_list* values) {
    const char* cursor = format != nullptr ? format : "";
    while (const char letter = NextConversion(cursor)) {
        switch (letter) {
        case 'b':
            // Small integers are promoted to int when passed through "...", so bytes and words
            // must be fetched as int and then narrowed.
            archive.PutByte(static_cast<uint8_t>(va_arg(*values, int)));
            break;
        case 'w':
            archive.PutWord(static_cast<uint16_t>(va_arg(*values, int)));
            break;
        case 'l':
            archive.PutLong(static_cast<uint32_t>(va_arg(*values, int)));
            break;
        default:
            archive.PutCountedString(va_arg(*values, const char*));
            break;
        }
    }
}

CInput::~CInput() {
    if (m_stream != nullptr) {
        // The stream holds a plain pointer to this channel, which must be gone before the object
        // is.
        m_stream->RemoveChannel(this);
    }
}

void CInput::AttachStream(CInputStream* stream) {
    // A channel belongs to one stream at a time, so the old one is left before the new one numbers
    // it. A null stream just detaches, with channel -1.
    if (m_stream != nullptr) {
        m_stream->RemoveChannel(this);
    }
    m_stream = stream;
    m_channel = stream != nullptr ? stream->AddChannel(this) : -1;
}

bool CInput::IsRecording() const { return m_stream != nullptr && m_stream->IsRecording(); }

bool CInput::IsPlaying() const { return m_stream != nullptr && m_stream->IsPlaying(); }

const char* CInput::GetMessageFormat(int type) const {
    if (type < 0 || type >= GetTypeCount()) {
        return nullptr;
    }
    // A type below the highest stored one that was never written gives an empty text, not null.
    return m_messageTypes[static_cast<size_t>(type)].GetText();
}

bool CInput::SetMessageFormat(int type, const char* format) {
    if (type < 0) {
        return false;
    }
    if (type >= GetTypeCount()) {
        m_messageTypes.resize(static_cast<size_t>(type) + 1);
    }
    CStr& stored = m_messageTypes[static_cast<size_t>(type)];
    // A new entry starts empty, so a null or empty format counts as unchanged and no definition is
    // written for it. The reader treats a missing definition as an empty format too.
    if (std::strcmp(stored.GetText(), format != nullptr ? format : "") == 0) {
        return false;
    }
    stored = format;
    return true;
}

bool CInput::WriteMessage(int type, const char* format, ...) {
    // A record holds the channel and the type in one byte each, and a channel byte of 0 starts a
    // type definition: a channel numbered past 255 cannot be recorded without corrupting the file.
    if (!IsRecording() || m_channel < 1 || m_channel > 255 || type < 0 || type > 255) {
        return false;
    }
    // The definition must precede the first message that uses it, because the reader checks and
    // skips payloads by the latest definition it has met.
    if (SetMessageFormat(type, format)) {
        m_stream->WriteTypeDefinition(m_channel, type, format);
    }
    CArchive* archive = m_stream->BeginMessageWrite(m_channel, type);
    va_list values;
    va_start(values, format);
    // The archive can throw in the middle of the payload; the catch block makes sure that va_end
    // runs before the exception goes on.
    try {
        WriteInputPayload(*archive, format, &values);
    } catch (...) {
        va_end(values);
        throw;
    }
    va_end(values);
    return true;
}

bool CInput::ReadMessage(int type, const char* format, ...) {
    if (m_stream == nullptr) {
        return false;
    }
    // A mismatch throws here, before a payload byte is read, which lets PlayMessage skip the whole
    // message by its recorded format.
    CArchive* archive = m_stream->BeginMessageRead(m_channel, type, format);
    if (archive == nullptr) {
        return false;
    }
    va_list values;
    va_start(values, format);
    try {
        ReadInputPayload(*archive, format, &values);
    } catch (...) {
        va_end(values);
        throw;
    }
    va_end(values);
    return true;
}

void CInput::SkipMessage(int, const char* format) {
    if (m_stream != nullptr && m_stream->m_playback != nullptr) {
        // This reads straight from the playback archive, without the channel, type and format
        // checks that ReadMessage goes through.
        ReadInputPayload(*m_stream->m_playback, format, nullptr);
    }
}

void CNullInput::PlayBack(int type) {
    // The recorded format is the only description of this payload, as no current input knows it.
    SkipMessage(type, GetStream() != nullptr ? GetStream()->GetPendingFormat() : nullptr);
    TraceDeviceAccess("PLAYBACK null");
}
