/*
 * Splits an MPEG-1 system stream, arriving as bytes or words, into units and tells the attached
 * sink when to decode. PutByte, PutWord and PutWords drive one shared state machine; BeginPacket
 * decides whether a unit is kept in m_unit, and EndUnit hands a kept one to ParseUnit. Pack
 * headers set the clock base, and packet time stamps enter a ring of decode times. Times that the
 * stream clock has passed leave the ring and become Decode calls on the sink. Between packs,
 * stream time is derived from byte counts and the mux rate.
 */
#include "cdi/fmv/CdiMpeg.h"

#include "cdi/fmv/Mpeg.h"
#include "foundation/Trace.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// The unit buffer's bytes 0-5 hold the start code and the packet length.
constexpr int kLongestPacket = CCdiMpeg::kUnitSize - 6;

// Flags that may be set again without an overwrite trace: LPD, EOS, EOI, bit 16 and DEC.
constexpr uint32_t kRepeatableFlags = 0x8 | 0x200 | 0x400 | 0x10000 | 0x100000;

} // namespace

CCdiMpeg::CCdiMpeg(const char* name) : m_name(name) { Reset(); }

// Clears the sink now attached, if there is one; the parser's own state, queue and clock base are
// left as they are.
void CCdiMpeg::ConnectionChanged() {
    if (CMpeg* sink = GetMpeg())
        sink->Clear();
}

void CCdiMpeg::Reset() {
    std::memset(m_unit, 0xFF, sizeof m_unit);
    // The start code prefix is stored once here. BeginPacket writes from index 3 on, so a system
    // sink still receives complete units.
    m_unit[0] = 0x00;
    m_unit[1] = 0x00;
    m_unit[2] = 0x01;
    m_state = 0;
    m_remaining = 0;
    m_write = nullptr;
    // No packet code is 0, so after a reset packets are skipped until a stream number is set
    // again.
    m_streamId = 0;
    m_status = 0;
    // -1 means "not known yet" and makes MillisecondsSince return -1, which the traces test before
    // printing an interval.
    m_deviceClock = m_frequency = -1;
    m_lastDecodeClock = m_lastPresentClock = m_lastPackClock = -1;
    m_lastScr = -1;
    m_scrBase = kNoTime;
    m_muxRate = 0;
    m_bytesReceived = 0;
    m_elapsedBytes = 0;
    std::memset(m_queue, 0xFF, sizeof m_queue);
    m_queueCount = m_queueTail = m_queueHead = 0;
    m_queuedSinceReset = false;
    m_payloadCount = 0;
    if (CMpeg* sink = GetMpeg())
        sink->Clear();
}

// Takes the device time used for the intervals in the traces; stream time comes from the SCR and
// the byte counts instead.
void CCdiMpeg::SetClock(uint32_t clock, uint32_t frequency) {
    m_deviceClock = clock;
    m_frequency = frequency;
}

// Decodes a five-byte time stamp: 3 + 15 + 15 bits of a 90 kHz count, with the marker bits
// dropped. The shift by 2 gives 22500 Hz ticks, so a stamp of 90000 becomes 22500, one second.
uint32_t CCdiMpeg::StreamTime(const uint8_t* field) {
    const uint64_t stamp = uint64_t{(field[0] >> 1) & 7u} << 30 |
                           uint64_t{static_cast<uint32_t>(field[1]) << 7 | field[2] >> 1} << 15 |
                           (static_cast<uint32_t>(field[3]) << 7 | field[4] >> 1);
    uint32_t time = static_cast<uint32_t>(stamp >> 2);
    // The shifted stamp has 31 bits. Copying bit 30 into bit 31 makes it a signed 32-bit value, so
    // 0x7FFFFFFF becomes -1.
    if (time & 0x40000000u)
        time |= 0x80000000u;
    return time;
}

// Stream input

void CCdiMpeg::StoreByte(uint8_t byte) {
    // A null m_write marks a unit being skipped: its bytes still run through the state machine but
    // are not stored.
    if (m_write != nullptr)
        *m_write++ = byte;
}

// States 0 to 2 count the matched bytes of the 00 00 01 prefix, 3 awaits the code, 4 and 5 take
// the two length bytes, and 6 is the body with m_remaining bytes to go.
void CCdiMpeg::PutByte(uint8_t byte) {
    ++m_bytesReceived;
    switch (m_state) {
    case 0:
        m_state = byte == 0 ? 1 : 0;
        break;
    case 1:
        m_state = byte == 0 ? 2 : 0;
        break;
    case 2:
        // Further zeros keep the state at 2, so 00 00 00 01 is still recognised as a prefix.
        m_state = byte == 1 ? 3 : byte == 0 ? 2 : 0;
        break;
    case 3:
        BeginPacket(byte);
        break;
    case 4:
        StoreByte(byte);
        // The two shifts push out the initial 0xFFFF: with length bytes 12 34 it goes from FFFF to
        // FF12 to 1234.
        m_remaining = static_cast<uint16_t>(m_remaining << 8 | byte);
        m_state = 5;
        break;
    case 5:
        StoreByte(byte);
        m_remaining = static_cast<uint16_t>(m_remaining << 8 | byte);
        m_state = 6;
        if (m_remaining > kLongestPacket && m_write != nullptr) {
            // Longer than the unit buffer: the packet is skipped.
            TraceMpeg("%s PACKET %02X [%d] TOO LONG", m_name.GetText(), m_unit[3], m_remaining);
            // m_remaining stays as it is, so the oversized body is still counted off and the
            // prefix search resumes right behind it.
            m_write = nullptr;
        }
        // Without this, state 6 would decrement a remaining count of 0 and run far past the
        // packet.
        if (m_remaining == 0)
            EndUnit(); // an empty packet ends with its length
        break;
    default: // 6
        StoreByte(byte);
        if (--m_remaining == 0)
            EndUnit();
        break;
    }
}

// Gives the same result as two PutByte calls, high byte first, with short cuts for the frequent
// states. What they don't cover, such as a body with one byte left, goes through PutByte.
void CCdiMpeg::PutWord(uint16_t word) {
    const auto high = static_cast<uint8_t>(word >> 8);
    const auto low = static_cast<uint8_t>(word);
    switch (m_state) {
    case 6:
        if (m_remaining >= 2) {
            // Counted before EndUnit, because parsing the unit may read the count through Now(),
            // and a pack header restarts it.
            m_bytesReceived = static_cast<uint16_t>(m_bytesReceived + 2);
            if (m_write != nullptr) {
                m_write[0] = high;
                m_write[1] = low;
                m_write += 2;
            }
            m_remaining = static_cast<uint16_t>(m_remaining - 2);
            if (m_remaining == 0)
                EndUnit();
            return;
        }
        break;
    case 0:
        // The same as two bytes: 00 00 gives 2, xx 00 gives 1, anything else 0.
        m_bytesReceived = static_cast<uint16_t>(m_bytesReceived + 2);
        m_state = word == 0 ? 2 : low == 0 ? 1 : 0;
        return;
    case 2:
        if (high == 0x01) {
            m_bytesReceived = static_cast<uint16_t>(m_bytesReceived + 2);
            BeginPacket(low);
            return;
        }
        // Neither byte continues the prefix to a code. After 00 00, the word 05 00 leaves one
        // matched zero (state 1), while 00 05 or 05 06 leaves none.
        if (high != 0x00 || low > 0x01) {
            m_bytesReceived = static_cast<uint16_t>(m_bytesReceived + 2);
            m_state = high != 0x00 && low == 0 ? 1 : 0;
            return;
        }
        break; // 00 00 stays, 00 01 begins a code: through byte input
    default:
        break;
    }
    PutByte(high);
    PutByte(low);
}

// Bulk form of PutWord that copies packet bodies in runs. With 7 bytes remaining and 10 words
// given, it copies 3 words; the fourth goes through PutWord, where its high byte ends the packet
// and its low byte starts the next search.
void CCdiMpeg::PutWords(const uint16_t* words, int count) {
    while (count > 0) {
        if (m_state == 6 && m_remaining >= 2) {
            // The body of a packet: as many whole words as it holds.
            int n = m_remaining / 2;
            if (n > count)
                n = count;
            // The copy stays inside m_unit because state 5 has already refused packets longer than
            // the buffer and n is limited by m_remaining.
            if (m_write != nullptr) {
                uint8_t* out = m_write;
                for (int i = 0; i < n; ++i) {
                    out[2 * i] = static_cast<uint8_t>(words[i] >> 8);
                    out[2 * i + 1] = static_cast<uint8_t>(words[i]);
                }
                m_write += 2 * n;
            }
            m_bytesReceived = static_cast<uint16_t>(m_bytesReceived + 2 * n);
            m_remaining = static_cast<uint16_t>(m_remaining - 2 * n);
            words += n;
            count -= n;
            if (m_remaining == 0)
                EndUnit();
            continue;
        }
        PutWord(*words++);
        --count;
    }
}

// Chooses what follows a start code. Codes below 0xB9 are ignored and the search restarts; 0xBA
// has a fixed body, 0xB9 has none, and those from 0xBB on carry a 16-bit length.
void CCdiMpeg::BeginPacket(uint8_t code) {
    m_state = 0;
    m_remaining = 0;
    m_write = nullptr;
    if (code < 0xBB && code != 0xBA && code != 0xB9)
        return;
    if (code == 0xBA) {
        // The rest of a pack header is 5 bytes of SCR and 3 of mux rate, which fill m_unit[4] to
        // m_unit[11].
        m_remaining = 8;
        m_state = 6;
    } else if (code >= 0xBB) {
        m_remaining = 0xFFFF;
        m_state = 4;
        // Returns with m_write null but state 4 set, so the length is still read and the body
        // passed over. Other streams are kept just for tracing.
        if (code != m_streamId && (!m_parseOtherStreams || !IsTraceCategoryOn(kTraceMpg)))
            return; // skipped: its bytes are counted, not kept
    }
    m_unit[3] = code;
    m_write = m_unit + 4;
    // The end code has no body, so no later byte would complete the unit.
    if (code == 0xB9)
        EndUnit();
}

// Finishes a kept or skipped unit and returns to the prefix search; a skipped one isn't parsed.
void CCdiMpeg::EndUnit() {
    if (m_write != nullptr)
        ParseUnit();
    m_state = 0;
    m_remaining = 0;
    m_write = nullptr;
}

// Units

void CCdiMpeg::ParseUnit() {
    const int unitLength = static_cast<int>(m_write - m_unit);
    CMpeg* sink = GetMpeg();
    // A system sink gets the unit with its headers; other sinks get just the payload, from
    // ParsePacket.
    if (sink != nullptr && sink->GetStreamType() == CMpeg::kTypeSystem)
        sink->Write(m_unit, unitLength);
    const uint8_t code = m_unit[3];
    if (code >= 0xBC) {
        ParsePacket(code, unitLength);
    } else if (code == 0xBA) {
        ParsePack();
    } else if (code == 0xB9) {
        TraceMpeg("%s ISO_END", m_name.GetText());
        // These are EOI and bit 16, both repeatable, so a second end code causes no overwrite
        // trace.
        SetFlags(0x10400);
    } else if (code == 0xBB) {
        TraceMpeg("%s SYSHDR[%d]", m_name.GetText(), unitLength - 6);
    }
    // Runs after parsing, so a new SCR or a time just queued already counts in this check.
    if (m_queueCount > 0 && HasScr())
        Decode(Now());
}

void CCdiMpeg::ParsePacket(uint8_t code, int unitLength) {
    // The header, read no further than the unit's end: stuffing, buffer size, time stamps.
    int at = 6;
    bool hasPts = false;
    bool hasDts = false;
    uint32_t pts = 0;
    uint32_t dts = 0;
    if (code != 0xBF) {
        while (at < unitLength && m_unit[at] == 0xFF)
            ++at;
        // Bits 01 at the top mark the two-byte buffer size field.
        if (at < unitLength && (m_unit[at] & 0xC0) == 0x40)
            at += 2;
        if (at < unitLength) {
            const uint8_t kind = m_unit[at] >> 4;
            bool timeStamp = false;
            // Kind 2 is a PTS alone; kind 3 is a PTS followed by a DTS. Without stuffing or buffer
            // size, kind 3 has the PTS at 6-10, the DTS at 11-15 and the payload from 16.
            if ((kind == 0x2 || kind == 0x3) && at + 5 <= unitLength) {
                pts = StreamTime(m_unit + at);
                hasPts = true;
                timeStamp = true;
                at += 5;
                if (kind == 0x3)
                    timeStamp = false; // the next byte is taken
            }
            if (!timeStamp && at < unitLength) {
                if ((m_unit[at] >> 4) == 0x1 && at + 5 <= unitLength) {
                    dts = StreamTime(m_unit + at);
                    hasDts = true;
                    at += 5;
                } else if (!hasPts || kind == 0x3) {
                    ++at; // a byte that begins no time stamp
                }
            }
        }
        // The buffer size step can pass the end: a one-byte packet holding 0x40 has unitLength 7
        // but at 8. Clamping keeps the payload from becoming -1.
        if (at > unitLength)
            at = unitLength;
    }
    const int payload = unitLength - at;
    if (IsTraceCategoryOn(kTraceMpg)) {
        char what[32];
        if (code >= 0xE0 && code <= 0xEF)
            std::snprintf(what, sizeof what, "VIDEO%d", code - 0xE0);
        else if (code >= 0xC0 && code <= 0xDF)
            std::snprintf(what, sizeof what, "AUDIO%d", code - 0xC0);
        else if (code == 0xBE)
            std::snprintf(what, sizeof what, "PADDING");
        else if (code == 0xBD)
            std::snprintf(what, sizeof what, "PRIVATE1");
        else if (code == 0xBF)
            std::snprintf(what, sizeof what, "PRIVATE2");
        else if (code == 0xBC)
            std::snprintf(what, sizeof what, "RESERVED");
        else if (code >= 0xF0)
            std::snprintf(what, sizeof what, "RESERVED%d", code - 0xF0);
        else
            std::snprintf(what, sizeof what, "UNKNOWN%02X", code);
        char stamps[48] = "";
        int used = 0;
        if (hasPts)
            used = std::snprintf(stamps, sizeof stamps, " PTS=%d", static_cast<int32_t>(pts));
        if (hasDts)
            std::snprintf(stamps + used, sizeof stamps - static_cast<size_t>(used), " DTS=%d",
                          static_cast<int32_t>(dts));
        TraceMpeg("%s %s[%d/%d]%s", m_name.GetText(), what, payload, unitLength, stamps);
    }
    // Other streams were kept for the trace above; they must not reach the sink or the decode
    // queue.
    if (code != m_streamId)
        return;
    CMpeg* sink = GetMpeg();
    if (sink != nullptr && sink->GetStreamType() != CMpeg::kTypeSystem) {
        TraceMpeg("%s STRDATA @%08X-%08X", m_name.GetText(), m_payloadCount,
                  m_payloadCount + static_cast<uint32_t>(payload));
        m_payloadCount += static_cast<uint32_t>(payload);
        sink->Write(m_unit + at, payload);
    }
    if (hasDts || hasPts) {
        // The DTS wins because the queue holds decode times; a PTS alone serves as both.
        const uint32_t time = hasDts ? dts : pts;
        // Must come before Queue: it fills the gap from the last queued time up to this stamp.
        // Once the stamp itself was queued, it would be the last time and the gap would stay
        // empty.
        AutoDecode(time);
        Queue(time);
    }
    // Also fills up to the current stream time, so units without stamps of their own become due.
    if (m_queueCount > 0 && HasScr())
        AutoDecode(Now());
}

void CCdiMpeg::ParsePack() {
    const uint32_t scr = StreamTime(m_unit + 4);
    // 22 bits of mux rate, in units of 50 bytes per second, with the marker bits at both ends
    // removed.
    const uint32_t mux =
        (m_unit[9] & 0x7Fu) << 15 | static_cast<uint32_t>(m_unit[10]) << 7 | m_unit[11] >> 1;
    const int64_t dMsec = MillisecondsSince(m_lastPackClock);
    if (dMsec >= 0 && m_lastScr >= 0) {
        // Unsigned subtraction read as signed gives the right step even when the SCR wraps.
        const auto dScr = static_cast<int32_t>(scr - static_cast<uint32_t>(m_lastScr));
        TraceMpeg("%s PACK SCR=%d MUX=%u dSCR=%d dMSEC=%" PRId64, m_name.GetText(),
                  static_cast<int32_t>(scr), mux, dScr, dMsec);
    } else {
        TraceMpeg("%s PACK SCR=%d MUX=%u", m_name.GetText(), static_cast<int32_t>(scr), mux);
    }
    m_lastPackClock = m_deviceClock;
    m_lastScr = scr;
    m_scrBase = scr;
    // A mux rate of 0 leaves stream time without a rate: the previous one stays.
    if (mux != 0)
        m_muxRate = mux;
    // The counts restart together with the base; otherwise bytes from before this pack would be
    // added to the new SCR.
    m_bytesReceived = 4;
    m_elapsedBytes = 0;
}

// Stream time and the decode queue

uint32_t CCdiMpeg::Now() const {
    if (m_muxRate == 0)
        return m_scrBase;
    // Bytes / (50 * mux) seconds at 22500 ticks gives bytes * 450 / mux. With a mux rate of 3528,
    // 3528 bytes are 450 ticks, or 20 ms.
    return m_scrBase + uint32_t{m_bytesReceived} * 450u / m_muxRate;
}

// Appends to the ring at m_queueTail, the next free slot. When the ring is full the new time is
// dropped and the older ones stay.
void CCdiMpeg::Queue(uint32_t time) {
    TraceMpeg("%s SAVEDECODE DEC=%d #%d", m_name.GetText(), static_cast<int32_t>(time),
              m_queueCount);
    if (m_queueCount >= kQueueSize) {
        TraceDeviceAccess("%s DECODE BUF OVFL", m_name.GetText());
        return;
    }
    m_queue[m_queueTail] = time;
    m_queueTail = (m_queueTail + 1) % kQueueSize;
    ++m_queueCount;
    m_queuedSinceReset = true;
}

// Adds evenly spaced decode times after the last queued one for as long as they lie before the
// given time, and returns how many were stored.
int CCdiMpeg::AutoDecode(uint32_t time) {
    CMpeg* sink = GetMpeg();
    // Units follow the last queued time; before the stream's first time there is none.
    if (sink == nullptr || sink->GetRate() <= 0 || sink->GetSamplesPerUnit() <= 0 ||
        !m_queuedSinceReset)
        return 0;
    const int64_t units = int64_t{sink->GetSamplesPerUnit()} * 22500;
    // Rounded up to whole ticks: 1152 samples at a rate of 44100 give 587.76, so 588.
    const auto period = static_cast<uint32_t>((units + sink->GetRate() - 1) / sink->GetRate());
    // The slot before the tail keeps its value after Decode has removed it, so the series
    // continues even from an empty queue.
    uint32_t next = m_queue[(m_queueTail + kQueueSize - 1) % kQueueSize] + period;
    int added = 0;
    while (IsBefore(next, time)) {
        TraceMpeg("%s AUTODECODE DEC=%d +%u #%d", m_name.GetText(), static_cast<int32_t>(next),
                  period, m_queueCount);
        const bool full = m_queueCount >= kQueueSize;
        Queue(next);
        if (full)
            break; // every later time would be dropped the same way
        ++added;
        next += period;
    }
    return added;
}

// Removes the times that lie before the given one and asks the sink for that many units in a
// single call; nonzero results become status flags.
void CCdiMpeg::Decode(uint32_t time) {
    int removed = 0;
    while (m_queueCount > 0 && IsBefore(m_queue[m_queueHead], time)) {
        TraceMpeg("%s DECODE DEC=%d CLK=%d #%d", m_name.GetText(),
                  static_cast<int32_t>(m_queue[m_queueHead]), static_cast<int32_t>(time),
                  m_queueCount);
        m_queueHead = (m_queueHead + 1) % kQueueSize;
        --m_queueCount;
        ++removed;
    }
    if (removed == 0)
        return;
    const int64_t dMsec = MillisecondsSince(m_lastDecodeClock);
    if (dMsec >= 0)
        TraceMpeg("%s DECODE %d UNITS #%d dMSEC=%" PRId64, m_name.GetText(), removed, m_queueCount,
                  dMsec);
    else
        TraceMpeg("%s DECODE %d UNITS #%d", m_name.GetText(), removed, m_queueCount);
    m_lastDecodeClock = m_deviceClock;
    if (CMpeg* sink = GetMpeg()) {
        const uint32_t result = sink->Decode(removed);
        if (result != 0)
            SetFlags(result);
    }
}

// Advances stream time by bytes reported by the caller, using m_elapsedBytes rather than the
// parser's m_bytesReceived. It does nothing without an SCR and a mux rate.
void CCdiMpeg::AdvanceByBytes(int n) {
    if (!HasScr() || m_muxRate == 0)
        return;
    // Moves part of the count into the base so that it stays within 16 bits. At 58800 with n =
    // 2352, 11760 remain and the new count is 14112.
    if (m_elapsedBytes >= 58800) {
        m_scrBase += 21168000u / m_muxRate; // 47040 bytes of stream time
        m_elapsedBytes = static_cast<uint16_t>(m_elapsedBytes - 47040);
    }
    m_elapsedBytes = static_cast<uint16_t>(m_elapsedBytes + n);
    // Less than 4704 bytes after a pack, no decoding is started from here.
    if (m_elapsedBytes >= 4704) {
        const uint32_t now = m_scrBase + uint32_t{m_elapsedBytes} * 450u / m_muxRate;
        AutoDecode(now);
        if (m_queueCount > 0)
            Decode(now);
    }
}

// Passes the presentation on to the sink, merges its result into the status and also returns it, 0
// without a sink.
uint32_t CCdiMpeg::Present() {
    const int64_t dMsec = MillisecondsSince(m_lastPresentClock);
    if (dMsec >= 0)
        TraceMpeg("%s PRESENT dMSEC=%" PRId64, m_name.GetText(), dMsec);
    else
        TraceMpeg("%s PRESENT", m_name.GetText());
    m_lastPresentClock = m_deviceClock;
    CMpeg* sink = GetMpeg();
    if (sink == nullptr)
        return 0;
    const uint32_t result = sink->Present();
    if (result != 0)
        SetFlags(result);
    return result;
}

// Status

uint32_t CCdiMpeg::SetFlags(uint32_t flags) {
    TraceFlags("SET FLAGS", flags);
    // Finds flags that were still set from before. This affects the trace alone; the flags are
    // merged either way.
    const uint32_t again = m_status & flags & ~kRepeatableFlags;
    if (again != 0)
        TraceFlags("OVERWR FLAGS", again);
    // Both SetFlags and ClearFlags return the status as it was before the change.
    const uint32_t old = m_status;
    m_status |= flags;
    return old;
}

uint32_t CCdiMpeg::ClearFlags(uint32_t flags) {
    TraceFlags("CLEAR FLAGS", flags);
    const uint32_t old = m_status;
    m_status &= ~flags;
    return old;
}

void CCdiMpeg::TraceFlags(const char* what, uint32_t flags) const {
    if (!IsTraceCategoryOn(kTraceMpg))
        return;
    char names[128];
    TraceMpeg("%s %s %s", m_name.GetText(), what, FormatMpegFlags(flags, names, sizeof names));
}

int64_t CCdiMpeg::MillisecondsSince(int64_t since) const {
    if (since < 0 || m_deviceClock < 0 || m_frequency <= 0)
        return -1;
    // The 32-bit subtraction survives a wrap of the device clock: from 0xFFFFFF00 to 0x100 is 512
    // clocks.
    const uint32_t elapsed = static_cast<uint32_t>(m_deviceClock) - static_cast<uint32_t>(since);
    // Adding half the frequency rounds to the nearest millisecond, and the 64-bit product can't
    // overflow.
    return (int64_t{elapsed} * 1000 + m_frequency / 2) / m_frequency;
}
