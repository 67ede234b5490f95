// Disc image inspector: "info" prints what the emulator sees of an image (layout, start, size,
// table of contents, labels, title), one "name: value" per line; "dump" writes raw 2352-byte
// sectors to standard output. Both read through the disc interface as the player does.
#include "foundation/HostProcess.h"
#include "foundation/Trace.h"
#include "machine/ports/DiscPort.h"
#include "storage/DiscTreeInfo.h"
#include "storage/FileDisc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void PrintUsage() {
    std::fputs("Usage: orvane-disc info IMAGE\n"
               "       orvane-disc dump IMAGE SECTOR [COUNT]\n"
               "SECTOR is an absolute sector number (150 is 00:02:00).\n",
               stderr);
}

// A decimal number from 0 to 2^31 - 1, the whole argument.
bool ParseCount(const char* text, int32_t* value) {
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed > INT32_MAX) {
        return false;
    }
    *value = static_cast<int32_t>(parsed);
    return true;
}

// Keeps the last sector delivered to it.
class SectorCatcher : public CDiscPort {
  public:
    void DeliverSector(const uint8_t* sector) override {
        delivered = sector != nullptr;
        if (delivered) {
            std::memcpy(bytes, sector, sizeof(bytes));
        }
    }
    bool delivered = false;
    uint8_t bytes[2352] = {};
};

void PrintTime(const char* name, int32_t sector) {
    std::printf("%s: %02d:%02d:%02d\n", name, sector / 4500, sector / 75 % 60, sector % 75);
}

int Info(CFileDisc& disc) {
    std::printf("file: %s\n", disc.GetFileName().GetText());
    std::printf("format: %s\n", disc.IsChd() ? "chd" : "raw");
    std::printf("layout: %s\n", LayoutName(disc.GetFileLayout()).c_str());
    std::printf("layout-mask: 0x%03X\n", disc.GetFileLayout());
    std::printf("first-sector: %d\n", disc.GetFirstSector());
    std::printf("size: %d\n", disc.GetSize());
    PrintTime("size-time", disc.GetSize());

    // The table of contents: each record is written three times; one line per record.
    SectorCatcher catcher;
    disc.SetConnectedPort(&catcher);
    disc.Request(DiscRequestType::Toc, 0);
    for (int at = 0; catcher.delivered && at + 5 <= 2352 && catcher.bytes[at + 1] != 0; at += 15) {
        const uint8_t* r = &catcher.bytes[at];
        std::printf("toc: %02X %02X %02X %02X %02X\n", r[0], r[1], r[2], r[3], r[4]);
    }

    // The labels, read as the machine driver's title scan reads them.
    CDiscTreeInfo tap;
    tap.m_active = true;
    tap.SetDisc(&disc);
    disc.SetConnectedPort(&tap);
    const DiscLabel* label = tap.FindLabel(DiscLabel::kTypeDisc, 0);
    tap.FindLabel(DiscLabel::kTypeTerminator, 0);
    std::printf("labels: %d\n", tap.GetLabelCount());
    if (label != nullptr) {
        std::printf("label-type: %d\n", label->GetType());
        std::printf("standard-id: %s\n", label->GetStandardId().GetText());
        std::printf("volume-id: %s\n", label->GetVolumeId().GetText());
        std::printf("volume-set-id: %s\n", label->GetVolumeSetId().GetText());
        std::printf("publisher-id: %s\n", label->GetPublisherId().GetText());
        std::printf("path-table-size: %u\n", label->GetPathTableSize());
        std::printf("path-table-block: %u\n", label->GetPathTableAddress());
        tap.GetPathRecord(1);
        std::printf("path-records: %d\n",
                    tap.GetPathRecordCount() < 0 ? 0 : tap.GetPathRecordCount());
    }
    std::printf("title: %s\n", disc.GetTitle().GetText());
    disc.SetConnectedPort(nullptr);
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
}

int Dump(CFileDisc& disc, int32_t first, int32_t count) {
    if (!SetBinaryStream(stdout)) {
        std::fprintf(stderr, "orvane-disc: standard output cannot take raw sectors\n");
        return kExitFailure;
    }
    SectorCatcher catcher;
    disc.SetConnectedPort(&catcher);
    for (int64_t s = first; s < static_cast<int64_t>(first) + count; ++s) {
        catcher.delivered = false;
        if (s <= INT32_MAX) {
            disc.Request(DiscRequestType::Read, static_cast<int32_t>(s));
        }
        if (!catcher.delivered) {
            std::fprintf(stderr, "orvane-disc: sector %lld cannot be read (the disc has %d)\n",
                         static_cast<long long>(s), disc.GetSize());
            return kExitFailure;
        }
        if (std::fwrite(catcher.bytes, 1, sizeof(catcher.bytes), stdout) != sizeof(catcher.bytes)) {
            std::fprintf(stderr, "orvane-disc: cannot write to standard output\n");
            return kExitFailure;
        }
    }
    disc.SetConnectedPort(nullptr);
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
}

} // namespace

int main(int hostArgc, char** hostArgv) {
    CHostArguments arguments(hostArgc, hostArgv);
    const int argc = arguments.GetCount();
    char** const argv = arguments.GetArgv();
    // Messages go to standard error only, so that a dump on standard output stays clean; the
    // request traces stay off.
    SetLogFile(stderr);
    for (int category = 1; category <= kTraceCategoryCount; ++category) {
        SetTraceCategoryLevel(category, 3);
    }
    const bool info = argc == 3 && std::strcmp(argv[1], "info") == 0;
    const bool dump = (argc == 4 || argc == 5) && std::strcmp(argv[1], "dump") == 0;
    int32_t first = 0;
    int32_t count = 1;
    if ((!info && !dump) ||
        (dump && (!ParseCount(argv[3], &first) || (argc == 5 && !ParseCount(argv[4], &count))))) {
        PrintUsage();
        return kExitUsage;
    }
    CFileDisc disc;
    if (!disc.OpenImage(argv[2], 0)) {
        std::fprintf(stderr, "orvane-disc: %s does not open as a disc image\n", argv[2]);
        return kExitFailure;
    }
    return info ? Info(disc) : Dump(disc, first, count);
}
