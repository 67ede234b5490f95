/*
 * Keeps a link in at most one drive's list and tracks which notifications it wants and which wait.
 * The default receivers release what they are given, so a link that overrides none of them stops
 * asking after the first report.
 */
#include "cdi/cd/CdiDiscLink.h"

#include "cdi/cd/CdiDisc.h"

CCdiDiscLink::~CCdiDiscLink() { AttachDisc(nullptr); }

void CCdiDiscLink::Attached() {}

void CCdiDiscLink::ReceiveStatus(uint32_t bits) { ReleaseDiscStatus(bits); }

void CCdiDiscLink::ReceiveSector(const uint8_t*, const uint8_t*) {
    ReleaseDiscStatus(DiscStatusBits::kSectorDelivery);
}

void CCdiDiscLink::ReceiveAudioDone() { ReleaseDiscStatus(DiscStatusBits::kAudioDone); }

void CCdiDiscLink::AttachDisc(CCdiDisc* disc) {
    // The old list goes first, because a link has a single next pointer.
    if (m_disc != nullptr)
        m_disc->RemoveLink(this);
    m_disc = disc;
    if (disc != nullptr)
        disc->AddLink(this);
}

void CCdiDiscLink::RequestDiscStatus(uint32_t bits, int16_t delay) {
    m_enabled |= bits;
    m_pending = (m_pending | bits) & DiscStatusBits::kPendingMask;
    if (m_disc == nullptr)
        return;
    m_disc->ArmDiscStatus(delay);
    if ((bits & DiscStatusBits::kPendingMask) != 0 && delay == 0) {
        const uint32_t report = (m_pending | (bits & DiscStatusBits::kPendingMask)) & m_enabled;
        // Cleared before the call, so bits requested again inside ReceiveStatus survive.
        m_pending = 0;
        if (report != 0)
            ReceiveStatus(report);
    }
}

void CCdiDiscLink::ReleaseDiscStatus(uint32_t bits) {
    m_enabled &= ~bits;
    m_pending &= ~bits;
}
