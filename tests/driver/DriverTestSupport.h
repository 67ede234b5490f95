// What the driver's tests share: OS-9 module images and small ROM images written by the test,
// a player folder in a scratch directory (the ini file naming it as the locator's root), and a
// driver whose console and monitor record what they are told.
#pragma once

#include "DemoDisc.h"
#include "ScratchDir.h"
#include "driver/Orvane.h"
#include "driver/RomModules.h"
#include "driver/TermSerial.h"
#include "foundation/Serial.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace driver_test {

inline void PutWord(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = uint8_t(value >> 8);
    out[at + 1] = uint8_t(value);
}
inline void PutLong(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    PutWord(out, at, value >> 16);
    PutWord(out, at + 2, value);
}

// An OS-9 module with a valid header (parity), its name after the header and a CRC in its
// last three bytes.
inline std::vector<uint8_t> Os9Module(const std::string& name, uint8_t type = 12,
                                      uint8_t revision = 1, uint32_t crc = 0x123456) {
    const uint32_t nameOffset = 0x50;
    const uint32_t size = (nameOffset + uint32_t(name.size()) + 1 + 3 + 1) & ~1u;
    std::vector<uint8_t> m(size, 0);
    PutWord(m, 0x00, 0x4AFC);
    PutWord(m, 0x02, 1);
    PutLong(m, 0x04, size);
    PutLong(m, 0x0C, nameOffset);
    PutWord(m, 0x10, 0x0555);
    m[0x12] = type;
    m[0x13] = 1;
    m[0x15] = revision;
    PutWord(m, 0x16, 1);
    PutWord(m, 0x2E, ComputeHeaderParity(m.data()));
    std::memcpy(m.data() + nameOffset, name.data(), name.size());
    m[size - 3] = uint8_t(crc >> 16);
    m[size - 2] = uint8_t(crc >> 8);
    m[size - 1] = uint8_t(crc);
    return m;
}

// A ROM image of `size` bytes for the address `base`: the reset vectors (stack at ssp, start at
// offset 8), an endless loop there ("bra.s *") and the modules from offset 0x100 on.
inline std::vector<uint8_t> RomImage(const std::vector<std::string>& modules, size_t size = 0x10000,
                                     uint32_t base = 0x180000, uint32_t ssp = 0x8000) {
    std::vector<uint8_t> rom(size, 0xFF);
    PutLong(rom, 0, ssp);
    PutLong(rom, 4, base + 8);
    PutWord(rom, 8, 0x60FE);
    size_t at = 0x100;
    for (const std::string& name : modules) {
        const auto module = Os9Module(name);
        std::copy(module.begin(), module.end(), rom.begin() + long(at));
        at += module.size();
    }
    return rom;
}

inline std::string Bytes(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A folder with the driver's layout: orvane.ini names it as root; rom/, sys/, nvr/ below.
class PlayerFolder : public ScratchDir {
  public:
    explicit PlayerFolder(const std::string& settings = "") {
        Write("orvane.ini", "[dirs]\nroot=" + Path() + "\n" + settings);
    }
    std::string Ini() const { return Path("orvane.ini"); }
    // A machine of 64 KB RAM at 0 and the ROM at $180000.
    void WriteSystem(const std::string& romName = "cdi210.rom",
                     const std::string& extra = "") const {
        Write("sys/cdisys.bld", "$0 64KB.ram\n$180000 " + romName + "\n" + extra);
    }
#ifdef ORVANE_DEMO_PLAYER_DIR
    static constexpr bool kHasDemoPlayer = true;
    // The demo player's files as the build made them (its ROM, system files, rules, ROM list and
    // disc) and a fresh NVRAM image, under this folder's own orvane.ini.
    void CopyDemoPlayer() const {
        const std::filesystem::path demo = ORVANE_DEMO_PLAYER_DIR;
        for (const char* name : {"rom", "sys", "nvr"})
            std::filesystem::copy(demo / name, std::filesystem::path(Path(name)),
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
        for (const char* name : {"cditypes.rul", "cdiroms.ini", "demo.cdi"})
            std::filesystem::copy(demo / name, std::filesystem::path(Path(name)),
                                  std::filesystem::copy_options::overwrite_existing);
        // The NVRAM as built, whatever runs in the build's folder left in it.
        const std::vector<uint8_t> nvram = demo_disc::MakeDemoNvram();
        Write("nvr/demo.nvr", std::string(nvram.begin(), nvram.end()));
    }
#else
    // A build without the demo player (a cross build): the tests that need it skip.
    static constexpr bool kHasDemoPlayer = false;
    void CopyDemoPlayer() const {}
#endif
};

// A terminal that answers Connect and Listen as the test says.
class TestTerminal : public CTermSerial {
  public:
    static inline bool s_connectResult = true;
    static inline bool s_listenResult = true;
    static inline std::vector<TestTerminal*> s_made;

    TestTerminal() { s_made.push_back(this); }
    ~TestTerminal() override { std::erase(s_made, this); }
    bool Connect() override {
        connects++;
        return s_connectResult;
    }
    bool Listen() override {
        listens++;
        return s_listenResult;
    }
    static CTermSerial* Make() { return new TestTerminal(); }

    int connects = 0;
    int listens = 0;
};

// The driver with a string console, and a monitor that records the states it is told of.
class TestOrvane : public COrvane, public CCdiMonitor {
  public:
    explicit TestOrvane(const std::string& ini) : COrvane(ini.c_str()) { SetMonitor(this); }
    ~TestOrvane() override {
        SetMonitor(nullptr);
        SetConsole(nullptr);
    }

    void OpenDebuggerConsole() override {
        consoleOpens++;
        SetConsole(&console);
    }
    void StateChanged() override { states.push_back(int(GetState())); }
    void TitleChanged() override { titleChanges++; }
    void ProcessorReset() override {
        resets++;
        COrvane::ProcessorReset();
    }
    std::string ConsoleText() const { return console.GetText().GetText(); }
    bool Parse(const char* commandLine) {
        args = std::make_unique<CArgList>(commandLine);
        return ParseCommandLine(args.get());
    }

    CStringSerial console;
    std::vector<int> states;
    int resets = 0;
    int titleChanges = 0;
    int consoleOpens = 0;
    std::unique_ptr<CArgList> args;
};

} // namespace driver_test
