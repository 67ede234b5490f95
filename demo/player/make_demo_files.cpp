// Writes the demo player's generated files into its folder: the disc image (demo.cdi, raw
// 2352-byte sectors), the NVRAM image (nvr/demo.nvr) and the list of known ROMs (cdiroms.ini)
// that names the assembled system ROM by its ROM code.
//   make_demo_files ROM FOLDER
#include "DemoDisc.h"
#include "driver/RomIdentity.h"
#include "machine/bus/M68kMemory.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_demo_files ROM FOLDER\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    if (rom.empty()) {
        std::fprintf(stderr, "make_demo_files: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::filesystem::path folder = argv[2];

    // Eight seconds of the tune: level C stereo lasts eight sector times a sector.
    const int audioSectors = 8 * 75 / demo_disc::kSectorsPerAudioSector + 1;
    if (!WriteFile(folder / "demo.cdi", demo_disc::MakeDemoDisc(audioSectors)))
        return 1;

    if (!WriteFile(folder / "nvr" / "demo.nvr", demo_disc::MakeDemoNvram()))
        return 1;

    // The ROM as the player holds it, so that its code is the one the driver computes.
    CM68kMemory memory;
    if (!memory.Allocate(int64_t(rom.size())))
        return 1;
    for (size_t i = 0; i < rom.size(); i++)
        memory.PokeByte(uint32_t(i), rom[i]);
    const CStr code = GetMemoryRomCode(&memory);
    const std::string known = "* Known system ROMs: the ROM code, its check number and its name.\n"
                              "[roms]\n" +
                              std::string(code.GetText()) + "=" +
                              std::to_string(GetRomCheckValue(code.GetText())) +
                              ",Orvane demo player\n";
    if (!WriteFile(folder / "cdiroms.ini", std::vector<uint8_t>(known.begin(), known.end())))
        return 1;
    return 0;
}
