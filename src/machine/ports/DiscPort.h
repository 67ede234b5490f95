#pragma once
// Port of an emulated disc drive: its peer is the disc image that serves sectors to it. It is a
// recordable channel: a disc inserted while recording writes its identity, and on replay the
// disc selector (the machine driver) is asked to insert the recorded disc.

#include <cstdint>

#include "machine/input/Input.h"

class CDisc;

// The machine driver's disc selection: finds a disc by file and title and inserts it.
class CDiscSelector {
  public:
    virtual ~CDiscSelector() = default;
    virtual void SelectDisc(const CStr& fileName, const CStr& title) = 0;
};

class CDiscPort : public CInputPort {
  public:
    // Message type and format of a recorded disc identity.
    static constexpr int kMessageType = 0;
    static constexpr const char* kMessageFormat = "file=%s title=%s";

    const PortType* GetPortType() const override { return &kDiscPortType; }
    // Called after the disc changed.
    virtual void DiscChanged() {}
    // A sector from the disc (a raw 2352-byte sector, or null when none could be read).
    virtual void DeliverSector(const uint8_t* /*sector*/) {}
    // Reads the recorded disc identity and asks the selector to insert that disc.
    void PlayBack(int type) override;

    // Stores a different disc; while recording, the disc first writes its identity.
    void SetDisc(CDisc* disc);
    CDisc* GetDisc() const { return m_disc; }
    // The channel is enabled while a selector is attached: only then can a replay insert the
    // recorded discs, and only enabled channels are listed in a recording.
    void SetDiscSelector(CDiscSelector* selector) {
        m_selector = selector;
        SetEnabled(selector != nullptr);
    }
    CDiscSelector* GetDiscSelector() const { return m_selector; }
    // Hands a sector to the event operation; the disc image calls it.
    void SendSector(const uint8_t* sector) { DeliverSector(sector); }

  private:
    CDiscSelector* m_selector = nullptr; // not owned
    CDisc* m_disc = nullptr;             // not owned
};
