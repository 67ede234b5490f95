// A native module: a processor that owns line-A opcodes and an emitter that writes its code into
// emulated memory. It is the base of the OS-9 module hooks, which copy a ROM module into RAM and
// replace its entries by stubs. Each stub is a line-A opcode and a state word; executing it
// traps into a native handler named by a row of the class's call-description table.
#pragma once

#include "machine/bus/M68kProcessor.h"
#include "machine/native/M68kEmitter.h"

#include <cstdint>

class CM68kModule;
class CStringFormatter;
struct ModCallContext;

// What a handler returns; its meaning depends on the mode of the call.
using ModCallResult = int;

// The mode of a handler call. Handlers may test bit 0 for generate and bit 1 for locate.
enum class ModCallMode : uint16_t { Run = 0, Generate = 1, Locate = 2 };

// Results by mode.
//   Locate: 0 to 2 no jump, 3 jump to value, 4 call value; anything else is invalid.
//   Generate: 0 end, 5 a TRAP (number in bits 16-23 of value, code in its low word) before the
//     state stub, 6 a branch to the stub of the row whose index is value before it, any other
//     non-zero value a plain state stub.
//   Run: 0 missing entry, 1 continue after the stub, 2 return through the return stub, 3 jump to
//     value, 4 call value, 5 a TRAP call must follow, 6 function done.
struct ModCall {
    static constexpr ModCallResult kNone = 0; // locate: no jump; generate: end; run: missing
    static constexpr ModCallResult kContinue = 1;
    static constexpr ModCallResult kReturn = 2;
    static constexpr ModCallResult kJump = 3;
    static constexpr ModCallResult kCall = 4;
    static constexpr ModCallResult kTrap = 5;
    static constexpr ModCallResult kBranch = 6;   // generate
    static constexpr ModCallResult kFunction = 6; // run

    // Row kind bits.
    static constexpr uint16_t kKindMask = 0x3FF;
    static constexpr uint16_t kNoReturn = 0x2000;
    static constexpr uint16_t kDescribedOnly = 0x4000;
    static constexpr uint16_t kEndKind = 0xFFFF; // kind of the row that ends a table

    static constexpr uint16_t kLocateState = 0xFFFF; // state of the locate call
    static constexpr uint16_t kReturnState = 0xFFFF; // state of a return stub
};

// A native handler: a member operation of the hook class, stored as one of the base.
using ModCallHandler = ModCallResult (CM68kModule::*)(ModCallContext& context);

template <class T>
constexpr ModCallHandler ModHandler(ModCallResult (T::*handler)(ModCallContext&)) {
    return static_cast<ModCallHandler>(handler);
}

// One row of a hook class's call-description table; the table ends with the first row without a
// name. Opcodes are assigned at the first emission of any instance and shared by all of them.
struct ModCallDesc {
    uint16_t kind;          // low 10 bits the row kind (0 entry, 16-31 sub-rows), plus flags
    uint16_t code;          // entry number, OS-9 call code or selector value
    const char* name;       // null ends the table
    const char* inFormat;   // RegisterFormat of the inputs
    const char* outFormat;  // RegisterFormat of the outputs
    uint16_t opcode;        // 0 until assigned
    ModCallHandler handler; // null when none
    int32_t stateBase;      // added to a state in the call trace
};

// The record passed to a native handler.
struct ModCallContext {
    ModCallDesc* row;
    uint16_t state;
    ModCallMode mode;
    int32_t value; // -1 on entry; the target or the TRAP or branch operand on return
};

class CM68kModule : public CM68kProcessor, public CM68kEmitter {
  public:
    static constexpr int kCallSlots = 25;

    // Stub words.
    static constexpr uint16_t kTrap = 0x4E40; // plus the trap number
    static constexpr uint16_t kBsrWord = 0x6100;
    static constexpr uint16_t kBraWord = 0x6000;
    static constexpr uint16_t kJmpLong = 0x4EF9;
    static constexpr uint16_t kJsrLong = 0x4EB9;
    static constexpr uint16_t kRts = 0x4E75;
    static constexpr uint16_t kRte = 0x4E73;
    static constexpr uint16_t kNop = 0x4E71;
    static constexpr uint16_t kPlaceholder = 0x8001; // + 2 x row index, until fixed up

    bool FormatOpcode(CStringFormatter& out, uint16_t opcode) override;
    void RegisterOpcodes() override;
    bool ExecuteOpcode(uint16_t opcode) override;
    // "MODCALL", the call number, instance and row names, the state and, when asked, the
    // registers by the row's input or output format.
    virtual void FormatCall(CStringFormatter& out, const ModCallDesc* row, uint16_t state,
                            int32_t callNumber, bool withInputs, bool withOutputs);

    // The call-description table of the instance's class; null without one.
    ModCallDesc* GetCallTable() const;
    uint32_t GetModuleAddress() const { return m_moduleAddress; }
    void SetModuleAddress(uint32_t address) { m_moduleAddress = address; }
    int32_t GetStubOffset() const { return m_stubOffset; }
    uint16_t* GetStubCode() const { return m_stubCode; }

    // Native access to emulated memory through the bus; word and long accesses carry the
    // alignment check. `extra` is ORed into the access flags (0x4000: not counted).
    uint32_t ReadMemoryByte(uint32_t address, uint32_t extra = 0);
    uint32_t ReadMemoryWord(uint32_t address, uint32_t extra = 0);
    uint32_t ReadMemoryLong(uint32_t address, uint32_t extra = 0);
    void WriteMemoryByte(uint32_t address, uint32_t value, uint32_t extra = 0);
    void WriteMemoryWord(uint32_t address, uint32_t value, uint32_t extra = 0);
    void WriteMemoryLong(uint32_t address, uint32_t value, uint32_t extra = 0);
    uint32_t ReadMemoryLongAt(uint32_t base, uint32_t offset, uint32_t extra = 0);
    void WriteMemoryLongAt(uint32_t base, uint32_t offset, uint32_t value, uint32_t extra = 0);

    // A register image (indexed by register number) from an OS-9 register frame: D0-D7 and A0-A6
    // from its 15 longs, A7 -1, SR from the word at +64, PC from the long at +66. Peek reads.
    void ReadUserRegisters(uint32_t* image, uint32_t frame);

    // Rows.
    ModCallDesc* FindCallRow(int kind, int code) const;
    ModCallDesc* FindRowByOpcode(uint16_t opcode) const;
    // "MOD FUNCTION NOT FOUND" and null when no row names the handler.
    ModCallDesc* FindRowByHandler(ModCallHandler handler) const;
    int FindRowIndexByHandler(ModCallHandler handler) const;
    // The row, or the deepest of its sub-rows whose selectors match the registers.
    ModCallDesc* SelectSubRow(ModCallDesc* row, int level);

    // Stubs (offsets in the emitter's region).
    int32_t EmitCallStubs();
    int32_t LocateStub(const ModCallDesc* row, uint16_t state);
    int32_t LocateStubByHandler(ModCallHandler handler, uint16_t state);
    // The bus address of the row's stub with that state, or -1.
    uint32_t GetStubAddress(const ModCallDesc* row, uint16_t state);
    int MatchJumpStub(const ModCallDesc* row, int32_t offset) const;
    uint32_t GetJumpStubTarget(const ModCallDesc* row, int32_t offset) const;
    uint32_t SetJumpStubTarget(const ModCallDesc* row, int32_t offset, uint32_t target);
    int MatchReturnStub(const ModCallDesc* row, int32_t offset) const;
    uint32_t RedirectCallStub(const ModCallDesc* row, uint32_t target);
    // Writes opcode and state at the offset and fills the rest of `length` bytes with NOPs.
    void PatchCallStub(int32_t offset, uint16_t opcode, uint16_t state, int32_t length);

    CStr FormatCallText(const ModCallDesc* row, uint16_t state);
    // "%s:%s %s not implemented" with the instance, the row and what is missing.
    void ReportNotImplemented(const ModCallDesc* row, const char* what);

    struct CallSlot {
        int32_t callNumber = -1;   // -1: free
        uint32_t stubAddress = 0;  // address of the trapping instruction
        uint32_t stackPointer = 0; // at entry
        ModCallDesc* row = nullptr;
    };
    const CallSlot& GetCallSlot(int index) const { return m_callSlots[index]; }

  protected:
    ModCallResult CallHandler(ModCallHandler handler, ModCallDesc* row, uint16_t state,
                              ModCallMode mode, int32_t& value);

  private:
    // The stub walk; with a row it finds that row's (opcode, state) pair, without one it fixes up
    // branch placeholders. `withTrap` includes a TRAP pair in front of the match.
    int32_t WalkStubs(const ModCallDesc* row, uint16_t state, bool withTrap);
    int CountRows() const;
    void RecordCall(int32_t callNumber, uint32_t address, uint32_t stackPointer, ModCallDesc* row);
    bool ExecuteStub(CM68kEmulator& emulator, ModCallDesc* found);
    ModCallResult EmitGenerated(ModCallDesc* row);
    void EmitReturnStub(const ModCallDesc* row);

    CallSlot m_callSlots[kCallSlots];
    int32_t m_callCounter = 0;
    uint32_t m_moduleAddress = 0xFFFFFFFF; // bus address given in the system build file
    int32_t m_stubOffset = -1;             // where the stub code starts in the region
    uint16_t* m_stubCode = nullptr;
};
