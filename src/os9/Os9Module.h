// OS-9 module hooks: native modules that take over one OS-9 module of the player ROM by name.
// A hook copies the ROM module into the memory being built, raises the copy's revision, emits
// its call stubs (and for drivers and file managers a new entry-offset table pointing at them),
// repairs the name and writes a valid header parity and CRC. Every stub traps into a native
// handler that traces the call, passes it through to the copied routine or does the work.
#pragma once

#include "machine/native/M68kModule.h"

#include <cstddef>
#include <cstdint>

// The OS-9 module format as the hooks read and write it.
namespace Os9 {
constexpr uint16_t kSync = 0x4AFC;
constexpr uint32_t kSizeField = 0x04;
constexpr uint32_t kNameField = 0x0C;
constexpr uint32_t kTypeField = 0x12;
constexpr uint32_t kRevisionField = 0x15;
constexpr uint32_t kParityField = 0x2E;
constexpr uint32_t kExecField = 0x30;
constexpr uint32_t kHeaderWords = 23;     // the words that the parity covers
constexpr uint32_t kMinModuleSize = 0x34; // the header up to and including the exec offset
constexpr uint8_t kTypeProgram = 1;
constexpr uint8_t kTypeTrapLibrary = 11;
constexpr uint8_t kTypeSystem = 12;
constexpr uint8_t kTypeFileManager = 13;
constexpr uint8_t kTypeDeviceDriver = 14;
constexpr uint16_t kErrUnknownService = 208; // E$UnkSvc
constexpr uint32_t kCrcResidue = 0x800FE3;

// The OS-9 module CRC: 24 bits, generator $800063, initial value $FFFFFF, most significant bit
// first. Update returns the accumulator after the bytes.
uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, size_t count);
uint32_t UpdateCrc(uint32_t crc, uint8_t byte);
} // namespace Os9

// The pass-through handler of one row: a distinct function per number, so that neighbouring
// rows never name the same handler and never share an opcode by accident; the number is also
// the handler's trace base.
#define OS9_PASS(n) ModHandler(&COs9Module::Pass<n>)

// A named pass-through handler of a hook class: the row's own, under the row's name.
#define OS9_PASS_HANDLER(name, number)                                                             \
    ModCallResult name(ModCallContext& context) { return PassThrough(context, number); }

class COs9Module : public CM68kModule {
  public:
    // Hooks trace at the level of the "mod" trace category.
    bool Install() override;
    void EmitModule() override;
    // Slot 12: the generated code; by default the call stubs of every row.
    virtual void EmitCode();

    // Image offset of the copy, or -1 (with a message) when the module cannot be copied.
    int32_t CopyModule(const char* name, bool patch);
    // Image offset of the table in use, or -1 (with a message) when an entry has no routine
    // that a table word can reach.
    int32_t EmitOffsetTable(int count, bool fromTable, int fixedEntry, uint16_t errorCode);
    int32_t EmitModuleName(int32_t start);
    void FinishModule(int32_t start);

    // The image's execution offset; $FFFF while the header is not yet emitted.
    uint32_t GetExecOffset() const;
    int32_t GetModuleStart() const { return m_start; }

    // The pass-through handler; N only tells the rows apart.
    template <int N> ModCallResult Pass(ModCallContext& context) { return PassThrough(context, N); }

  protected:
    ModCallResult PassThrough(ModCallContext& context, int number);
    // The routine a pass-through row calls: -1 is a placeholder filled in at run time.
    virtual int32_t LocateEntry(const ModCallDesc* callRow);
    // The call row (kind 0) a row belongs to: itself, else the nearest one above it.
    const ModCallDesc* FindParentCallRow(const ModCallDesc* row) const;
    // Marks the emission as failed; EmitModule then gives the image up.
    void FailEmission() { m_emissionFailed = true; }
    // The result of a generate call of a handler with a single state-0 pair.
    static ModCallResult GenerateSingle(ModCallContext& context, int number, uint16_t bound = 0);

    uint32_t Register(int reg) const;
    void SetRegister(int reg, uint32_t value);
    void SetWordRegister(int reg, uint32_t value);
    void SetCarry(bool set);

  private:
    int32_t m_start = 0;
    bool m_emissionFailed = false;
};

// Device drivers: a 7-entry table of offsets from the module start, entry 6 fixed at 0.
class COs9DeviceDriverModule : public COs9Module {
  public:
    void EmitCode() override;

  protected:
    int32_t LocateEntry(const ModCallDesc* callRow) override;
};

// Drivers under the UCM, which keep four entry pointers in their static storage.
class COs9UcmDriverModule : public COs9DeviceDriverModule {
  public:
    static constexpr uint32_t kReadSlot = 62;
    static constexpr uint32_t kWriteSlot = 66;
    static constexpr uint32_t kSetStatSlot = 70;
    static constexpr uint32_t kGetStatSlot = 74;

    void SetStaticEntry(uint32_t statics, uint32_t offset, int entry);
    void SetStaticEntries(uint32_t statics);
    void ReplaceStaticEntry(uint32_t statics, uint32_t offset, int entry);
    void ReplaceStaticEntries(uint32_t statics);

  protected:
    // The Init row of the keyboard and video hooks: passed through, then the UCM's pointers
    // are pointed at the hook's stubs.
    ModCallResult InitAndReplace(ModCallContext& context, int number);
};

// File managers: a 13-entry table of offsets from the table start.
class COs9FileManagerModule : public COs9Module {
  public:
    void EmitCode() override;

  protected:
    int32_t LocateEntry(const ModCallDesc* callRow) override;
};
