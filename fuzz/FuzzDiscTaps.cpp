// The label and path-table taps: the input is a run of raw 2352-byte sectors served from the
// first label sector on (sector 166: labels, then the path table and the directories of a disc
// laid out as the disc generator lays it out). The tap first reads labels and path table
// itself, then watches every sector pass on its way to the player, noting directories and the
// file each sector belongs to.
#include "FuzzSupport.h"

#include "machine/ports/DiscPort.h"
#include "machine/sinks/Disc.h"
#include "storage/DiscTreeInfo.h"

#include <cstdint>

namespace {

constexpr int32_t kFirstServed = 166;
constexpr size_t kSectorBytes = 2352;

// Serves READ requests from the input; sectors it does not hold are not there.
class InputDisc : public CDisc {
  public:
    bool ServeRequest() override {
        const int64_t index = static_cast<int64_t>(GetRequestSector()) - kFirstServed;
        if (index < 0 || static_cast<uint64_t>(index) >= count)
            return false;
        SendSector(data + static_cast<size_t>(index) * kSectorBytes);
        return true;
    }
    const uint8_t* data = nullptr;
    uint64_t count = 0;
};

class Player : public CDiscPort {
  public:
    void DeliverSector(const uint8_t*) override { ++sectors; }
    int sectors = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    // The tap's file trace is formatted too (and goes nowhere).
    SetTraceCategoryLevel(kTraceDis, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputDisc disc;
    disc.data = data;
    disc.count = size / kSectorBytes;
    Player player;
    player.SetDisc(&disc);
    disc.SetConnectedPort(&player);

    CDiscTreeInfo tap;
    tap.Attach(&player);
    tap.m_active = true;
    tap.FindLabel(DiscLabel::kTypeDisc, 0);
    tap.FindLabel(DiscLabel::kTypeTerminator, 0);
    tap.HasTerminator();
    const int records = tap.GetPathRecordCount();
    for (int k = 0; k <= records + 1 && k < 64; ++k) {
        tap.GetPathRecord(k);
        tap.GetDirectoryPath(k);
    }

    // The player reads every sector the input holds, and a few it does not.
    tap.m_active = false;
    for (uint64_t i = 0; i < disc.count + 2 && i < 512; ++i)
        disc.Request(DiscRequestType::Read, kFirstServed + static_cast<int32_t>(i));
    for (int32_t block = -1; block < 64; ++block) {
        const DiscDirectory* directory = nullptr;
        int32_t blockInFile = -1;
        if (const DirectoryRecord* file = tap.FindFileBySector(block, &directory, &blockInFile))
            BlockInFile(*file, block + 1);
    }
    for (int k = 1; k <= records && k < 64; ++k)
        tap.GetDirectory(k);
    tap.Attach(nullptr);
    disc.SetConnectedPort(nullptr);
    return 0;
}
