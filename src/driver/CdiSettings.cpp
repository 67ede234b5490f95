/*
 * Gathers the emulator's configuration from built-in defaults, the ini file and the command line
 * into one set of named values. The constructor sets up the file locator and loads the ini values;
 * parsing the command line then runs the option handlers, which add, replace or remove values.
 * Each value carries origin flags, and saving uses them to tell what belongs in the ini file from
 * what holds for this run alone. Handlers run in the order of the option table rows, not in the
 * order typed, and several of them depend on that.
 */
#include "driver/CdiSettings.h"

#include "driver/IniRewrite.h"
#include "driver/Platform.h"
#include "foundation/Filer.h"
#include "foundation/Trace.h"
#include "foundation/Wildcard.h"
#include "machine/build/CurrentSettings.h"

#include <cstring>

// Set by MakeCurrent and reset by the destructor of the object it points to; it does not own that
// object.
CCdiSettings* CCdiSettings::s_current = nullptr;

namespace {

using S = CCdiSettings;

// The directories below the root where each kind of file is looked for.
struct SearchRow {
    const char* pattern;
    const char* directory;
};
// The constructor registers each row with the file locator, so a further kind of file needs just a
// row here. Several patterns may share one directory.
constexpr SearchRow kSearchRows[] = {
    {"*.rom", "rom" },
    {"*.mod", "mod" },
    {"*.stb", "stb" },
    {"*.bld", "sys" },
    {"*.mdl", "sys" },
    {"*.ext", "sys" },
    {"*.dvc", "sys" },
    {"*.brd", "sys" },
    {"*.use", "sys" },
    {"*.lds", "sys" },
    {"*.lst", "sys" },
    {"*.nvr", "nvr" },
    {"*.png", "snap"},
    {"*.wav", "snap"},
    {"*.avi", "snap"},
    {"*.cdi", "snap"},
};

// The three separators count on every host, so a program path in Windows style is cut in the same
// way.
bool IsProgramSeparator(char c) { return c == ':' || c == '\\' || c == '/'; }

constexpr OptionKind kOpt = OptionKind::Option;

} // namespace

// One row a line: pattern, argument name and handler, then the help text on the next line.
// clang-format off
const OptionRow CCdiSettings::s_optionRows[kOptionRowCount] = {
    {kOpt, "-disc",               "FILE",          S::OnValueOption,
        "Emulates CD-i disc from FILE; default is none"},
    {kOpt, "-select[disc]",       "[SEARCH]",      S::OnSelectOption,
        "Emulates CD-i disc selected with SEARCH"},
    {kOpt, "-nvram",              "FILE",          S::OnValueOption,
        "Loads CD-i NVRAM from FILE; default is MODEL.nvr"},
    {kOpt, "-save[nvram]",        nullptr,         S::OnIgnoredOption,
        "Automatically save CD-i NVRAM; default is to ask"},
    {kOpt, "-sys[tem]",           "FILE",          S::OnValueOption,
        "Builds system using FILE; default is cdisys.bld"},
    {kOpt, "-rom[files]",         "FILE...",       S::OnRomFilesOption,
        "Specifies ROM files to use; default is *.rom"},
    {kOpt, "-term[inal]",         "NAME",          S::OnTerminalOption,
        "Connects terminal to port NAME"},
    {kOpt, "-s[csi]d[isk][0-7]",  "FILE",          S::OnValueOption,
        "Connects SCSI disk to FILE"},
    {kOpt, "-s[csi]t[ape][0-7]",  "FILE",          S::OnValueOption,
        "Connects SCSI tape to FILE"},
    {kOpt, "-rules",              "FILE",          S::OnValueOption,
        "Reads rule file; default is cditypes.rul"},
    {kOpt, "-m[odel]",            "MODEL",         S::OnValueOption,
        "Specifies CD-i model type to emulate"},
    {kOpt, "-ext[end]",           "EXT",           S::OnValueOption,
        "Specifies CD-i extension type to emulate"},
    {kOpt, "-dvc[art]",           "DVC",           S::OnValueOption,
        "Specifies CD-i DV cartridge type to emulate"},
    {kOpt, "-start",              nullptr,         S::OnFlagOption,
        "Start emulation immediately (default is to wait)"},
    {kOpt, "-startdisc",          nullptr,         S::OnFlagOption,
        "Start emulation when a disc is found"},
    {kOpt, "-playcdi",            nullptr,         S::OnPlayCdiOption,
        "Immediately plays CD-i application (no player shell)"},
    {kOpt, "-record",             "FILE",          S::OnValueOption,
        "Records input to specified file"},
    {kOpt, "-playback",           "FILE",          S::OnValueOption,
        "Plays back input from specified file"},
    {kOpt, "-set",                "NAME[=VALUE]",  S::OnSetOption,
        "Sets variable for system building"},
    {kOpt, "-pal",                nullptr,         S::OnVideoModeOption,
        "Specifies PAL video mode (768x560, 50Hz)"},
    {kOpt, "-ntsc",               nullptr,         S::OnVideoModeOption,
        "Specifies NTSC video mode (720x480, 60Hz)"},
    {kOpt, "-trace",              nullptr,         S::OnFlagOption,
        "Displays trace output"},
    {kOpt, "-debug",              nullptr,         S::OnFlagOption,
        "Invokes debugger immediately"},
    {kOpt, "-run",                "FILE",          S::OnValueOption,
        "Runs debugger commands from FILE"},
    {kOpt, "-b[oot]v[erbose]",    nullptr,         S::OnFlagOption,
        "Boots player verbosely on serial port"},
    {kOpt, "-b[oot]si[lent]",     nullptr,         S::OnFlagOption,
        "Boots player without messages (CD-i 60x only)"},
    {kOpt, "-b[oot]sh[ell]",      nullptr,         S::OnFlagOption,
        "Boots OS-9 shell on serial port (CD-i 60x only)"},
    {kOpt, "-b[oot]pr[ompt]",     nullptr,         S::OnFlagOption,
        "Boots player with options prompt (CD-i 18x only)"},
    {kOpt, "-test[plug]",         nullptr,         S::OnFlagOption,
        "Simulates test plug (boots service shell)"},
    {kOpt, "-snapscale",          "SCALE",         S::OnValueOption,
        "Write snapshot files scaled down by SCALE"},
    {kOpt, "-snapview",           "VIEW",          S::OnValueOption,
        "Write snapshot files from VIEW; default is window"},
    {kOpt, "-snapname",           "NAME",          S::OnValueOption,
        "Write snapshot files using NAME; default is $model$/$seq$"},
    {kOpt, "-setdef[aults]",      nullptr,         S::OnFlagOption,
        "Sets default settings"},
    {kOpt, "-wait",               nullptr,         S::OnFlagOption,
        "Waits after fast frames (default)"},
    {kOpt, "-skip",               nullptr,         S::OnFlagOption,
        "Skips frames to adjust speed (default)"},
    {kOpt, "-no*",                nullptr,         S::OnNoOption,
        "Ignores option or default setting; * means all"},
    {OptionKind::End, nullptr, nullptr, nullptr, nullptr},
};
// clang-format on

namespace {

// The driver's rows lead on to the option engine's own node, which has none.
const OptionTableNode kEngineNode = {nullptr, nullptr};
const OptionTableNode kSettingsNode = {CCdiSettings::s_optionRows, &kEngineNode};

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

CStr CCdiSettings::DirectoryOfProgram(const char* programPath) {
    // A null path is treated as an empty one and gives an empty directory.
    const char* path = programPath ? programPath : "";
    int end = int(std::strlen(path));
    // Drops the file name: "/opt/emu//cdi" becomes "/opt/emu//", and the second loop then leaves
    // "/opt/emu". A bare program name has no separator, so the result is empty.
    while (end > 0 && !IsProgramSeparator(path[end - 1]))
        end--;
    // Cut before the last separator and before every separator directly in front of it.
    while (end > 0 && IsProgramSeparator(path[end - 1]))
        end--;
    return CStr(path, end, false);
}

CCdiSettings::CCdiSettings(const char* iniPath) : CSettings(iniPath) {
    SetMinimumArguments(1);
    m_filer = std::make_unique<CDirFiler>();
    // The locator is owned by this object, so file searches through it must end before the
    // settings are destroyed.
    m_filer->MakeCurrent();
    // This must be known before the root is read, because it is the root used when the ini file
    // names none.
    m_programDirectory = DirectoryOfProgram(GetProgramPath().GetText());
    // A root written by the Windows program ("\" separators) names the same folder here.
    CStr root = HostPathFromIni(GetString("dirs", "root", m_programDirectory.GetText()).GetText());
    // With an empty root no general search path is added, but the rows below are still registered.
    if (!root.IsEmpty())
        m_filer->AddSearchPath("", root.GetText());
    for (const SearchRow& row : kSearchRows)
        m_filer->AddSearchPath(row.pattern, row.directory);
    LoadSettings();
    SetMinimumArguments(0);
}

CCdiSettings::~CCdiSettings() {
    // An object that is not the current one leaves both globals alone. The machine's hook is
    // tested separately, so settings installed there by someone else stay in place. The cast is
    // needed because the CValues part of this object can lie at another address than the object
    // itself.
    if (s_current == this) {
        s_current = nullptr;
        if (GetCurrentSettings() == static_cast<CValues*>(this))
            SetCurrentSettings(nullptr);
    }
}

const OptionTableNode* CCdiSettings::GetOptionTable() { return &kSettingsNode; }

void CCdiSettings::MakeCurrent() {
    s_current = this;
    // The player's devices read the boot and video options through the machine's hook.
    SetCurrentSettings(this);
}

// ---------------------------------------------------------------------------------------------
// The settings file

void CCdiSettings::LoadSettings() {
    // This drops the command-line values as well, so loading has to come before ParseCommandLine,
    // as it does in the constructor.
    CValues::Clear();
    // Frame waiting and frame skipping are on by default; neither default is saved.
    SetValue("wait", CStr(), 0);
    SetValue("skip", CStr(), 0);
    const int count = GetKeyCount("settings");
    for (int i = 0; i < count; i++) {
        const CStr key = GetKeyName("settings", i);
        // Origins add up, so a "wait" key in the file turns the default's origin 0 into 8, and
        // that value is then saved again.
        SetValue(key.GetText(), GetString("settings", key.GetText(), nullptr),
                 ValueOrigin::kSettingsFile);
    }
}

bool CCdiSettings::SaveSettings() {
    return RewriteIni(*this, [this](CSettings& copy) {
        // The section is emptied first, so a value that a "-no" option removed from memory also
        // disappears from the file.
        if (!copy.DeleteKey("settings", nullptr))
            return false;
        for (int i = 0; i < GetCount(); i++) {
            // The saved mask is 2 + 8 = 10. A value that came just from playback has origin 4 and
            // is skipped; one that was also given on the command line has 6 and is written.
            if (!TestFlagsAt(i, ValueOrigin::kSaved))
                continue;
            const CStr name = GetNameAt(i);
            if (!copy.WriteString("settings", name.GetText(), GetValue(name.GetText()).GetText()))
                return false;
        }
        return true;
    });
}

bool CCdiSettings::ParseCommandLine(CArgList* list) {
    // A failed parse returns before the save request is looked at, so a faulty command line does
    // not change the stored defaults.
    if (!ParseOptions(list))
        return false;
    if (Contains("setdefaults")) {
        // The request is itself a command-line value and would be saved with the others. Read back
        // at the next start, it would make every later run save its options too, so it has to go
        // before SaveSettings.
        Remove("setdefaults");
        // A failed save is reported but does not fail the parse, so the options still apply to
        // this run.
        if (!SaveSettings())
            ErrorMessage("Error saving default settings");
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Option handlers

bool CCdiSettings::OnFlagOption(COptions* options, CArgList* list, int index) {
    S* self = Self(options);
    // The presence of the name is the setting and its text stays empty; readers test for it with
    // Contains, as ParseCommandLine does for "setdefaults".
    self->SetValue(self->GetOptionName(list, index).GetText(), CStr(), ValueOrigin::kCommandLine);
    return true;
}

// Stores the argument under the option's full name, so "-sd3 disk.img" sets "scsidisk3" to
// "disk.img". A missing argument is reported and fails the parse.
bool CCdiSettings::OnValueOption(COptions* options, CArgList* list, int index) {
    S* self = Self(options);
    const char* argument = self->GetOptionArgument(list, index, 1);
    if (argument == nullptr) {
        self->ReportMissingArgument(list, index);
        return false;
    }
    self->SetValue(self->GetOptionName(list, index).GetText(), CStr(argument),
                   ValueOrigin::kCommandLine);
    return true;
}

// Unlike OnValueOption, this accepts the option without its argument, as the search text is
// optional.
bool CCdiSettings::OnSelectOption(COptions* options, CArgList* list, int index) {
    S* self = Self(options);
    const char* argument = self->GetOptionArgument(list, index, 1);
    self->SetValue(self->GetOptionName(list, index).GetText(), CStr(argument),
                   ValueOrigin::kCommandLine);
    return true;
}

bool CCdiSettings::OnPlayCdiOption(COptions* options, CArgList* list, int index) {
    S* self = Self(options);
    // The option is kept as the text of "extra" and not under its own name, which is why
    // OnNoOption treats "playcdi" specially. Origin 0 adds no flag that would have it saved.
    self->SetValue("extra", self->GetOptionName(list, index), 0);
    return true;
}

bool CCdiSettings::OnSetOption(COptions* options, CArgList* list, int index) {
    S* self = Self(options);
    const char* argument = self->GetOptionArgument(list, index, 1);
    if (argument == nullptr) {
        self->ReportMissingArgument(list, index);
        return false;
    }
    // The name ends at the first "=", so "x=a=b" sets "x" to "a=b". Without "=" the whole argument
    // is the name and the value is empty.
    const char* equals = std::strchr(argument, '=');
    const int nameLength = equals ? int(equals - argument) : int(std::strlen(argument));
    // A value needs a name to be found by; "-set =x" would make one that nothing can read.
    if (nameLength == 0) {
        self->ReportInvalidArgument(list, index, argument);
        return false;
    }
    const CStr name(argument, nameLength, false);
    self->SetValue(name.GetText(), CStr(equals ? equals + 1 : ""), ValueOrigin::kCommandLine);
    return true;
}

bool CCdiSettings::OnVideoModeOption(COptions* options, CArgList* list, int index) {
    // The first pass handles options by table row, so of "-ntsc -pal" the "-pal" row comes
    // first: a video mode given later on the command line wins by leaving this one out.
    for (int i = index + 1; i < list->GetCount(); i++) {
        // Looking ahead must not use up the arguments it passes, so each one's used mark is put
        // back as it was and its own handler can still take it.
        const bool used = list->IsUsed(i);
        const char* text = list->TakeArg(i);
        list->SetUsed(i, used);
        if (MatchOption(text, "-pal", false) || MatchOption(text, "-ntsc", false))
            return true;
    }
    S* self = Self(options);
    // Both modes are removed, whatever their origin, so a mode from the ini file cannot stand
    // beside the new one. For "-ntsc -pal", the "-pal" call sets "pal" and the later "-ntsc" call
    // returns early above.
    self->Remove("pal");
    self->Remove("ntsc");
    return OnFlagOption(options, list, index);
}

bool CCdiSettings::OnRomFilesOption(COptions* options, CArgList* list, int index) {
    S* self = Self(options);
    const char* argument = self->GetOptionArgument(list, index, 1);
    if (argument == nullptr) {
        self->ReportMissingArgument(list, index);
        return false;
    }
    // Patterns go to their own list and not to the named values, so they are not saved and "-no*"
    // does not clear them.
    self->m_romPatterns.Add(CStr(argument));
    return true;
}

bool CCdiSettings::OnTerminalOption(COptions* options, CArgList* list, int index) {
    S* self = Self(options);
    const char* argument = self->GetOptionArgument(list, index, 1);
    if (argument == nullptr) {
        self->ReportMissingArgument(list, index);
        return false;
    }
    CStr name;
    // The port becomes part of the name, so terminals on different ports are kept side by side.
    name.Format("terminal.%s", argument);
    self->SetValue(name.GetText(), CStr(argument), ValueOrigin::kCommandLine);
    return true;
}

// Accepts the option without setting a value.
bool CCdiSettings::OnIgnoredOption(COptions*, CArgList*, int) { return true; }

// Turns the typed text into a name pattern and removes the values that match it, from whatever
// source they came. Its row is the last option in the table, so the other options have set their
// values by then: "-nodebug -debug" leaves debug off, whichever is typed first.
bool CCdiSettings::OnNoOption(COptions* options, CArgList* list, int index) {
    S* self = Self(options);
    CStr name = self->GetOptionName(list, index); // "no" and the target as typed
    // This points into the text of name, so it must not be used once name is assigned again below.
    const char* target = name.GetText() + 2;
    if (!HasWildcard(target)) {
        CStr option("-");
        option.AppendText(target);
        // For "-nosd3" the option looked up is "-sd3"; its row gives "scsidisk3", and name becomes
        // "noscsidisk3". If no row matches, the name stays as typed, so a variable made with
        // "-set" can be removed as well.
        const OptionRow* row = self->FindRow(list, OptionKind::Option, option.GetText());
        if (row == nullptr)
            row = self->FindRow(list, OptionKind::Argument, option.GetText());
        if (row != nullptr) {
            // The name the row gives the option as typed, so that -nosd3 aims at scsidisk3 as
            // -sd3 sets it (and -nobsi at bootsilent, -nom at model).
            CStr full = GetOptionMatch(option.GetText(), row->pattern, false);
            name = "no";
            name.Append(full.IsEmpty() ? OptionNameFromPattern(row->pattern) : full);
        }
    }
    // "-playcdi" is stored as the text of "extra", so that is the entry to remove, but just while
    // it holds this text; another "extra" value stays.
    if (std::strcmp(name.GetText() + 2, "playcdi") == 0 && self->Contains("extra") &&
        self->GetValue("extra") == "playcdi")
        name = "noextra";
    // The added wildcard makes "-nostart" remove "startdisc" as well as "start".
    if (name == "nostart")
        name = "nostart*";
    const char* pattern = name.GetText() + 2;
    // The "-setdef[aults]" row comes before this one, so "-no* -setdefaults" would otherwise
    // take back the request to save what it leaves; only "-nosetdefaults" itself removes it.
    const bool wildcard = HasWildcard(pattern);
    for (int i = 0; i < self->GetCount(); i++) {
        const CStr entry = self->GetNameAt(i);
        // Entries without a name are passed over, even though "*" could match them.
        if (entry.IsEmpty() || !MatchWildcard(pattern, entry.GetText()))
            continue;
        if (wildcard && entry == "setdefaults")
            continue;
        self->Remove(entry.GetText());
    }
    return true;
}
