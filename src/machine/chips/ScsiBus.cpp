/*
 * Arbitrates, selects and moves data blocks between attached SCSI ports as a state machine over
 * one word of control lines, two role pointers and the current transfer's buffer and counters. A
 * normal exchange runs Acquire, Select, Accept from inside a selected port's bus event, then
 * RequestTransfer and AcknowledgeTransfer per block, with Release dropping lines in between. Ports
 * are called synchronously, so state is brought up to date before an event goes out and may have
 * changed when it returns. Once Release leaves no line set, Clear drops the roles and the bus can
 * be acquired again.
 */
#include "machine/chips/ScsiBus.h"

#include "foundation/Str.h"
#include "foundation/Trace.h"

#include <algorithm>
#include <cstring>

namespace {

// Indexed by bit number, so the order must match the ScsiLine constants: kReq is 0x100, bit 8, and
// entry 8 is "REQ".
const char* const kLineNames[] = {"BSY", "SEL", "ATN", "MSG", "CMD",
                                  "DTA", "IN",  "OUT", "REQ", "ACK"};

// The lines that each role may release.
constexpr uint32_t kTargetReleases = ScsiLine::kBsy | ScsiLine::kPhase | ScsiLine::kReq;
// The two sets do not overlap and together cover all ten lines, so the two roles between them can
// bring the bus back to zero.
constexpr uint32_t kInitiatorReleases = ScsiLine::kSel | ScsiLine::kAtn | ScsiLine::kAck;

CStr LinesText(uint32_t lines) {
    CStringFormatter out;
    CScsiBus::FormatLines(out, lines);
    return out.GetText();
}

} // namespace

CScsiBus::CScsiBus() { Clear(); }

// Ports outlive nothing here: they are told that this bus is gone.
CScsiBus::~CScsiBus() {
    for (CScsiPort*& port : m_ports) {
        CScsiPort* attached = port;
        // The slot is emptied before the port is told, so a call back into the bus no longer finds
        // it.
        port = nullptr;
        if (attached != nullptr && attached->GetBus() == this)
            attached->SetBus(nullptr);
    }
}

void CScsiBus::FormatLines(CStringFormatter& out, uint32_t lines) {
    if ((lines & ScsiLine::kAll) == 0) {
        out.Printf("NONE");
        return;
    }
    const char* separator = "";
    for (int bit = 0; bit < 10; ++bit) {
        if (lines & (1u << bit)) {
            out.Printf("%s%s", separator, kLineNames[bit]);
            separator = " ";
        }
    }
}

const char* CScsiBus::NameOf(const CScsiPort* port) {
    return port != nullptr ? port->GetName().GetText() : "";
}

CScsiPort* CScsiBus::GetPort(int slot) const {
    return slot >= 0 && slot < kSlots ? m_ports[slot] : nullptr;
}

bool CScsiBus::Attach(CScsiPort* port) {
    if (port == nullptr)
        return false;
    for (CScsiPort* attached : m_ports) {
        if (attached == port)
            return true;
    }
    for (CScsiPort*& slot : m_ports) {
        if (slot == nullptr) {
            // Stored before SetBus, so that a nested Attach of the same port finds it in the first
            // loop and takes no second slot.
            slot = port;
            if (port->GetBus() != this)
                port->SetBus(this);
            return true;
        }
    }
    return false;
}

bool CScsiBus::Detach(CScsiPort* port) {
    for (CScsiPort*& slot : m_ports) {
        // The null test matters because a free slot holds null and would otherwise match a null
        // port.
        if (slot == port && port != nullptr) {
            slot = nullptr;
            // A port that leaves gives up its role, so the bus never calls a port it lost.
            if (m_initiator == port)
                m_initiator = nullptr;
            if (m_target == port)
                m_target = nullptr;
            if (port->GetBus() == this)
                port->SetBus(nullptr);
            return true;
        }
    }
    return false;
}

void CScsiBus::Clear() {
    TraceScsi("SCSI CLEAR");
    m_lines = 0;
    m_id = 0;
    m_initiator = nullptr;
    m_target = nullptr;
    m_buffer = nullptr;
    m_offset = -1;
    m_remaining = -1;
    m_transferred = -1;
    // Comes last: a port that reacts by calling Acquire must find the lines already at zero. The
    // -1 values tell "no transfer" from a finished one, whose remaining count is 0.
    Signal(nullptr);
}

void CScsiBus::Signal(const CScsiPort* except) {
    for (int slot = 0; slot < kSlots; ++slot) {
        // Read afresh at each step, since an earlier port's event may have attached or detached
        // others.
        CScsiPort* port = m_ports[slot];
        if (port != nullptr && port != except)
            port->BusEvent();
    }
}

void CScsiBus::SetLines(uint32_t lines) {
    const uint32_t added = lines & ~m_lines;
    m_lines |= lines;
    if (added != 0 && IsTraceCategoryOn(kTraceScsi))
        TraceScsi("SCSI SET %s -> %s", LinesText(added).GetText(), LinesText(m_lines).GetText());
}

void CScsiBus::ClearLines(uint32_t lines) {
    const uint32_t removed = lines & m_lines;
    m_lines &= ~lines;
    if (removed != 0 && IsTraceCategoryOn(kTraceScsi))
        TraceScsi("SCSI CLR %s -> %s", LinesText(removed).GetText(), LinesText(m_lines).GetText());
}

uint32_t CScsiBus::PhaseWithDefaults(uint32_t phase) {
    // A phase needs a kind and a direction: 0 becomes CMD and OUT (0x090), while DTA with IN
    // (0x060) stays as it is.
    if ((phase & (ScsiLine::kCmd | ScsiLine::kDta)) == 0)
        phase |= ScsiLine::kCmd;
    if ((phase & (ScsiLine::kIn | ScsiLine::kOut)) == 0)
        phase |= ScsiLine::kOut;
    return phase & ScsiLine::kPhase;
}

uint32_t CScsiBus::GetLines(const CScsiPort* port, uint32_t mask) const {
    // A port without a role sees only BSY and SEL, enough to tell whether the bus is taken. The
    // initiator sees the phase lines only while REQ is set; the target is not shown them at all.
    uint32_t visible = ScsiLine::kBsy | ScsiLine::kSel;
    const bool busy = (m_lines & ScsiLine::kBsy) != 0;
    if (port == nullptr) {
        visible = ScsiLine::kAll;
    } else if (port == m_initiator) {
        if (busy)
            visible |= ScsiLine::kReq | ScsiLine::kAck;
        if (m_lines & ScsiLine::kReq)
            visible |= ScsiLine::kPhase;
    } else if (port == m_target) {
        if (busy)
            visible |= ScsiLine::kAtn | ScsiLine::kReq | ScsiLine::kAck;
    }
    return m_lines & visible & mask;
}

bool CScsiBus::Acquire(CScsiPort* port, uint32_t lines, uint32_t id) {
    TraceScsi("SCSI ACQUIRE %s $%02x", NameOf(port), id);
    if (port == nullptr || m_lines != 0)
        return false;
    SetLines(lines & ScsiLine::kAll);
    m_id = id;
    // One port in both roles marks the winner of arbitration; Select relies on this to let it go
    // on while lines are set.
    m_initiator = port;
    m_target = port;
    Signal(port);
    return true;
}

bool CScsiBus::Select(CScsiPort* port, uint32_t lines, uint32_t id) {
    if ((lines & (ScsiLine::kIn | ScsiLine::kOut)) == 0)
        lines |= ScsiLine::kOut;
    if (IsTraceCategoryOn(kTraceScsi))
        TraceScsi("SCSI SELECT %s %s $%02x", NameOf(port), LinesText(lines).GetText(), id);
    if (port == nullptr)
        return false;
    const bool acquired = m_initiator == port && m_target == port;
    if (m_lines != 0 && !acquired)
        return false;
    SetLines(lines & ScsiLine::kAll);
    m_id = id;
    // The direction decides which role the selecting port keeps: OUT makes it the initiator and
    // leaves the target role free for Accept.
    m_initiator = (lines & ScsiLine::kOut) ? port : nullptr;
    m_target = (lines & ScsiLine::kIn) ? port : nullptr;
    // Selected ports must call Accept within this event, because the roles are checked as soon as
    // it returns.
    Signal(port);
    if (m_initiator != nullptr && m_target != nullptr)
        return true;
    Clear();
    return false;
}

bool CScsiBus::Accept(CScsiPort* port) {
    TraceScsi("SCSI ACCEPT %s", NameOf(port));
    // SEL must still be set and a role free, so the first port to accept wins and later ones get
    // false.
    if (port == nullptr || (m_lines & ScsiLine::kSel) == 0 ||
        (m_initiator != nullptr && m_target != nullptr))
        return false;
    m_lines |= ScsiLine::kBsy; // set directly: no line trace
    if ((m_lines & ScsiLine::kOut) && m_target == nullptr)
        m_target = port;
    else if ((m_lines & ScsiLine::kIn) && m_initiator == nullptr)
        m_initiator = port;
    return true;
}

int CScsiBus::RequestTransfer(CScsiPort* port, uint32_t phase, uint8_t* buffer, int count) {
    if (port == nullptr || port != m_target || m_initiator == nullptr ||
        (m_lines & ScsiLine::kBsy) == 0 || (m_lines & (ScsiLine::kSel | ScsiLine::kReq)) != 0 ||
        count < 0 || (count > 0 && buffer == nullptr))
        return -1;
    phase = PhaseWithDefaults(phase);
    if (IsTraceCategoryOn(kTraceScsi))
        TraceScsi("SCSI REQTRANSFER %s %s %d", NameOf(port), LinesText(phase).GetText(), count);
    // Phase lines left from the previous block go first, as SetLines only adds.
    ClearLines(ScsiLine::kPhase & ~phase);
    SetLines(phase | ScsiLine::kReq);
    m_buffer = buffer;
    m_offset = 0;
    m_transferred = 0;
    m_remaining = count;
    // The initiator may acknowledge inside this call, so the buffer and counters are set
    // beforehand and the block may already be complete when 0 is returned. The buffer is borrowed
    // and must stay valid until all bytes have moved.
    m_initiator->BusEvent();
    return 0;
}

int CScsiBus::AcknowledgeTransfer(CScsiPort* port, uint32_t phase, uint8_t* buffer, int count) {
    if (port == nullptr || port != m_initiator || m_target == nullptr ||
        (m_lines & (ScsiLine::kBsy | ScsiLine::kReq)) != (ScsiLine::kBsy | ScsiLine::kReq) ||
        (m_lines & ScsiLine::kSel) != 0 || count < 0)
        return -1;
    phase = PhaseWithDefaults(phase);
    if (phase != (m_lines & ScsiLine::kPhase))
        return -1; // phase mismatch
    if (IsTraceCategoryOn(kTraceScsi))
        TraceScsi("SCSI ACKTRANSFER %s %s %d", NameOf(port), LinesText(phase).GetText(), count);
    // The initiator may take a block in pieces: with 512 bytes remaining, calls with a count of
    // 200 move 200, 200 and 112, and only the last one raises ACK.
    const int n = std::min(count, std::max(m_remaining, 0));
    if (n > 0) {
        if (buffer == nullptr || m_buffer == nullptr)
            return -1;
        if (phase & ScsiLine::kOut)
            std::memcpy(m_buffer + m_offset, buffer, static_cast<size_t>(n));
        else
            std::memcpy(buffer, m_buffer + m_offset, static_cast<size_t>(n));
    }
    m_remaining -= n;
    m_offset += n;
    m_transferred += n;
    if (m_remaining == 0) {
        SetLines(ScsiLine::kAck);
        // The target may start its next request in this event and overwrite the counters; the
        // local n keeps the return value right.
        m_target->BusEvent();
    }
    return n;
}

bool CScsiBus::Release(CScsiPort* port, uint32_t lines) {
    if (IsTraceCategoryOn(kTraceScsi))
        TraceScsi("SCSI RELEASE %s %s", NameOf(port), LinesText(lines).GetText());
    uint32_t allowed = 0;
    if (port != nullptr && port == m_target)
        allowed |= kTargetReleases;
    if (port != nullptr && port == m_initiator)
        allowed |= kInitiatorReleases;
    if (allowed == 0)
        return false;
    const uint32_t released = lines & allowed & m_lines;
    // Lines that are not set, or that belong to the other role, are ignored without an event, and
    // the call still succeeds.
    if (released == 0)
        return true;
    ClearLines(released);
    if (m_initiator != nullptr && m_initiator != port)
        m_initiator->BusEvent();
    else if (m_target != nullptr && m_target != port)
        m_target->BusEvent();
    // Tested after the event, because the other port may have released the last lines, or set new
    // ones, while handling it.
    if (m_lines == 0)
        Clear();
    return true;
}
