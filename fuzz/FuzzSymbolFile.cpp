// Symbol files: the input is attached as the symbol file of module "fz" through the debugger's
// command, then its symbols are listed, looked up by name and pattern, and named in
// expressions and in a disassembly of the module.
#include "FuzzDebuggerSupport.h"
#include "FuzzSupport.h"

#include "foundation/Filer.h"
#include "machine/debug/SymbolTable.h"

#include <string>

namespace {

// Reads the bytes of a symbol file from memory.
class BytesSerial : public CSerial {
  public:
    BytesSerial(const uint8_t* data, size_t size)
        : CSerial(kFlagReadable), m_data(data), m_size(size) {}
    int GetSize() override { return static_cast<int>(m_size); }

  protected:
    int ImplReadAvailable() override {
        return m_at < m_size ? static_cast<int>(m_size - m_at) : kResultEnd;
    }
    int ImplReadByte() override { return m_at < m_size ? m_data[m_at++] : kResultEnd; }
    int ImplWriteByte(int) override { return Fail(SerialError::FileIo); }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    {
        // The reader alone, with the size as given and as a file that claims more.
        BytesSerial stream(data, size);
        SymbolModule module("fz");
        if (LoadSymbolFile(module, stream, static_cast<int>(size)) > 0) {
            module.FindByPattern("*");
            module.FindByValue(SymbolFilter::kCode | SymbolFilter::kNearest, 0x100);
        }
        BytesSerial longer(data, size);
        SymbolModule other("fz");
        LoadSymbolFile(other, longer, static_cast<int>(size) + 64);
    }

    static fuzz::DebuggerMachine s_machine;
    static CDirFiler s_filer;
    static bool s_filerReady = false;
    if (!s_filerReady) {
        s_filer.AddSearchPath("*", fuzz::Scratch().Path().string().c_str());
        s_filer.MakeCurrent();
        s_filerReady = true;
    }
    fuzz::Scratch().Write("fz.stb", data, size);
    CM68kEmulator& emu = s_machine.Fresh();
    fuzz::Console console;
    CM68kDebugger debugger(&console);
    debugger.SetEmulator(&emu);
    for (const char* line : {"a fz", "s", "s fz:*", "s *:?o*", "v start", "v fz:start+4", "v count",
                             "di8 400", "du 3FC 40", "t2"}) {
        console.StartCommand();
        debugger.ExecuteCommandLine(line);
    }
    if (SymbolTable* table = debugger.GetSymbolTable()) {
        for (int i = 0; i < table->GetCount(); ++i) {
            SymbolTableEntry* entry = table->GetEntry(i);
            if (entry == nullptr || !entry->module)
                continue;
            for (int s = 0; s < entry->module->GetCount() && s < 64; ++s) {
                const SymbolEntry* symbol = entry->module->GetSymbolAt(s);
                if (symbol == nullptr)
                    continue;
                SymbolTableEntry* found = nullptr;
                table->FindSymbolByName(symbol->name.GetText(), &found);
                table->FindSymbolByAddress(SymbolFilter::kCode | SymbolFilter::kNearest,
                                           symbol->value, &found);
            }
        }
    }
    return 0;
}
