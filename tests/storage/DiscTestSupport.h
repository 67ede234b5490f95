// Pieces shared by the disc image, layout and tap tests: the raw sector that an image of a layout
// gives back, a port that keeps what it is sent, a disc that serves sectors from memory, a capture
// of the message output and label sectors built from the disc formats.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TestTempFile.h"
#include "foundation/Trace.h"
#include "machine/ports/DiscPort.h"
#include "machine/sinks/Disc.h"
#include "storage/SectorLayout.h"

#include "CdiDiscGenerator.h"

namespace disc_test {

using Bytes = std::vector<uint8_t>;

// What a raw sector read back from an image of the layout holds: the master sector, less the
// parts the layout does not store. Headers come back from the sector number; images of form-1
// data alone get the subheader of a plain data sector.
inline Bytes ExpectedRaw(const RawSector& master, SectorLayout layout) {
    Bytes raw(master.begin(), master.end());
    const bool form2Data = (layout & kLayoutForm2Data) != 0;
    if (form2Data && (layout & kLayoutForm2Edc) == 0) {
        std::fill(raw.begin() + 2348, raw.end(), 0); // no form-2 EDC stored
    }
    if (!form2Data) {
        std::fill(raw.begin() + 2072, raw.end(), 0); // only the 2048 user bytes are stored
        if ((layout & kLayoutSubheader) == 0) {
            const uint8_t form1[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
            std::copy(form1, form1 + 8, raw.begin() + 16);
        }
    }
    return raw;
}

// Every request traces a line while the category is at its start-up level; the tests read
// thousands of sectors and check the traces they care about themselves.
inline const bool kQuietDiscRequests = [] {
    SetTraceCategoryLevel(kTraceDis, 3);
    return true;
}();

// Keeps every sector delivered to it with the request sector of the disc it came from.
class SectorLog : public CDiscPort {
  public:
    explicit SectorLog(const CDisc* source = nullptr) : m_source(source) {}
    void DeliverSector(const uint8_t* sector) override {
        requested.push_back(m_source != nullptr ? m_source->GetRequestSector() : -1);
        if (sector == nullptr) {
            sectors.emplace_back();
            ++nulls;
        } else {
            sectors.emplace_back(sector, sector + 2352);
        }
    }
    std::vector<Bytes> sectors; // empty for a null delivery
    std::vector<int32_t> requested;
    int nulls = 0;

  private:
    const CDisc* m_source;
};

// Serves READ requests from a map of raw sectors; other sectors are not there.
class MemoryDisc : public CDisc {
  public:
    bool ServeRequest() override {
        ++requests;
        const auto found = sectors.find(GetRequestSector());
        if (found == sectors.end()) {
            return false;
        }
        SendSector(found->second.data());
        return true;
    }
    std::map<int32_t, RawSector> sectors;
    int requests = 0;
};

// Routes the message output into a temporary file at a threshold.
class MessageCapture {
  public:
    explicit MessageCapture(int threshold = 2)
        : m_file(OpenTestTempFile()), m_previousFile(GetLogFile()),
          m_previousLevel(GetTraceLevel()) {
        SetLogFile(m_file);
        SetTraceLevel(threshold);
    }
    ~MessageCapture() {
        SetLogFile(m_previousFile);
        SetTraceLevel(m_previousLevel);
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    std::string Text() const {
        std::string text;
        if (m_file == nullptr) {
            return text;
        }
        std::fflush(m_file);
        std::rewind(m_file);
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, m_file) != nullptr) {
            text += buffer;
        }
        return text;
    }

  private:
    FILE* m_file;
    FILE* m_previousFile;
    int m_previousLevel;
};

// A label of the type with the standard identifier and version; the volume identifier, album and
// publisher as given (blank-padded) and the path table's size and first block.
inline std::array<uint8_t, 2048> MakeLabel(uint8_t type, const char* id = "CD-I ",
                                           uint8_t version = 1, const std::string& volume = "",
                                           const std::string& album = "",
                                           const std::string& publisher = "",
                                           uint32_t pathTableBytes = 0,
                                           uint32_t pathTableBlock = 0) {
    std::array<uint8_t, 2048> label{};
    label[0] = type;
    std::memcpy(&label[1], id, 5);
    label[6] = version;
    auto text = [&label](size_t at, size_t width, const std::string& value) {
        std::memset(&label[at], ' ', width);
        std::memcpy(&label[at], value.data(), std::min(width, value.size()));
    };
    text(40, 32, volume);
    text(190, 128, album);
    text(318, 128, publisher);
    for (int i = 0; i < 4; ++i) {
        label[136 + i] = static_cast<uint8_t>(pathTableBytes >> (24 - 8 * i));
        label[148 + i] = static_cast<uint8_t>(pathTableBlock >> (24 - 8 * i));
    }
    return label;
}

// A mode-2 form-1 data sector at the absolute sector holding the 2048 bytes.
inline RawSector DataSector(int32_t sector, const uint8_t* data, uint8_t submode = 0x09) {
    return MakeSector(sector, 0, 0, submode, 0, data, 2048);
}

} // namespace disc_test
