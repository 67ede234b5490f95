// A/V codec frames: the input is decoded as one compressed audio/video frame (metadata, audio
// deltas raw or under Huffman tables, a picture under three code tables) into a "chav" frame,
// once into a roomy buffer and once into one too small for most frames.
#include "FuzzSupport.h"

#include "storage/AvCodec.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX)
        return 0;
    static std::vector<uint8_t> roomy(1 << 20);
    uint8_t tight[64];
    AvDecoder* decoder = CreateAvDecoder(320, 240, 2);
    if (decoder == nullptr)
        return 0;
    const uint32_t length = static_cast<uint32_t>(size);
    if (DecodeAvFrame(decoder, data, length, roomy.data(), static_cast<uint32_t>(roomy.size())) ==
        AvError::None)
        GetAvFrameSize(roomy.data(), static_cast<uint32_t>(roomy.size()));
    DecodeAvFrame(decoder, data, length, tight, sizeof tight);
    FreeAvDecoder(decoder);
    return 0;
}
