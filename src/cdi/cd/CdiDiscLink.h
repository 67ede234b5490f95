#pragma once
// A controller's connection to a disc drive model (CCdiDisc): the CD interfaces, the input
// controllers that report disc status and the OS-9 CD driver hook each attach a link to a drive,
// say which notifications they want and receive them through the four virtual operations. The
// drive keeps its links in a list, in attach order.

#include <cstdint>

class CCdiDisc;

// The notification bits of a link: which it wants (enabled) and which wait for it (pending).
struct DiscStatusBits {
    static constexpr uint32_t kDiscChanged = 0x01;
    static constexpr uint32_t kStartTimeQuery = 0x02;
    static constexpr uint32_t kDriveInfoQuery = 0x04;
    static constexpr uint32_t kSectorTime = 0x08;     // added to every report before a sector
    static constexpr uint32_t kAudioDone = 0x10;      // enables ReceiveAudioDone
    static constexpr uint32_t kSectorDelivery = 0x20; // enables ReceiveSector
    static constexpr uint32_t kPendingMask = 0x07;    // only these stay pending
};

class CCdiDiscLink {
  public:
    CCdiDiscLink() = default;
    CCdiDiscLink(const CCdiDiscLink&) = delete;
    CCdiDiscLink& operator=(const CCdiDiscLink&) = delete;
    // Detaches from the drive.
    virtual ~CCdiDiscLink();

    // The link joined a drive's list; the base does nothing.
    virtual void Attached();
    // Status bits for the link; the base stops wanting them (ReleaseDiscStatus).
    virtual void ReceiveStatus(uint32_t bits);
    // A delivered sector (2352 bytes, or null when none could be read) and its 96-byte subcode,
    // both valid during the call; the base stops wanting sectors.
    virtual void ReceiveSector(const uint8_t* sector, const uint8_t* subcode);
    // A controller-fed audio sector has played out; the base stops wanting the notification.
    virtual void ReceiveAudioDone();

    // Leaves the current drive's list and joins the new one's (null: none). The enabled and
    // pending bits stay as they were.
    void AttachDisc(CCdiDisc* disc);
    // Wants the bits and makes the query bits among them pending. With a positive delay the
    // drive reports in that many sector times; with delay 0 the query bits are reported to this
    // link at once; a negative delay only enables.
    void RequestDiscStatus(uint32_t bits, int16_t delay);
    // Clears the bits in the enabled and the pending mask.
    void ReleaseDiscStatus(uint32_t bits);

    CCdiDisc* GetDisc() const { return m_disc; }
    CCdiDiscLink* GetNextLink() const { return m_next; }
    uint32_t GetEnabledBits() const { return m_enabled; }
    uint32_t GetPendingBits() const { return m_pending; }

  private:
    friend class CCdiDisc;

    CCdiDisc* m_disc = nullptr;     // not owned; null while detached
    CCdiDiscLink* m_next = nullptr; // next link of the same drive
    uint32_t m_enabled = 0;         // DiscStatusBits the link wants
    uint32_t m_pending = 0;         // status bits waiting for the link (0x01-0x04)
};
