// The disc label tap: a disc port that sits between a disc and the port that consumes its
// sectors, keeps the disc labels it sees pass from sector 166 on and forwards every sector
// unchanged. In active mode it reads the label sectors it has not seen itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "machine/ports/DiscPort.h"
#include "machine/sinks/Disc.h"
#include "storage/DiscLabel.h"

class CMemoryArchive;

// The tap's own port type; it has no parent, so a search for "Disc" ports does not find a tap.
inline constexpr PortType kDiscInfoPortType{"DiscInfo", nullptr};

class CDiscInfo : public CDiscPort {
  public:
    // Labels kept per disc: a disc lists a few before its terminator; this bounds what a disc
    // without a terminator can make the tap hold.
    static constexpr int kMaxLabels = 64;

    CDiscInfo();
    // Gives the next port back to the disc when the tap is still its connected port. The disc
    // must outlive the tap or be taken from it first (SetDisc(nullptr)).
    ~CDiscInfo() override;

    const PortType* GetPortType() const override { return &kDiscInfoPortType; }
    void DiscChanged() override { OnDiscChanged(); }
    void DeliverSector(const uint8_t* sector) override { OnSector(sector); }

    // Forgets what was collected of the previous disc.
    void OnDiscChanged();
    // Parses the sector the disc delivers, then forwards it to the next port.
    void OnSector(const uint8_t* sector);
    // Forgets the labels.
    virtual void Clear();
    // Collects a label sector; called for every sector that passes.
    virtual void ParseSector();

    // Inserts the tap between the port and its disc; null only clears the next port.
    void Attach(CDiscPort* port);
    // The n-th (from 0) label of the type; in active mode it first reads the label sectors it
    // has not seen. Null when there is none.
    const DiscLabel* FindLabel(int type, int n);
    // Issues the request on the tap's disc so that the sectors reach only the tap.
    bool SendRequest(DiscRequestType type, int32_t sector);
    // The last label stored ends the labels.
    bool HasTerminator() const;

    CDiscPort* GetNextPort() const { return m_nextPort; }
    int GetLabelCount() const { return static_cast<int>(m_labels.size()); }
    // Null for an empty slot or an index outside the labels.
    const DiscLabel* GetLabel(int index) const;

    bool m_active = false; // reads missing label sectors itself

  protected:
    // The current sector's 2048 user-data bytes, or null for a sector without any (a mode other
    // than 1 or 2, or no sector). Valid during a parse only.
    const uint8_t* GetUserData() const;
    // An archive over the user data, built on first use during a parse; null without user data.
    CMemoryArchive* GetLabelArchive();

    int32_t m_currentSector = -1;             // absolute sector being parsed
    const uint8_t* m_currentBuffer = nullptr; // the raw sector being parsed, borrowed

  private:
    CDiscPort* m_nextPort = nullptr; // receives the forwarded sectors, not owned
    std::unique_ptr<CMemoryArchive> m_labelArchive;
    std::vector<std::unique_ptr<DiscLabel>> m_labels; // by index = sector - 166
};
