// The emulator's configuration in one object: the driver's command-line option table, the named
// values that options, the ini file and the settings dialog set, access to "orvane.ini" and the
// list of ROM file patterns. Its constructor also makes the process-wide file locator with the
// directories where each kind of file is looked for. The machine driver derives from it first.
#pragma once

#include "foundation/Options.h"
#include "foundation/Settings.h"
#include "foundation/StrArray.h"
#include "foundation/Values.h"

#include <memory>

class CDirFiler;

// Origin flags ORed into a named value.
struct ValueOrigin {
    static constexpr int32_t kCommandLine = 2;
    static constexpr int32_t kPlayback = 4;
    static constexpr int32_t kSettingsFile = 8;
    // Values with one of these are written to [settings].
    static constexpr int32_t kSaved = kCommandLine | kSettingsFile;
};

class CCdiSettings : public COptions, public CValues, public CSettings {
  public:
    // The driver's option rows: 36 options and the end row.
    static constexpr int kOptionRowCount = 37;
    static const OptionRow s_optionRows[kOptionRowCount];

    // The ini file is opened by the name given, as it stands; the default is the bare name,
    // which the ini layer resolves in the working directory.
    explicit CCdiSettings(const char* iniPath = "orvane.ini");
    ~CCdiSettings();
    CCdiSettings(const CCdiSettings&) = delete;
    CCdiSettings& operator=(const CCdiSettings&) = delete;

    const OptionTableNode* GetOptionTable() override;

    // The process-wide settings that devices read; null until one is made current.
    void MakeCurrent();
    static CCdiSettings* GetCurrent() { return s_current; }

    // Rebuilds the values from the defaults and the [settings] section.
    void LoadSettings();
    // Rewrites [settings] with the values set on the command line or read from the file; the ini
    // file is replaced only by a complete copy.
    bool SaveSettings();
    // The first option pass, then "setdefaults".
    bool ParseCommandLine(CArgList* list);

    // The ROM file patterns of "-rom[files]", in the order given.
    CStrArray& GetRomPatterns() { return m_romPatterns; }
    // The directory that the program file lies in.
    const CStr& GetProgramDirectory() const { return m_programDirectory; }
    CDirFiler* GetFiler() const { return m_filer.get(); }

    // Option handlers.
    static bool OnFlagOption(COptions* options, CArgList* list, int index);
    static bool OnValueOption(COptions* options, CArgList* list, int index);
    static bool OnSelectOption(COptions* options, CArgList* list, int index);
    static bool OnPlayCdiOption(COptions* options, CArgList* list, int index);
    static bool OnSetOption(COptions* options, CArgList* list, int index);
    static bool OnVideoModeOption(COptions* options, CArgList* list, int index);
    static bool OnRomFilesOption(COptions* options, CArgList* list, int index);
    static bool OnNoOption(COptions* options, CArgList* list, int index);
    static bool OnTerminalOption(COptions* options, CArgList* list, int index);
    static bool OnIgnoredOption(COptions* options, CArgList* list, int index);

    // The directory part of a program path: cut before its last ':', '\' or '/' and before every
    // such character directly in front of it.
    static CStr DirectoryOfProgram(const char* programPath);

  private:
    static CCdiSettings* Self(COptions* options) { return static_cast<CCdiSettings*>(options); }

    CStrArray m_romPatterns;
    std::unique_ptr<CDirFiler> m_filer; // the current file locator while it lives
    CStr m_programDirectory;
    static CCdiSettings* s_current;
};
