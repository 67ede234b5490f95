// Type rules and the OS-9 module scan: the input up to its first NUL byte is a rules file, the
// bytes after it a ROM image. The image's modules are scanned (also the whole input as an
// image), and every kind of rule is matched against them, over the whole image and over a part
// that starts inside it, so that references between rules, cycles among them and module bounds
// at the image's end are all reached.
#include "FuzzSupport.h"

#include "driver/RomModules.h"
#include "driver/TypeRules.h"
#include "foundation/Serial.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* end = data + size;
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const std::string text(reinterpret_cast<const char*>(data),
                           split != nullptr ? size_t(split - data) : size);
    const uint8_t* image = split != nullptr ? split + 1 : end;
    const size_t imageSize = size_t(end - image);

    ScanModules(data, size);
    CTypeRules rules;
    CStringSerial stream{CStr(text.c_str())};
    rules.Parse(&stream);
    const CRomModuleList modules = ScanModules(image, imageSize);
    const uint32_t half = uint32_t(imageSize / 2);
    const char* const patterns[] = {"*.rom", "*.brd", "*.mdl", "*.ext", "*.dvc", "*", nullptr};
    for (const char* pattern : patterns) {
        rules.FindMatch(modules, 0, 0xFFFFFFFF, pattern);
        rules.FindMatch(modules, half, uint32_t(imageSize) - half, pattern);
    }
    for (int i = 0; i < rules.GetCount() && i < 64; ++i)
        rules.Find(rules.GetAt(i)->GetName().GetText());
    return 0;
}
