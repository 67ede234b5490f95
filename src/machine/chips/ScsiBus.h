// A SCSI bus at the level of its control lines and whole data blocks. Up to eight ports attach
// to it; one arbitrates and selects another by its id, after which the target requests transfers
// phase by phase and the initiator acknowledges them, the bus copying the bytes between their
// buffers. Every change is announced to the ports concerned through their bus event; ports react
// by calling the bus again, so calls nest.
#pragma once

#include "machine/ports/ScsiPort.h"

#include <cstdint>

class CStringFormatter;

// Control lines. The information-transfer phase is MSG, CMD, DTA, IN and OUT; OUT carries data
// from the initiator to the target.
struct ScsiLine {
    static constexpr uint32_t kBsy = 0x001;
    static constexpr uint32_t kSel = 0x002;
    static constexpr uint32_t kAtn = 0x004;
    static constexpr uint32_t kMsg = 0x008;
    static constexpr uint32_t kCmd = 0x010;
    static constexpr uint32_t kDta = 0x020;
    static constexpr uint32_t kIn = 0x040;
    static constexpr uint32_t kOut = 0x080;
    static constexpr uint32_t kReq = 0x100;
    static constexpr uint32_t kAck = 0x200;
    static constexpr uint32_t kAll = 0x3FF;
    static constexpr uint32_t kPhase = kMsg | kCmd | kDta | kIn | kOut;
};

class CScsiBus : public CScsiBusBase {
  public:
    static constexpr int kSlots = 8;

    CScsiBus();
    ~CScsiBus() override;
    CScsiBus(const CScsiBus&) = delete;
    CScsiBus& operator=(const CScsiBus&) = delete;

    // The first free slot; the port's bus becomes this one. A port already attached keeps its
    // slot (true); false when all slots are taken.
    bool Attach(CScsiPort* port) override;
    // Empties the port's slot (and any role it held); false when it is not attached.
    bool Detach(CScsiPort* port) override;

    // Every field to its value after clear, then every attached port gets a bus event.
    void Clear();

    // The lines as the port sees them, AND mask; a null port sees all of them.
    uint32_t GetLines(const CScsiPort* port, uint32_t mask) const;
    // Arbitration: sets the lines and stores the id; the port takes both roles.
    bool Acquire(CScsiPort* port, uint32_t lines, uint32_t id);
    // Selection of the targets whose id bits are in `id`; false (and the bus cleared) when no
    // target accepts.
    bool Select(CScsiPort* port, uint32_t lines, uint32_t id);
    // A selected port answers and takes the free role.
    bool Accept(CScsiPort* port);
    // The target asks for a transfer of `count` bytes of its buffer in a phase; 0 or -1.
    int RequestTransfer(CScsiPort* port, uint32_t phase, uint8_t* buffer, int count);
    // The initiator moves up to `count` bytes to or from its buffer; the bytes moved, or -1.
    int AcknowledgeTransfer(CScsiPort* port, uint32_t phase, uint8_t* buffer, int count);
    // Releases the lines the port's role may release; false for a port without a role.
    bool Release(CScsiPort* port, uint32_t lines);

    CScsiPort* GetPort(int slot) const;
    CScsiPort* GetInitiator() const { return m_initiator; }
    CScsiPort* GetTarget() const { return m_target; }
    uint32_t GetId() const { return m_id; }
    int GetOffset() const { return m_offset; }
    int GetRemaining() const { return m_remaining; }
    int GetTransferred() const { return m_transferred; }

    // The names of the set lines separated by a blank, or "NONE".
    static void FormatLines(CStringFormatter& out, uint32_t lines);

  private:
    void SetLines(uint32_t lines);
    void ClearLines(uint32_t lines);
    // Bus events for every attached port but `except`, in slot order.
    void Signal(const CScsiPort* except);
    static uint32_t PhaseWithDefaults(uint32_t phase);
    static const char* NameOf(const CScsiPort* port);

    CScsiPort* m_ports[kSlots] = {}; // borrowed
    uint32_t m_lines = 0;
    uint32_t m_id = 0; // the data byte of arbitration or selection
    CScsiPort* m_initiator = nullptr;
    CScsiPort* m_target = nullptr;
    uint8_t* m_buffer = nullptr; // the target's buffer of the current transfer
    int m_offset = -1;           // bytes of the buffer already moved
    int m_remaining = -1;
    int m_transferred = -1;
};
