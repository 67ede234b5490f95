// The system build file: the input is read as a build file by the system builder, in a folder
// that also holds small images under the names the build fixtures use, and the machine it
// builds is taken apart again. Memories of more than 2 MB cost time (every cell is set)
// without reaching other code, so inputs that may ask for one are skipped.
#include "FuzzSupport.h"

#include "foundation/Filer.h"
#include "foundation/Values.h"
#include "machine/build/ClassRecord.h"
#include "machine/build/M68kSystemBuilder.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/native/M68kHostModule.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

CDirFiler* s_filer = nullptr;

// A size of more than 2 MB may be written somewhere: a number or an expanded value before "KB"
// or "MB", or a hexadecimal number after "size=$".
bool MayAskForLargeMemory(const std::string& text) {
    constexpr double kLimit = 2 << 20;
    auto isNumberChar = [](char c) {
        return std::strchr("0123456789.eE+-xXabcdefABCDEFinfINFnaN", c) != nullptr && c != '\0';
    };
    for (size_t at = text.find('B'); at != std::string::npos; at = text.find('B', at + 1)) {
        if (at == 0 || (text[at - 1] != 'K' && text[at - 1] != 'M'))
            continue;
        size_t start = at - 1;
        while (start > 0 && isNumberChar(text[start - 1]))
            --start;
        if (start > 0 && text[start - 1] == ')')
            return true; // a value set earlier in the file, expanded later
        const std::string number = text.substr(start, at - 1 - start);
        const double value =
            std::strtod(number.c_str(), nullptr) * (text[at - 1] == 'K' ? 1024.0 : 1048576.0);
        if (!(value <= kLimit)) // NaN included
            return true;
    }
    for (size_t at = text.find("size=$"); at != std::string::npos;
         at = text.find("size=$", at + 1)) {
        if (text.compare(at + 6, 1, "(") == 0 ||
            std::strtoull(text.c_str() + at + 6, nullptr, 16) > kLimit)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    RegisterMachineClasses();
    RegisterClass(&CM68kHostModule::s_classRecord);
    // Images that the seeds name; a ROM's first bytes are its reset vectors.
    std::vector<uint8_t> image(4096);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7);
    for (const char* name : {"boot.rom", "k70c_echo.rom", "k32c_echo.rom", "modules.mod"})
        fuzz::Scratch().Write(name, image.data(), image.size());
    s_filer = new CDirFiler;
    s_filer->AddSearchPath("*", fuzz::Scratch().Path().string().c_str());
    s_filer->MakeCurrent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (MayAskForLargeMemory(std::string(reinterpret_cast<const char*>(data), size)))
        return -1; // not kept in the corpus
    fuzz::Scratch().Write("fuzz.bld", data, size);
    CM68kEmulator emulator;
    CValues values;
    values.SetValue("board", CStr("1"), 0);
    {
        CM68kSystemBuilder builder(&emulator, &values);
        builder.ReadSystemFile("fuzz.bld");
    }
    return 0;
}
