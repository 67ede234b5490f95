/*
 * Watches the sectors a disc delivers, collects label sectors in m_labels and hands every delivery
 * on to the next port, if one is set. OnSector sets the current sector and buffer, runs the
 * virtual ParseSector, then drops the buffer and forwards, so GetUserData and GetLabelArchive have
 * data only while a parse runs. FindLabel walks the stored labels and, when m_active is set, asks
 * for a missing one through SendRequest, whose sectors come back in through OnSector.
 */
#include "storage/DiscInfo.h"

#include "foundation/Archive.h"
#include "foundation/Trace.h"

CDiscInfo::CDiscInfo() = default;

CDiscInfo::~CDiscInfo() {
    CDisc* disc = GetDisc();
    // If another port has been connected since, it stays connected.
    if (disc != nullptr && disc->GetConnectedPort() == this) {
        disc->SetConnectedPort(m_nextPort);
    }
}

void CDiscInfo::OnDiscChanged() { Clear(); }

void CDiscInfo::Clear() { m_labels.clear(); }

void CDiscInfo::Attach(CDiscPort* port) {
    m_nextPort = port;
    if (port == nullptr) {
        return;
    }
    CDisc* disc = port->GetDisc();
    SetDisc(disc);
    if (disc != nullptr) {
        disc->SetConnectedPort(this);
    }
}

void CDiscInfo::OnSector(const uint8_t* sector) {
    const int32_t saved = m_currentSector;
    const CDisc* disc = GetDisc();
    m_currentSector = disc != nullptr ? disc->GetRequestSector() : -1;
    m_currentBuffer = sector;
    // GetLabelArchive builds only when none is held, so an archive left from another sector would
    // be handed out for this one.
    m_labelArchive.reset();
    if (sector != nullptr) {
        ParseSector();
    }
    // A delivery nested in a parse (a read the parse issued) leaves the outer sector number.
    if (saved >= 0) {
        m_currentSector = saved;
    }
    m_labelArchive.reset();
    m_currentBuffer = nullptr;
    // A null sector skips the parse but is still forwarded.
    if (m_nextPort != nullptr) {
        m_nextPort->SendSector(sector);
    }
}

const uint8_t* CDiscInfo::GetUserData() const {
    return m_currentBuffer != nullptr ? GetSectorUserData(m_currentBuffer) : nullptr;
}

CMemoryArchive* CDiscInfo::GetLabelArchive() {
    if (!m_labelArchive) {
        const uint8_t* userData = GetUserData();
        if (userData == nullptr) {
            return nullptr;
        }
        m_labelArchive =
            std::make_unique<CMemoryArchive>(static_cast<const void*>(userData), DiscLabel::kBytes);
    }
    return m_labelArchive.get();
}

void CDiscInfo::ParseSector() {
    // Sector 166 gives index 0 and sector 229 gives 63, the last one accepted.
    const int32_t index = m_currentSector - kDiscLabelSector;
    if (index < 0 || index >= kMaxLabels) {
        return;
    }
    const int32_t count = GetLabelCount();
    // Labels are appended in order only: with two stored, sector 168 (index 2) is taken and 169 is
    // passed over until 168 is in. Nothing is appended after a terminator.
    const bool nextFree = index == count && !HasTerminator();
    const bool emptySlot = index < count && !m_labels[static_cast<size_t>(index)];
    if (!nextFree && !emptySlot) {
        return;
    }
    CMemoryArchive* archive = GetLabelArchive();
    if (archive == nullptr) {
        return;
    }
    auto label = std::make_unique<DiscLabel>();
    try {
        // The read fills a local label, so one cut short by an exception never reaches m_labels.
        ReadDiscLabel(*label, *archive);
    } catch (const CArchiveException&) {
        return;
    }
    // A sector that is no label is passed over; a later pass of it may still be one.
    if (!label->IsValid()) {
        return;
    }
    // Taken before the move, which leaves label null.
    const uint8_t type = label->GetType();
    if (index == count) {
        m_labels.push_back(std::move(label));
    } else {
        m_labels[static_cast<size_t>(index)] = std::move(label);
    }
    if (type != DiscLabel::kTypeDisc && type != DiscLabel::kTypeFileStructure &&
        type != DiscLabel::kTypeTerminator) {
        WarningMessage("DISCLABEL: UNKNOWN %02x", type);
    }
}

bool CDiscInfo::HasTerminator() const {
    return !m_labels.empty() && m_labels.back() &&
           m_labels.back()->GetType() == DiscLabel::kTypeTerminator;
}

const DiscLabel* CDiscInfo::GetLabel(int index) const {
    return index >= 0 && index < GetLabelCount() ? m_labels[static_cast<size_t>(index)].get()
                                                 : nullptr;
}

const DiscLabel* CDiscInfo::FindLabel(int type, int n) {
    // Counts the matches passed so far: for n = 1 the first match raises it to 1 and the second is
    // returned.
    int found = 0;
    // The bound is taken again after every step: reads may add labels.
    for (int i = 0; i < GetLabelCount() + (HasTerminator() ? 0 : 1); ++i) {
        if (GetLabel(i) == nullptr) {
            if (m_active) {
                SendRequest(DiscRequestType::Read, kDiscLabelSector + i);
            }
            // Still no label at the end of the list, whether the read stored none or the tap is
            // passive, so the search stops here.
            if (i >= GetLabelCount()) {
                return nullptr;
            }
        }
        const DiscLabel* label = GetLabel(i);
        if (label != nullptr && label->GetType() == type) {
            if (found == n) {
                return label;
            }
            ++found;
        }
    }
    return nullptr;
}

bool CDiscInfo::SendRequest(DiscRequestType type, int32_t sector) {
    CDisc* disc = GetDisc();
    if (disc == nullptr) {
        return false;
    }
    // The tap's own reads reach only the tap.
    CDiscPort* next = m_nextPort;
    m_nextPort = nullptr;
    const bool result = disc->Request(type, sector);
    m_nextPort = next;
    return result;
}
