/*
 * Gives bus participants their common behaviour: attributes read from and written to text,
 * do-nothing lifecycle operations, polls, ports and gated traces. Parsing restores the cursor when
 * it refuses an attribute, which lets derived classes try their own keywords after it. The class
 * record and the emulator may both be null, so the code tests them before use. Polls and ports
 * need the emulator and report failure until it is set.
 */
#include "machine/bus/M68kHandler.h"

#include "foundation/StringScanner.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/ports/Port.h"

#include <cstdarg>

CM68kHandler::~CM68kHandler() = default;

namespace {

// Reads the decimal number of an interrupt attribute; false without one.
bool ScanNumber(CStringScanner& scanner, int* number) { return scanner.Scan("%d", number); }

// Pairs a keyword with the member it sets, so that one loop parses and checks all three numbers.
struct InterruptAttribute {
    const char* keyword;
    uint8_t CM68kInterrupt::*member;
    int limit; // largest accepted value
    const char* what;
};

// Slots and levels index the emulator's tables, so out-of-range values are refused instead of
// being cut to their low byte.
constexpr InterruptAttribute kInterruptAttributes[] = {
    {"prio=",  &CM68kInterrupt::m_requestSlot, kInterruptSlots - 1, "Interrupt slot"       },
    {"level=", &CM68kInterrupt::m_level,       7,                   "Interrupt level"      },
    {"vec=",   &CM68kInterrupt::m_vectorBase,  255,                 "Interrupt vector base"},
};

} // namespace

bool CM68kHandler::ParseAttribute(CStringScanner& scanner) {
    const char* start = scanner.GetCursor();
    if (scanner.MatchKeyword("name=", "")) {
        CStr word;
        if (scanner.ReadWord(word, nullptr)) {
            m_name = word;
            return true;
        }
        // "name=" without a word after it was already consumed, so the cursor goes back to its
        // start.
        scanner.SetCursor(start);
        return false;
    }
    for (const InterruptAttribute& attribute : kInterruptAttributes) {
        if (!scanner.MatchKeyword(attribute.keyword, ""))
            continue;
        int number = 0;
        if (!ScanNumber(scanner, &number)) {
            scanner.SetCursor(start);
            return false;
        }
        // The check works on the full int, before the cast: "vec=256" is refused here, where the
        // cast would have stored 0.
        if (number < 0 || number > attribute.limit) {
            ErrorMessage("%s %d out of range (0 to %d)", attribute.what, number, attribute.limit);
            scanner.SetCursor(start);
            return false;
        }
        this->*attribute.member = static_cast<uint8_t>(number);
        return true;
    }
    return false;
}

// Writes only what differs from the defaults. With slot 3, level 0, vector base 64, no name and a
// null separator the result is "prio=3 vec=64".
const char* CM68kHandler::FormatAttributes(CStringFormatter& out, const char* separator) {
    const char* sep = separator != nullptr ? separator : "";
    // A name equal to the class's short name is left out, because GetName falls back to that name
    // anyway.
    if (!m_name.IsEmpty() && (m_class == nullptr || !(m_name == m_class->shortName))) {
        out.Printf("%sname=%s", sep, m_name.GetText());
        sep = " ";
    }
    const struct {
        const char* format;
        int value;
    } numbers[] = {
        {"%sprio=%d",  m_requestSlot},
        {"%slevel=%d", m_level      },
        {"%svec=%d",   m_vectorBase }
    };
    for (const auto& number : numbers) {
        if (number.value != 0) {
            out.Printf(number.format, sep, number.value);
            sep = " ";
        }
    }
    // If nothing was written this is still the caller's separator, so the first attribute of a
    // derived class gets it.
    return sep;
}

// The lifecycle defaults succeed or do nothing, so a derived class overrides only the ones it
// needs.
bool CM68kHandler::Install() { return true; }

bool CM68kHandler::Finalize() { return true; }

bool CM68kHandler::Remove() { return true; }

void CM68kHandler::Serialize(CArchive&) {}

void CM68kHandler::Reset() {}

void CM68kHandler::Poll() {}

// With neither an instance name nor a class the result is empty.
CStr CM68kHandler::GetName() const {
    if (m_name.IsEmpty() && m_class != nullptr)
        return CStr(m_class->shortName);
    return m_name;
}

bool CM68kHandler::SetPollPeriod(uint32_t period) {
    return m_emulator != nullptr && m_emulator->AddPoll(this, period);
}

// The port is named before the emulator is checked, so it keeps the new name even when the result
// is false.
bool CM68kHandler::RegisterPort(CPort* port, const char* suffix) {
    CStr name = GetName();
    name.AppendText(suffix);
    port->SetName(name);
    return m_emulator != nullptr && m_emulator->AddDataPort(port);
}

// A handler traces once the global level reaches its own: with the default of 3, global levels of
// 3 and up switch it on.
bool CM68kHandler::IsTraceOn() const { return m_traceLevel <= ::GetTraceLevel(); }

bool CM68kHandler::IsAccessTraceOn() const { return m_accessTraceLevel <= ::GetTraceLevel(); }

void CM68kHandler::Trace(const char* format, ...) {
    // Testing the level first avoids the formatting work, but the caller's arguments have been
    // evaluated by then.
    if (!IsTraceOn())
        return;
    va_list args;
    va_start(args, format);
    WarningMessageV(format, args);
    va_end(args);
}

void CM68kHandler::TraceAccess(const char* format, ...) {
    if (!IsAccessTraceOn())
        return;
    va_list args;
    va_start(args, format);
    WarningMessageV(format, args);
    va_end(args);
}
