// Writes the seed inputs of the fuzz targets, made by our own code and test generators:
//   orvane-fuzz-seeds FOLDER MACHINE-FIXTURES
// puts the seeds of each target in FOLDER/<target>/. Build files come from the test fixtures
// (copied by the build, and one written here from a fixture with smaller memories, which the
// build file target runs faster), everything else is written here: ini files by the profile writer,
// command lines, IFF files and CD-i IFF pictures by the IFF writer, recordings by the input
// stream, disc images and CHD files by the disc generator, A/V frames by the frame encoder, and
// debugger command lines, symbol files and layer I audio frames by the small writers here (the
// other MPEG seeds are made by ffmpeg, when the build finds it).
#include "AvFrameEncoder.h"
#include "CdiDiscGenerator.h"
#include "ChdWriter.h"

#include "foundation/Archive.h"
#include "foundation/Iff.h"
#include "foundation/ProfileFile.h"
#include "foundation/Values.h"
#include "machine/input/InputStream.h"
#include "machine/ports/PointerPort.h"
#include "machine/sinks/Pointer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Set once by main before the first writer runs, since each seed path is built from it.
fs::path s_root;
// Counted rather than acted on at once, so one failed seed does not keep the others from being
// written; main turns a count above zero into exit code 1.
int s_failures = 0;

// Creates the target's folder on demand and replaces a seed of the same name. The folder error is
// not looked at here, because a missing folder makes the open below fail.
void Write(const std::string& target, const std::string& name, const void* data, size_t size) {
    const fs::path folder = s_root / target;
    std::error_code error;
    fs::create_directories(folder, error);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // A failed open leaves the stream in its fail state, so this one test covers both opening and
    // writing.
    if (!out) {
        std::fprintf(stderr, "orvane-fuzz-seeds: cannot write %s/%s\n", target.c_str(),
                     name.c_str());
        ++s_failures;
    }
}
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    Write(target, name, bytes.data(), bytes.size());
}
// Goes by the string's size, not by a terminator, so NUL bytes inside the text reach the file; the
// driver seeds depend on that.
void Write(const std::string& target, const std::string& name, const std::string& text) {
    Write(target, name, text.data(), text.size());
}

// Ini files as the profile writer makes them, and one with the forms a person writes.
void WriteIniSeeds() {
    // The profile writer gets a bare path and does not pass through Write, so the folder has to
    // exist before the first call.
    const fs::path folder = s_root / "fuzz_ini";
    std::error_code error;
    fs::create_directories(folder, error);
    const std::string player = (folder / "player.ini").string();
    WriteProfileText("orvane", "rom", "cdi605.rom", player.c_str());
    WriteProfileText("orvane", "disc", "C:\\discs\\title.bin", player.c_str());
    WriteProfileText("cdi605", "nvram", "cdi605.nvr", player.c_str());
    WriteProfileText("cdi605", "pal", "1", player.c_str());
    WriteProfileText("window", "x", "100", player.c_str());
    const std::string small = (folder / "one.ini").string();
    WriteProfileText("a", "k", "v", small.c_str());
    // Covers both comment signs, blanks around a section name and a key, a quoted value, a key
    // with an empty value, a line with no equals sign, CR LF line ends, an empty section name and
    // a value without a key.
    Write("fuzz_ini", "forms.ini",
          std::string("; comment\n# another\n[ spaced section ]\n  key = \"quoted value\" \n"
                      "empty=\nnoequals\n[second]\r\nk=v\r\n[]\n=novalue\n"));
}

// The lines aim at the patterns of the options target: "-sd8" lies just past the digit range 0-7,
// "-s?" and "-b?" are queries, "-nothing" can only fit the "-no*" wildcard, and one line ends
// inside an open quote.
void WriteOptionSeeds() {
    const char* const lines[] = {
        "-disc a.bin -sd3 d.img file.rec -pal -bv -sd1 e.img -disc b.bin",
        "-write \"C:\\my movies\\x.avi\" -set name value -nothing -xtra NAME rest",
        "-s? -b? -?",
        "'single quoted' \"double \\\"escaped\\\"\" a\\ b \"unclosed",
        "-writeavi -scsidisk7 x -sd8 y -bootverbose -nohandler -- -",
    };
    // Files are numbered by position, line0.txt to line4.txt, so inserting a line in the middle
    // renames the seeds after it.
    int n = 0;
    for (const char* line : lines)
        Write("fuzz_options", "line" + std::to_string(n++) + ".txt", std::string(line));
}

// The driver's settings target: an "orvane.ini", a NUL, a command line.
void WriteDriverSeeds() {
    // The file entries skip number 2 on purpose of the format's numbering: file1 is followed by
    // file3, and file3 has a type but no title.
    const std::string ini = "[dirs]\nroot=C:\\players\\demo\n"
                            "[settings]\nstart=\nterminal.uart=\nmodel=210\n"
                            "[files]\nfile1=discs\\demo.cdi\ntype1=1\ntitle1=DEMO\n"
                            "file3=nvr/demo.nvr\ntype3=4\n"
                            "[roms]\n1234567=CD-i 210 system ROM\nunknown=99\n";
    const char* const lines[] = {
        "-start -disc demo.cdi -term uart -set name=value -nowait",
        "-rom a.rom b.rom -model 210 -rules x.rul -playcdi -setdefaults",
        "-no* -set = -set =x -sd3 d.img -st7 t.img -pal -ntsc -bv -bsi",
        "-record take.inp -playback take.inp -run x -snapname $model$/$seq$ -nostart",
    };
    int n = 0;
    // The NUL is added as a one-character string because appending the literal "\0" would add
    // nothing.
    for (const char* line : lines)
        Write("fuzz_driver_settings", "settings" + std::to_string(n++) + ".txt",
              ini + std::string(1, '\0') + line);
}

// Takes its time from a plain field instead of a running clock, so the recording comes out the
// same on each run. At 15,000,000 counts a second, a step of 1000 counts is about 67 microseconds.
class ClockedStream : public CInputStream {
  public:
    uint32_t ClockCount() override { return clock; }
    uint32_t ClockFrequency() override { return 15000000; }
    uint32_t clock = 0;
};

// A recording of pointer moves on two channels, as the input stream writes it.
Bytes Recording() {
    // The stream and the pointers are declared before the ports that are given their addresses, so
    // they are destroyed after them.
    ClockedStream stream;
    CPointer host;
    CPointer other;
    CPointerPort slave;
    slave.SetName("slave");
    slave.AttachStream(&stream);
    slave.SetPointer(&host);
    CPointerPort ikat;
    ikat.SetName("ikat");
    ikat.AttachStream(&stream);
    ikat.SetPointer(&other);
    CValues values;
    values.SetValue("version", CStr("0.1"), 0);
    values.SetValue("romcode", CStr("cdi605"), 0);
    Bytes block(65536);
    CMemoryArchive archive(static_cast<void*>(block.data()), static_cast<int>(block.size()));
    stream.WriteRecordHeader(&archive, &values);
    // Twelve moves on the first channel at clocks 7, 1007 and so on to 11007; the second channel
    // joins at steps 0, 4 and 8, at the same clock as the first, which gives pairs of events with
    // equal times.
    for (uint32_t i = 0; i < 12; ++i) {
        stream.clock = 1000 * i + 7;
        // x climbs by 13 from 0 to 143 while y falls from 200 to 189, and the last argument cycles
        // through 0, 1 and 2.
        host.SetState(static_cast<int32_t>(i * 13), static_cast<int32_t>(200 - i), i % 3);
        slave.NotifyPointer();
        if (i % 4 == 0) {
            other.SetState(-static_cast<int32_t>(i), 5, 1);
            ikat.NotifyPointer();
        }
    }
    // The recording has to be finished before its size field is read from the block below.
    stream.StopRecording();
    // An IFF file starts with a four-byte id and a big-endian size that leaves out those eight
    // bytes. Size bytes 00 00 01 20 mean 288, so the block is cut to 296 bytes. The first byte is
    // widened before its shift because 24 places could reach the sign bit of an int.
    const uint32_t formSize =
        static_cast<uint32_t>(block[4]) << 24 | block[5] << 16 | block[6] << 8 | block[7];
    block.resize(8 + formSize);
    return block;
}

// Nested groups of every kind, big-endian, and a little-endian RIFF file.
Bytes IffFile(bool riff) {
    // A fixed block that the archive writes into; it must be larger than the finished file, and
    // the unused tail is cut off at the end.
    Bytes block(4096);
    CMemoryArchive archive(static_cast<void*>(block.data()), static_cast<int>(block.size()));
    archive.BeginStoring();
    CIffWriter writer(&archive);
    if (riff) {
        writer.BeginChunk(kIffRiff, 0xFFFFFFFF, MakeIffId("WAVE"));
        writer.BeginChunk(MakeIffId("fmt "), 0xFFFFFFFF);
        // The first eight bytes of a WAVE format: tag 1, two channels and 44100 as 44 AC 00 00,
        // low byte first. The length is passed because the data holds zero bytes.
        writer.WriteBytes("\x01\x00\x02\x00\x44\xAC\x00\x00", 8);
        writer.EndChunk();
        writer.BeginChunk(MakeIffId("data"), 0xFFFFFFFF);
        // Five bytes make an odd chunk, which IFF follows with a pad byte that its size does not
        // count.
        writer.WriteBytes("abcde", 5);
        writer.EndChunk();
        writer.EndChunk();
    } else {
        // A CAT holds a LIST and an empty FORM; the LIST holds a PROP with shared properties, then
        // a FORM. IFF wants the PROP ahead of the FORMs it serves. Each EndChunk closes the
        // innermost open chunk, so the calls must stay paired in this order.
        writer.BeginChunk(kIffCat, 0xFFFFFFFF, MakeIffId("IMAG"));
        writer.BeginChunk(kIffList, 0xFFFFFFFF, MakeIffId("ICHN"));
        writer.BeginChunk(kIffProp, 0xFFFFFFFF, MakeIffId("ILBM"));
        writer.BeginChunk(MakeIffId("BMHD"), 0xFFFFFFFF);
        writer.WriteBytes("\x00\x10\x00\x08", 4);
        writer.EndChunk();
        writer.EndChunk();
        writer.BeginChunk(kIffForm, 0xFFFFFFFF, MakeIffId("ILBM"));
        writer.BeginChunk(MakeIffId("BODY"), 0xFFFFFFFF);
        writer.WriteBytes("odd", 3);
        writer.EndChunk();
        writer.EndChunk();
        writer.EndChunk();
        writer.BeginChunk(kIffForm, 0xFFFFFFFF, MakeIffId("INPT"));
        writer.EndChunk();
        writer.EndChunk();
    }
    // The position is the number of bytes stored, read while the archive is still open.
    const uint32_t size = archive.GetPosition();
    archive.End();
    block.resize(size);
    return block;
}

// The recording is an IFF form itself, so the same bytes serve both the replay target and the
// plain IFF target.
void WriteIffAndRecordingSeeds() {
    const Bytes recording = Recording();
    Write("fuzz_input_replay", "pointers.rec", recording);
    Write("fuzz_iff", "pointers.rec", recording);
    Write("fuzz_iff", "groups.iff", IffFile(false));
    Write("fuzz_iff", "wave.riff", IffFile(true));
}

// CD-i IFF pictures of every model the loader shows, small, written with the IFF writer:
// IHDR, then PLTE, YUVS and IDAT as the model takes them.
Bytes CdiPicture(uint16_t model, uint16_t width, uint16_t height, uint16_t depth, bool lineYuv) {
    Bytes block(8192);
    CMemoryArchive archive(static_cast<void*>(block.data()), static_cast<int>(block.size()));
    archive.BeginStoring();
    CIffWriter writer(&archive);
    // A given depth wins; a depth of 0 falls back to 4 bits for models 6, 7 and 9 and to 8 for the
    // others, while the header still stores the 0.
    const uint16_t bits = depth != 0 ? depth : (model == 6 || model == 7 || model == 9 ? 4 : 8);
    // Rounds the line up to whole bytes and then to a multiple of four. A width of 6 at 8 bits is
    // 6 bytes and becomes 8; a width of 7 at 4 bits is 28 bits, so 4 bytes, and stays 4.
    const uint16_t lineSize = static_cast<uint16_t>(((width * bits + 7) / 8 + 3) & ~3);
    writer.BeginChunk(kIffForm, 0xFFFFFFFF, MakeIffId(model == 5 ? "MENU" : "IMAG"));
    writer.BeginChunk(MakeIffId("IHDR"), 0xFFFFFFFF);
    // The order of the list is the order in the file: five big-endian words, then the flag byte
    // and three start bytes, 14 bytes in all.
    for (uint16_t field : {width, lineSize, height, model, depth})
        archive.PutWord(field, ByteOrder::Big);
    archive.PutByte(lineYuv ? 1 : 0);
    for (uint8_t start : {0x10, 0x80, 0x80})
        archive.PutByte(start);
    writer.EndChunk();
    // Model 3 is the one model here that gets no palette.
    if (model != 3) {
        writer.BeginChunk(MakeIffId("PLTE"), 0xFFFFFFFF);
        archive.PutWord(model == 2 ? 128 : 0, ByteOrder::Big);
        // This count must equal the number of colour triples the loop below writes.
        archive.PutWord(16, ByteOrder::Big);
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c)
                archive.PutByte(static_cast<uint8_t>(i * 16 + c * 40));
        writer.EndChunk();
    }
    // Three bytes for each line, so a height of 4 gives 12 bytes, the last line holding 58 59 5A
    // in hexadecimal.
    if (lineYuv) {
        writer.BeginChunk(MakeIffId("YUVS"), 0xFFFFFFFF);
        for (int line = 0; line < height; ++line)
            for (int c = 0; c < 3; ++c)
                archive.PutByte(static_cast<uint8_t>(0x40 + line * 8 + c));
        writer.EndChunk();
    }
    if (model != 10) {
        writer.BeginChunk(MakeIffId("IDAT"), 0xFFFFFFFF);
        // These lines are six bytes each, whatever lineSize says. For model 8 at width 8 the two
        // single pixels and the run of three fill five pixels, and the run with count 0 covers the
        // remaining three.
        if (model == 8 || model == 9) {
            // Run-length lines: single pixels, a run of three, a run to the end of the line.
            for (int line = 0; line < height; ++line)
                for (uint8_t byte : {0x01, 0x02, 0x83, 0x03, 0x84, 0x00})
                    archive.PutByte(byte);
        } else {
            // Model 2 stores two full planes one after the other, each of height times lineSize
            // bytes.
            const int planes = model == 2 ? 2 : 1;
            // The line number is added to the ramp so that lines do not simply repeat; with 8-byte
            // lines the second one starts at 56 + 1 = 57.
            for (int i = 0; i < planes * height * lineSize; ++i)
                archive.PutByte(static_cast<uint8_t>(i * 7 + i / lineSize));
        }
        writer.EndChunk();
    }
    writer.EndChunk();
    const uint32_t size = archive.GetPosition();
    archive.End();
    block.resize(size);
    return block;
}

void WriteCdiIffSeeds() {
    // A depth of 0 leaves the choice of bits per pixel to CdiPicture.
    struct Picture {
        const char* name;
        uint16_t model, width, height, depth;
        bool lineYuv;
    };
    // The widths 6 and 7 are there for the line rounding: a 6-pixel line of 8 bits gets two bytes
    // of padding, and a 7-pixel line of 4 bits ends in half a byte. The two dyuv pictures differ
    // only in the YUVS chunk and its flag.
    const Picture pictures[] = {
        {"rgb555.iff",    2,  8, 4, 0, false},
        {"dyuv.iff",      3,  8, 4, 0, false},
        {"dyuvlines.iff", 3,  8, 4, 0, true },
        {"clut8.iff",     4,  6, 3, 0, false},
        {"clut7.iff",     5,  6, 3, 0, false},
        {"clut4.iff",     6,  7, 3, 0, false},
        {"clut4b.iff",    7,  8, 2, 4, false},
        {"rl7.iff",       8,  8, 3, 0, false},
        {"rl3.iff",       9,  8, 3, 0, false},
        {"palette.iff",   10, 8, 3, 0, false},
    };
    for (const Picture& p : pictures)
        Write("fuzz_cdi_iff", p.name, CdiPicture(p.model, p.width, p.height, p.depth, p.lineYuv));
}

void WriteDiscSeeds() {
    // One disc is the source of all images below, so differences between the seeds come from the
    // container and not from the content.
    const SyntheticDisc disc = MakeSyntheticDisc(64);
    // The layout value becomes part of the name in three hexadecimal digits, so 0x008 gives
    // layout008.bin.
    for (uint32_t layout : {0x187u, 0x387u, 0x587u, 0x184u, 0x008u, 0x00Cu}) {
        char name[32];
        std::snprintf(name, sizeof name, "layout%03X.bin", layout);
        Write("fuzz_disc_image", name, MakeLayoutImage(disc, layout));
    }
    Write("fuzz_disc_image", "disc4.chd", MakeCdChd(disc, 4, 4, 1).Build());
    Write("fuzz_disc_image", "disc3raw.chd", MakeCdChd(disc, 3, 1, 0, TrackTable::ChcdBig).Build());

    // Together these use the default track table and both byte orders of the Chcd one.
    Write("fuzz_cd_chd", "chtr4.chd", MakeCdChd(disc, 4, 4, 1).Build());
    Write("fuzz_cd_chd", "chtr3raw.chd", MakeCdChd(disc, 3, 2, 0).Build());
    Write("fuzz_cd_chd", "chcdlittle.chd",
          MakeCdChd(disc, 4, 8, 1, TrackTable::ChcdLittle).Build());
    Write("fuzz_cd_chd", "chcdbig.chd", MakeCdChd(disc, 3, 1, 1, TrackTable::ChcdBig).Build());

    // From the first label sector to the end of the directories, and on into the files.
    for (size_t count : {8u, 24u}) {
        // Sector 16 is where the volume descriptors of a CD file system begin. A count of 8 takes
        // sectors 16 to 23 and a count of 24 takes 16 to 39, stopping early if the disc is
        // shorter.
        Bytes sectors;
        for (size_t i = 16; i < 16 + count && i < disc.sectors.size(); ++i)
            sectors.insert(sectors.end(), disc.sectors[i].begin(), disc.sectors[i].end());
        Write("fuzz_disc_taps", "sectors" + std::to_string(count) + ".bin", sectors);
    }
}

// Builds the unencoded frame. Zero channels leave the audio out and a zero width or height leaves
// the video empty, which is how the one-sided seeds are made.
AvFrame Frame(uint32_t channels, uint32_t samples, uint32_t width, uint32_t height,
              const std::string& metadata, bool flat) {
    AvFrame frame;
    frame.metadata.assign(metadata.begin(), metadata.end());
    for (uint32_t c = 0; c < channels; ++c) {
        std::vector<uint16_t> channel;
        // The sum and the shifted index are mixed and cut to 16 bits: sample 1 is 1000 ^ 512 = 488
        // on channel 0 and 1077 ^ 512 = 1589 on channel 1, so channels are never just copies
        // shifted in level.
        for (uint32_t s = 0; s < samples; ++s)
            channel.push_back(flat ? 0 : static_cast<uint16_t>((s * 1000 + c * 77) ^ (s << 9)));
        frame.audio.push_back(channel);
    }
    frame.width = width;
    frame.height = height;
    // Each pixel takes two bytes, hence 2 * width. A flat picture repeats 16, 56, 96, 136 every
    // two pixels; otherwise the value follows the position, as 9 + 10 + 6 = 25 at x 3, y 2.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < 2 * width; ++x)
            frame.video.push_back(flat ? static_cast<uint8_t>(16 + (x % 4) * 40)
                                       : static_cast<uint8_t>(x * 3 + y * 5 + (x * y) % 7));
    return frame;
}

// The fixture with every form of the build file, its memories made 256 KB or smaller.
void WriteBuildSeeds(const fs::path& fixtures) {
    std::ifstream in(fixtures / "forms.bld", std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A missing file and an empty one look the same here. Only this seed is given up; the other
    // writers still run.
    if (text.empty()) {
        std::fprintf(stderr, "orvane-fuzz-seeds: cannot read forms.bld\n");
        ++s_failures;
        return;
    }
    // Without the change the build target would skip this seed altogether: 0.5MB is 524288 bytes,
    // above the 256 KB where its filter for slow memories starts, while 128KB stays below.
    for (const auto& [from, to] : {
             std::pair<std::string, std::string>{"0.5MB", "32KB" },
             {"1.5MB", "128KB"},
             {"1MB",   "64KB" }
    }) {
        // The search resumes at the start of the replacement, which ends only because no
        // replacement contains the text being searched for.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
            text.replace(at, from.size(), to);
    }
    Write("fuzz_system_build", "forms_small.bld", text);
}

void WriteAvSeeds() {
    // Between them the frames have audio alone, video alone, and both with metadata; the flat one
    // has constant samples and a repeating picture.
    Write("fuzz_av_frame", "audio.av", EncodeAvFrame(Frame(2, 64, 0, 0, "", false)));
    Write("fuzz_av_frame", "rawaudio.av", EncodeAvFrame(Frame(1, 32, 0, 0, "", false), false));
    Write("fuzz_av_frame", "video.av", EncodeAvFrame(Frame(0, 0, 16, 8, "", false)));
    Write("fuzz_av_frame", "flat.av", EncodeAvFrame(Frame(2, 16, 8, 4, "meta", true)));
    Write("fuzz_av_frame", "both.av", EncodeAvFrame(Frame(2, 48, 32, 6, "frame 1", false)));
}

// Debugger command lines: every command with its forms, expressions of every kind.
void WriteDebuggerSeeds() {
    // One command per line, with bare forms next to full ones, such as "t", "t3" and "t2n".
    Write("fuzz_debugger", "commands.txt",
          std::string(".\n.d0 12345678\n.sr 2704\n.r1 400\n@1\n@\n.pc\n.usp 7000\n.ssp\n"
                      "d 400 20\ndu 3FC 40\ndi4 start\ndp 400\ndf2 400\n"
                      "eb\ned\nem\nemr fz\net 2 trp\net ?\new 410\newrw 500\new\n"
                      "er\nep\nl fz\na fz\ns\ns fz:*\ns *:l*\nt\nt3\nt2n\n"
                      "g :500\ngs\nge 408 :100\nr none\ni\nit\nith 2.26\n?\nd?\ne?\n"));
    // Besides valid arithmetic there is a division by zero, an unclosed character quote, deep
    // nesting and names cut off at the colon. The names start, loop, count and limit are those the
    // symbol file seeds define.
    Write("fuzz_debugger", "expressions.txt",
          std::string("v 1+2*3\nv -~5\nv [400]w+[401]b-[400]\nv (1<4)|(FF>2)^3&7\n"
                      "v 'a\nv #10/3\nv $10-0x1\nv fz:10\nv fz:start+4\nv loop\nv count\n"
                      "v limit*2\nv .pc+.d0\nv ram.x\nv 10/0\nv ((((1))))\nv [[[0]]]\n"
                      "v @:\nv start?\nv fz:\n"));
}

// Symbol files: a module's symbols of every kind in the writer's layout, one without
// symbols and one whose records point past its end.
std::string SymbolFile(const std::string& module, uint32_t crc, int count, uint32_t nameSkew) {
    // The layout is 48 zero bytes, the module name, a checksum, the record offset, the record
    // count, the records and finally the names.
    std::string file(48, '\0');
    // Stores the high byte first; the cast to char keeps just the low eight bits of each shift.
    auto put32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            file.push_back(static_cast<char>(v >> shift));
    };
    file += module;
    file.push_back('\0');
    // The name and its NUL are padded to an even offset. "fz" ends at 51 and gets a pad byte,
    // "fzz" ends at 52 and needs none, so both continue at the same place.
    if (file.size() & 1)
        file.push_back('\0');
    file += std::string(2, '\0');
    put32(crc);
    // The size here is 58 for both module names, and the eight bytes added are this offset and the
    // count, so the records start at 66.
    const uint32_t records = static_cast<uint32_t>(file.size()) + 8;
    put32(records);
    put32(static_cast<uint32_t>(count));
    // Names and kinds are parallel lists of six; a longer count starts over at the first.
    const char* const names[] = {"start", "loop", "count", "limit", "x_1", "table"};
    const uint16_t kinds[] = {4, 4, 0, 6, 1, 2};
    // Names follow the 10-byte records: with six symbols the first is at 66 + 60 = 126. The skew
    // is added to each stored offset but moves no data, so 0x1000 with four symbols points at 4202
    // in a file of 129 bytes.
    uint32_t name = records + 10 * static_cast<uint32_t>(count) + nameSkew;
    for (int i = 0; i < count; ++i) {
        put32(static_cast<uint32_t>(i * 8));
        file.push_back(static_cast<char>(kinds[i % 6] >> 8));
        file.push_back(static_cast<char>(kinds[i % 6]));
        put32(name);
        // Must advance by exactly what the loop below writes, the name and its NUL: start at 126,
        // loop at 132, count at 137.
        name += static_cast<uint32_t>(std::string(names[i % 6]).size()) + 1;
    }
    for (int i = 0; i < count; ++i) {
        file += names[i % 6];
        file.push_back('\0');
    }
    return file;
}

// The symbol file target attaches its input as module "fz", so odd.stb, which carries the name
// "fzz", shows it a file for another module.
void WriteSymbolSeeds() {
    Write("fuzz_symbol_file", "six.stb", SymbolFile("fz", 0x00ABCDEF, 6, 0));
    Write("fuzz_symbol_file", "none.stb", SymbolFile("fz", 0x00ABCDEF, 0, 0));
    Write("fuzz_symbol_file", "odd.stb", SymbolFile("fzz", 0x12345678, 3, 0));
    Write("fuzz_symbol_file", "pastend.stb", SymbolFile("fz", 0, 4, 0x1000));
}

// Writes bits most significant first.
class Bits {
  public:
    // Appends the low count bits of value; anything above them is ignored, so callers may pass
    // wider numbers.
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            // At bit 0 there is no partly filled byte, so a zero byte is added before back() is
            // used.
            if (m_bit == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= static_cast<uint8_t>(0x80 >> m_bit);
            m_bit = (m_bit + 1) & 7;
        }
    }
    Bytes& Get() { return m_bytes; }

  private:
    Bytes m_bytes;
    // The next free bit of the last byte, 0 being the highest; it wraps from 7 to 0. Unused bits
    // of the last byte stay zero.
    int m_bit = 0;
};

// A layer I frame at 448 kbit/s, 44.1 kHz: every subband given `bits` bits (0 is silence),
// scale factors and samples from a counter; joint stereo in mode 1.
Bytes Layer1Frame(int mode, int bits) {
    // The ten calls from here write the 32 header bits in their fixed order; the first four give
    // the bytes FF FF.
    Bits out;
    out.Put(0xFFF, 12);
    out.Put(1, 1);
    out.Put(3, 2); // layer I
    out.Put(1, 1); // no CRC
    // Index 14 is 448 kbit/s in layer I, and the frame length at the end is worked out from that
    // same rate.
    out.Put(14, 4);
    out.Put(0, 2);
    out.Put(0, 2); // no padding, private bit
    out.Put(static_cast<uint32_t>(mode), 2);
    // In joint stereo the value 1 puts the bound at subband 8, so it must agree with the bound
    // below.
    out.Put(mode == 1 ? 1 : 0, 2);
    out.Put(0, 4);
    const int channels = mode == 3 ? 1 : 2;
    // Subbands below the bound have allocation and samples for each channel; from the bound up one
    // set serves both channels.
    const int bound = mode == 1 ? 8 : 32;
    // The stored code is one less than the sample width, so 4 bits are written as 3, and 0 means
    // nothing is sent. Code 15 is not allowed, so bits must be 0 or from 2 to 15.
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch)
            out.Put(bits == 0 ? 0 : static_cast<uint32_t>(bits - 1), 4);
    uint32_t counter = 7;
    // Silent subbands have neither scale factors nor samples, so the frame then ends after its
    // allocation. Scale factors are sent for both channels even above the bound, and the remainder
    // by 63 keeps out index 63, which the standard reserves.
    if (bits != 0) {
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < channels; ++ch)
                out.Put((counter += 5) % 63, 6);
        // Twelve samples for each subband. The shift drops the low bits of the generator, which
        // repeat after very few steps.
        for (int block = 0; block < 12; ++block)
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch)
                    out.Put((counter = counter * 1103515245 + 12345) >> 7, bits);
    }
    Bytes frame = out.Get();
    frame.resize(12 * 448000 / 44100 * 4, 0);
    return frame;
}

// The stereo and joint stereo frames stand back to back, so a decoder must find the second header
// 484 bytes in.
void WriteMpegAudioSeeds() {
    Bytes two;
    for (int mode : {0, 1}) {
        const Bytes frame = Layer1Frame(mode, 4);
        two.insert(two.end(), frame.begin(), frame.end());
    }
    Write("fuzz_mpeg_audio", "layer1.mpa", two);
    Write("fuzz_mpeg_audio", "layer1mono.mpa", Layer1Frame(3, 6));
    Write("fuzz_mpeg_audio", "layer1silent.mpa", Layer1Frame(2, 0));
}

// LEDs descriptions of every form: sizes, repeat lists, pictures, comments, and an error.
void WriteLedsSeeds() {
    Write("fuzz_leds_description", "two.leds", std::string("#2,1\nab\n"));
    Write("fuzz_leds_description", "repeats.leds",
          std::string("* front panel\n#8,2 * cells\n! 0@0,0 8@3,0 16@0,1\nab.C\n\nc d\n"
                      "!\nxyz\n"));
    // The repeat list has eight entries in two rows of four, with first numbers 7 apart, from 0 to
    // 49.
    Write("fuzz_leds_description", "segments.leds",
          std::string("!0@0,0 7@8,0 14@16,0 21@24,0 28@0,3 35@8,3 42@16,3 49@24,3\n"
                      ".aaa.\nf...b\n.ggg.\ne...c\n.ddd.h\n"));
    Write("fuzz_leds_description", "bad.leds", std::string("#4\nab1\n"));
}

// Input scripts with every event form, numbers in both bases and a comment.
void WriteInputScriptSeeds() {
    // Clock times appear both as 0x1000, which is 4096, and in decimal; two events share frame 3,
    // and one line has a comment after its event.
    Write("fuzz_input_script", "events.txt",
          std::string("# a click and a key\nclock 0 pointer 384 280\nclock 0x1000 pointer 10 "
                      "20 1\nframe 3 pointer 11 21 0\n\nframe 3 key down a shift ctrl\n"
                      "frame 4 key up 0x41 caps alt\nclock 1200000 key down 7  # digit\n"));
    // A time in frames is followed by a very small clock time, so the second event does not simply
    // come after the first.
    Write("fuzz_input_script", "back.txt",
          std::string("frame 2 pointer 1 1\nclock 5 pointer 2 2\n"));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvane-fuzz-seeds FOLDER MACHINE-FIXTURES\n");
        return 2;
    }
    // Must come before the writers, which all build their paths from it.
    s_root = argv[1];
    // The only writer that reads a file from outside; the second argument is the folder where it
    // looks for forms.bld.
    WriteBuildSeeds(argv[2]);
    WriteIniSeeds();
    WriteOptionSeeds();
    WriteDriverSeeds();
    WriteIffAndRecordingSeeds();
    WriteCdiIffSeeds();
    WriteDiscSeeds();
    WriteAvSeeds();
    WriteDebuggerSeeds();
    WriteSymbolSeeds();
    WriteMpegAudioSeeds();
    WriteLedsSeeds();
    WriteInputScriptSeeds();
    // Exit code 1 tells the build that a seed is missing, apart from 2 for wrong arguments.
    return s_failures == 0 ? 0 : 1;
}
