/*
 * Hands whole bytes from one master to the other attached ports, entirely by synchronous calls.
 * Start, Transmit and Stop raise line bits, run the ports' bus events while those bits are up, and
 * then drop them again. A listener therefore has to fetch a byte with Receive from inside its
 * event, because the data clock is down once Transmit returns. The master, lines, byte and count
 * describe the single transfer in progress, and Clear returns them all to idle.
 */
#include "machine/chips/I2cBus.h"

#include "foundation/Trace.h"

namespace {

// Indexed by bit number, so the order has to follow the line bits from kBusy (bit 0) to kAckClock
// (bit 4).
const char* const kLineNames[] = {"BUSY", "START", "STOP", "DCLK", "ACLK"};

} // namespace

CI2cBus::CI2cBus() { Clear(); }

CI2cBus::~CI2cBus() {
    for (CI2cPort* port : m_ports) {
        if (port != nullptr)
            Detach(port);
    }
}

CI2cPort* CI2cBus::GetPort(int slot) const {
    return slot >= 0 && slot < kPortSlots ? m_ports[slot] : nullptr;
}

// A null argument would match any empty slot, so Attach and Detach refuse null before asking.
bool CI2cBus::IsAttached(const CI2cPort* port) const {
    for (const CI2cPort* attached : m_ports) {
        if (attached == port)
            return true;
    }
    return false;
}

bool CI2cBus::Attach(CI2cPort* port) {
    if (port == nullptr)
        return false;
    // The port's setter attaches it again when it takes this bus: one slot is enough.
    if (!IsAttached(port)) {
        CI2cPort** slot = nullptr;
        for (CI2cPort*& candidate : m_ports) {
            if (candidate == nullptr) {
                slot = &candidate;
                break;
            }
        }
        // With all slots taken the port is refused before its own bus pointer is touched.
        if (slot == nullptr)
            return false;
        *slot = port;
    }
    if (port->GetBus() != this)
        port->SetBus(this);
    return true;
}

bool CI2cBus::Detach(CI2cPort* port) {
    if (port == nullptr || !IsAttached(port))
        return false;
    for (CI2cPort*& slot : m_ports) {
        if (slot == port)
            slot = nullptr;
    }
    // The slot and the master are dropped before the port is told, so a nested Detach from its
    // setter finds nothing to do and returns false.
    if (m_master == port)
        m_master = nullptr;
    if (port->GetBus() == this)
        port->SetBus(nullptr);
    return true;
}

CStr CI2cBus::FormatLines(uint32_t lines) {
    CStringFormatter text;
    const char* separator = "";
    for (int bit = 0; bit < 5; ++bit) {
        if ((lines & (1u << bit)) != 0) {
            text.Printf("%s%s", separator, kLineNames[bit]);
            separator = " ";
        }
    }
    if (separator[0] == '\0')
        return CStr("NONE");
    return text.GetText();
}

void CI2cBus::SetLines(uint32_t lines) {
    const uint32_t added = lines & ~m_lines;
    m_lines |= lines;
    if (IsTraceCategoryOn(kTraceI2c))
        TraceI2c("I2C SET %s -> %s", FormatLines(added).GetText(), FormatLines(m_lines).GetText());
}

void CI2cBus::ClearLines(uint32_t lines) {
    const uint32_t removed = lines & m_lines;
    m_lines &= ~lines;
    if (IsTraceCategoryOn(kTraceI2c))
        TraceI2c("I2C CLR %s -> %s", FormatLines(removed).GetText(),
                 FormatLines(m_lines).GetText());
}

void CI2cBus::Clear() {
    TraceI2c("I2C CLEAR");
    m_master = nullptr;
    m_lines = 0;
    m_byte = -1;
    m_count = -1;
    // Signalled last, so the ports already see an idle bus in their events.
    Signal(nullptr);
}

void CI2cBus::Signal(CI2cPort* except) {
    // A port may detach itself, or others, from inside its event: read each slot afresh.
    for (int slot = 0; slot < kPortSlots; ++slot) {
        CI2cPort* port = m_ports[slot];
        if (port != nullptr && port != except)
            port->BusEvent();
    }
}

bool CI2cBus::Start(CI2cPort* port) {
    TraceI2c("I2C START %s", port != nullptr ? port->GetName().GetText() : "");
    if (port == nullptr || m_lines != 0 || m_master != nullptr)
        return false;
    m_master = port;
    m_count = 0;
    SetLines(kBusy | kStart);
    Signal(port);
    // START is up only during the events above; BUSY stays up until Clear.
    ClearLines(kStart);
    return true;
}

bool CI2cBus::Transmit(CI2cPort* port, uint8_t byte) {
    TraceI2c("I2C TRANSMIT %s $%02x", port != nullptr ? port->GetName().GetText() : "", byte);
    // The first byte, the address, must carry the write direction.
    if (port == nullptr || (m_lines & kBusy) == 0 || port != m_master ||
        (m_lines & kDataClock) != 0 || (m_count <= 0 && (byte & 1) != 0))
        return false;
    m_byte = byte;
    SetLines(kDataClock);
    Signal(port);
    ClearLines(kDataClock);
    // Counted after the events, so a listener sees 0 for the address byte and 1 for the first data
    // byte.
    ++m_count;
    return true;
}

bool CI2cBus::Transmit(CI2cPort* port, const uint8_t* bytes, int n) {
    if (bytes == nullptr || n != 1)
        return false;
    return Transmit(port, bytes[0]);
}

bool CI2cBus::Receive(CI2cPort* port, uint8_t* out, int n) {
    TraceI2c("I2C RECEIVE %s", port != nullptr ? port->GetName().GetText() : "");
    if (port == nullptr || out == nullptr || n != 1 || (m_lines & kBusy) == 0 || port == m_master ||
        (m_lines & kDataClock) == 0)
        return false;
    *out = uint8_t(m_byte);
    TraceI2c("I2C RECEIVE %s -> $%02x", port->GetName().GetText(), *out);
    return true;
}

bool CI2cBus::Stop(CI2cPort* port) {
    TraceI2c("I2C STOP %s", port != nullptr ? port->GetName().GetText() : "");
    if (port == nullptr || (m_lines & kBusy) == 0 || port != m_master)
        return false;
    SetLines(kStop);
    Signal(port);
    // Clear signals the master too. The others get three events in all: one with BUSY and STOP up,
    // then two with the lines down.
    Clear();
    Signal(port);
    return true;
}
