#pragma once
// "paux": a two-register port controller. Port A's low three bits drive the lines of a
// bit-serial clock chip and its byte reads deliver pointer packets nibble by nibble; port B
// carries the clock chip's data line. Once a second it checks whether the player has switched
// the video chip's hardware cursor on, to bring the host pointer there before packets flow. Its
// pointer port ("CD-i Pointer") and keyboard port ("CD-i Keyboard") are in the machine's port
// table, so that the host can attach to them.

#include "machine/bus/M68kDevice.h"
#include "machine/ports/KeyboardPort.h"
#include "machine/ports/PointerPort.h"

#include <cstdint>
#include <memory>

class CSerialRtc;
struct ClassRecord;

class CCdiPauxDevice : public CM68kDevice {
  public:
    static ClassRecord s_classRecord; // "paux"

    static constexpr uint32_t kPollClocks = 15000000; // once a second
    static constexpr int kInterruptSlot = 11;
    static constexpr int kPacketElements = 7;

    CCdiPauxDevice();
    ~CCdiPauxDevice() override;

    bool Finalize() override;
    bool Remove() override;
    void Reset() override;
    void Poll() override;
    uint8_t ReadByte(uint32_t offset) override;
    void WriteByte(uint32_t offset, uint8_t value) override;
    void WriteWord(uint32_t offset, uint16_t value) override;
    const RegisterDescription* GetRegisterTable() override;

    // Whether pointer packets may be sent: the host pointer was brought to the hardware cursor
    // once the player switched it on.
    bool SyncPauxCursor();
    // Queues a packet of the host pointer's buttons and motion.
    void SendPauxPointer();

    CPointerPort& GetPointerPort() { return m_pointerPort; }
    CKeyboardPort& GetKeyboardPort() { return m_keyboardPort; }
    CSerialRtc* GetClockChip() const { return m_clock.get(); }
    bool IsSynchronised() const { return m_state.synchronised; }
    int GetPacketCount() const { return m_state.packetCount; }

  private:
    class CPauxPointerPort : public CPointerPort {
      public:
        explicit CPauxPointerPort(CCdiPauxDevice* owner) : m_owner(owner) {}
        void SourceConnected() override { m_owner->SendPauxPointer(); }
        void PointerChanged() override { m_owner->SendPauxPointer(); }

      private:
        CCdiPauxDevice* m_owner;
    };
    // Its slots do nothing: the PAUX has no keyboard.
    class CPauxKeyboardPort : public CKeyboardPort {};

    // The cursor registers of plane 1 from the first "vdsc" device's renderer; false without
    // one.
    bool ReadCursorRegisters(uint32_t* control, uint32_t* position) const;
    void QueuePauxPacket(int n, uint32_t value);
    [[noreturn]] void RaiseTracedBusError(const char* access, uint32_t offset);

    struct State {
        uint16_t portALines = 0;              // last value written to PORTA
        uint8_t packet[kPacketElements] = {}; // [0] the checksum, [1]-[6] the nibbles
        int packetCount = 0;                  // elements still to be read
        uint8_t portB = 0;                    // bit 6: the clock chip's data out
        bool synchronised = false;
        bool relativeValid = false; // a previous position is known
        int32_t lastX = -1;
        int32_t lastY = -1;
        int32_t lastDx = 0; // motion of the previous packet
        int32_t lastDy = 0;
    };
    State m_state;
    std::unique_ptr<CSerialRtc> m_clock;
    CPauxPointerPort m_pointerPort{this};
    CPauxKeyboardPort m_keyboardPort;
    bool m_portsRegistered = false;
};
