// MPEG-1 audio, layers I and II: the input is decoded frame by frame as an elementary stream,
// and again through the audio sink, written into its ring in pieces whose sizes the first byte
// chooses and decoded one unit after each piece, as the front end feeds it.
#include "FuzzMpegSinks.h"
#include "FuzzSupport.h"

#include "media/mpeg/AudioMpeg.h"
#include "media/mpeg/MpegAudioDecoder.h"

#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto s_decoder = std::make_unique<CMpegAudioDecoder>();
    static int16_t s_samples[CMpegAudioDecoder::kMaxOutputBytes / 2];
    s_decoder->ResetHistory();
    for (size_t at = 0; at < size;) {
        size_t start = 0;
        size_t length = 0;
        const auto found =
            CMpegAudioDecoder::FindFrame(data + at, size - at, true, &start, &length);
        if (found != CMpegAudioDecoder::Search::Whole || start + length == 0)
            break;
        s_decoder->DecodeFrame(data + at + start, length, s_samples);
        at += start + length;
    }

    if (size == 0)
        return 0;
    static auto s_sink = std::make_unique<CAudioMpeg>();
    static fuzz::AudioPeer s_peer;
    s_sink->SetAudio(&s_peer);
    s_sink->Clear();
    const size_t piece = 16 + static_cast<size_t>(data[0]) * 16;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        s_sink->Write(data + at, static_cast<int>(n));
        s_sink->Decode(1);
    }
    s_sink->Decode(8);
    s_sink->SetAudio(nullptr);
    return 0;
}
