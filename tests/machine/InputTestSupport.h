#pragma once
// Shared pieces of the input recording tests: a stream with a settable clock, ports that log what
// they receive, and a byte builder for recordings written by hand from the file format.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/Archive.h"
#include "machine/input/InputStream.h"
#include "machine/ports/PointerPort.h"
#include "machine/sinks/Pointer.h"

namespace input_test {

class ClockedStream : public CInputStream {
  public:
    uint32_t ClockCount() override { return clock; }
    uint32_t ClockFrequency() override { return 15000000; }
    uint32_t clock = 0;
};

// One delivery to an emulated device: clock count, x, y, state.
using Delivery = std::tuple<uint32_t, int, int, int>;

class LoggingPointerPort : public CPointerPort {
  public:
    LoggingPointerPort(const char* name, CInputStream* clockSource) : m_clockSource(clockSource) {
        SetName(name);
    }
    void PointerChanged() override {
        log.emplace_back(m_clockSource->ClockCount(), GetPointer()->GetX(), GetPointer()->GetY(),
                         static_cast<int>(GetPointer()->GetState()));
    }
    std::vector<Delivery> log;

  private:
    CInputStream* m_clockSource;
};

// Big-endian bytes with chunks whose sizes are computed, or given to make them wrong.
class Bytes {
  public:
    Bytes& u8(uint32_t v) {
        data.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    Bytes& id(const char* text) {
        for (int i = 0; i < 4; ++i) {
            u8(static_cast<uint8_t>(text[i]));
        }
        return *this;
    }
    Bytes& str(const std::string& text) {
        const uint32_t n = static_cast<uint32_t>(text.size());
        if (n < 255) {
            u8(n);
        } else if (n < 65535) {
            u8(0xFF).u16(n);
        } else {
            u8(0xFF).u16(0xFFFF).u32(n);
        }
        data.insert(data.end(), text.begin(), text.end());
        return *this;
    }
    Bytes& raw(const Bytes& other) {
        data.insert(data.end(), other.data.begin(), other.data.end());
        return *this;
    }
    // id, size (the body's unless given), body, pad byte for an odd size.
    Bytes& chunk(const char* chunkId, const Bytes& body, int64_t size = -1) {
        id(chunkId).u32(size >= 0 ? static_cast<uint32_t>(size)
                                  : static_cast<uint32_t>(body.data.size()));
        raw(body);
        if (body.data.size() % 2 != 0) {
            u8(0);
        }
        return *this;
    }
    std::vector<uint8_t> data;
};

inline Bytes Iver(uint16_t version = 0x0100, uint32_t frequency = 15000000,
                  std::vector<std::string> strings = {}) {
    Bytes b;
    b.u16(version).u32(frequency);
    for (const std::string& s : strings) {
        b.str(s);
    }
    return b;
}

// FORM "INPT" around the chunks, with its size computed unless given.
inline std::vector<uint8_t> Form(const Bytes& chunks, int64_t size = -1,
                                 const char* type = "INPT") {
    Bytes body;
    body.id(type).raw(chunks);
    Bytes form;
    form.chunk("FORM", body, size);
    return form.data;
}

} // namespace input_test
