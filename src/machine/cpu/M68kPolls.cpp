// The poll, watch and data-port tables shared by the run loop and the devices.
#include "foundation/Trace.h"
#include "machine/bus/M68kHandler.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/ports/Port.h"

#include <cstring>

namespace {
// Signed distance from `from` to `to` on the wrapping clock.
int32_t ClockDistance(uint32_t from, uint32_t to) { return static_cast<int32_t>(to - from); }
} // namespace

// ---------------------------------------------------------------------------------------------
// Polls

bool CM68kEmulator::AddPoll(CM68kHandler* handler, uint32_t period) {
    PollEntry* slot = nullptr;
    // A handler already in the table keeps its slot, so adding it again re-arms it with the new
    // period and due time; otherwise the first free slot is taken.
    for (PollEntry& entry : m_polls) {
        if (entry.handler == handler) {
            slot = &entry;
            break;
        }
        if (entry.handler == nullptr && slot == nullptr)
            slot = &entry;
    }
    // A null handler equals the handler of a free entry, so the search can return a slot for it
    // and it has to be refused separately.
    if (slot == nullptr || handler == nullptr) {
        ErrorMessage("Out of poll table entries");
        return false;
    }
    slot->handler = handler;
    slot->period = period;
    slot->due = m_clock + period;
    if (ClockDistance(m_nextPollDue, slot->due) < 0)
        m_nextPollDue = slot->due;
    // RunFast compares the clock with m_eventClock alone, so a poll added in the middle of a slice
    // must pull that in too or it would run late.
    if (ClockDistance(m_eventClock, slot->due) < 0)
        m_eventClock = slot->due;
    return true;
}

void CM68kEmulator::RunPolls() {
    // The farthest time that ClockDistance still sees as lying ahead; it stands when no entry has
    // a period.
    uint32_t next = m_clock + 0x7FFFFFFF;
    for (PollEntry& entry : m_polls) {
        if (entry.handler == nullptr)
            break;
        // Catches up on missed periods: with period 100, due 1000 and clock 1250, Poll runs for
        // 1000, 1100 and 1200 and due ends at 1300. A poll due exactly at the clock waits until
        // the clock has passed it.
        while (ClockDistance(m_clock, entry.due) < 0) {
            const uint32_t due = entry.due;
            entry.handler->Poll();
            // Poll may re-arm its own entry through AddPoll; a due time changed that way is kept.
            if (entry.due == due)
                entry.due += entry.period;
            // With a zero period due never advances, so the loop would not end.
            if (entry.period == 0)
                break;
        }
        if (entry.period != 0 && ClockDistance(next, entry.due) < 0)
            next = entry.due;
    }
    m_nextPollDue = next;
}

bool CM68kEmulator::HasArmedPoll() const {
    for (const PollEntry& entry : m_polls) {
        if (entry.handler != nullptr && entry.period != 0)
            return true;
    }
    return false;
}

const PollEntry* CM68kEmulator::GetPoll(int index) const {
    return index >= 0 && index < kPollSlots && m_polls[index].handler != nullptr ? &m_polls[index]
                                                                                 : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Watches

bool CM68kEmulator::AddWatch(uint32_t address, uint32_t size, uint32_t flags,
                             CM68kWatchHandler* handler, uint32_t userValue) {
    WatchEntry* slot = nullptr;
    for (int i = 0; i < kWatchSlots; ++i) {
        WatchEntry& entry = m_watches[i];
        // Non-zero flags mark a slot as used. Only an equal start address conflicts; ranges that
        // overlap from different starts are accepted.
        if (entry.flags != 0 && entry.address == address) {
            ErrorMessage("Conflict with watch at $%x", address);
            return false;
        }
        if (entry.flags == 0 && slot == nullptr)
            slot = &entry;
    }
    if (slot == nullptr) {
        ErrorMessage("Out of watch table entries");
        return false;
    }
    *slot = WatchEntry{address, size, flags, 0, handler, userValue};
    RecomputeWatchFlags();
    return true;
}

bool CM68kEmulator::RemoveWatch(WatchEntry* entry) {
    for (int i = 0; i < kWatchSlots; ++i) {
        if (entry != nullptr && entry == &m_watches[i]) {
            *entry = WatchEntry{};
            RecomputeWatchFlags();
            return true;
        }
    }
    return false;
}

// An unused slot is returned as well, unlike in GetPoll; the terminator behind the last slot is
// out of reach.
WatchEntry* CM68kEmulator::GetWatch(int index) {
    return index >= 0 && index < kWatchSlots ? &m_watches[index] : nullptr;
}

void CM68kEmulator::RecomputeWatchFlags() {
    m_watchFlags = 0;
    // The terminator is left out, since its all-ones flags would make watches look armed for good.
    for (int i = 0; i < kWatchSlots; ++i)
        m_watchFlags |= m_watches[i].flags;
    if (m_watchFlags != 0)
        SetSlowFlags(M68kSlow::kWatchArmed);
    else
        m_slowFlags &= ~M68kSlow::kWatchArmed;
    RefreshBusCheck();
}

bool CM68kEmulator::CheckWatch(uint32_t address, uint32_t flags, uint32_t value) {
    // The terminator holds the address looked up, so the search always ends on a match.
    WatchEntry& terminator = m_watches[kWatchSlots];
    terminator = WatchEntry{address, 1, 0xFFFFFFFF, 0, nullptr, 0};
    WatchEntry* entry = m_watches;
    // The unsigned difference tests both ends of the range: for address $1000 and size 4, $1003
    // gives 3 and matches, while $0FFF wraps to $FFFFFFFF and does not. The flags passed in must
    // be non-zero, or not even the terminator matches.
    while (!((flags & entry->flags) != 0 && address - entry->address < entry->size))
        ++entry;
    if (entry == &terminator)
        return false;
    // The hit counts even if the handler then declines the stop by returning false. Only the first
    // matching entry is consulted.
    ++entry->hits;
    if (entry->handler != nullptr && !entry->handler->WatchHit(entry, address, flags, value))
        return false;
    SetWatchHitStop();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Data ports

bool CM68kEmulator::AddDataPort(CPort* port) {
    for (CPort*& slot : m_dataPorts) {
        if (slot == nullptr) {
            slot = port;
            return true;
        }
    }
    ErrorMessage("Out of data port table entries");
    return false;
}

void CM68kEmulator::RemoveDataPort(CPort* port) {
    // Goes through the whole table, so a port that was added twice loses both slots. The holes
    // left behind are reused by AddDataPort and skipped by the searches.
    for (CPort*& slot : m_dataPorts) {
        if (slot == port)
            slot = nullptr;
    }
}

CPort* CM68kEmulator::GetDataPort(int index) const {
    return index >= 0 && index < kDataPortSlots ? m_dataPorts[index] : nullptr;
}

CPort* CM68kEmulator::FindDataPortByName(const PortType* type, const char* name) const {
    for (CPort* port : m_dataPorts) {
        if (port == nullptr || (type != nullptr && CastPort(port, type) == nullptr))
            continue;
        // A null name accepts the first port of the type, and a null type accepts every port.
        if (name == nullptr || std::strcmp(port->GetName().GetText(), name) == 0)
            return port;
    }
    return nullptr;
}

CPort* CM68kEmulator::FindDataPortByType(const PortType* type, int n) const {
    for (CPort* port : m_dataPorts) {
        // n is decremented only for ports that pass the type test, so n = 2 gives the third match
        // in slot order.
        if (port != nullptr && (type == nullptr || CastPort(port, type) != nullptr) && n-- == 0)
            return port;
    }
    return nullptr;
}
