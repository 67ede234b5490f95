/*
 * Gives stream sinks their base behaviour, which drops the data and reports no events, and turns
 * event words into text for traces. Clearing goes through the virtual Clear, also when
 * SetStreamType sees a new type. A derived sink can call TraceClear to reset the shared stream
 * information.
 */
#include "cdi/fmv/Mpeg.h"

#include "foundation/Trace.h"

#include <cstring>

namespace {

// Flag names by bit; bit 16 is named but empty, so it is skipped like the unnamed bits.
const char* const kFlagNames[32] = {
    "SOS",   "GOP",   "PIC",   "LPD",   nullptr, "BUF", nullptr, nullptr, nullptr, "EOS", "EOI",
    nullptr, nullptr, nullptr, nullptr, nullptr, "",    "CSU",   "UPD",   "UNF",   "DEC", "OVF"};

} // namespace

const char* FormatMpegFlags(uint32_t flags, char* text, int size) {
    int length = 0;
    text[0] = '\0';
    for (int bit = 0; bit < 32; ++bit) {
        const char* name = kFlagNames[bit];
        if ((flags & (1u << bit)) == 0 || name == nullptr || name[0] == '\0')
            continue;
        const int nameLength = static_cast<int>(std::strlen(name));
        // Keeps room for the terminator. For SOS and GOP the second test is 3 + 3 + 1: size 8
        // takes both, size 7 stops after "SOS".
        if (length + nameLength + (length > 0 ? 1 : 0) >= size)
            break;
        if (length > 0)
            text[length++] = ' ';
        // The extra byte is the terminator, so the text is complete after each name.
        std::memcpy(text + length, name, static_cast<size_t>(nameLength) + 1);
        length += nameLength;
    }
    if (length == 0 && size > 4)
        std::strcpy(text, "NULL");
    return text;
}

CMpeg::CMpeg() {
    // Includes the attenuation word, which TraceClear leaves alone.
    for (int32_t& word : m_info)
        word = -1;
}

CMpeg::~CMpeg() = default;

void CMpeg::Clear() { TraceClear(); }

void CMpeg::Write(const uint8_t*, int) {}

uint32_t CMpeg::Decode(int) { return 0; }

uint32_t CMpeg::Present() { return 0; }

CVideo* CMpeg::GetVideoOutput() const { return nullptr; }

void CMpeg::SetStreamType(int type) {
    if (type != m_streamType)
        Clear();
    m_streamType = type;
}

const char* CMpeg::GetStreamTypeName(int type) {
    switch (type) {
    case kTypeNull:
        return "NULL";
    case kTypeSystem:
        return "SYSTEM";
    case kTypeAudio:
        return "AUDIO";
    case kTypeVideo:
        return "VIDEO";
    default:
        return "UNKNOWN";
    }
}

void CMpeg::TraceClear() {
    TraceMpeg("MPEG CLEAR %s", GetStreamTypeName(m_streamType));
    m_rate = 0;
    m_samplesPerUnit = 1;
    for (int i = 0; i < kInfoAttenuation; ++i)
        m_info[i] = -1;
}
