// A small machine for the interpreter tests: one emulator of a chosen model with 1 MB of RAM at
// 0, fixture images assembled at build time, and a single-instruction step.
#pragma once

#include "MachineTestSupport.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kDecode.h"
#include "machine/cpu/M68kEmulator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

inline constexpr uint32_t kCpuTestRamSize = 0x100000;

// The models with their flags and names, for tests that run on each.
struct CpuModel {
    const char* name;
    uint32_t flags;
};
inline constexpr CpuModel kCpuModels[] = {
    {"68000",    M68kModel::k68000   },
    {"68008",    M68kModel::k68008   },
    {"68010",    M68kModel::k68010   },
    {"68020",    M68kModel::k68020   },
    {"68040",    M68kModel::k68040   },
    {"SCC68070", M68kModel::kScc68070},
    {"68341",    M68kModel::k68341   },
};

// A fixture assembled at build time from tests/fixtures/machine/<name>.s: the raw image linked
// at 0 and its symbols.
class CpuFixture {
  public:
    explicit CpuFixture(const char* name) {
        const std::string base = std::string(ORVANE_CPU_FIXTURE_DIR) + "/" + name;
        if (FILE* file = std::fopen((base + ".bin").c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(file)) != EOF)
                m_image.push_back(static_cast<uint8_t>(c));
            std::fclose(file);
        }
        if (FILE* file = std::fopen((base + ".sym").c_str(), "r")) {
            char line[256], type[8], symbol[200];
            unsigned long address;
            while (std::fgets(line, sizeof line, file) != nullptr)
                if (std::sscanf(line, "%lx %7s %199s", &address, type, symbol) == 3)
                    m_symbols[symbol] = static_cast<uint32_t>(address);
            std::fclose(file);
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

// Trace levels at the quiet defaults while alive, restored afterwards.
class CpuQuietTraces : public TraceLevelGuard {
  public:
    CpuQuietTraces() { Quiet(); }
};

class CpuMachine {
  public:
    explicit CpuMachine(uint32_t model, uint32_t ramSize = kCpuTestRamSize) {
        m_emu.m_modelFlags = model;
        m_ram = MakeMemory(0, ramSize);
        std::memset(m_ram->GetBuffer(), 0, ramSize);
        m_emu.InstallMemory(m_ram.get());
        m_emu.BuildOpcodeMap();
    }

    CM68kEmulator& Emu() { return m_emu; }
    CM68kMemory& Ram() { return *m_ram; }

    void Load(const std::vector<uint8_t>& image, uint32_t address = 0) {
        PokeBytes(*m_ram, address, image);
    }
    void PokeWords(uint32_t address, const std::vector<uint16_t>& words) {
        for (uint16_t w : words) {
            m_ram->PokeByte(address++, static_cast<uint8_t>(w >> 8));
            m_ram->PokeByte(address++, static_cast<uint8_t>(w));
        }
    }
    void PokeLong(uint32_t address, uint32_t value) {
        PokeWords(address, {static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value)});
    }
    uint32_t Word(uint32_t address) const {
        return (uint32_t{m_ram->PeekByte(address)} << 8) | m_ram->PeekByte(address + 1);
    }
    uint32_t Long(uint32_t address) const { return (Word(address) << 16) | Word(address + 2); }

    // Supervisor mode with A7 as the supervisor stack, PC at `pc`.
    void Start(uint32_t pc, uint32_t sr = 0x2700, uint32_t ssp = 0x8000, uint32_t usp = 0x7000) {
        m_emu.m_regs[kRegSr] = sr;
        const bool supervisor = (sr & kSrSupervisor) != 0;
        m_emu.m_regs[kRegA7] = supervisor ? ssp : usp;
        m_emu.m_regs[kRegOtherSp] = supervisor ? usp : ssp;
        m_emu.m_stackMode = supervisor ? 1 : 0;
        m_emu.m_regs[kRegPc] = pc;
        m_emu.m_regs[kRegVbr] = 0;
        m_emu.m_regs[kRegSfc] = 0;
        m_emu.m_regs[kRegDfc] = 0;
    }

    // One instruction as the run loop executes it (without the trace and interrupt steps);
    // returns the vector of a fault taken, kDoubleFault when taking it faulted again, or 0.
    static constexpr uint32_t kDoubleFault = 0x10000;
    uint32_t Step() {
        CM68kEmulator& e = m_emu;
        try {
            e.m_instrAddress = e.m_regs[kRegPc];
            e.m_srAtStart = static_cast<uint16_t>(e.m_regs[kRegSr]);
            const uint16_t opcode = e.FetchOpcode();
            e.m_descriptor = e.m_opcodeMap[opcode].descriptor;
            e.m_opcodeMap[opcode].handler(e, opcode);
            AlignStack();
            return 0;
        } catch (const CM68kException& fault) {
            AlignStack();
            try {
                e.TakeException(fault);
            } catch (const CM68kException&) {
                return kDoubleFault;
            }
            return fault.vector;
        }
    }

    // Runs slices, at least one, until the processor stops (at most `slices` of them).
    void RunUntilStopped(int slices = 20) {
        for (int i = 0; i < slices; ++i) {
            m_emu.Run(10000, 0x7FFFFFFF, false);
            if (m_emu.IsStopped())
                break;
        }
    }

    const InstructionDescriptor* DescriptorOf(uint16_t opcode) const {
        return m_emu.m_opcodeMap[opcode].descriptor;
    }

  private:
    void AlignStack() {
        const uint8_t supervisor = (m_emu.m_regs[kRegSr] & kSrSupervisor) ? 1 : 0;
        if (supervisor != m_emu.m_stackMode) {
            std::swap(m_emu.m_regs[kRegA7], m_emu.m_regs[kRegOtherSp]);
            m_emu.m_stackMode = supervisor;
        }
    }

    CpuQuietTraces m_quiet;
    CM68kEmulator m_emu;
    std::unique_ptr<CM68kMemory> m_ram;
};
