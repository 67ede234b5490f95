// CD-i IFF pictures: the input is loaded as a FORM "IMAG" picture through the picture loader
// into a renderer of its own and, when it loads, displayed as one frame into a memory sink, as
// the title picture and orvane-run --show-iff show a file.
#include "FuzzSupport.h"

#include "cdi/video/CdiVideo.h"
#include "foundation/Archive.h"
#include "machine/sinks/MemoryVideo.h"
#include "media/capture/CdiImageLoader.h"

#include <climits>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT_MAX)
        return 0;
    CMemoryVideo sink;
    std::unique_ptr<CCdiVideo> video;
    // Once for each plane the caller may give; the loader unbinds its plane memory from the
    // renderer, so it goes before the renderer does.
    for (int plane = 1; plane <= 2; ++plane) {
        CCdiImageLoader loader(nullptr, plane);
        video.reset(loader.CreateVideo(&sink));
        CMemoryArchive archive(static_cast<const void*>(data), static_cast<int>(size));
        if (loader.Load(archive))
            loader.Display();
    }
    return 0;
}
