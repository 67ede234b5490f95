/*
 * Plays the target side of a SCSI bus and answers the commands common to its devices. Each bus
 * event runs TargetPhase, which accepts a selection and then walks m_step through command, data,
 * status and release: a request waits for the initiator, whose ACK moves the step on. Execute
 * starts a command and CheckDataPhase closes its data phase. Failures go through SetSense, which
 * keeps the key for a later REQUEST SENSE.
 */
#include "cdi/board/ScsiDevice.h"

#include "foundation/Str.h"
#include "foundation/StringScanner.h"
#include "foundation/Trace.h"
#include "machine/chips/ScsiBus.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace {

enum Opcode : uint8_t {
    kTestUnitReady = 0x00,
    kRequestSense = 0x03,
    kInquiry = 0x12,
    kSendDiagnostic = 0x1D,
};

// INQUIRY's additional length counts the bytes behind byte 4, so 91 announces 96 in all.
constexpr int kAdditionalLength = 91;

// Blank-padded text in a field of the INQUIRY data.
void PutField(uint8_t* field, int size, const char* text) {
    // Blanks go in first so that a short text leaves padding behind it; a long one is cut at the
    // field's size, and no terminator is written.
    std::memset(field, ' ', size_t(size));
    std::memcpy(field, text, std::min(std::strlen(text), size_t(size)));
}

} // namespace

CScsiDevice::CScsiDevice() {
    std::memset(m_command, 0xFF, sizeof m_command);
    // Response code 0x70, a current error, with the valid bit set on top.
    m_sense[0] = 0xF0;
    m_inquiry[4] = kAdditionalLength;
    PutField(m_inquiry + 8, 8, "KESTRO");
    SetInquiry(0xFF, "UNKNOWN");
}

void CScsiDevice::SetInquiry(uint8_t deviceType, const char* product) {
    m_inquiry[0] = deviceType;
    PutField(m_inquiry + 16, 16, product);
}

bool CScsiDevice::ParseAttribute(CStringScanner& scanner) {
    const char* start = scanner.GetCursor();
    if (scanner.MatchKeyword("id=", "")) {
        int id = 0;
        if (!scanner.Scan("%d", &id)) {
            // The cursor goes back so that the caller finds the whole attribute unread.
            scanner.SetCursor(start);
            return false;
        }
        SetId(id);
        return true;
    }
    return CM68kHandler::ParseAttribute(scanner);
}

const char* CScsiDevice::FormatAttributes(CStringFormatter& out, const char* separator) {
    const char* sep = CM68kHandler::FormatAttributes(out, separator);
    if (GetId() >= 0) {
        out.Printf("%sid=%d", sep, GetId());
        sep = " ";
    }
    return sep;
}

CScsiBus* CScsiDevice::GetScsiBus() const { return dynamic_cast<CScsiBus*>(GetBus()); }

void CScsiDevice::TraceTarget(const char* format, ...) {
    if (!IsTraceOn())
        return;
    va_list args;
    va_start(args, format);
    CStr text;
    text.FormatV(format, args);
    va_end(args);
    Trace("%s %s", CPort::GetName().GetText(), text.GetText());
}

void CScsiDevice::SetSense(uint8_t key) {
    m_status = kStatusCheckCondition;
    // The first error stays: a later one sets only the status, until the initiator has read the
    // sense and CheckDataPhase has cleared the key.
    if (m_sense[2] != 0)
        return;
    TraceTarget("SENSE %02X", key);
    std::memset(m_sense, 0, sizeof m_sense);
    m_sense[0] = 0xF0;
    m_sense[2] = key;
}

bool CScsiDevice::RequestData(uint32_t lines, uint8_t* bytes, int count) {
    CScsiBus* bus = GetScsiBus();
    return bus != nullptr && bus->RequestTransfer(this, lines, bytes, count) == 0;
}

// ---------------------------------------------------------------------------------------------
// Commands

bool CScsiDevice::Execute() {
    // False means that the command is not handled here, which TargetPhase turns into an illegal
    // request.
    switch (Opcode()) {
    case kTestUnitReady:
        TraceTarget("UNITREADY");
        return true;
    case kRequestSense:
        TraceTarget("REQSENSE");
        RequestData(ScsiLine::kDta | ScsiLine::kIn, m_sense, sizeof m_sense);
        return true;
    case kInquiry:
        TraceTarget("INQUIRY");
        RequestData(ScsiLine::kDta | ScsiLine::kIn, m_inquiry, sizeof m_inquiry);
        return true;
    case kSendDiagnostic:
        TraceTarget("DIAGNOSTIC");
        // Bytes 3 and 4 hold the length of a parameter list; a command that announces one is
        // refused.
        if (!(m_length >= 5 && m_command[3] == 0 && m_command[4] == 0))
            SetSense(kSenseIllegalRequest);
        return true;
    default:
        return false;
    }
}

bool CScsiDevice::CheckDataPhase() {
    switch (Opcode()) {
    case kRequestSense:
        // The initiator has read the sense: the next command starts without one.
        std::memset(m_sense, 0, sizeof m_sense);
        m_sense[0] = 0xF0;
        return true;
    case kInquiry:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// The phase machine

void CScsiDevice::BusEvent() { TargetPhase(); }

void CScsiDevice::TargetPhase() {
    CScsiBus* bus = GetScsiBus();
    if (bus == nullptr)
        return;
    const uint32_t lines = bus->GetLines(this, ScsiLine::kAll);
    const int32_t id = GetId();
    // Bit n of the bus ID selects target n, so ID 3 answers to 0x08. The device that already is
    // the target must not accept again, as that would restart its command.
    if ((lines & ScsiLine::kSel) && bus->GetTarget() != this && id >= 0 && id <= 7 &&
        (bus->GetId() & (1u << id)) != 0) {
        m_step = 0;
        m_length = 0;
        bus->Accept(this);
        return;
    }
    if (bus->GetTarget() != this)
        return;
    if (lines & ScsiLine::kAck) {
        if (m_step == 0 || m_step == 1) {
            // The sum stops at the buffer's size and a negative count adds nothing, so the second
            // request and the trace loop stay inside m_command.
            m_length =
                std::min<int>(m_length + std::max(bus->GetTransferred(), 0), int(sizeof m_command));
        } else if (m_step == 2 && !CheckDataPhase()) {
            SetSense(kSenseBadDataPhase);
        }
        // The step moves before REQ is released, so that a bus event set off by the release finds
        // the next phase.
        ++m_step;
        bus->Release(this, ScsiLine::kReq);
        return;
    }
    if (!(lines & ScsiLine::kBsy))
        return;
    switch (m_step) {
    case 0:
        RequestData(ScsiLine::kCmd | ScsiLine::kOut, m_command, 6);
        return;
    case 1:
        // Group 1 and 2 commands have ten bytes.
        if (m_command[0] & 0x20) {
            // Only the rest is fetched: opcode 0x28 has bit 5 set, so after 6 bytes 4 more are
            // asked for. Opcode 0x12 has it clear and runs at once.
            RequestData(ScsiLine::kCmd | ScsiLine::kOut, m_command + m_length,
                        int(sizeof m_command) - m_length);
            return;
        }
        [[fallthrough]];
    case 2: {
        // A six-byte command falls in here from step 1; without this, the ACK of its data phase
        // would be counted as command bytes.
        m_step = 2;
        if (IsTraceOn()) {
            CStringFormatter bytes;
            for (int i = 0; i < m_length; ++i)
                bytes.Printf(" %02X", m_command[i]);
            TraceTarget("CMD%s", bytes.GetText().GetText());
        }
        m_status = kStatusGood;
        if (!Execute())
            SetSense(kSenseIllegalRequest);
        // An initiator that moves the data at once has taken the phase machine on from inside
        // the request; otherwise a data phase that was asked for waits for the initiator.
        if (m_step != 2 || bus->GetTarget() != this || bus->GetLines(this, ScsiLine::kReq) != 0)
            return;
        // No data was asked for, so the status follows at once.
        m_step = 3;
        [[fallthrough]];
    }
    case 3:
        TraceTarget("STATUS %02X", m_status);
        RequestData(ScsiLine::kCmd | ScsiLine::kIn, &m_status, 1);
        return;
    case 4:
        bus->Release(this, ScsiLine::kAll);
        return;
    default:
        return;
    }
}
