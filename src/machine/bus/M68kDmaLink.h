// The device side and the controller side of an emulated DMA transfer. A device that moves data
// by DMA (a CD interface's buffer, a SCSI controller's data register) holds a link attached to a
// channel of a DMA controller; the controller moves one unit per step through the link's read
// and write operations.
#pragma once

#include <cstddef>
#include <cstdint>

class CM68kDmaController;
class CM68kDmaLink;

// The start of every controller's channel record; controllers derive their own channel records
// from it and add their channel registers after it.
struct M68kDmaChannel {
    CM68kDmaController* controller = nullptr; // serves the channel
    CM68kDmaLink* link = nullptr;             // the link currently attached, or none
};

class CM68kDmaController {
  public:
    virtual ~CM68kDmaController() = default;
    // Moves one unit for the channel's link; true while the transfer goes on.
    virtual bool TransferUnit(M68kDmaChannel* channel) = 0;
};

// Points each of a controller's channel records at the controller, detaches its link and numbers
// it from 0, as a bus reset does.
template <class Channel, size_t N>
void AttachDmaChannels(Channel (&channels)[N], CM68kDmaController* controller) {
    for (size_t n = 0; n < N; ++n) {
        channels[n].controller = controller;
        channels[n].link = nullptr;
        channels[n].number = static_cast<uint8_t>(n);
    }
}

// The controller's own record that a link hands in, or null for a record of another controller.
template <class Channel, size_t N>
Channel* FindDmaChannel(Channel (&channels)[N], const M68kDmaChannel* record) {
    for (Channel& channel : channels) {
        if (&channel == record)
            return &channel;
    }
    return nullptr;
}

class CM68kDmaLink {
  public:
    CM68kDmaLink() = default;
    CM68kDmaLink(const CM68kDmaLink&) = delete;
    CM68kDmaLink& operator=(const CM68kDmaLink&) = delete;
    virtual ~CM68kDmaLink() = default;

    // The device has no more data to give.
    virtual bool AtEnd();
    // The base serves no unit: each throws the bus-error exception.
    virtual uint8_t ReadByte();
    virtual uint16_t ReadWord();
    virtual uint32_t ReadLong();
    virtual void WriteByte(uint8_t value);
    virtual void WriteWord(uint16_t value);
    virtual void WriteLong(uint32_t value);

    // Makes this link the channel's link; false without a channel.
    bool Connect();
    // Clears the channel's link; false without a channel.
    bool Disconnect();
    // One unit through the channel's controller; false without a channel or controller, or when
    // the controller ends the transfer.
    bool Step();
    // Where RunTransfer stops a transfer: more units than a player's memory (a few MB) takes.
    static constexpr int kMaxTransferUnits = 1 << 22;

    // Connect, Step until it returns false (or, with a message, for at most kMaxTransferUnits
    // steps), Disconnect; false when there is no channel.
    bool RunTransfer();
    bool IsConnected() const;

    M68kDmaChannel* GetChannel() const { return m_channel; }
    // Set by the device when it takes a channel of a controller.
    void SetChannel(M68kDmaChannel* channel) { m_channel = channel; }

  protected:
    // The exception of a unit the device cannot serve: vector 2, no access, no address.
    [[noreturn]] static void ThrowBusError();

  private:
    M68kDmaChannel* m_channel = nullptr;
};

// A link over the device's data registers: each unit is read from or written to the register of
// its size. A device without a register of some size returns none for it.
class CM68kDmaData : public CM68kDmaLink {
  public:
    uint8_t ReadByte() override;
    uint16_t ReadWord() override;
    uint32_t ReadLong() override;
    void WriteByte(uint8_t value) override;
    void WriteWord(uint16_t value) override;
    void WriteLong(uint32_t value) override;

    virtual uint8_t* BytePointer();
    virtual uint16_t* WordPointer();
    virtual uint32_t* LongPointer();
};
