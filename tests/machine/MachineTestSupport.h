// Helpers shared by the machine tests: message capture, trace-level guard and small machines.
#pragma once

#include "foundation/Trace.h"
#include "machine/M68kMemory.h"
#include "machine/cpu/M68kEmulator.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Sends every message line to a temporary file while alive; Text() returns what was written.
class MessageCapture {
  public:
    MessageCapture() : m_previous(GetLogFile()), m_file(std::tmpfile()) { SetLogFile(m_file); }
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
