// System building: the driver's start-up, the ROM search and type detection that turn the files
// in the locator's directories into named values, and the run of the system build file.
#include "driver/Orvane.h"

#include "driver/LocatedFile.h"
#include "driver/RomModules.h"
#include "driver/TypeRules.h"
#include "foundation/Filer.h"
#include "foundation/HostFile.h"
#include "foundation/Serial.h"
#include "foundation/Trace.h"
#include "foundation/Wildcard.h"
#include "machine/build/ClassRecord.h"
#include "machine/build/M68kSystemBuilder.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/input/M68kInputDevice.h"
#include "machine/ports/DiscPort.h"

#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kDefaultRules = "cditypes.rul";
constexpr const char* kDefaultSystem = "cdisys.bld";
constexpr const char* kSystemRomPatterns[] = {"cdi*.rom", "dve*.rom", "gdi*.rom", "gpi*.rom",
                                              "ivo*.rom"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// Shorter runs are passed over: "mk2-cdi220" skips the 2 and gives 220, while "v12" gives -1.
// Leading zeros count towards the three digits, so "007" gives 7.
int ModelNumber(const char* text) {
    if (text == nullptr)
        return -1;
    for (const char* p = text; *p;) {
        if (!IsDigit(*p)) {
            p++;
            continue;
        }
        const char* start = p;
        int64_t value = 0;
        while (IsDigit(*p)) {
            value = value * 10 + (*p - '0');
            if (value > INT_MAX)
                value = INT_MAX; // a longer run stays the largest number
            p++;
        }
        if (p - start >= 3)
            return int(value);
    }
    return -1;
}

const char* FindRomFile(const CStrArray& list, const char* pattern, int model,
                        const char* secondChoice, CStr& found) {
    CStrArray names;
    list.SelectMatching(names, pattern);
    names.Sort();
    CStr second;
    bool haveSecond = false;
    // Names are tried from the end of the sorted list, and the first that fits is taken. A name
    // without a number fits whatever the model, and a model of -1 rules out no number: with model
    // 220, "ext220.rom" and "ext.rom" pass and "ext205.rom" is skipped.
    for (int i = names.GetCount() - 1; i >= 0; i--) {
        const CStr name = names.GetAt(i);
        const int number = ModelNumber(name.GetText());
        if (model >= 0 && number >= 0 && number != model)
            continue;
        // A name fitting the second choice is only remembered and the search goes on: of
        // "vmpeg.rom" and "xmpeg.rom", with "xmpeg*.rom" as second choice, the former wins in
        // either order.
        if (secondChoice != nullptr && MatchWildcard(secondChoice, name.GetText())) {
            if (!haveSecond) {
                second = name;
                haveSecond = true;
            }
            continue;
        }
        found = name;
        return found.GetText();
    }
    if (!haveSecond)
        return nullptr;
    found = second;
    // The result points into found, so it lasts only until found is changed or destroyed. When the
    // result is null, found is left as it was.
    return found.GetText();
}

// ---------------------------------------------------------------------------------------------
// Start-up

bool COrvane::Initialize(CArgList*) {
    // A run file is carried out by the debugger, so asking for one creates it even without "trace"
    // or "debug".
    if (Contains("trace") || Contains("debug") || !GetRun().IsEmpty())
        CreateDebugger();
    const int recent = CCdiFiles::Load(*this, "files");
    if (recent > 0)
        ConsolePrint("Found %d recent files", recent);
    BuildSystem();
    RunStartupCommandFile();
    SetWaitFlag(Contains("wait"));
    return true;
}

void COrvane::RunStartupCommandFile() {
    CStr name = GetRun();
    if (name.IsEmpty())
        return;
    if (std::strchr(name.GetText(), '.') == nullptr)
        name.AppendText(".run");
    std::unique_ptr<CFileSerial> stream = OpenLocatedFile(name.GetText(), "r");
    if (!stream) {
        ConsolePrint("Cannot open run file '%s'", name.GetText());
        return;
    }
    ConsolePrint("Running %s...", name.GetText());
    if (!DebuggerRunCommandFile(stream.get()))
        ConsolePrint("Aborted!");
}

// ---------------------------------------------------------------------------------------------
// The system build

void COrvane::BuildSystem() {
    // The order of the steps decides which value wins, as detection and the defaults set only
    // names that have none yet. Settings given beforehand and those of a replay come first, then
    // types detected from ROM contents, then plain file names, then the default system file.
    CFiler* filer = CFiler::GetCurrent();
    if (filer == nullptr)
        return;
    m_rules = LoadRules();
    CTypeRules* rules = m_rules.get();

    CStrArray& patterns = GetRomPatterns();
    if (patterns.GetCount() == 0)
        patterns.Add(CStr("*.rom"));
    CStrArray list;
    for (int i = 0; i < patterns.GetCount(); i++)
        filer->ListFiles(list, patterns.GetAt(i).GetText());

    // The input device is made first, so that a replay's recorded settings choose the player.
    if (Contains("record") || Contains("playback")) {
        m_inputDevice.reset(CreateDevice(&CM68kInputDevice::s_classRecord, ""));
        if (m_inputDevice && Contains("playback"))
            StartPlayback(dynamic_cast<CInputStream*>(m_inputDevice.get()),
                          GetValue("playback").GetText(), true);
    }

    CStr found;
    // Without a model setting one system ROM is examined, with no model number to hold it against;
    // the search ends there even if no rule knows the ROM.
    if (!Contains("model")) {
        for (const char* pattern : kSystemRomPatterns) {
            if (FindRomFile(list, pattern, -1, nullptr, found)) {
                IdentifyRomFile(rules, found.GetText(), false);
                break;
            }
        }
    }
    // Read only now, as the system ROM may just have set it: "cdi220" gives 220 and steers the two
    // searches below. Without a model it is -1 and no file is ruled out.
    const int model = ModelNumber(GetValue("model").GetText());
    if (!Contains("extend") && FindRomFile(list, "ext*.rom", model, nullptr, found))
        IdentifyRomFile(rules, found.GetText(), false);
    // Only a cartridge ROM names the quiet types.
    if (!Contains("dvcart") && FindRomFile(list, "?mpeg*.rom", model, "xmpeg*.rom", found))
        IdentifyRomFile(rules, found.GetText(), true);

    for (const char* pattern : {"*.mdl", "*.ext", "*.dvc", "*.nvr"})
        filer->ListFiles(list, pattern);
    list.Sort();
    for (int i = 0; i < list.GetCount(); i++) {
        const CStr name = list.GetAt(i);
        // A file stands for itself, "a.mdl" having the value "a.mdl", unless its name is already
        // bound: a ROM "dump.rom" recognised as "cdi220.rom" is found under both names.
        if (!Contains(name.GetText()))
            SetValue(name.GetText(), name, 0);
    }
    if (!Contains("system"))
        SetValue("system", CStr(kDefaultSystem), 0);

    // With model cdi220 and dvcart vmpeg the line reads "Building system: model=cdi220
    // dvcart=vmpeg..."; with none of the three set it has no colon.
    CStringFormatter items;
    const char* separator = ": ";
    for (const char* name : {"model", "extend", "dvcart"}) {
        if (!Contains(name))
            continue;
        items.Printf("%s%s=%s", separator, name, GetValue(name).GetText());
        separator = " ";
    }
    TraceSystemBuilding("Building system%s...", items.GetText().GetText());
    m_builder->ReadSystemFile(GetSystem().GetText());

    if (m_inputDevice) {
        if (!m_emulator->InstallDevice(m_inputDevice.get()))
            ErrorMessage("Cannot install input device");
        else if (!m_inputDevice->Finalize())
            ErrorMessage("Cannot finalize input device");
    }
    if (auto* disc = static_cast<CDiscPort*>(FindPort(&kDiscPortType, nullptr)))
        disc->SetDiscSelector(this);
}

std::unique_ptr<CTypeRules> COrvane::LoadRules() {
    CFiler* filer = CFiler::GetCurrent();
    if (filer == nullptr)
        return nullptr;
    // "-rules FILE" names the file, as its help text says.
    CStr name = GetValue("rules");
    if (name.IsEmpty())
        name = kDefaultRules;
    // A missing rules file means no rules, without a message.
    std::unique_ptr<CFileSerial> stream = OpenLocatedFile(name.GetText(), "r");
    // Null is a normal result: DetectType then does nothing and the build goes on with file names
    // and defaults.
    if (!stream)
        return nullptr;
    auto rules = std::make_unique<CTypeRules>();
    rules->Parse(stream.get());
    return rules;
}

bool COrvane::IdentifyRomFile(CTypeRules* rules, const char* fileName, bool force) {
    CFiler* filer = CFiler::GetCurrent();
    if (filer == nullptr || fileName == nullptr)
        return false;
    // Only plain files of a ROM's size are read: a device or a huge file is no ROM image.
    const CStr path = filer->Resolve(fileName);
    int64_t size = 0;
    if (!FileExists(path.GetText()) || !GetHostFileSize(path.GetText(), size))
        return false;
    if (size > kMaxRomFileBytes) {
        ErrorMessage("Cannot identify %s: larger than %d MB", fileName,
                     int(kMaxRomFileBytes / (1024 * 1024)));
        return false;
    }
    std::unique_ptr<CFileSerial> stream = OpenLocatedFile(fileName, "rb");
    if (!stream)
        return false;
    // The spare byte keeps the buffer non-empty whatever the size and is cut off again before the
    // scan. The size limit above also keeps the casts to int in range.
    std::vector<uint8_t> image(size_t(size) + 1);
    const int got = stream->Read(image.data(), int(size));
    stream.reset();
    if (got < int(size)) {
        ErrorMessage("Cannot read %s", fileName);
        return false;
    }
    image.resize(size_t(size));
    const CRomModuleList modules = ScanModules(image.data(), image.size());
    // The first call binds a type's name to this file; the other four set board, model, extension
    // and cartridge, each from a rule of its own. True is returned even when no rule matched: it
    // says only that the file was read.
    DetectType(rules, modules, "*.rom", nullptr, fileName, force);
    DetectType(rules, modules, "*.brd", "board", nullptr, force);
    DetectType(rules, modules, "*.mdl", "model", nullptr, force);
    DetectType(rules, modules, "*.ext", "extend", nullptr, force);
    DetectType(rules, modules, "*.dvc", "dvcart", nullptr, force);
    return true;
}

void COrvane::DetectType(CTypeRules* rules, const CRomModuleList& modules, const char* pattern,
                         const char* setting, const char* label, bool force) {
    if (rules == nullptr)
        return;
    const CTypeRule* rule = rules->FindMatch(modules, 0, 0xFFFFFFFF, pattern);
    if (rule == nullptr || (rule->IsQuiet() && !force))
        return;
    if (label != nullptr)
        TraceSystemBuilding("Found %s (%s)", label, rule->GetDescription().GetText());
    const CStr& name = rule->GetName();
    // With a label the file name is stored under the rule's name, so "cdi220.rom" leads to
    // "dump.rom". With a setting the rule's name is stored without its extension, so "cdi220.mdl"
    // gives "model" the value "cdi220".
    const char* key = setting != nullptr ? setting : name.GetText();
    CStr value;
    if (label != nullptr) {
        value = label;
    } else {
        // The type's name without its extension.
        const char* dot = std::strrchr(name.GetText(), '.');
        value = dot ? CStr(name.GetText(), int(dot - name.GetText()), false) : name;
    }
    // A value already present wins, so given settings override detection, and a ROM identified
    // first keeps its board and model against later ones.
    if (!Contains(key))
        SetValue(key, value, 0);
}
