/*
 * Carries a disc request from start to finish within one call: Request stores type and sector, an
 * overridden ServeRequest does the work, and SendSector passes the result to the connected port.
 */
#include "machine/sinks/Disc.h"

#include "foundation/Trace.h"
#include "machine/ports/DiscPort.h"

void CDisc::RecordIdentity(CInput*) {}

bool CDisc::ReservedQuery(int, int) { return false; }

bool CDisc::ServeRequest() { return false; }

bool CDisc::Request(DiscRequestType type, int32_t sector) {
    m_busy = 1;
    m_requestType = type;
    // A negative sector keeps the previous position, which the trace and ServeRequest then use.
    if (sector >= 0) {
        m_requestSector = sector;
    }
    if (IsTraceCategoryOn(kTraceDis)) {
        // At 75 frames a second, sector 4660 gives 01:02:10; no offset is added.
        const int32_t s = m_requestSector;
        const int minutes = s / 4500;
        const int seconds = (s / 75) % 60;
        const int frames = s % 75;
        switch (type) {
        case DiscRequestType::Toc:
            TraceDisc("DISC TOC %02d:%02d:%02d", minutes, seconds, frames);
            break;
        case DiscRequestType::Read:
        case DiscRequestType::Mode2Read:
            TraceDisc("DISC READ %02d:%02d:%02d", minutes, seconds, frames);
            break;
        case DiscRequestType::Audio:
            TraceDisc("DISC AUDIO %02d:%02d:%02d", minutes, seconds, frames);
            break;
        case DiscRequestType::None:
            break;
        }
    }
    // After a successful service the type stays set; only failure resets it here.
    if (type != DiscRequestType::None && !ServeRequest()) {
        m_requestType = DiscRequestType::None;
    }
    m_busy = 0;
    return false;
}

void CDisc::SendSector(const uint8_t* sector) {
    if (m_connectedPort != nullptr) {
        m_connectedPort->SendSector(sector);
    }
}
