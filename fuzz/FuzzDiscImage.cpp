// Disc images: the input is opened as a disc image file (raw sectors in any layout, detected by
// content or given, or a CHD with a CD track table) and read as the player and the disc tool
// read it: table of contents, labels and path table through the label tap, the title, and
// sectors at the start, in the middle and past the end, raw and converted to other layouts.
#include "FuzzSupport.h"

#include "machine/ports/DiscPort.h"
#include "storage/DiscTreeInfo.h"
#include "storage/FileDisc.h"
#include "storage/SectorLayout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

class SectorCatcher : public CDiscPort {
  public:
    void DeliverSector(const uint8_t* sector) override {
        delivered = sector != nullptr;
        if (delivered)
            std::memcpy(bytes, sector, sizeof bytes);
    }
    bool delivered = false;
    uint8_t bytes[kRawSectorBytes] = {};
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::Scratch().Write("fuzz.img", data, size);
    // Most runs detect the layout; the size picks a given one now and then.
    const int pick = static_cast<int>(size % 32) - 22;
    const SectorLayout layout = pick >= 0 ? GetDetectableLayout(pick) : 0;
    CFileDisc disc;
    if (!disc.OpenImage(path.c_str(), layout))
        return 0;
    disc.GetTitle();

    SectorCatcher catcher;
    disc.SetConnectedPort(&catcher);
    disc.Request(DiscRequestType::Toc, 0);
    const int64_t first = disc.GetFirstSector();
    const int64_t end = disc.GetSize();
    for (int64_t at : {first - 1, first, first + 16, int64_t{kDiscDataSector}, (first + end) / 2,
                       end - 1, end, end + 75}) {
        const int32_t sector = static_cast<int32_t>(std::clamp<int64_t>(at, 0, INT32_MAX));
        disc.Request(DiscRequestType::Read, sector);
        uint8_t converted[kRawFrameBytes];
        for (SectorLayout wanted : {kLayoutRaw, kLayoutForm1Data, SectorLayout{0x3FF}})
            disc.ReadSector(sector, wanted, converted, static_cast<int32_t>(sizeof converted));
    }

    CDiscTreeInfo tap;
    tap.m_active = true;
    tap.SetDisc(&disc);
    disc.SetConnectedPort(&tap);
    tap.FindLabel(DiscLabel::kTypeDisc, 0);
    tap.FindLabel(DiscLabel::kTypeTerminator, 0);
    for (int k = 1; k <= 4 && k <= tap.GetPathRecordCount() + 1; ++k) {
        tap.GetPathRecord(k);
        tap.GetDirectoryPath(k);
    }
    disc.SetConnectedPort(nullptr);
    tap.SetDisc(nullptr);
    return 0;
}
