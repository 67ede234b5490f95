// The emulated machine: the register file and clock of one 68000-family processor, the 24-bit
// bus with its memories and device windows, and the fixed tables in which every handler, native
// processor, device, memory, poll, watch and data port of the machine is registered.
//
// The inline bus fast path (Access and its typed wrappers, the opcode fetch) is defined in
// M68kBus.h; include that header wherever those operations are called.
#pragma once

#include "machine/cpu/AccessFlags.h"
#include "machine/cpu/M68kException.h"
#include "machine/cpu/M68kFormatter.h"
#include "machine/cpu/M68kOperand.h"
#include "machine/cpu/M68kOs9Calls.h"
#include "machine/cpu/M68kTables.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The bus and fetch helpers of the fast path are inlined into every instruction handler.
#if defined(__GNUC__)
#define ORVANE_M68K_INLINE [[gnu::always_inline]] inline
#else
#define ORVANE_M68K_INLINE inline
#endif
// Their slow paths are kept apart from the hot code.
#if defined(__GNUC__)
#define ORVANE_M68K_COLD [[gnu::cold]]
#else
#define ORVANE_M68K_COLD
#endif

class CM68kEmulator;
class CM68kMonitor;
class CPort;
class CStringFormatter;
struct PortType;
struct ClassRecord;
struct InstructionDescriptor;
struct ModuleEntry;

// Register numbers, as the debugger, the disassembler, traces and devices use them.
inline constexpr int kRegD0 = 0;
inline constexpr int kRegA0 = 8;
inline constexpr int kRegA7 = 15;      // always the active stack pointer
inline constexpr int kRegOtherSp = 16; // USP in supervisor mode, SSP in user mode
inline constexpr int kRegVbr = 17;
inline constexpr int kRegPc = 18;
inline constexpr int kRegSfc = 19;
inline constexpr int kRegDfc = 20;
inline constexpr int kRegSr = 21; // only the low 16 bits are used
inline constexpr int kRegisterCount = 22;

inline constexpr uint32_t kSrSupervisor = 0x2000;
inline constexpr uint32_t kSrTrace = 0x8000;
inline constexpr uint32_t kSrInterruptMask = 0x0700;

// Model flags: which processor the machine emulates (set by the CPU model device).
struct M68kModel {
    static constexpr uint32_t k68000 = 0x8;
    static constexpr uint32_t k68008 = 0x10;
    static constexpr uint32_t k68010 = 0x20;
    static constexpr uint32_t k68020 = 0x40;
    static constexpr uint32_t k68040 = 0x80;
    static constexpr uint32_t kScc68070 = 0x100;
    static constexpr uint32_t k68341 = 0x200;
};

// Bits of the run loop's slowFlags word. The loop tests the whole word once per instruction;
// only when a bit is set does it leave its fast path.
struct M68kSlow {
    static constexpr uint32_t kStopRequest = 0x1;    // STOP, double exception, device or debugger
    static constexpr uint32_t kExceptionTaken = 0x2; // ends the slice after the instruction
    static constexpr uint32_t kWatchHit = 0x4;       // a watch asked to stop
    static constexpr uint32_t kInterruptPending = 0x8;
    static constexpr uint32_t kSrChanged = 0x10;     // SR written: stack mode, trace, mask drop
    static constexpr uint32_t kTrace = 0x20;         // SR trace bit set
    static constexpr uint32_t kWatchArmed = 0x40;    // instruction fetches are checked
    static constexpr uint32_t kLoopTrace = 0x80;     // a per-instruction trace category is on
    static constexpr uint32_t kStopped = 0x100;      // halted by STOP until an interrupt or reset
    static constexpr uint32_t kResetPending = 0x200; // a device asked for a reset during a run
    static constexpr uint32_t kLeaveMask =
        kStopRequest | kExceptionTaken | kWatchHit | kResetPending;
};

// Flags of CM68kEmulator::FormatInstruction.
struct M68kFormatFlags {
    static constexpr uint32_t kDecoded = 0x1;    // the instruction the run loop has decoded
    static constexpr uint32_t kAtPc = 0x2;       // decode at PC instead of the given address
    static constexpr uint32_t kBranchMark = 0x4; // " ->" after a branch or Scc that acts
    static constexpr uint32_t kStatistics = 0x8; // " #clocks (reads,writes)" of the last one
};

// Table capacities.
inline constexpr int kInterruptSlots = 15;
inline constexpr int kProcessorSlots = 25;
inline constexpr int kHandlerSlots = 5;
inline constexpr int kDeviceSlots = 25;
inline constexpr int kMemorySlots = 20;
inline constexpr int kPageCount = 256; // 64 KB pages of the 24-bit space
inline constexpr int kDataPortSlots = 20;
inline constexpr int kPollSlots = 20;
inline constexpr int kWatchSlots = 20;
inline constexpr int kModuleTableGrowth = 250;

// One entry of the opcode map. The map builder fills all 65,536 entries (an unassigned opcode
// gets the ILLEGAL row); the run loop fetches the opcode (PC already advanced past it, 3 decode
// clocks charged, m_instrWords[0] holding it) and calls handler(emulator, opcode). The handler
// fetches the extension words, executes, and throws CM68kException on faults; it holds no try.
// Handlers of privileged rows test SR.S themselves and raise the privilege violation.
// Every SR write other than an exception entry goes through SetSr().
using M68kOpcodeHandler = void (*)(CM68kEmulator& emulator, uint16_t opcode);
struct OpcodeMapEntry {
    M68kOpcodeHandler handler = nullptr;
    const InstructionDescriptor* descriptor = nullptr;
};

class CM68kEmulator : public CM68kWatchHandler {
  public:
    CM68kEmulator();
    ~CM68kEmulator() override;
    CM68kEmulator(const CM68kEmulator&) = delete;
    CM68kEmulator& operator=(const CM68kEmulator&) = delete;

    // ---- CPU state (read and written directly by the interpreter, devices and the debugger)
    uint32_t m_modelFlags = 0;
    uint32_t m_regs[kRegisterCount];
    uint8_t m_stackMode = 0;   // 1 while register 15 holds the supervisor stack pointer
    uint32_t m_readCount = 0;  // bus words read (a long counts 2, a byte 0)
    uint32_t m_writeCount = 0; // bus words written
    uint32_t m_slowFlags = 0;  // M68kSlow bits; set them with SetSlowFlags
    // 15 MHz clocks since reset, wrapping; compare differences. Not beside the counts: the
    // compiler would pair their additions into vector operations, which cost more.
    uint32_t m_clock = 0;
    uint32_t m_instrAddress = 0; // address of the current instruction
    uint16_t m_srAtStart = 0;    // SR when the current instruction started
    uint16_t m_instrWords[6] = {};
    uint8_t m_instrWordCount = 0;
    // Set while a decoding handler runs: the words above are this instruction's.
    bool m_wordsRecorded = false;
    const InstructionDescriptor* m_descriptor = nullptr; // of the current instruction
    // Clocks, reads and writes of the last instruction; -1 while one is decoded. Kept while the
    // run loop is on its traced path (nothing else reads them).
    int32_t m_lastClocks = -1;
    int32_t m_lastReads = -1;
    int32_t m_lastWrites = -1;
    InterruptRequest m_interrupts[kInterruptSlots];
    std::unique_ptr<OpcodeMapEntry[]> m_opcodeMap; // built at the first processor reset
    uint32_t m_resetVectorBase = 0;
    CM68kMonitor* m_resetHook = nullptr; // not owned

    // Register trace: previous values and "used" marks, kept only while the trace is on.
    uint32_t m_prevRegs[kRegisterCount] = {};
    uint8_t m_regUsed[kRegisterCount] = {};
    bool m_regTraceOn = false;
    void MarkRegisterUsed(int reg) {
        if (m_regTraceOn)
            m_regUsed[reg] = 1;
    }

    // SR writes keep the bits the model does not implement at 0 and make the run loop check
    // the stack mode, trace bit and interrupt mask after the instruction.
    void SetSr(uint32_t value);
    uint32_t GetSrMask() const;
    bool IsSupervisor() const { return (m_regs[kRegSr] & kSrSupervisor) != 0; }

    // ---- Registration (each reports its failure as an error message and returns false)
    bool InstallHandler(CM68kHandler* handler);
    bool RemoveHandler(CM68kHandler* handler);
    CM68kHandler* GetHandler(int index) const;
    bool InstallProcessor(CM68kProcessor* processor);
    bool RemoveProcessor(CM68kProcessor* processor);
    CM68kProcessor* GetProcessor(int index) const;
    bool UpdateProcessor(CM68kProcessor* processor);
    CM68kProcessor* FindProcessorForOpcode(uint16_t opcode);
    // Offers the opcode to every processor whose range holds it, in slot order, until one
    // executes it; false when none does. Ranges may overlap (a widened range spans opcodes that
    // other processors own), so the first match alone is not enough.
    bool OfferOpcode(uint16_t opcode);
    bool InstallDevice(CM68kDevice* device);
    bool RemoveDevice(CM68kDevice* device);
    CM68kDevice* GetDevice(int index) const;
    CM68kDevice* FindDeviceByBase(uint32_t base) const;
    CM68kDevice* FindDeviceByName(const char* name) const;
    CM68kDevice* FindDeviceByClass(const ClassRecord* record, int n) const;
    bool InstallMemory(CM68kMemory* memory);
    bool RemoveMemory(CM68kMemory* memory);
    bool UpdateMemory(CM68kMemory* memory);
    CM68kMemory* GetMemory(int index) const;
    CM68kMemory* FindMemoryByName(const char* name) const;
    CM68kMemory* FindMemoryByAddress(uint32_t address) const;
    uint16_t* GetMemoryPointer(uint32_t address, uint32_t flags, uint32_t length,
                               uint32_t* bytesLeft = nullptr) const;

    // ---- Bus (inline parts in M68kBus.h)
    // Returns the cell holding the addressed byte or word (two cells, high word first, for a
    // long); for writes the caller stores `value` into it afterwards.
    uint16_t* Access(uint32_t address, uint32_t flags, uint32_t value);
    ORVANE_M68K_INLINE uint32_t ReadWord(uint32_t address, uint32_t extra = 0);
    ORVANE_M68K_INLINE uint32_t ReadLong(uint32_t address, uint32_t extra = 0);
    ORVANE_M68K_INLINE void WriteWord(uint32_t address, uint32_t value, uint32_t extra = 0);
    ORVANE_M68K_INLINE void WriteLong(uint32_t address, uint32_t value, uint32_t extra = 0);
    ORVANE_M68K_INLINE uint32_t ReadDataByte(uint32_t address, uint32_t extra = 0);
    ORVANE_M68K_INLINE void WriteDataByte(uint32_t address, uint32_t value, uint32_t extra = 0);
    void PushWord(uint32_t value);
    void PushLong(uint32_t value);
    uint32_t PopWord();
    uint32_t PopLong();
    void PushByte(uint32_t value);
    uint32_t PopByte();
    uint16_t FetchOpcode();
    ORVANE_M68K_INLINE uint16_t FetchOpcodeWord(uint32_t pc);
    template <uint32_t kSize, bool kIsWrite>
    ORVANE_M68K_INLINE uint8_t* PlainPage(uint32_t address, uint32_t extra);
    uint16_t FetchOpcodeSlow(uint32_t pc);
    // An extension word (long) at PC read as ReadWord (ReadLong) with program flags reads it,
    // served by the fetch window when it lies inside; PC moves past it.
    ORVANE_M68K_INLINE uint32_t FetchProgramWord();
    ORVANE_M68K_INLINE uint32_t FetchProgramLong();
    // The general paths of the typed wrappers, out of line so that the inlined fast paths stay
    // small.
    ORVANE_M68K_COLD uint32_t ReadWordSlow(uint32_t address, uint32_t extra);
    ORVANE_M68K_COLD uint32_t ReadLongSlow(uint32_t address, uint32_t extra);
    ORVANE_M68K_COLD void WriteWordSlow(uint32_t address, uint32_t value, uint32_t extra);
    ORVANE_M68K_COLD void WriteLongSlow(uint32_t address, uint32_t value, uint32_t extra);
    ORVANE_M68K_COLD uint32_t ReadDataByteSlow(uint32_t address, uint32_t extra);
    ORVANE_M68K_COLD void WriteDataByteSlow(uint32_t address, uint32_t value, uint32_t extra);

    uint16_t* AccessChecked(uint32_t address, uint32_t flags, uint32_t value);
    uint16_t* AccessSlowPath(uint32_t address, uint32_t flags, uint32_t value);
    uint16_t* AccessViaOwner(const MemoryEntry* entry, uint32_t address, uint32_t flags,
                             uint32_t value);
    uint16_t* SplitLongAccess(uint32_t address, uint32_t flags, uint32_t value);
    uint16_t* DispatchDeviceAccess(uint32_t address, uint32_t flags, uint32_t value);
    uint16_t* DispatchToDevice(CM68kDevice* device, uint32_t address, uint32_t flags,
                               uint32_t value);
    uint16_t* SinkCell(uint32_t flags, uint32_t value);
    uint16_t* BusError(CM68kDevice* device, uint32_t address, uint32_t flags, uint32_t value);
    [[noreturn]] void RaiseAddressError(uint32_t address, uint32_t flags, uint32_t value);
    void TraceAccess(int category, CM68kDevice* device, uint32_t address, uint32_t flags,
                     uint32_t value);
    void FormatAccess(CStringFormatter& out, CM68kDevice* device, uint32_t address, uint32_t flags,
                      uint32_t value);
    static const char* AccessKindName(uint32_t flags);
    static char AccessSizeLetter(uint32_t flags);
    uint32_t GetAccessMode() const { return m_modeWord; }
    void SetAccessMode(uint32_t flags);

    void ReportNotImplemented(const char* text);
    // Sets slow flags, and brings the event clock to now: the fast loop compares only the clock
    // after each instruction, so every flag is set through here.
    void SetSlowFlags(uint32_t flags) {
        m_slowFlags |= flags;
        m_eventClock = m_clock - 1;
    }
    void RequestStop() { SetSlowFlags(M68kSlow::kStopRequest); }
    void SetExceptionTaken() { SetSlowFlags(M68kSlow::kExceptionTaken); }
    void SetWatchHitStop() { SetSlowFlags(M68kSlow::kWatchHit); }
    void SetInterruptPending() { SetSlowFlags(M68kSlow::kInterruptPending); }
    // STOP: the processor stays stopped, its clock advancing to the next due poll, until an
    // interrupt, a trace exception or a reset.
    void EnterStoppedState() { SetSlowFlags(M68kSlow::kStopped | M68kSlow::kStopRequest); }
    bool IsStopped() const { return (m_slowFlags & M68kSlow::kStopped) != 0; }
    void LeaveStoppedState() { m_slowFlags &= ~M68kSlow::kStopped; }

    // ---- Run loop, polls, watches, data ports (M68kRun.cpp)
    uint32_t Run(uint32_t maxInstructions, uint32_t clockBudget, bool resume);
    // Instructions executed by Run since construction (faulting ones included).
    uint64_t GetInstructionCount() const { return m_instructionCount; }
    // Forgets which (operation, size) pairs the instruction trace has shown once (all machines).
    static void ClearFirstExecutionTable();
    bool IsStopRequested() const { return (m_slowFlags & M68kSlow::kStopRequest) != 0; }
    bool AddPoll(CM68kHandler* handler, uint32_t period);
    void RunPolls();
    uint32_t GetNextPollDue() const { return m_nextPollDue; }
    const PollEntry* GetPoll(int index) const;
    bool AddWatch(uint32_t address, uint32_t size, uint32_t flags, CM68kWatchHandler* handler,
                  uint32_t userValue);
    bool RemoveWatch(WatchEntry* entry);
    WatchEntry* GetWatch(int index);
    bool CheckWatch(uint32_t address, uint32_t flags, uint32_t value);
    bool WatchHit(WatchEntry* entry, uint32_t address, uint32_t flags, uint32_t value) override;
    bool AddDataPort(CPort* port);
    void RemoveDataPort(CPort* port);
    CPort* GetDataPort(int index) const;
    // The first port in slot order whose type is `type` or derives from it (any type when null)
    // and whose name equals `name` exactly (any name when null).
    CPort* FindDataPortByName(const PortType* type, const char* name) const;
    // The n-th (from 0) port whose type is `type` or derives from it (any type when null).
    CPort* FindDataPortByType(const PortType* type, int n) const;

    // ---- Formatter and disassembly (M68kFormat.cpp)
    // The machine's formatter, created on first use.
    CM68kFormatter& GetFormatter();
    void SetFormatter(std::unique_ptr<CM68kFormatter> formatter);
    // Appends the text of one instruction and returns its length in bytes (the words decoded;
    // fewer when a bus error cut the decode). Reads are peeks. Unless kDecoded is given the
    // instruction is decoded into the decode records, which keep it afterwards.
    int FormatInstruction(CStringFormatter& out, uint32_t flags, uint32_t address);
    // The mnemonic of the decoded instruction from the template (null: the descriptor's).
    void FormatMnemonic(CStringFormatter& out, const char* mnemonic);
    // One decoded operand through the template (null: the template of its kind); the template
    // ends at its first comma outside parentheses.
    void FormatOperand(const OperandRecord& operand, CStringFormatter& out, const char* text);
    // Decodes the operands of an opcode already fetched by the row given.
    void DecodeWithDescriptor(uint16_t opcode, const InstructionDescriptor& descriptor);

    // ---- OS-9 call tracing (M68kOs9Trace.cpp)
    // Records the trap being raised (vectors 32-47) before its frame is pushed; false when the
    // table is full. RTE closes the record of the stack level it returns to.
    bool EnterTrapCall(uint32_t vector);
    void LeaveTrapCall();
    // The function code of the trap call of that vector in progress; 0xFFFF when none.
    uint16_t GetTrapCallCode(uint32_t vector) const;
    const TrapCallEntry* GetTrapCall(int index) const;
    // A processor reset ends every call in progress.
    void ForgetTrapCalls();
    // Appends the description of the call whose function code lies at the address: with
    // `inputs` from the table given (its call row, name and inputs); otherwise `rows` is the
    // row recorded at entry and the outputs follow its call name. Returns the row used.
    const Os9TraceRow* FormatOs9Call(CStringFormatter& out, const Os9TraceRow* rows,
                                     uint32_t codeAddress, bool inputs, bool outputs);
    // Interprets a register format (RegisterFormat.h) with the description row it belongs to
    // (null for native modules), the registers from the CPU or, after "u_", from `frame`.
    // Returns the kind of the signal or structure row an item used, else 0; a structure
    // address an item handed over is stored in `structureAddress` when given.
    int FormatRegisters(CStringFormatter& out, const char* format, const Os9TraceRow* row,
                        const uint32_t* frame, uint32_t* structureAddress);
    static const Os9TraceRow* FindDescription(const Os9TraceRow* rows, int kind, uint32_t code);
    const Os9TraceRow* FindSignalDescription(const Os9TraceRow* row, uint32_t value) const;
    bool FormatSignal(CStringFormatter& out, const Os9TraceRow* row, uint32_t value);
    void AddSignalSet(const Os9TraceRow* row, uint32_t value);
    void ForgetSignalSets(const Os9TraceRow* row, int kind);
    const SignalSetEntry* GetSignalSet(int index) const;
    static void FormatFlagNames(CStringFormatter& out, const Os9TraceRow* flags, uint32_t value);
    static const Os9TraceRow* FindStructureByName(const char* name);
    static const Os9TraceRow* FindStructure(const Os9TraceRow* row);
    static const Os9TraceRow* FindFieldAt(const Os9TraceRow* structure, uint32_t offset);
    void FormatField(CStringFormatter& out, const Os9TraceRow* field, uint32_t value);
    void FormatStructure(CStringFormatter& out, const Os9TraceRow* structure, uint32_t address);
    void WatchStructure(const Os9TraceRow* row, uint32_t address);
    void UnwatchStructure(const Os9TraceRow* row);

    // ---- Module table (M68kModules.cpp)
    ModuleEntry* AddModule(uint32_t address, uint32_t size, const char* name, uint8_t revision,
                           uint32_t crc);
    void RemoveModule(ModuleEntry* entry);
    ModuleEntry* GetModule(int index) const;
    int GetModuleCount() const { return static_cast<int>(m_modules.size()); }
    int GetModuleCapacity() const { return m_moduleCapacity; }
    ModuleEntry* FindModuleByAddress(uint32_t address);
    ModuleEntry* FindModuleCached(uint32_t address);
    ModuleEntry* FindModuleByName(const char* name) const;
    bool AddProcessorModule(CM68kProcessor* processor, uint32_t address);
    int ScanMemoryModules(CM68kMemory* memory, uint32_t base, uint32_t offset, uint32_t length,
                          bool scanAll, bool report);
    int ScanModulesAt(uint32_t address, uint32_t length);
    int UnloadModulesByName(uint32_t nameAddress);

    // ---- Processor reset, exceptions and interrupts (interpreter files)
    bool ResetCpu();
    // A device's reset of the processor (a break on a serial line): at once outside a run;
    // during a run the current instruction ends first, then the run stops and resets.
    void RequestReset();
    void BusReset();
    void BuildOpcodeMap();
    // The map of another descriptor table, which must outlive it and hold an ILLEGAL row; the
    // table's consistency messages go to the message output.
    void BuildOpcodeMap(const InstructionDescriptor* rows, size_t rowCount);
    // Slots outside 0-14 are ignored; levels outside 0-7 are refused with a message.
    void RequestInterrupt(int slot, int level, uint32_t vector, bool clearOnAck);
    void RaiseException(uint32_t vector);
    void TakeException(const CM68kException& fault);
    void AcknowledgeInterrupt();
    void ReturnFromException();

    // ---- Interpreter (M68kDecode.cpp, M68kExecute*.cpp, M68kExceptions.cpp)
    OperandRecord m_source;
    OperandRecord m_destination;
    uint32_t m_operationSize = 0; // 0, 1, 2 or 4 bytes
    // Decodes the instruction at PC (opcode fetch included) into the descriptor, size and
    // operand records; ExecuteDecoded then runs it. The run loop's traced path and the
    // disassembler use these two; the opcode map's handlers do both in one.
    void DecodeInstruction();
    void DecodeAfterOpcode(uint16_t opcode);
    void ExecuteDecoded();
    void DecodeOperand(OperandRecord& record, uint32_t spec);
    void FetchOperandExtension(OperandRecord& record);
    void ComputeAddress(OperandRecord& record);
    void ApplyIncrement(OperandRecord& record);
    uint32_t ReadOperandByte(OperandRecord& record);
    uint32_t ReadOperandWord(OperandRecord& record);
    uint32_t ReadOperandLong(OperandRecord& record);
    void WriteOperandByte(OperandRecord& record, uint32_t value);
    void WriteOperandWord(OperandRecord& record, uint32_t value);
    void WriteOperandLong(OperandRecord& record, uint32_t value);
    uint32_t FetchInstructionWord();
    uint32_t FetchInstructionLong();
    void ExecuteUnsized();
    void ExecuteByte();
    void ExecuteWord();
    void ExecuteLong();
    template <int S> void ExecuteSized();
    static void BuildConditionTable();
    static bool TestConditionCode(uint32_t sr, uint32_t condition) {
        return s_conditionTable[(sr & 0xF) * 16 + (condition & 15)] != 0;
    }
    void PrintModeStatistics();
    void GenerateExecutionSource();
    void CountExecution();
    // Jumps as the processor's prefetch does: an odd target raises the address error at once.
    ORVANE_M68K_INLINE void JumpTo(uint32_t target);
    [[noreturn]] void RaiseJumpAddressError(uint32_t target);
    // True on the models whose opcode map has MOVEC, which fetch vectors relative to VBR.
    bool HasVectorBase() const { return m_hasVectorBase; }
    void ExecuteMovem(bool toMemory);
    void ExecuteMovep(bool toMemory);
    void ExecuteMoveSpecial();
    template <int S> void ExecuteChk2(OperandRecord& bounds, uint32_t ext);
    void ExecuteMulLong(uint32_t src);
    void ExecuteDivLong(uint32_t src);
    void PushExceptionFrame(uint32_t vector, uint32_t oldSr, uint32_t pc, uint32_t format);
    void EnterSupervisor();
    uint32_t ReadVector(uint32_t vector);
    uint32_t Group0FramePc(const CM68kException& fault);
    uint32_t Group0FrameAddress(const CM68kException& fault);
    uint32_t Group0FrameInstruction(const CM68kException& fault);
    void FixGroup0Registers(const OperandRecord& src, const OperandRecord& dst, bool failedIsSource,
                            bool write, uint32_t size, uint32_t srcExt);
    bool Group0EarlyIncrement(const OperandRecord& src, const OperandRecord& dst, uint32_t srcExt);

    static uint8_t s_conditionTable[256];
    bool m_hasVectorBase = false;
    bool m_group0ProgramSpace = false; // the failed operand of a group-0 frame is PC-relative
    // Developer statistics (printed only when the developer switch is on).
    uint32_t m_modeCounts[5][28][28] = {};
    uint32_t m_opCombinationCounts[3][4096] = {};

  private:
    // Run loop (M68kRun.cpp)
    void SyncStackMode();
    void UpdateEventClock();
    void RefreshRunFlags();
    void TakeFault(const CM68kException& fault);
    void RunFast(uint64_t lastInstruction);
    void FinishInstruction();
    bool TracedInstruction(bool firstOfResumed);
    bool IdleWhileStopped();
    void TraceInstruction();
    void PrepareAutoTrace();
    static bool IsAutoTraceCandidate(const InstructionDescriptor& descriptor, uint32_t opcode);
    static void AutoTraceCandidate(CM68kEmulator& emu, uint16_t opcode);
    void StartRegisterTrace();
    bool DestinationUsesRegister(uint32_t reg) const;
    void TraceRegisters();
    bool HasArmedPoll() const;

    void MapMemoryPages(int entryIndex);
    void UnmapMemoryPages(int entryIndex);
    void RefreshBusCheck();
    void RefillFetchWindow(uint32_t pc);
    void CloseFetchWindow() { m_fetchWords = 0; }
    void RecomputeWatchFlags();
    void InvalidateModuleCache();

    uint32_t m_modeWord = 0; // AccessFlags ORed into every bus access
    // Non-zero while every bus access must take the checked path: a mode word, armed watches or
    // the register trace.
    uint32_t m_busCheck = 0;
    // The fetch window: while Run executes, the memory that holds PC when that memory needs no
    // rights beyond reading and nothing forces the checked path; closed (limit 0) otherwise.
    uint32_t m_fetchBase = 0;
    uint32_t m_fetchWords = 0; // whole words from the base that can be fetched
    const uint16_t* m_fetchCells = nullptr;
    bool m_fetchWindowAllowed = false; // set by Run while the "mem" trace is off; also lets
                                       // the processor's accesses use the plain pages
    uint16_t m_scratch[2] = {};        // device and split-long accesses
    uint16_t m_t7gScratch[2] = {};     // reads that the "cdi_t7g" module is let through
    struct {
        uint32_t address = 0;
        uint32_t flags = 0;
        uint32_t value = 0;
    } m_lastDeviceAccess;

    ProcessorEntry m_processors[kProcessorSlots];
    uint16_t m_processorFirst = 0xFFFF; // overall opcode range of all processors
    uint16_t m_processorLast = 0;
    CM68kHandler* m_handlers[kHandlerSlots] = {};
    DeviceEntry m_devices[kDeviceSlots + 1];  // the last entry is the terminator
    MemoryEntry m_memories[kMemorySlots + 1]; // the last entry is the unmapped page's
    const MemoryEntry* m_pageMap[kPageCount];
    // Cells (as bytes) of the pages that one memory covers whole with plain read (write)
    // rights; null elsewhere. While Run executes with nothing that forces the checked path (a
    // mode word, watches, the register trace, the "mem" trace), m_runPages points at them and
    // the processor's accesses use them first (PlainPage); otherwise it points at a table of
    // nulls, so that the per-access test is the page entry alone.
    struct PlainPages {
        uint8_t* cells[2][kPageCount]; // [0] reading, [1] writing
    };
    PlainPages m_plainPages = {};
    const PlainPages* m_runPages = &s_noPlainPages;
    static const PlainPages s_noPlainPages;
    void RefreshPlainPages();
    void RefreshRunPages();

    PollEntry m_polls[kPollSlots];
    uint32_t m_nextPollDue = 0x7FFFFFFF;
    uint32_t m_runEnd = 0;     // clock at which the current slice's budget is used up
    uint32_t m_eventClock = 0; // the earlier of m_runEnd and m_nextPollDue
    bool m_inRun = false;      // inside Run: device resets wait for the instruction's end
    uint64_t m_instructionCount = 0;
    bool m_autoTracePrepared = false;
    WatchEntry m_watches[kWatchSlots + 1]; // the last entry is the search terminator
    uint32_t m_watchFlags = 0;             // OR of all watch flags
    CPort* m_dataPorts[kDataPortSlots] = {};

    void FormatDescriptorOperands(CStringFormatter& out);
    bool IsBranchTaken() const;
    const Os9TraceRow* StructureOfWatch(const WatchEntry* entry) const;
    void TraceTrapCall(const char* format, uint32_t sequence, uint32_t trap,
                       CStringFormatter& text);

    std::unique_ptr<CM68kFormatter> m_formatter;
    TrapCallEntry m_trapCalls[kTrapCallSlots + 1]; // the last entry is the terminator
    TrapCallEntry* m_currentTrap = nullptr;        // the trap being raised, until its RTE
    uint32_t m_trapSequence = 0;
    int m_activeTrapCalls = 0;
    SignalSetEntry m_signalSets[kSignalSetSlots];

    std::vector<std::unique_ptr<ModuleEntry>> m_modules;
    int m_moduleCapacity = kModuleTableGrowth;
    struct {
        ModuleEntry* entry = nullptr;
        uint32_t start = 0;
        uint32_t length = 0; // 0: the cache holds nothing
    } m_moduleCache;
};
