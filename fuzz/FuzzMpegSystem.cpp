// MPEG-1 system streams: the input goes through two front ends as the cartridge devices feed
// them, one selecting a video stream into the video sink and one an audio stream into the audio
// sink (the first byte picks the stream numbers and the piece size): words in pieces, the
// device clock and stream time moving on after each piece, a presentation after each. Two more
// front ends take the video stream into recording sinks, one word by word and one byte by byte:
// both must see the same payload, the same decode requests and the same status.
#include "FuzzMpegSinks.h"
#include "FuzzSupport.h"

#include "cdi/fmv/CdiMpeg.h"
#include "media/mpeg/AudioMpeg.h"
#include "media/mpeg/VideoMpeg.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Keeps what the front end gives it; a unit every 1/25 s, as a video sink.
class RecordingSink : public CMpeg {
  public:
    RecordingSink() {
        SetStreamType(kTypeVideo);
        m_rate = 25000;
        m_samplesPerUnit = 1000;
    }
    void Write(const uint8_t* bytes, int count) override {
        payload.insert(payload.end(), bytes, bytes + count);
    }
    uint32_t Decode(int units) override {
        decodes.push_back(units);
        return MpegFlags::kPic;
    }
    std::vector<uint8_t> payload;
    std::vector<int> decodes;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static auto s_video = std::make_unique<CVideoMpeg>();
    static auto s_audio = std::make_unique<CAudioMpeg>();
    static fuzz::VideoPeer s_videoPeer;
    static fuzz::AudioPeer s_audioPeer;
    s_video->SetVideo(&s_videoPeer);
    s_audio->SetAudio(&s_audioPeer);
    auto video = std::make_unique<CCdiMpeg>("MPV");
    auto audio = std::make_unique<CCdiMpeg>("MPA");
    video->SetMpeg(s_video.get());
    audio->SetMpeg(s_audio.get());
    video->SelectStream(static_cast<uint8_t>(0xE0 + (data[0] & 3)));
    audio->SelectStream(static_cast<uint8_t>(0xC0 + (data[0] >> 2 & 3)));
    const size_t piece = 2 + 2 * static_cast<size_t>(data[0] >> 4) * 147;
    ++data;
    --size;
    std::vector<uint16_t> words(piece / 2);
    RecordingSink byWords;
    RecordingSink byBytes;
    auto wordFrontEnd = std::make_unique<CCdiMpeg>("MPV");
    auto byteFrontEnd = std::make_unique<CCdiMpeg>("MPV");
    wordFrontEnd->SetMpeg(&byWords);
    byteFrontEnd->SetMpeg(&byBytes);
    wordFrontEnd->SelectStream(0xE0);
    byteFrontEnd->SelectStream(0xE0);
    uint32_t clock = 0;
    for (size_t at = 0; at + 1 < size; at += piece) {
        const size_t n = (size - at < piece ? size - at : piece) / 2;
        for (size_t i = 0; i < n; ++i)
            words[i] = static_cast<uint16_t>(data[at + 2 * i] << 8 | data[at + 2 * i + 1]);
        clock += 50000;
        for (CCdiMpeg* frontEnd : {video.get(), audio.get()}) {
            frontEnd->SetClock(clock, 15000000);
            frontEnd->PutWords(words.data(), static_cast<int>(n));
            frontEnd->AdvanceByBytes(static_cast<int>(2 * n));
            frontEnd->Present();
        }
        wordFrontEnd->PutWords(words.data(), static_cast<int>(n));
        for (size_t i = 0; i < 2 * n; ++i)
            byteFrontEnd->PutByte(data[at + i]);
        wordFrontEnd->AdvanceByBytes(static_cast<int>(2 * n));
        byteFrontEnd->AdvanceByBytes(static_cast<int>(2 * n));
        if (wordFrontEnd->GetStatus() != byteFrontEnd->GetStatus() ||
            wordFrontEnd->GetQueueCount() != byteFrontEnd->GetQueueCount())
            std::abort();
    }
    if (byWords.payload != byBytes.payload || byWords.decodes != byBytes.decodes)
        std::abort();
    wordFrontEnd->SetMpeg(nullptr);
    byteFrontEnd->SetMpeg(nullptr);
    if (size % 2 != 0) {
        video->PutByte(data[size - 1]);
        audio->PutByte(data[size - 1]);
    }
    video->Reset();
    video->SetMpeg(nullptr);
    audio->SetMpeg(nullptr);
    s_video->SetVideo(nullptr);
    s_audio->SetAudio(nullptr);
    return 0;
}
