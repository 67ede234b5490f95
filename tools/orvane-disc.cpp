// Disc image inspector: "info" prints what the emulator sees of an image (layout, start, size,
// table of contents, labels, title), one "name: value" per line; "dump" writes raw 2352-byte
// sectors to standard output; "play" runs the player's drive model and audio decoder over the
// image and writes the sound they make to standard output as raw signed 16-bit little-endian
// stereo at 44100 Hz. All read through the disc interface as the player does.
#include "cdi/cd/CdiAudio.h"
#include "cdi/cd/CdiDisc.h"
#include "foundation/HostProcess.h"
#include "foundation/Trace.h"
#include "machine/ports/DiscPort.h"
#include "machine/sinks/Audio.h"
#include "storage/DiscTreeInfo.h"
#include "storage/FileDisc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void PrintUsage() {
    std::fputs("Usage: orvane-disc info IMAGE\n"
               "       orvane-disc dump IMAGE SECTOR [COUNT]\n"
               "       orvane-disc play IMAGE [--mode cdi|cdda] [--file N] [--channel C]\n"
               "                        [--from SECTOR] [--count N]\n"
               "SECTOR is an absolute sector number (150 is 00:02:00). play writes raw signed\n"
               "16-bit little-endian stereo at 44100 Hz; in cdi mode (the default) it plays the\n"
               "file and channel given, by default those of the first audio sector from SECTOR,\n"
               "and stops at the file's end; --count is the number of sectors the drive reads.\n",
               stderr);
}

// A decimal number from 0 to 2^31 - 1, the whole argument.
bool ParseCount(const char* text, int32_t* value) {
    // Asking for a digit first refuses the blanks and signs that strtoll would skip or accept, as
    // well as an empty text.
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    // 2147483647 is the largest value taken. 2147483648 fails the range test, longer numbers set
    // errno, and "12a" leaves the letter unread.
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
        // A null sector marks a failed read and leaves the old bytes in place, so they count only
        // while this is true. Callers reset it before each further request, since one that
        // delivers nothing would leave the last answer standing.
        delivered = sector != nullptr;
        if (delivered) {
            std::memcpy(bytes, sector, sizeof(bytes));
        }
    }
    bool delivered = false;
    uint8_t bytes[2352] = {};
};

void PrintTime(const char* name, int32_t sector) {
    // 75 sectors make a second and 4500 a minute: sector 4650 gives 4650 / 4500 = 1, 62 % 60 = 2
    // and 0, printed as 01:02:00.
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
    // The disc answers a request by calling the connected port, so the port has to be set first.
    // The answer is used right after Request returns.
    disc.SetConnectedPort(&catcher);
    disc.Request(DiscRequestType::Toc, 0);
    // A record has 5 bytes and three copies fill 15, hence the step. The list ends at a record
    // whose second byte is 0, or where no whole record fits into the sector.
    for (int at = 0; catcher.delivered && at + 5 <= 2352 && catcher.bytes[at + 1] != 0; at += 15) {
        const uint8_t* r = &catcher.bytes[at];
        std::printf("toc: %02X %02X %02X %02X %02X\n", r[0], r[1], r[2], r[3], r[4]);
    }

    // The labels, read as the machine driver's title scan reads them.
    CDiscTreeInfo tap;
    tap.m_active = true;
    tap.SetDisc(&disc);
    // From here on sectors go to the label reader instead of the catcher.
    disc.SetConnectedPort(&tap);
    const DiscLabel* label = tap.FindLabel(DiscLabel::kTypeDisc, 0);
    // The result is not needed; the search goes on to the terminator before the number of labels
    // is read.
    tap.FindLabel(DiscLabel::kTypeTerminator, 0);
    std::printf("labels: %d\n", tap.GetLabelCount());
    // Without a disc label these lines are left out, and the title is still printed.
    if (label != nullptr) {
        std::printf("label-type: %d\n", label->GetType());
        std::printf("standard-id: %s\n", label->GetStandardId().GetText());
        std::printf("volume-id: %s\n", label->GetVolumeId().GetText());
        std::printf("volume-set-id: %s\n", label->GetVolumeSetId().GetText());
        std::printf("publisher-id: %s\n", label->GetPublisherId().GetText());
        std::printf("path-table-size: %u\n", label->GetPathTableSize());
        std::printf("path-table-block: %u\n", label->GetPathTableAddress());
        tap.GetPathRecord(1);
        // A negative count is printed as 0.
        std::printf("path-records: %d\n",
                    tap.GetPathRecordCount() < 0 ? 0 : tap.GetPathRecordCount());
    }
    std::printf("title: %s\n", disc.GetTitle().GetText());
    // The label reader is local while the disc belongs to main, so the disc must let go of it
    // before this function returns.
    disc.SetConnectedPort(nullptr);
    // Output is buffered, so a full disk or closed pipe may show only at this flush.
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
}

int Dump(CFileDisc& disc, int32_t first, int32_t count) {
    // Where the host distinguishes text streams, a byte 0A in a sector would otherwise be written
    // as two bytes.
    if (!SetBinaryStream(stdout)) {
        std::fprintf(stderr, "orvane-disc: standard output cannot take raw sectors\n");
        return kExitFailure;
    }
    SectorCatcher catcher;
    disc.SetConnectedPort(&catcher);
    // Counted in 64 bits because first + count can pass the 32-bit range: 2147483647 with a count
    // of 2 reaches 2147483648, which is not requested and is reported as unreadable.
    for (int64_t s = first; s < static_cast<int64_t>(first) + count; ++s) {
        catcher.delivered = false;
        if (s <= INT32_MAX) {
            disc.Request(DiscRequestType::Read, static_cast<int32_t>(s));
        }
        // Stops at the first sector that fails. Those before it have already been written, so the
        // output may be shorter than asked for.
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

// ---------------------------------------------------------------------------------------------
// Playing

struct PlayOptions {
    bool cdda = false;
    // These tell an option that was given as 0 from one that was not given, since 0 is a valid
    // file, channel, sector and count.
    bool hasFile = false, hasChannel = false, hasFrom = false, hasCount = false;
    int32_t file = 0, channel = 0, from = 0, count = 0;
};

// Parses the options after the image; false for anything it does not know.
bool ParsePlayOptions(int argc, char** argv, PlayOptions* options) {
    // Options begin after the program name, "play" and the image.
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        // Each option takes a value, so a last word standing alone is an error whatever it is.
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (option == "--mode") {
            if (std::strcmp(value, "cdi") == 0)
                options->cdda = false;
            else if (std::strcmp(value, "cdda") == 0)
                options->cdda = true;
            else
                return false;
        } else if (option == "--file") {
            // A file number is one byte in the sector's subheader, and Play narrows it to 8 bits
            // later.
            options->hasFile = ParseCount(value, &options->file) && options->file <= 255;
            if (!options->hasFile)
                return false;
        } else if (option == "--channel") {
            // Channels 0 to 31 each have one bit in the 32-bit channel mask.
            options->hasChannel = ParseCount(value, &options->channel) && options->channel <= 31;
            if (!options->hasChannel)
                return false;
        } else if (option == "--from") {
            options->hasFrom = ParseCount(value, &options->from);
            if (!options->hasFrom)
                return false;
        } else if (option == "--count") {
            options->hasCount = ParseCount(value, &options->count);
            if (!options->hasCount)
                return false;
        } else {
            return false;
        }
    }
    // File and channel select CD-i sectors; CD-DA plays every sector.
    return !(options->cdda && (options->hasFile || options->hasChannel));
}

// The host sink of the decoder: every buffer goes to standard output as little-endian samples.
class CStdoutAudio : public CAudio {
  public:
    CStdoutAudio() { SetFormat(kFormatPcm); }
    void* GetBuffer(int bytes) override {
        // The size is given in bytes but used as a count of 16-bit elements, so there is more room
        // than asked for. At least one element keeps the pointer from being null. The next call
        // may move the buffer, so a pointer is good only until then.
        m_buffer.resize(bytes > 0 ? static_cast<size_t>(bytes) : 1);
        return m_buffer.data();
    }
    void PutBuffer(void* buffer, int bytes) override {
        // After one failed write the rest is dropped, so no sound follows a gap; Play sees
        // HasFailed and stops.
        if (m_failed || buffer == nullptr || bytes <= 0)
            return;
        // The decoder writes host-order samples; the output is little-endian on every host.
        const auto* samples = static_cast<const int16_t*>(buffer);
        // Rounded down to whole samples: 7 bytes give 3 samples and 6 bytes of output.
        m_bytes.resize(static_cast<size_t>(bytes / 2) * 2);
        for (size_t i = 0; i < m_bytes.size() / 2; ++i) {
            // The unsigned form keeps the bit pattern, so the shift yields the plain high byte: -2
            // becomes FFFE and is written as FE FF.
            const auto sample = static_cast<uint16_t>(samples[i]);
            m_bytes[2 * i] = static_cast<uint8_t>(sample);
            m_bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
        }
        m_failed = std::fwrite(m_bytes.data(), 1, m_bytes.size(), stdout) != m_bytes.size();
    }
    bool HasFailed() const { return m_failed; }

  private:
    std::vector<int16_t> m_buffer;
    std::vector<uint8_t> m_bytes;
    bool m_failed = false;
};

// The file and channel of the first form-2 audio sector from `first` before `end` (of the
// given file when there is one); false when there is none.
bool FindAudioSector(CFileDisc& disc, int32_t first, int64_t end, const PlayOptions& options,
                     int32_t* file, int32_t* channel) {
    SectorCatcher catcher;
    disc.SetConnectedPort(&catcher);
    bool found = false;
    for (int64_t s = first; s < end && !found; ++s) {
        catcher.delivered = false;
        disc.Request(DiscRequestType::Read, static_cast<int32_t>(s));
        const uint8_t* sector = catcher.bytes;
        // Byte 15 of a raw sector is its mode, and bytes 20 to 22 are file, channel and submode.
        // In the submode 20 marks form 2 and 04 audio, and both are required: 64 passes, while 22,
        // form 2 video, leaves only 20. The delivered test comes first because the bytes may still
        // be those of an earlier sector.
        found = catcher.delivered && sector[15] == 2 && (sector[22] & 0x24) == 0x24 &&
                (!options.hasFile || sector[20] == options.file);
        if (found) {
            *file = sector[20];
            *channel = sector[21] & 31;
        }
    }
    // The catcher ends with this function, and the drive will use the same disc next.
    disc.SetConnectedPort(nullptr);
    return found;
}

// The options are a copy, so a missing file or channel can be filled in here.
int Play(CFileDisc& disc, PlayOptions options) {
    const int32_t first = options.hasFrom ? options.from : disc.GetFirstSector();
    int64_t end = disc.GetSize();
    if (options.hasCount)
        end = std::min<int64_t>(end, static_cast<int64_t>(first) + options.count);
    if (first >= disc.GetSize()) {
        std::fprintf(stderr, "orvane-disc: sector %d is past the end of the disc (%d sectors)\n",
                     first, disc.GetSize());
        return kExitFailure;
    }
    // The search is needed only when the file or the channel is missing. A value given by the user
    // stays as it is.
    if (!options.cdda && !(options.hasFile && options.hasChannel)) {
        int32_t file = 0, channel = 0;
        if (!FindAudioSector(disc, first, end, options, &file, &channel)) {
            std::fprintf(stderr, "orvane-disc: no CD-i audio sector from sector %d\n", first);
            return kExitFailure;
        }
        if (!options.hasFile)
            options.file = file;
        if (!options.hasChannel)
            options.channel = channel;
        std::fprintf(stderr, "orvane-disc: playing file %d channel %d\n", options.file,
                     options.channel);
    }
    if (!SetBinaryStream(stdout)) {
        std::fprintf(stderr, "orvane-disc: standard output cannot take raw sound\n");
        return kExitFailure;
    }
    // Sound runs from the drive to the decoder to this sink. Declaring them in the opposite order
    // means each is destroyed before the one it writes to.
    CStdoutAudio output;
    CCdiAudio audio;
    audio.SetAudio(&output);
    CCdiDisc drive;
    drive.SetAudio(&audio);
    drive.SetDisc(&disc);
    if (!options.cdda) {
        drive.SetFile(static_cast<uint8_t>(options.file));
        drive.SetChannelMask(uint32_t{1} << options.channel);
        // The audio mask has 16 bits, so only channels 0 to 15 have a place in it. Channel 3 gives
        // 0008 in both masks; channel 20 gives 00100000 in the channel mask and 0 here.
        drive.SetAudioChannelMask(
            static_cast<uint16_t>(options.channel < 16 ? 1u << options.channel : 0));
        drive.SetFileSelect(true);
        drive.SetAudioSelect(true);
    }
    drive.StartTransfer(options.cdda ? CCdiDisc::kModeCdda : CCdiDisc::kModeCdi, first);
    // One sector a tick after the first two; the drive stops itself at the file's end.
    while (drive.GetMode() != CCdiDisc::kModeStopped && drive.GetAddress() < end &&
           !output.HasFailed())
        drive.Tick();
    drive.StopTransfer();
    // The disc outlives the drive, so the two are parted before the drive is destroyed.
    drive.SetDisc(nullptr);
    if (output.HasFailed() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "orvane-disc: cannot write to standard output\n");
        return kExitFailure;
    }
    return 0;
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
    // The argument counts are tested before argv is read, so each command sees only arguments that
    // exist.
    const bool info = argc == 3 && std::strcmp(argv[1], "info") == 0;
    const bool dump = (argc == 4 || argc == 5) && std::strcmp(argv[1], "dump") == 0;
    const bool play = argc >= 3 && std::strcmp(argv[1], "play") == 0;
    int32_t first = 0;
    int32_t count = 1;
    PlayOptions playOptions;
    // Parsing happens inside the condition: the test for the command comes first, so numbers and
    // play options are read only for their own command. A dump without a count keeps the default
    // of one sector.
    if ((!info && !dump && !play) ||
        (dump && (!ParseCount(argv[3], &first) || (argc == 5 && !ParseCount(argv[4], &count)))) ||
        (play && !ParsePlayOptions(argc, argv, &playOptions))) {
        PrintUsage();
        return kExitUsage;
    }
    CFileDisc disc;
    // Opened only after the whole command line has been accepted, so a usage error does not depend
    // on the image.
    if (!disc.OpenImage(argv[2], 0)) {
        std::fprintf(stderr, "orvane-disc: %s does not open as a disc image\n", argv[2]);
        return kExitFailure;
    }
    if (play)
        return Play(disc, playOptions);
    return info ? Info(disc) : Dump(disc, first, count);
}
