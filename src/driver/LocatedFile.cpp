#include "driver/LocatedFile.h"

#include "foundation/Filer.h"

std::unique_ptr<CFileSerial> OpenLocatedFile(const char* name, const char* mode) {
    CFiler* filer = CFiler::GetCurrent();
    if (filer == nullptr || name == nullptr || mode == nullptr)
        return nullptr;
    if (mode[0] == 'r' && !FileExists(filer->Resolve(name).GetText()))
        return nullptr;
    std::unique_ptr<CFileSerial> stream(filer->OpenFile(name, mode));
    // A stream that could not open its file starts at its end.
    if (!stream || stream->IsAtEnd())
        return nullptr;
    return stream;
}
