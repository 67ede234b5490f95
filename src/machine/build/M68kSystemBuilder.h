// The system build file reader: which memories, CPU model, devices, processors and OS-9 module
// hooks make up a player and where they sit on the bus. Each line is expanded from the named
// values, then is a comment, a command (if, else, endif, use, set) or a bus line of an address,
// a class keyword and attributes. ROM and module images are loaded through the file locator.
#pragma once

#include "foundation/Str.h"

#include <cstdint>
#include <memory>
#include <vector>

class CM68kDevice;
class CM68kEmitter;
class CM68kEmulator;
class CM68kHandler;
class CM68kMemory;
class CM68kModule;
class CSerial;
class CStringFormatter;
class CStringScanner;
class CValues;
struct ModuleEntry;

class CM68kSystemBuilder {
  public:
    // Files read by "use" and "use=" nest at most this deep; a file that uses itself stops here.
    static constexpr int kMaxFileDepth = 16;
    // Files one build reads at most, so that files using each other several times cannot make
    // the build run without end.
    static constexpr int kMaxFileCount = 256;
    // Characters of a line, without its line end, before and after its named values are
    // expanded; a longer line is refused whole.
    static constexpr int kMaxLineLength = 4096;

    // `options` (may be null) supplies the expansion of every line, "set", image paths and
    // attribute overrides. Neither is owned. The builder owns the instances it creates and takes
    // them out of the emulator when it is destroyed, so it must not outlive the emulator.
    CM68kSystemBuilder(CM68kEmulator* emulator, CValues* options);
    ~CM68kSystemBuilder();
    CM68kSystemBuilder(const CM68kSystemBuilder&) = delete;
    CM68kSystemBuilder& operator=(const CM68kSystemBuilder&) = delete;

    // Reads and executes one file; true when every line succeeded. False without a current file
    // locator (nothing printed) or when the file cannot be opened.
    bool ReadSystemFile(const char* path);

    // Bus lines of installed instances for listings, in the syntax of the file.
    void WriteDeviceLine(CStringFormatter& out, CM68kDevice* device);
    void WriteMemoryLine(CStringFormatter& out, CM68kMemory* memory);
    void WriteModuleLine(CStringFormatter& out, const ModuleEntry* entry);

    // An error message "%s(%d): %s" with the file name and line number ("#%d: %s" before the
    // first file).
    void Error(const char* format, ...) ORVANE_PRINTF(2, 3);

    const CStr& GetFileName() const { return m_fileName; }
    int GetLineNumber() const { return m_lineNumber; }
    bool GetCondition() const { return m_condition; }
    int GetDepth() const { return m_depth; }
    int GetActiveDepth() const { return m_activeDepth; }
    CM68kEmitter* GetEmitter() const { return m_emitter; }

  private:
    enum class InstanceKind { Memory, Device, Module, Processor, Handler };
    // Installed, installed but the line fails (a module whose code did not fit), or not in any
    // table.
    enum class InstallResult { Installed, InstalledLineFails, Failed };
    struct Instance {
        std::unique_ptr<CM68kHandler> handler;
        InstanceKind kind;
    };

    bool ExecuteLine(const char* line);
    bool ExecuteCommand(CStringScanner& scanner);
    bool ExecuteIf(CStringScanner& scanner);
    bool ExecuteElse(CStringScanner& scanner);
    bool ExecuteEndif(CStringScanner& scanner);
    bool ExecuteSet(CStringScanner& scanner);
    bool ExecuteBusLine(CStringScanner& scanner);

    // The instance a class word names, or null; `kind` tells what it is.
    std::unique_ptr<CM68kHandler> CreateByWord(const CStr& word, uint32_t address,
                                               InstanceKind& kind);
    std::unique_ptr<CM68kMemory> CreateMemoryByName(const CStr& word);
    // A memory named after the word; `image` (open, or null for a blank one) fills it.
    std::unique_ptr<CM68kMemory> CreateMemory(const CStr& word, int64_t size, uint32_t rights,
                                              CSerial* image);
    bool ParseAttributes(CStringScanner& scanner, CM68kHandler& instance, CStr& useFile);
    bool ApplyOverrides(CM68kHandler& instance);
    InstallResult Install(CM68kHandler& instance, InstanceKind kind, uint32_t address);
    InstallResult InstallModule(CM68kModule& module, uint32_t address);
    void ReadUseFile(CM68kHandler& instance, InstanceKind kind, const CStr& useFile);
    void ScanMemory(CM68kMemory& memory);
    // Takes the instance out of the emulator's tables (when it is in them) and forgets the
    // module-table entries it owns.
    void Uninstall(CM68kHandler& handler, InstanceKind kind);

    CValues* m_options;                // not owned, may be null
    CStr m_fileName;                   // empty before the first file
    int32_t m_lineNumber = 0;          // from 1 in the current file
    bool m_condition = true;           // whether the current line is active
    int32_t m_depth = 0;               // open "if" blocks
    int32_t m_activeDepth = 0;         // open "if" blocks that were evaluated (all outer ones true)
    CM68kEmulator* m_emulator;         // not owned
    CM68kEmitter* m_emitter = nullptr; // the memory being filled by a "use=" file, else null
    int32_t m_fileDepth = 0;           // files being read
    int32_t m_fileCount = 0;           // files opened since the top file started
    std::vector<Instance> m_instances;
};
