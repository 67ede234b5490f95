// A bare machine for the tests of the board devices: devices created by keyword record with
// their attributes, installed and finalised as the system build file does, a current file
// locator over a scratch folder and current settings for the names devices test.
#pragma once

#include "ChipsTestSupport.h"
#include "ScratchDir.h"

#include "cdi/CdiClasses.h"
#include "foundation/Filer.h"
#include "foundation/StringScanner.h"
#include "foundation/Values.h"
#include "machine/build/ClassRecord.h"
#include "machine/build/CurrentSettings.h"
#include "machine/bus/M68kDevice.h"
#include "machine/bus/M68kMemory.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Makes the named values the current settings while alive.
class CurrentSettingsScope {
  public:
    explicit CurrentSettingsScope(std::initializer_list<const char*> names) {
        for (const char* name : names)
            m_values.SetValue(name, CStr(""), 0);
        SetCurrentSettings(&m_values);
    }
    ~CurrentSettingsScope() { SetCurrentSettings(nullptr); }
    CurrentSettingsScope(const CurrentSettingsScope&) = delete;
    CurrentSettingsScope& operator=(const CurrentSettingsScope&) = delete;

  private:
    CValues m_values;
};

// A directory locator over a scratch folder, current while alive.
class ScratchFiler {
  public:
    ScratchFiler() {
        m_filer.AddSearchPath("*", m_dir.Path().c_str());
        m_filer.MakeCurrent();
    }
    const ScratchDir& Dir() const { return m_dir; }

  private:
    ScratchDir m_dir;
    CDirFiler m_filer;
};

class BoardMachine {
  public:
    BoardMachine() {
        emu.m_regs[kRegSr] = 0x2700;
        emu.m_stackMode = 1;
    }
    ~BoardMachine() {
        for (auto it = m_devices.rbegin(); it != m_devices.rend(); ++it) {
            if ((*it)->GetEmulator() != nullptr)
                emu.RemoveDevice(it->get());
        }
        m_devices.clear();
        for (auto& memory : m_memories)
            emu.RemoveMemory(memory.get());
    }
    BoardMachine(const BoardMachine&) = delete;
    BoardMachine& operator=(const BoardMachine&) = delete;

    // Creates the device of the record at the base, parses the attributes as a bus line would,
    // installs and finalises it; null (with a test failure) when a step fails, unless `mayFail`.
    template <class T>
    T* Add(const ClassRecord& record, uint32_t base, const char* attributes = "",
           bool mayFail = false) {
        std::unique_ptr<CM68kDevice> device(CreateDevice(&record, nullptr));
        if (!device) {
            ADD_FAILURE() << "cannot create " << record.shortName;
            return nullptr;
        }
        device->SetBase(base);
        CStringScanner scanner(attributes);
        while (scanner.SkipBlanks(), !scanner.IsAtEnd()) {
            if (!device->ParseAttribute(scanner)) {
                if (!mayFail)
                    ADD_FAILURE() << "attribute " << scanner.GetCursor();
                return nullptr;
            }
        }
        if (!emu.InstallDevice(device.get())) {
            if (!mayFail)
                ADD_FAILURE() << "cannot install " << record.shortName;
            return nullptr;
        }
        const bool finalized = device->Finalize();
        T* typed = static_cast<T*>(device.get());
        m_devices.push_back(std::move(device));
        if (!finalized) {
            if (!mayFail)
                ADD_FAILURE() << "cannot finalise " << record.shortName;
            return nullptr;
        }
        return typed;
    }

    // A RAM at the base, owned by the machine.
    CM68kMemory& AddRam(uint32_t base, uint32_t size) {
        m_memories.push_back(MakeMemory(base, size));
        emu.InstallMemory(m_memories.back().get());
        return *m_memories.back();
    }

    void BusReset() { emu.BusReset(); }
    void Run(uint32_t base, const std::vector<script::ScriptRow>& rows) {
        script::RunScript(emu, base, rows.data(), rows.size());
    }

    CM68kEmulator emu;

  private:
    std::vector<std::unique_ptr<CM68kDevice>> m_devices;
    std::vector<std::unique_ptr<CM68kMemory>> m_memories;
};
