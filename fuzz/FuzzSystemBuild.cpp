// The system build file: the input is read as a build file by the system builder, in a folder
// that also holds small images under the names the build fixtures use, and the machine it
// builds is taken apart again.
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

// Setting every cell of a memory costs time without reaching other code, so inputs that may ask
// for one of 256 KB to 64 MB are skipped: a number in that range before "KB" or "MB", a value
// expanded there, or a hexadecimal size after "size=$". Larger ones are refused by the allocator
// (see __asan_default_options), which takes the builder down its "cannot allocate" path.
bool AsksForSlowMemory(const std::string& text) {
    auto slow = [](double bytes) { return bytes > 256 * 1024.0 && bytes <= 64 * 1048576.0; };
    auto isNumberChar = [](char c) {
        return c != '\0' && std::strchr("0123456789.eE+-xXabcdefABCDEFinfINFnaN", c) != nullptr;
    };
    for (size_t at = text.find('B'); at != std::string::npos; at = text.find('B', at + 1)) {
        if (at == 0 || (text[at - 1] != 'K' && text[at - 1] != 'M'))
            continue;
        size_t start = at - 1;
        while (start > 0 && isNumberChar(text[start - 1]))
            --start;
        if (start > 0 && text[start - 1] == ')')
            return true; // a value set earlier in the file, expanded here
        const std::string number = text.substr(start, at - 1 - start);
        if (slow(std::strtod(number.c_str(), nullptr) * (text[at - 1] == 'K' ? 1024.0 : 1048576.0)))
            return true;
    }
    for (size_t at = text.find("size="); at != std::string::npos; at = text.find("size=", at + 1)) {
        if (text.compare(at + 5, 2, "$(") == 0 ||
            (text.compare(at + 5, 1, "$") == 0 &&
             slow(static_cast<double>(std::strtoull(text.c_str() + at + 6, nullptr, 16)))))
            return true;
    }
    return false;
}

} // namespace

// Allocations above 64 MB fail as they would on a host without the memory.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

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
    if (AsksForSlowMemory(std::string(reinterpret_cast<const char*>(data), size)))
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
