// Helpers shared by the machine tests: message capture, trace-level guard and small machines.
#pragma once

#include "TestTempFile.h"
#include "foundation/Trace.h"
#include "machine/bus/M68kMemory.h"
#include "machine/cpu/M68kEmulator.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Sends every message line to a temporary file while alive; Text() returns what was written.
class MessageCapture {
  public:
    MessageCapture() : m_previous(GetLogFile()), m_file(OpenTestTempFile()) { SetLogFile(m_file); }
    ~MessageCapture() {
        SetLogFile(m_previous);
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    std::string Text() const {
        std::string text;
        if (m_file == nullptr)
            return text;
        std::fflush(m_file);
        std::rewind(m_file);
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            text.append(buffer, n);
        std::fseek(m_file, 0, SEEK_END);
        return text;
    }

  private:
    FILE* m_previous;
    FILE* m_file;
};

// Restores the trace threshold and every category level when it goes out of scope.
class TraceLevelGuard {
  public:
    TraceLevelGuard() : m_threshold(GetTraceLevel()) {
        for (int c = 1; c <= kTraceCategoryCount; ++c)
            m_levels[c] = GetTraceCategoryLevel(c);
    }
    ~TraceLevelGuard() {
        SetTraceLevel(m_threshold);
        for (int c = 1; c <= kTraceCategoryCount; ++c)
            SetTraceCategoryLevel(c, m_levels[c]);
    }
    TraceLevelGuard(const TraceLevelGuard&) = delete;
    TraceLevelGuard& operator=(const TraceLevelGuard&) = delete;

    // The machine driver's defaults: threshold 2 and every category at 3 (off).
    static void Quiet() {
        SetTraceLevel(2);
        for (int c = 1; c <= kTraceCategoryCount; ++c)
            SetTraceCategoryLevel(c, 3);
    }

  private:
    int m_threshold;
    int m_levels[kTraceCategoryCount + 1] = {};
};

// A TraceLevelGuard that starts from the quiet defaults; declare it before members whose
// construction would print.
class QuietTraceLevels : public TraceLevelGuard {
  public:
    QuietTraceLevels() { Quiet(); }
};

// A memory of `size` bytes at `base` with the given rights, owned by the test.
inline std::unique_ptr<CM68kMemory> MakeMemory(uint32_t base, uint32_t size, uint32_t rights = 0x18,
                                               const char* name = "ram") {
    auto memory = std::make_unique<CM68kMemory>();
    memory->SetName(name);
    memory->Allocate(size);
    memory->SetBase(base);
    memory->SetRights(rights);
    return memory;
}

// Stores big-endian bytes into a memory at an offset.
inline void PokeBytes(CM68kMemory& memory, uint32_t offset, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        memory.PokeByte(offset + static_cast<uint32_t>(i), bytes[i]);
}

#include "machine/build/ClassRecord.h"
#include "machine/bus/M68kDevice.h"

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

// An assembled fixture: the raw image (linked at 0) and its symbols, built from
// tests/fixtures/machine/<name>.s.
class M68kFixture {
  public:
    explicit M68kFixture(const std::string& name) {
        const std::string base = std::string(ORVANE_MACHINE_FIXTURE_DIR) + "/" + name;
        std::ifstream image(base + ".bin", std::ios::binary);
        m_image.assign(std::istreambuf_iterator<char>(image), std::istreambuf_iterator<char>());
        std::ifstream symbols(base + ".sym");
        std::string line;
        while (std::getline(symbols, line)) {
            std::istringstream fields(line);
            std::string address, type, symbol;
            if (fields >> address >> type >> symbol)
                m_symbols[symbol] = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
        }
    }
    bool IsLoaded() const { return !m_image.empty(); }
    const std::vector<uint8_t>& Image() const { return m_image; }
    uint32_t Symbol(const std::string& name) const {
        const auto it = m_symbols.find(name);
        return it != m_symbols.end() ? it->second : 0xFFFFFFFF;
    }

  private:
    std::vector<uint8_t> m_image;
    std::map<std::string, uint32_t> m_symbols;
};

// A machine of one CPU model and 64 KB of RAM at 0 holding a fixture, reset and ready to run.
class FixtureMachine {
  public:
    FixtureMachine(const std::string& fixture, const char* model, uint32_t ramSize = 0x10000,
                   uint32_t ramRights = 0x18)
        : m_fixture(fixture) {
        RegisterMachineClasses();
        m_cpu.reset(CreateDevice(FindDeviceClass(model), nullptr));
        if (m_cpu) {
            emu.InstallDevice(m_cpu.get());
            m_cpu->Finalize();
        }
        m_ram = MakeMemory(0, ramSize, ramRights);
        PokeBytes(*m_ram, 0, m_fixture.Image());
        emu.InstallMemory(m_ram.get());
        resetOk = emu.ResetCpu();
    }
    bool IsReady() const { return m_fixture.IsLoaded() && m_cpu != nullptr && resetOk; }
    uint32_t Symbol(const std::string& name) const { return m_fixture.Symbol(name); }
    // Starts the program at a label.
    void StartAt(const std::string& label) { emu.m_regs[kRegPc] = Symbol(label); }
    CM68kMemory& Ram() { return *m_ram; }

    CM68kEmulator emu;
    bool resetOk = false;

  private:
    M68kFixture m_fixture;
    std::unique_ptr<CM68kDevice> m_cpu;
    std::unique_ptr<CM68kMemory> m_ram;
};
