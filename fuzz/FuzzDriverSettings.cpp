// The driver's settings and command line: the input up to its first NUL byte is "orvane.ini"
// (settings, search root, recent files and remembered ROMs), the bytes after it the command line.
// The settings object reads the file, the command line goes through the driver's option table
// (which may save the settings back, as "-setdefaults" asks), the recent files are read and saved
// again, and every remembered ROM entry is checked as the known-ROM test does.
#include "FuzzSupport.h"

#include "driver/CdiFiles.h"
#include "driver/CdiSettings.h"
#include "driver/Orvane.h"
#include "driver/RomIdentity.h"
#include "foundation/Options.h"
#include "foundation/Serial.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t iniSize = split != nullptr ? size_t(split - data) : size;
    const std::string commandLine =
        split != nullptr ? std::string(reinterpret_cast<const char*>(split + 1), size - iniSize - 1)
                         : std::string();
    const std::string path = fuzz::Scratch().Write("orvane.ini", data, iniSize);
    {
        CCdiSettings settings(path.c_str());
        CArgList list(commandLine.c_str());
        if (settings.ParseCommandLine(&list))
            settings.ParseArguments(&list);
        for (int i = 0; i < settings.GetCount() && i < 64; ++i)
            settings.GetValue(settings.GetNameAt(i).GetText());
        CStringSerial usage;
        settings.PrintUsage(&usage, 0, nullptr);

        CCdiFiles files;
        files.Load(settings, "files");
        files.FindByPath("demo.cdi");
        if (files.GetFileCount() > 1)
            files.MoveEntry(files.GetFileCount() - 1, 0);
        files.Save(settings, "files");

        const int roms = settings.GetKeyCount("roms");
        for (int i = 0; i < roms && i < 64; ++i) {
            const CStr code = settings.GetKeyName("roms", i);
            const CStr value = settings.GetString("roms", code.GetText(), nullptr);
            IsKnownRomEntry(code.GetText(), value.GetText());
            GetKnownRomName(value.GetText());
        }
        ModelNumber(commandLine.c_str());
        MakeMpegDumpPattern(commandLine.c_str());
    }
    return 0;
}
