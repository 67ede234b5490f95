/*
 * Builds an emulated machine from a text file of bus lines and commands. ReadSystemFile expands
 * each line and hands it to ExecuteLine, which runs a command or creates, configures and installs
 * one instance; a use file leads back into ReadSystemFile. Nested files share the emulator, the
 * options and the current emitter, but each has its own line number and if state. The builder owns
 * the installed instances and takes them out of the emulator before it frees them. Errors are
 * reported with file and line, and reading goes on with the next line.
 */
#include "machine/build/M68kSystemBuilder.h"

#include "foundation/Filer.h"
#include "foundation/Serial.h"
#include "foundation/StringScanner.h"
#include "foundation/Trace.h"
#include "foundation/Values.h"
#include "foundation/Wildcard.h"
#include "machine/build/ClassRecord.h"
#include "machine/bus/M68kDevice.h"
#include "machine/bus/M68kMemory.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/cpu/ModuleEntry.h"
#include "machine/native/M68kEmitter.h"
#include "machine/native/M68kModule.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <vector>

namespace {

// Stands for "no address", both for a bus line without one and for a module entry in the listing.
constexpr uint32_t kNoAddress = 0xFFFFFFFF;
constexpr uint32_t kRamRights = AccessFlags::kRead | AccessFlags::kWrite; // 24
constexpr uint32_t kRomRights = AccessFlags::kRead;                       // 8
constexpr int64_t kModuleImageGranule = 32768; // module files fill whole 32 KB blocks
constexpr uint32_t kBootPromptOffset = 0x400;
// Six characters and a NUL; the loops that use it copy the six and leave the NUL out.
constexpr char kBootPromptSignature[] = "IMS-TC";
// Minimum width of the class field in the listings; longer text is not cut.
constexpr int kClassColumn = 12;

// Override suffixes that name image files for the machine driver, not attributes.
constexpr const char* kFileSuffixes[] = {"rom", "mdl", "ext", "dvc", "nvr"};

// Rounds up, so 1 byte counts as 1 KB and 1025 bytes as 2 KB; a size of -1 gives 0.
int KiloBytes(int64_t size) { return static_cast<int>((size + 1023) / 1024); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The rest of an else or endif line is empty or a comment.
bool RestIsComment(CStringScanner& scanner) {
    scanner.SkipBlanks();
    return scanner.IsAtEnd() || *scanner.GetCursor() == '*';
}

bool EndsWith(const CStr& word, const char* suffix, CStr& stem) {
    const int n = word.GetLength();
    const int m = static_cast<int>(std::strlen(suffix));
    // Equal lengths fail too, so a bare ".dev" has no stem and is not a match. The stem is written
    // only on success.
    if (n <= m || std::strcmp(word.GetText() + n - m, suffix) != 0)
        return false;
    stem.AssignBytes(word.GetText(), n - m);
    return true;
}

// Reads one number conversion that must cover the whole word, e.g. "%dKB.ram".
template <class T> bool ScanWhole(const CStr& word, const char* format, T* value) {
    CStringScanner scanner(word.GetText());
    // The end test refuses trailing text: "512KB.ram" fits "%dKB.ram", while "512KB.ram2" does
    // not.
    return scanner.Scan(format, value) && scanner.IsAtEnd();
}

// Reads up to the memory's size from the image in file order: the first byte of each pair is
// the high half of its cell. What the file does not fill keeps its $FF bytes. False on a read
// error.
bool LoadImage(CM68kMemory& memory, CSerial& image) {
    constexpr int kChunkBytes = 64 * 1024;
    std::vector<uint8_t> chunk(kChunkBytes);
    const uint32_t size = memory.GetSize();
    uint32_t done = 0;
    while (done < size) {
        // The request is cut to the space left, so an image longer than the memory loses its tail
        // and no byte goes past the end.
        const int want = static_cast<int>(std::min<uint32_t>(size - done, kChunkBytes));
        const int n = image.Read(chunk.data(), want);
        // An image shorter than the memory is a normal end, not an error.
        if (n == CSerial::kResultEnd || n == 0)
            break;
        if (n < 0)
            return false;
        for (int i = 0; i < n; ++i)
            memory.PokeByte(done++, chunk[i]);
    }
    return true;
}

} // namespace

CM68kSystemBuilder::CM68kSystemBuilder(CM68kEmulator* emulator, CValues* options)
    : m_options(options), m_emulator(emulator) {}

CM68kSystemBuilder::~CM68kSystemBuilder() {
    // Instances leave the emulator in reverse order of installation, while all of them still
    // exist; the list frees them afterwards. The emulator must therefore outlive the builder.
    for (auto it = m_instances.rbegin(); it != m_instances.rend(); ++it)
        Uninstall(*it->handler, it->kind);
}

// Takes an instance out of the emulator without freeing it. It also serves for an instance whose
// installation failed, so it has to cope with one that is in no table.
void CM68kSystemBuilder::Uninstall(CM68kHandler& handler, InstanceKind kind) {
    if (m_emulator == nullptr)
        return;
    if (kind == InstanceKind::Module || kind == InstanceKind::Processor) {
        // Module-table entries must not keep pointing at a processor that goes away.
        for (int i = 0; i < m_emulator->GetModuleCount(); ++i) {
            ModuleEntry* entry = m_emulator->GetModule(i);
            if (entry != nullptr && entry->owner == &handler) {
                entry->owner = nullptr;
                m_emulator->RemoveModule(entry);
            }
        }
    }
    // The instance is in none of this emulator's tables, so only the module entries above had to
    // go.
    if (handler.GetEmulator() != m_emulator)
        return;
    // The casts rely on the kind that CreateByWord chose with the instance; a wrong kind would
    // cast to an unrelated class.
    switch (kind) {
    case InstanceKind::Memory:
        m_emulator->RemoveMemory(static_cast<CM68kMemory*>(&handler));
        break;
    case InstanceKind::Device:
        m_emulator->RemoveDevice(static_cast<CM68kDevice*>(&handler));
        break;
    // Modules are installed as processors and leave by the same table.
    case InstanceKind::Module:
    case InstanceKind::Processor:
        m_emulator->RemoveProcessor(static_cast<CM68kProcessor*>(&handler));
        break;
    case InstanceKind::Handler:
        m_emulator->RemoveHandler(&handler);
        break;
    }
}

void CM68kSystemBuilder::Error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    CFormatStr text;
    text.ConstructV(format, args);
    va_end(args);
    // Inside a file the message starts like "name(12): "; outside one only the line number is
    // known, giving "#12: ".
    if (!m_fileName.IsEmpty())
        ErrorMessage("%s(%d): %s", m_fileName.GetText(), m_lineNumber, text.GetText());
    else
        ErrorMessage("#%d: %s", m_lineNumber, text.GetText());
}

// ---------------------------------------------------------------------------------------------
// Files and lines

bool CM68kSystemBuilder::ReadSystemFile(const char* path) {
    CFiler* filer = CFiler::GetCurrent();
    if (filer == nullptr || path == nullptr)
        return false;
    // This ends the recursion when a file uses itself, directly or through others.
    if (m_fileDepth >= kMaxFileDepth) {
        Error("System files nested too deeply: %s", path);
        return false;
    }
    // Only an outermost call starts a new count; nested files add to the count of the file that
    // used them.
    if (m_fileDepth == 0)
        m_fileCount = 0;
    // The depth limit alone would still let files that each use several others multiply, so the
    // total is bounded as well.
    if (m_fileCount >= kMaxFileCount) {
        Error("Too many system files: %s", path);
        return false;
    }
    // Tested first so that a missing file gives this message alone.
    if (!FileExists(filer->Resolve(path).GetText())) {
        Error("Cannot open system file: %s", path);
        return false;
    }
    std::unique_ptr<CFileSerial> stream(filer->OpenFile(path, "r"));
    if (!stream || stream->GetInput() == nullptr) {
        Error("Cannot open system file: %s", path);
        return false;
    }
    ++m_fileCount;
    TraceSystemBuilding("Reading %s...", path);

    // The position and the if state belong to one file. They are put back at the end, so an if
    // left open in a used file cannot affect the file that used it.
    const CStr savedName = m_fileName;
    const int32_t savedLine = m_lineNumber;
    const bool savedCondition = m_condition;
    const int32_t savedDepth = m_depth;
    const int32_t savedActiveDepth = m_activeDepth;
    m_fileName = path;
    m_lineNumber = 0;
    // A used file starts out true: a use command in a false block is not executed at all.
    m_condition = true;
    m_depth = 0;
    m_activeDepth = 0;
    ++m_fileDepth;

    bool ok = true;
    // Room for the longest line, a CR LF and the NUL: a read that fills it without a line feed
    // is a longer line, whose rest is read and dropped.
    char line[kMaxLineLength + 3];
    // The most characters one read can store beside the NUL.
    constexpr int kFull = static_cast<int>(sizeof line) - 1;
    for (int read; (read = stream->ReadLine(line, sizeof line)) > 0;) {
        // Counted once per line of the file, even when a long line takes several reads.
        ++m_lineNumber;
        bool tooLong = false;
        // A full buffer without a line feed means that the line goes on. Reading continues until a
        // piece ends in a line feed or does not fill the buffer, so that the tail is not taken for
        // a new line.
        for (int rest = read; rest == kFull && line[rest - 1] != '\n';) {
            tooLong = true;
            rest = stream->ReadLine(line, sizeof line);
        }
        CStr text;
        if (!tooLong) {
            int length = read;
            // Removes LF, CR LF or any run of them, so files with either line ending read the
            // same.
            while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
                --length;
            text.AssignField(line, length, false);
            // Expansion comes before any parsing, so an option can supply any part of a line, even
            // its command word or its "$".
            if (m_options != nullptr)
                text = m_options->Expand(text.GetText(), false, false);
        }
        // The length is tested again because expansion can make a short line too long.
        if (tooLong || text.GetLength() > kMaxLineLength) {
            Error("Line longer than %d characters", kMaxLineLength);
            ok = false;
        } else if (!ExecuteLine(text.GetText())) {
            // A failed line makes the whole file fail, but the lines after it still run and report
            // their own errors.
            ok = false;
        }
    }

    --m_fileDepth;
    m_fileName = savedName;
    m_lineNumber = savedLine;
    m_condition = savedCondition;
    m_depth = savedDepth;
    m_activeDepth = savedActiveDepth;
    return ok;
}

// Chooses by the first character that is not blank: nothing or "*" is a comment, "$" a bus line, a
// letter a command.
bool CM68kSystemBuilder::ExecuteLine(const char* line) {
    CStringScanner scanner(line);
    scanner.SkipBlanks();
    const char c = scanner.IsAtEnd() ? '\0' : *scanner.GetCursor();
    if (c == '\0' || c == '*')
        return true;
    // Bus lines in a false block are skipped unread. Commands are passed on even there, because
    // if, else and endif must keep the nesting right.
    if (c == '$')
        return m_condition ? ExecuteBusLine(scanner) : true;
    // The cast is needed because isalpha is undefined for negative values, which a plain char
    // above 127 can have.
    if (std::isalpha(static_cast<unsigned char>(c)))
        return ExecuteCommand(scanner);
    Error("Bad command");
    return false;
}

// ---------------------------------------------------------------------------------------------
// Commands

bool CM68kSystemBuilder::ExecuteCommand(CStringScanner& scanner) {
    CStr command;
    if (!scanner.ReadWord(command)) {
        Error("Bad command");
        return false;
    }
    scanner.SkipBlanks();
    // These three come before the condition test; if they were skipped in a false block, its end
    // could not be found.
    if (command == "if")
        return ExecuteIf(scanner);
    if (command == "else")
        return ExecuteElse(scanner);
    if (command == "endif")
        return ExecuteEndif(scanner);
    // In a false block other commands are ignored before their name is checked, so an unknown one
    // gives no error there.
    if (!m_condition)
        return true;
    if (command == "use") {
        CStr path;
        if (!scanner.ReadWord(path)) {
            Error("Bad use syntax");
            return false;
        }
        // A failure in the used file also fails this line, and so the file that holds it.
        return ReadSystemFile(path.GetText());
    }
    if (command == "set")
        return ExecuteSet(scanner);
    Error("Unknown command");
    return false;
}

// Tests whether any text remains after expansion, not what it says: "if 0" is true, "if" alone is
// false and "if !" alone is true.
bool CM68kSystemBuilder::ExecuteIf(CStringScanner& scanner) {
    bool negate = false;
    if (!scanner.IsAtEnd() && *scanner.GetCursor() == '!') {
        negate = true;
        scanner.SetCursor(scanner.GetCursor() + 1);
    }
    scanner.SkipBlanks();
    const bool test = !scanner.IsAtEnd();
    // Only a block whose outer blocks are all true is evaluated; inside a false block every
    // nested block stays false up to its own endif.
    if (m_depth == m_activeDepth && m_condition) {
        // m_activeDepth counts the open blocks that were evaluated and m_depth all open blocks.
        // They are equal unless the current block lies inside a false one.
        ++m_activeDepth;
        m_condition = test != negate;
    } else {
        m_condition = false;
    }
    // Counted even when not evaluated, so that each endif finds its own if. From depth 1 and
    // active 1, a false if gives 2 and 2, an if inside it 3 and 2; the two endifs then lead back
    // through 2 and 2 to 1 and 1.
    ++m_depth;
    return true;
}

bool CM68kSystemBuilder::ExecuteElse(CStringScanner& scanner) {
    if (!RestIsComment(scanner)) {
        Error("Bad else syntax");
        return false;
    }
    // The depth restarts at 0 in each file, so an else cannot belong to an if of the using file.
    if (m_depth == 0) {
        Error("Unexpected else without if");
        return false;
    }
    // Only an evaluated block may flip. An else nested in a false block (depth 3, active 2) must
    // leave the condition false.
    if (m_depth == m_activeDepth)
        m_condition = !m_condition;
    return true;
}

bool CM68kSystemBuilder::ExecuteEndif(CStringScanner& scanner) {
    bool ok = true;
    if (!RestIsComment(scanner)) {
        Error("Bad endif syntax");
        ok = false; // reported, but the endif still closes its block
    }
    if (m_depth == 0) {
        Error("Unexpected endif without if");
        return false;
    }
    // Closing an evaluated block returns to its outer block, which was true when it opened and
    // cannot have changed since. Closing a block nested in a false one leaves the line false.
    if (m_depth == m_activeDepth) {
        --m_activeDepth;
        m_condition = true;
    }
    --m_depth;
    return ok;
}

// Stores an option that later lines can expand. The equals sign is optional, so "set a=b" and "set
// a b" do the same.
bool CM68kSystemBuilder::ExecuteSet(CStringScanner& scanner) {
    CStr name;
    // The equals sign is among the delimiters, otherwise "a=b" would be read as one name.
    if (!scanner.ReadWord(name, " \t\r\n\v\f=")) {
        Error("Bad set syntax");
        return false;
    }
    if (m_options == nullptr) {
        Error("Set not supported");
        return false;
    }
    scanner.SkipBlanks();
    if (!scanner.IsAtEnd() && *scanner.GetCursor() == '=')
        scanner.SetCursor(scanner.GetCursor() + 1);
    scanner.SkipBlanks();
    const char* start = scanner.GetCursor();
    const char* end = start;
    // The value may contain blanks but no "*", which starts a comment.
    while (*end != '\0' && *end != '*' && *end != '\r' && *end != '\n')
        ++end;
    m_options->SetValue(name.GetText(), CStr(start, static_cast<int>(end - start), false), 0);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Bus lines

bool CM68kSystemBuilder::ExecuteBusLine(CStringScanner& scanner) {
    // Steps past the sign, so the cursor is at the address or at the blank that stands for a
    // missing one.
    scanner.SetCursor(scanner.GetCursor() + 1); // the "$"
    uint32_t address = kNoAddress;
    if (IsBlank(*scanner.GetCursor())) {
        // The next free byte of the memory being filled.
        if (m_emitter != nullptr && m_emitter->GetPosition() >= 0)
            address = m_emitter->GetBusAddress() + static_cast<uint32_t>(m_emitter->GetPosition());
    } else {
        unsigned value = 0;
        if (!scanner.Scan("%x", &value)) {
            Error("Bad bus address");
            return false;
        }
        address = value;
    }
    CStr word;
    // A blank must separate the address from the name, so text stuck to the hex digits is refused.
    if (!scanner.SkipBlanks() || !scanner.ReadWord(word)) {
        Error("Bad device name");
        return false;
    }

    InstanceKind kind = InstanceKind::Handler;
    std::unique_ptr<CM68kHandler> instance = CreateByWord(word, address, kind);
    if (!instance) {
        Error("Unrecognized device name '%s'", word.GetText());
        return false;
    }
    // Until it is installed the instance belongs to this line and is released when it fails.
    CStr useFile;
    // The overrides run after the line's own attributes, so they have the last word. Both run
    // before installation, which then sees the final settings.
    if (!ParseAttributes(scanner, *instance, useFile) || !ApplyOverrides(*instance))
        return false;

    const InstallResult result = Install(*instance, kind, address);
    // This reference stays valid after the pointer is moved into the list, since the object itself
    // does not move; the pointer is null from then on.
    CM68kHandler& handler = *instance;
    if (result != InstallResult::Failed || instance->GetEmulator() != nullptr) {
        // In a table (a failing Install operation leaves it there): the builder keeps it.
        m_instances.push_back(Instance{std::move(instance), kind});
    } else {
        // A failed module may still have entries in the module table; they must go before the
        // instance is freed at the end of this line.
        Uninstall(*instance, kind);
    }
    // A module that was installed but could not be emitted stays in the list, yet its line ends
    // here as failed.
    if (result != InstallResult::Installed)
        return false;

    // A failure here is reported only; the instance is installed by now, and the line goes on.
    if (!handler.Finalize())
        Error("Cannot finalize %s handler at $%x", handler.GetName().GetText(), address);
    // The file is read after installation, so its lines find this instance in place. Its errors
    // are reported there and do not fail this line.
    if (!useFile.IsEmpty())
        ReadUseFile(handler, kind, useFile);
    // Scanned last, because the use file may just have written modules into this memory.
    if (kind == InstanceKind::Memory)
        ScanMemory(static_cast<CM68kMemory&>(handler));
    return true;
}

std::unique_ptr<CM68kHandler> CM68kSystemBuilder::CreateByWord(const CStr& word, uint32_t address,
                                                               InstanceKind& kind) {
    // The forms are tried from the specific to the general: device, memory, module, processor, any
    // class. A form that yields no instance falls through to the next, and null at the end means
    // that none applied.
    CStr keyword;
    if (EndsWith(word, ".dev", keyword)) {
        // For "uart.dev" the stem "uart" is both the keyword to look up and the name of the
        // instance.
        if (const ClassRecord* record = FindDeviceClass(keyword.GetText())) {
            std::unique_ptr<CM68kDevice> device(CreateDevice(record, keyword.GetText()));
            if (device) {
                device->SetBase(address);
                kind = InstanceKind::Device;
                return device;
            }
        }
    }
    if (std::unique_ptr<CM68kMemory> memory = CreateMemoryByName(word)) {
        memory->SetBase(address);
        kind = InstanceKind::Memory;
        return memory;
    }
    // A module is named by the whole word, without a suffix to strip.
    if (const ClassRecord* record = FindModuleClass(word.GetText())) {
        std::unique_ptr<CM68kHandler> handler(CreateInstance(record, word.GetText()));
        // The cast only looks at the object, which the handler pointer still owns; if it is no
        // module, it is freed and the search goes on.
        if (auto* module = dynamic_cast<CM68kModule*>(handler.get())) {
            module->SetModuleAddress(address);
            kind = InstanceKind::Module;
            return handler;
        }
    }
    if (EndsWith(word, ".pro", keyword)) {
        if (const ClassRecord* record = FindProcessorClass(keyword.GetText())) {
            std::unique_ptr<CM68kHandler> processor(CreateProcessor(record, keyword.GetText()));
            if (processor) {
                kind = InstanceKind::Processor;
                return processor;
            }
        }
    }
    // Every ClassKind value contains bit 0x1, so this lookup accepts a bare keyword of any kind.
    // The instance is then installed as a plain handler.
    if (const ClassRecord* record = FindClass(ClassKind::kHandler, word.GetText())) {
        std::unique_ptr<CM68kHandler> handler(CreateInstance(record, word.GetText()));
        if (handler) {
            kind = InstanceKind::Handler;
            return handler;
        }
    }
    return nullptr;
}

// Sizes are tried before file names, because "512KB.rom" would also fit the pattern "*.rom".
std::unique_ptr<CM68kMemory> CM68kSystemBuilder::CreateMemoryByName(const CStr& word) {
    int kiloBytes = 0;
    // "512KB.ram" gives 524288 bytes. The product is formed in 64 bits, since a large number of
    // kilobytes would overflow an int.
    if (ScanWhole(word, "%dKB.ram", &kiloBytes))
        return CreateMemory(word, int64_t{kiloBytes} * 1024, kRamRights, nullptr);
    if (ScanWhole(word, "%dKB.rom", &kiloBytes))
        return CreateMemory(word, int64_t{kiloBytes} * 1024, kRomRights, nullptr);
    double megaBytes = 0;
    // A size that no memory can have is refused by the allocation. Up to 2 TB it keeps its value
    // for the message; beyond that, or not a number, it is -1.
    auto megaSize = [](double mb) {
        constexpr double kLimit = 2097152; // MB
        // The range test keeps the conversion to an integer defined; NaN fails both comparisons
        // and so takes the -1 as well.
        return mb > -kLimit && mb < kLimit ? static_cast<int64_t>(mb * 1048576) : int64_t{-1};
    };
    // Megabytes may be fractions: "1.5MB.ram" gives 1572864 bytes.
    if (ScanWhole(word, "%lfMB.ram", &megaBytes))
        return CreateMemory(word, megaSize(megaBytes), kRamRights, nullptr);
    if (ScanWhole(word, "%lfMB.rom", &megaBytes))
        return CreateMemory(word, megaSize(megaBytes), kRomRights, nullptr);
    if (!MatchWildcard("*.rom", word.GetText()) && !MatchWildcard("*.mod", word.GetText()))
        return nullptr;

    // The machine driver may point a file name of the build file at another image.
    CStr path = word;
    if (m_options != nullptr) {
        // Searched from the end, so the last option of that name decides. If its value is empty,
        // the word itself remains the path.
        for (int i = m_options->GetCount() - 1; i >= 0; --i) {
            if (m_options->GetNameAt(i) == word) {
                const CStr value = m_options->GetValueAt(i);
                if (!value.IsEmpty())
                    path = value;
                break;
            }
        }
    }
    CFiler* filer = CFiler::GetCurrent();
    // A missing file is no error at this point: null lets CreateByWord try the word as a class
    // keyword.
    if (filer == nullptr || !FileExists(filer->Resolve(path.GetText()).GetText()))
        return nullptr;
    std::unique_ptr<CFileSerial> stream(filer->OpenFile(path.GetText(), "rb"));
    if (!stream || stream->GetInput() == nullptr)
        return nullptr;
    TraceSystemBuilding("Using %s...", path.GetText());
    int64_t size = stream->GetSize();
    if (size < 0) {
        Error("Cannot read file (%s)", stream->GetErrorText());
        return nullptr;
    }
    // Rounds up to whole blocks, so 40000 bytes become 65536; the part beyond the file keeps its
    // fill bytes. The word of the line decides this, not the path that replaced it.
    if (MatchWildcard("*.mod", word.GetText()))
        size = (size + kModuleImageGranule - 1) / kModuleImageGranule * kModuleImageGranule;
    return CreateMemory(word, size, kRomRights, stream.get());
}

std::unique_ptr<CM68kMemory> CM68kSystemBuilder::CreateMemory(const CStr& word, int64_t size,
                                                              uint32_t rights, CSerial* image) {
    // Sizes past the largest memory are refused here, before the allocation reports them too.
    std::unique_ptr<CM68kMemory> memory(
        size <= CM68kMemory::kMaxSizeBytes ? AllocateMemoryDevice(size) : nullptr);
    // A null pointer covers both cases, a size over the limit and an allocation that failed.
    if (!memory) {
        Error("Cannot create %dKB memory", KiloBytes(size));
        return nullptr;
    }
    const char* text = word.GetText();
    // The last dot is taken, so "1.5MB.ram" is named "1.5MB". Overrides for this memory use that
    // name.
    const char* dot = std::strrchr(text, '.');
    // The temporary string lives until the end of this statement, long enough for the call.
    memory->SetName(dot != nullptr ? CStr(text, static_cast<int>(dot - text), false).GetText()
                                   : text);
    memory->SetRights(rights);

    // On a read error the half-filled memory is freed on return, and the line fails.
    if (image != nullptr && !LoadImage(*memory, *image)) {
        Error("Cannot read file (%s)", image->GetErrorText());
        return nullptr;
    }

    // The signature is written only on request and only into the memory named "sysrom".
    if (m_options != nullptr && m_options->Contains("bootprompt") &&
        memory->GetName() == "sysrom") {
        // Offset $400 and six bytes need at least 1030 bytes; the size test also keeps the loop
        // below from reading past the end.
        bool blank = memory->GetSize() >= kBootPromptOffset + 6;
        // All six bytes must still be $FF, so that existing contents are not overwritten.
        for (uint32_t i = 0; blank && i < 6; ++i)
            blank = memory->PeekByte(kBootPromptOffset + i) == 0xFF;
        if (blank) {
            TraceSystemBuilding("  Setting IMS-TC signature at offset $400");
            for (uint32_t i = 0; i < 6; ++i)
                memory->PokeByte(kBootPromptOffset + i,
                                 static_cast<uint8_t>(kBootPromptSignature[i]));
        } else {
            // Reported only: the memory is returned and used without the signature.
            Error("Boot prompt not supported for this player / rom combination");
        }
    }
    return memory;
}

bool CM68kSystemBuilder::ParseAttributes(CStringScanner& scanner, CM68kHandler& instance,
                                         CStr& useFile) {
    for (;;) {
        // The result tells whether a blank came before the next attribute, which is how "a=1b=2"
        // is told from two separate attributes.
        const bool skipped = scanner.SkipBlanks();
        if (!skipped && !scanner.IsAtEnd()) {
            // Only a "*" may follow an attribute directly; it is skipped.
            if (*scanner.GetCursor() != '*') {
                Error("Bad attribute syntax");
                return false;
            }
            scanner.SetCursor(scanner.GetCursor() + 1);
        }
        if (scanner.IsAtEnd() || *scanner.GetCursor() == '*')
            return true;
        // This attribute belongs to the builder and is kept back from the instance. Only the file
        // name is noted here; the file is read once the instance is installed.
        if (scanner.MatchKeyword("use=", "")) {
            if (!scanner.ReadWord(useFile)) {
                Error("Unrecognized use attribute");
                return false;
            }
            continue;
        }
        if (!instance.ParseAttribute(scanner)) {
            CStr attribute;
            // Reading stops at the equals sign, so the message names the attribute without its
            // value.
            scanner.ReadWord(attribute, " \t\r\n\v\f=");
            Error("Unrecognized %s attribute", attribute.GetText());
            return false;
        }
    }
}

// Turns options of the form "name.attribute" into attributes of the instance with that name.
// Options are applied in list order, and the first one refused fails the line.
bool CM68kSystemBuilder::ApplyOverrides(CM68kHandler& instance) {
    if (m_options == nullptr)
        return true;
    CStr prefix = instance.GetName();
    // The dot is part of the prefix, so options for "uart2" are not taken for those of "uart".
    prefix.AppendChar('.');
    for (int i = 0; i < m_options->GetCount(); ++i) {
        const CStr name = m_options->GetNameAt(i);
        // The length test leaves out an option that is just the name and the dot, with no
        // attribute after it.
        if (name.GetLength() <= prefix.GetLength() ||
            std::strncmp(name.GetText(), prefix.GetText(), prefix.GetLength()) != 0)
            continue;
        const char* suffix = name.GetText() + prefix.GetLength();
        bool isFile = false;
        for (const char* fileSuffix : kFileSuffixes)
            isFile = isFile || std::strcmp(suffix, fileSuffix) == 0;
        if (isFile)
            continue;
        // An option "uart.base" with value "10" becomes the text "base=10"; with an empty value it
        // is "base" alone. The instance parses it like text from a bus line.
        CStr attribute(suffix);
        const CStr value = m_options->GetValueAt(i);
        if (!value.IsEmpty()) {
            attribute.AppendChar('=');
            attribute.Append(value);
        }
        CStringScanner scanner(attribute.GetText());
        if (!instance.ParseAttribute(scanner)) {
            Error("Unrecognized attribute '%s'", attribute.GetText());
            return false;
        }
    }
    return true;
}

CM68kSystemBuilder::InstallResult CM68kSystemBuilder::Install(CM68kHandler& instance,
                                                              InstanceKind kind, uint32_t address) {
    const CStr name = instance.GetName();
    // Both texts take the name and the address; those without "$%x" ignore the address.
    auto report = [&](bool installed, const char* done, const char* failed) {
        if (!installed) {
            Error(failed, name.GetText(), address);
            return InstallResult::Failed;
        }
        TraceSystemBuilding(done, name.GetText(), address);
        return InstallResult::Installed;
    };
    switch (kind) {
    case InstanceKind::Memory:
        return report(m_emulator->InstallMemory(static_cast<CM68kMemory*>(&instance)),
                      "Installed %s memory at $%x", "Cannot install %s memory at $%x");
    case InstanceKind::Device:
        return report(m_emulator->InstallDevice(static_cast<CM68kDevice*>(&instance)),
                      "Installed %s device at $%x", "Cannot install %s device at $%x");
    case InstanceKind::Module:
        // Modules do not use the common report, because they have a third result: installed, but
        // with a failed line.
        return InstallModule(static_cast<CM68kModule&>(instance), address);
    case InstanceKind::Processor:
        return report(m_emulator->InstallProcessor(static_cast<CM68kProcessor*>(&instance)),
                      "Installed %s processor", "Cannot install %s processor");
    case InstanceKind::Handler:
        return report(m_emulator->InstallHandler(&instance), "Installed %s handler",
                      "Cannot install %s handler");
    }
    // Reached only if the kind is none of the listed values.
    return InstallResult::Failed;
}

CM68kSystemBuilder::InstallResult CM68kSystemBuilder::InstallModule(CM68kModule& module,
                                                                    uint32_t address) {
    const CStr name = module.GetName();
    // Set again because attributes and overrides were parsed since creation; the module and its
    // table entry must agree on the address.
    module.SetModuleAddress(address);
    if (!m_emulator->AddProcessorModule(&module, address)) {
        Error("Cannot install %s module at $%x", name.GetText(), address);
        return InstallResult::Failed;
    }
    // Without a memory being filled there is nothing to write, and the module is only entered in
    // the table.
    if (m_emitter == nullptr) {
        TraceSystemBuilding("Installed %s module at $%x", name.GetText(), address);
        return InstallResult::Installed;
    }
    // The module takes over the place where the current memory is filled, so its bytes follow what
    // is already there.
    module.ContinueFrom(*m_emitter);
    const int32_t size = module.Emit();
    if (size < 0) {
        Error("Emission of %s module at $%x overflows memory", name.GetText(), address);
        // The table already refers to the module, so it counts as installed and the builder keeps
        // it, although the line fails.
        return InstallResult::InstalledLineFails;
    }
    // Moves past the emitted bytes, so the next line without an address starts behind them:
    // position $100 and a size of $80 give $180.
    m_emitter->Skip(size);
    TraceSystemBuilding("Installed %s module of %d bytes at $%x", name.GetText(), size, address);
    return InstallResult::Installed;
}

void CM68kSystemBuilder::ReadUseFile(CM68kHandler& instance, InstanceKind kind,
                                     const CStr& useFile) {
    // For other kinds the file just holds further lines, and a surrounding memory stays the one
    // being filled.
    if (kind != InstanceKind::Memory) {
        ReadSystemFile(useFile.GetText());
        return;
    }
    auto& memory = static_cast<CM68kMemory&>(instance);
    // Writes straight into the memory's own buffer, with the memory's base as its bus address.
    CM68kEmitter emitter(memory.GetBuffer(), static_cast<int32_t>(memory.GetSize()),
                         memory.GetBase());
    // Use files can nest, so the outer memory's emitter is kept and put back. Without that,
    // m_emitter would point at a local object that is gone.
    CM68kEmitter* previous = m_emitter;
    m_emitter = &emitter;
    ReadSystemFile(useFile.GetText());
    m_emitter = previous;
}

void CM68kSystemBuilder::ScanMemory(CM68kMemory& memory) {
    // The whole memory is scanned, from offset 0 over its full size.
    const int found =
        m_emulator->ScanMemoryModules(&memory, memory.GetBase(), 0, memory.GetSize(), true, true);
    if (found <= 0)
        return;
    TraceSystemBuilding("  Found %d modules in memory", found);
    // Zero counts as not set yet, so a base chosen earlier is kept. The name is looked up in the
    // emulator as a whole, not just in this memory.
    if (m_emulator->m_resetVectorBase == 0 && m_emulator->FindModuleByName("kernel") != nullptr) {
        TraceSystemBuilding("Configured reset vector at $%x", memory.GetBase());
        m_emulator->m_resetVectorBase = memory.GetBase();
    }
}

// ---------------------------------------------------------------------------------------------
// Listings

void CM68kSystemBuilder::WriteDeviceLine(CStringFormatter& out, CM68kDevice* device) {
    const uint32_t base = device->GetBase();
    // The address is shown only if it has no bits outside the mask. With mask $FFFFFF, $310000 is
    // printed, while $FFFFFFFF leaves blanks of the same width, which keeps the columns aligned.
    if ((base & device->GetMask()) == base)
        out.Printf("$%08X  ", base);
    else
        out.Printf("$%10s", "");
    const ClassRecord* record = device->GetClass();
    // A device without a class record is listed as a bare ".dev".
    const CFormatStr field("%s.dev", record != nullptr ? record->shortName : "");
    out.Printf("%-*s", kClassColumn, field.GetText());
    device->FormatAttributes(out, " ");
}

void CM68kSystemBuilder::WriteMemoryLine(CStringFormatter& out, CM68kMemory* memory) {
    out.Printf("$%08X  ", memory->GetBase());
    const uint32_t size = memory->GetSize();
    CStr field;
    // 1572864 bytes print as "1.5MB.mem", 1536 as "1.50KB.mem" and 524288 as "512KB.mem".
    if (size >= 1048576)
        field = CFormatStr("%gMB.mem", size / 1048576.0);
    else if (size % 1024 != 0)
        field = CFormatStr("%.2fKB.mem", size / 1024.0);
    else
        field = CFormatStr("%dKB.mem", static_cast<int>(size / 1024));
    out.Printf("%-*s", kClassColumn, field.GetText());
    memory->FormatAttributes(out, " ");
}

void CM68kSystemBuilder::WriteModuleLine(CStringFormatter& out, const ModuleEntry* entry) {
    // Both forms are 11 characters wide, so the next column lines up with or without an address.
    if (entry->address != kNoAddress)
        out.Printf("$%08X  ", entry->address);
    else
        out.Printf("$%10s", "");
    // With an owner, class and attributes come from that instance; without one, only the name
    // stored in the entry can be shown.
    if (entry->owner != nullptr) {
        const ClassRecord* record = entry->owner->GetClass();
        out.Printf("%-*s", kClassColumn, record != nullptr ? record->shortName : "");
        entry->owner->FormatAttributes(out, " ");
    } else {
        out.Printf("%-*s name=%s", kClassColumn, "", entry->name.GetText());
    }
    // The values 255, 0 and $FFFFFFFF in these three fields mean that there is nothing to show,
    // and the field is left out.
    if (entry->revision != 255)
        out.Printf(" revs=%d", entry->revision);
    if (entry->size != 0)
        out.Printf(" size=%d", entry->size);
    if (entry->crc != 0xFFFFFFFF)
        out.Printf(" crc=$%06x", entry->crc);
}
