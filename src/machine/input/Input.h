#pragma once
// Recordable input channels. Every input that reaches the emulated player from the host passes
// through a channel, the CInput part of an input port; all channels of a machine share one
// CInputStream, which records their messages with the clock count at which they happened and
// plays them back at the same counts.
//
// A message has a type (0-255) and a payload laid out by a format text: "%" (digits skipped) and
// a letter, "b" a byte, "w" a word, "l" a long, "s" a counted string; nothing else stands for
// anything in the payload.

#include <cstdarg>
#include <vector>

#include "foundation/Str.h"
#include "machine/ports/Port.h"

class CArchive;
class CInputStream;

class CInput {
  public:
    CInput() = default;
    CInput(const CInput&) = delete;
    CInput& operator=(const CInput&) = delete;
    // Leaves the stream (the other channels keep their numbers) and frees the message types.
    virtual ~CInput();

    virtual CStr GetChannelName() const = 0;
    virtual CStr GetTypeName() const = 0;
    // Reads the pending message of that type and gives it to the channel's owner.
    virtual void PlayBack(int type) = 0;

    // Takes the next channel number of the stream.
    void AttachStream(CInputStream* stream);
    int GetChannel() const { return m_channel; }
    CInputStream* GetStream() const { return m_stream; }
    void SetEnabled(bool on) { m_enabled = on; }
    bool IsEnabled() const { return m_enabled; }
    // The stream's state; false without a stream.
    bool IsRecording() const;
    bool IsPlaying() const;

    // The format written for the type so far, or null outside the table.
    const char* GetMessageFormat(int type) const;
    // Stores the format; false for a negative type or when it equals the stored one.
    bool SetMessageFormat(int type, const char* format);
    int GetTypeCount() const { return static_cast<int>(m_messageTypes.size()); }

    // Records a message: one argument per conversion (an int for "b", "w" and "l", a const char*
    // for "s"). False without a stream that records, and for a channel or type past 255.
    bool WriteMessage(int type, const char* format, ...);
    // Reads the pending message into pointed variables (uint8_t*, uint16_t*, uint32_t*, CStr*; a
    // null pointer discards its value). False without a stream that plays back; a message of
    // another channel, type or format throws CArchiveException.
    bool ReadMessage(int type, const char* format, ...);
    // Reads the pending message's payload by the format and discards it.
    void SkipMessage(int type, const char* format);

  private:
    friend class CInputStream;

    int m_channel = -1;               // number in the stream, from 1
    CInputStream* m_stream = nullptr; // not owned
    std::vector<CStr> m_messageTypes; // format of each type written so far, by type
    bool m_enabled = false;           // has a host source; only enabled channels are recorded
};

// The count before a recorded string: one byte, or 0xFF and a word, or 0xFF, 0xFFFF and a long.
uint32_t ReadInputCount(CArchive& archive);
// Reads or writes one payload by its format. With values null every value is read and dropped.
void ReadInputPayload(CArchive& archive, const char* format, va_list* values);
void WriteInputPayload(CArchive& archive, const char* format, va_list* values);

// The base of the ports that carry host input: a port and a recordable channel at once. The
// channel is named after the port and typed by the port's type.
class CInputPort : public CPort, public CInput {
  public:
    const PortType* GetPortType() const override { return &kInputPortType; }
    CStr GetChannelName() const override { return GetName(); }
    CStr GetTypeName() const override { return GetPortType()->name; }
};

// A channel of a recording that no current input matches: it swallows its messages.
class CNullInput : public CInput {
  public:
    explicit CNullInput(const CStr& name) : m_name(name) {}
    CStr GetChannelName() const override { return m_name; }
    CStr GetTypeName() const override { return "Null"; }
    void PlayBack(int type) override;

  private:
    CStr m_name;
};
