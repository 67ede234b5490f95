#pragma once
// The disc image interface: what the disc drive model pulls sectors from. A request (table of
// contents, data read, audio read) is served at once and hands one raw 2352-byte sector to the
// connected disc port. Disc image files implement it in the storage library; it lives beside the
// disc port here because the port writes the disc's identity into input recordings.

#include <cstdint>

class CDiscPort;
class CInput;

enum class DiscRequestType : int { None = 0, Toc = 1, Read = 2, Mode2Read = 3, Audio = 4 };

class CDisc {
  public:
    static constexpr int kRawSectorBytes = 2352;

    CDisc() = default;
    CDisc(const CDisc&) = delete;
    CDisc& operator=(const CDisc&) = delete;
    // Virtual, so that owners may delete an image through this interface.
    virtual ~CDisc() = default;

    // Writes the disc's identity message into the recordable input; the base writes nothing.
    virtual void RecordIdentity(CInput* input);
    // No caller uses it; answers false.
    virtual bool ReservedQuery(int a, int b);
    // Serves the pending request (delivering its sector through SendSector); false when it
    // could not. The base cannot.
    virtual bool ServeRequest();

    // Stores the type, and the sector when it is not negative, traces the request and serves it.
    // A failed service leaves no request pending. Type None cancels. Always false.
    bool Request(DiscRequestType type, int32_t sector);
    // Passes a sector (null: none could be read) to the connected port, valid during the call.
    void SendSector(const uint8_t* sector);
    void InvokeRecordIdentity(CInput* input) { RecordIdentity(input); }

    CDiscPort* GetConnectedPort() const { return m_connectedPort; }
    void SetConnectedPort(CDiscPort* port) { m_connectedPort = port; }
    int32_t GetSize() const { return m_size; }
    void SetSize(int32_t sectors) { m_size = sectors; }
    DiscRequestType GetRequestType() const { return m_requestType; }
    int32_t GetRequestSector() const { return m_requestSector; }
    bool IsBusy() const { return m_busy != 0; }

  protected:
    CDiscPort* m_connectedPort = nullptr; // receives the sectors; null drops them
    int32_t m_size = -1;                  // sectors from absolute sector 0; -1 while closed
    DiscRequestType m_requestType = DiscRequestType::None;
    int32_t m_requestSector = -1; // absolute sector of the pending request
    uint8_t m_busy = 0;           // 1 while Request runs
};
