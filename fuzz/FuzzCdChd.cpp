// CHD files with CD track tables: the input is opened as a CHD; its metadata is listed, a few
// hunks are read through its codec, and when it holds a CD image its track table is parsed and
// frames are read at the track edges, in every requested type.
#include "FuzzSupport.h"

#include "storage/CdImage.h"
#include "storage/ChdFile.h"

#include <memory>
#include <new>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::Scratch().Write("fuzz.chd", data, size);
    ChdFile* chd = nullptr;
    if (OpenChdFile(path.c_str(), kChdOpenRead, nullptr, &chd) != ChdError::None)
        return 0;
    const ChdHeader& header = *GetChdHeader(chd);

    uint8_t metadata[512];
    for (uint32_t index = 0; index < 8; ++index) {
        uint32_t length = 0, tag = 0;
        uint8_t flags = 0;
        if (GetChdMetadata(chd, 0, index, metadata, sizeof metadata, &length, &tag, &flags) !=
            ChdError::None)
            break;
    }

    std::unique_ptr<uint8_t[]> hunk(new (std::nothrow) uint8_t[header.hunkBytes]);
    if (hunk) {
        for (uint32_t h : {0u, 1u, header.totalHunks / 2, header.totalHunks - 1, header.totalHunks})
            ReadChdHunk(chd, h, hunk.get());
    }

    if (CdImage* cd = OpenCdImage(chd)) {
        const CdToc& toc = *GetCdToc(cd);
        uint8_t frame[kCdFrameBytes];
        for (uint32_t t = 0; t <= toc.trackCount && t < 4; ++t) {
            const uint32_t start = toc.tracks[t].logicalStartFrame;
            for (uint32_t f : {start - 1, start, start + 1}) {
                for (uint32_t type = 0; type <= static_cast<uint32_t>(CdTrackType::AsStored);
                     ++type)
                    ReadCdSector(cd, f, frame, static_cast<CdTrackType>(type));
            }
        }
        CloseCdImage(cd);
    }
    CloseChdFile(chd);
    return 0;
}
