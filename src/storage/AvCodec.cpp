/*
 * Turns compressed audio/video hunks of a CHD file into "chav" frames. AvCodecInit hangs a small
 * state on chd->codecData, and the decoder inside it is sized from the file's metadata, either at
 * once or at the first AvCodecDecompress. A hunk then goes through DecodeAvFrame, which checks the
 * declared sizes, writes the frame header and metadata, and passes the audio and picture streams
 * to their own decoders. The Huffman contexts and the scratch buffer belong to the decoder and are
 * filled anew while a frame is decoded, so one decoder works on one frame at a time. AvCodecFree
 * releases it all.
 */
#include "storage/AvCodec.h"

#include "storage/ByteOrder.h"
#include "storage/MetadataScanner.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kCompressedHeaderBytes = 10; // before the channel sizes

// Hangs on chd->codecData from AvCodecInit to AvCodecFree. A null decoder means that no usable
// metadata has been read yet, and AvCodecDecompress takes it as the sign to configure.
struct AvCodecState {
    AvDecoder* decoder = nullptr;
};

// Samples and pixels both take two bytes: 2 channels of 800 samples with a 720 by 480 picture give
// 12 + 2 * (1600 + 345600) = 694412 bytes without metadata. The sum is made in 64 bits because two
// 16-bit dimensions alone can pass 32 bits, and a wrapped size would slip through the callers'
// limit checks.
uint64_t FrameBytes(uint64_t metadata, uint64_t channels, uint64_t samples, uint64_t width,
                    uint64_t height) {
    return kAvFrameHeaderBytes + metadata + 2 * (channels * samples + width * height);
}

// A channel's samples: the running sum (modulo 65536) of its big-endian 16-bit deltas.
void AccumulateSamples(const uint8_t* deltas, uint32_t samples, uint8_t* destination) {
    uint32_t sum = 0;
    for (uint32_t s = 0; s < samples; ++s) {
        // The mask makes a large delta act as a negative one: deltas 0x0005 and 0xFFFF give the
        // samples 5 and 4.
        sum = (sum + GetBig16(deltas + 2 * s)) & 0xFFFF;
        PutBig16(destination + 2 * s, sum);
    }
}

// Writes the channels one after another, 2 * samples bytes each, not interleaved. The caller has
// already checked that the streams lie inside the source and the samples inside the destination.
AvError DecodeAvAudio(AvDecoder* decoder, const uint8_t* tables, uint32_t tableBytes,
                      const uint8_t* data, const uint32_t* channelBytes, uint32_t channels,
                      uint32_t samples, uint8_t* destination) {
    // Without tables the deltas are stored plain. A channel may declare more bytes than its
    // samples need; the surplus is skipped, since data moves on by the declared size.
    if (tableBytes == 0) {
        for (uint32_t c = 0; c < channels; ++c) {
            if (channelBytes[c] < 2 * samples) {
                return AvError::InvalidData;
            }
            AccumulateSamples(data, samples, destination);
            data += channelBytes[c];
            destination += 2 * samples;
        }
        return AvError::None;
    }
    uint32_t highBytes = 0;
    uint32_t lowBytes = 0;
    // The two trees lie back to back, so the second import depends on the byte count set by the
    // first, and the || keeps that order. Together they must fill the table area exactly.
    if (ImportHuffmanTree(decoder->audioHigh, tables, tableBytes, kHuffmanByteSymbols,
                          &highBytes) != HuffmanError::None ||
        ImportHuffmanTree(decoder->audioLow, tables + highBytes, tableBytes - highBytes,
                          kHuffmanByteSymbols, &lowBytes) != HuffmanError::None ||
        highBytes + lowBytes != tableBytes) {
        return AvError::InvalidData;
    }
    // High and low bytes of the deltas have separate trees. The contexts stand in this order
    // because AccumulateSamples reads the decoded bytes as big-endian pairs.
    HuffmanContext* const contexts[2] = {decoder->audioHigh, decoder->audioLow};
    for (uint32_t c = 0; c < channels; ++c) {
        // Samples come from a 16-bit field, so a channel needs at most 2 * 65535 = 131070 bytes,
        // which fits its 131072-byte share of the scratch.
        uint8_t* scratch =
            decoder->scratch.get() + static_cast<size_t>(c) * kAvScratchBytesPerChannel;
        uint32_t consumed = 0;
        // A stream that ends early or leaves bytes over is refused, as its declared size then
        // disagrees with its contents.
        if (DecodeHuffmanInterleaved(contexts, 2, data, channelBytes[c], scratch, 1, 2 * samples,
                                     2 * samples, &consumed) != HuffmanError::None ||
            consumed != channelBytes[c]) {
            return AvError::InvalidData;
        }
        AccumulateSamples(scratch, samples, destination);
        data += channelBytes[c];
        destination += 2 * samples;
    }
    return AvError::None;
}

AvError DecodeAvVideo(AvDecoder* decoder, const uint8_t* data, uint32_t length, uint32_t width,
                      uint32_t height, uint8_t* destination) {
    // The first byte must have its top bit set; the three trees start right after it.
    if (length == 0 || (data[0] & 0x80) == 0) {
        return AvError::InvalidData;
    }
    uint32_t at = 1;
    // Each tree begins where the one before it ended, so the import order y, cb, cr is part of the
    // format.
    for (HuffmanContext* context : {decoder->y, decoder->cb, decoder->cr}) {
        uint32_t consumed = 0;
        if (ImportHuffmanTree(context, data + at, length - at, kHuffmanRunSymbols, &consumed) !=
            HuffmanError::None) {
            return AvError::InvalidData;
        }
        at += consumed;
    }
    // One context per byte of a pixel pair, in the order Y, Cb, Y, Cr, so both luma bytes share a
    // tree. A row is 2 * width bytes, 1440 for a width of 720.
    HuffmanContext* const contexts[4] = {decoder->y, decoder->cb, decoder->y, decoder->cr};
    uint32_t consumed = 0;
    if (DecodeHuffmanDeltaRle(contexts, 4, data + at, length - at, destination, height, 2 * width,
                              2 * width, &consumed) != HuffmanError::None ||
        consumed != length - at) {
        return AvError::InvalidData;
    }
    return AvError::None;
}

} // namespace

AvDecoder* CreateAvDecoder(uint32_t maxWidth, uint32_t maxHeight, uint32_t maxChannels) {
    // DecodeAvFrame relies on this limit: its table of channel sizes has room for kAvMaxChannels
    // entries.
    if (maxChannels > kAvMaxChannels) {
        return nullptr;
    }
    AvDecoder* decoder = new (std::nothrow) AvDecoder{};
    if (decoder == nullptr) {
        return nullptr;
    }
    decoder->maxWidth = maxWidth;
    decoder->maxHeight = maxHeight;
    decoder->maxChannels = maxChannels;
    // A decoder for files without sound still gets one channel's worth, so the allocation is never
    // of zero bytes.
    decoder->scratch.reset(new (std::nothrow)
                               uint8_t[static_cast<size_t>(kAvScratchBytesPerChannel) *
                                       (maxChannels > 0 ? maxChannels : 1)]);
    bool ok = static_cast<bool>(decoder->scratch);
    for (HuffmanContext** context :
         {&decoder->y, &decoder->cb, &decoder->cr, &decoder->audioHigh, &decoder->audioLow}) {
        // After the first failure the && skips the creation of the remaining contexts, whose
        // pointers stay null.
        ok = ok && CreateHuffmanContext(kAvCodeBits, context) == HuffmanError::None;
    }
    if (!ok) {
        FreeAvDecoder(decoder);
        return nullptr;
    }
    return decoder;
}

void FreeAvDecoder(AvDecoder* decoder) {
    if (decoder == nullptr) {
        return;
    }
    for (HuffmanContext* context :
         {decoder->y, decoder->cb, decoder->cr, decoder->audioHigh, decoder->audioLow}) {
        FreeHuffmanContext(context);
    }
    delete decoder;
}

uint32_t GetAvFrameSize(const uint8_t* frame, uint32_t length) {
    if (length < kAvFrameHeaderBytes || std::memcmp(frame, "chav", 4) != 0) {
        return 0;
    }
    const uint64_t size = FrameBytes(frame[4], frame[5], GetBig16(frame + 6), GetBig16(frame + 8),
                                     GetBig16(frame + 10) & 0x7FFF);
    return static_cast<uint32_t>(size);
}

// The source holds a header, a 16-bit size per channel, the metadata, the audio tables, the
// channel streams and last the picture. All declared sizes are checked before the destination is
// touched.
AvError DecodeAvFrame(AvDecoder* decoder, const uint8_t* source, uint32_t length,
                      uint8_t* destination, uint32_t destinationLength) {
    if (length < kCompressedHeaderBytes) {
        return AvError::InvalidData;
    }
    const uint32_t metadata = source[0];
    const uint32_t channels = source[1];
    const uint32_t samples = GetBig16(source + 2);
    const uint32_t width = GetBig16(source + 4);
    const uint32_t height = GetBig16(source + 6);
    const uint32_t tableBytes = GetBig16(source + 8);
    // The picture and channel limits come first because the scratch and the size table below are
    // made for no more channels than the decoder's maximum.
    if (width > decoder->maxWidth || height > decoder->maxHeight) {
        return AvError::VideoTooLarge;
    }
    if (channels > decoder->maxChannels) {
        return AvError::AudioTooLarge;
    }
    const uint32_t headerBytes = kCompressedHeaderBytes + 2 * channels;
    if (length < headerBytes) {
        return AvError::InvalidData;
    }
    uint32_t channelBytes[kAvMaxChannels] = {};
    // Adds up everything before the picture, so the sum is also the offset at which the picture
    // stream starts. With 2 channels the header part is 10 + 4 = 14 bytes.
    uint64_t total = uint64_t{headerBytes} + metadata + tableBytes;
    for (uint32_t c = 0; c < channels; ++c) {
        channelBytes[c] = GetBig16(source + kCompressedHeaderBytes + 2 * c);
        total += channelBytes[c];
    }
    // The declared parts must leave room in the source, and the frame must fit the destination.
    if (total >= length ||
        FrameBytes(metadata, channels, samples, width, height) > destinationLength) {
        return AvError::InvalidData;
    }
    // Writing starts here, before the streams are decoded, so an error further down leaves the
    // destination partly filled.
    std::memcpy(destination, "chav", 4);
    destination[4] = static_cast<uint8_t>(metadata);
    destination[5] = static_cast<uint8_t>(channels);
    PutBig16(destination + 6, samples);
    PutBig16(destination + 8, width);
    PutBig16(destination + 10, height);
    std::memcpy(destination + kAvFrameHeaderBytes, source + headerBytes, metadata);

    uint8_t* audio = destination + kAvFrameHeaderBytes + metadata;
    if (channels > 0) {
        const uint8_t* tables = source + headerBytes + metadata;
        const AvError error = DecodeAvAudio(decoder, tables, tableBytes, tables + tableBytes,
                                            channelBytes, channels, samples, audio);
        if (error != AvError::None) {
            return error;
        }
    }
    if (width != 0 && height != 0) {
        // The check above left total below length, so the cast loses nothing and the picture
        // stream has at least one byte.
        const uint32_t at = static_cast<uint32_t>(total);
        return DecodeAvVideo(decoder, source + at, length - at, width, height,
                             audio + 2 * static_cast<size_t>(channels) * samples);
    }
    return AvError::None;
}

ChdError AvCodecInit(ChdFile* chd) {
    AvCodecState* state = new (std::nothrow) AvCodecState{};
    if (state == nullptr) {
        return ChdError::OutOfMemory;
    }
    // Must be set before ConfigureAvCodec, which finds the state through it.
    chd->codecData = state;
    ConfigureAvCodec(chd); // without metadata yet, the first hunk read configures
    return ChdError::None;
}

void AvCodecFree(ChdFile* chd) {
    AvCodecState* state = static_cast<AvCodecState*>(chd->codecData);
    if (state != nullptr) {
        FreeAvDecoder(state->decoder);
        delete state;
        chd->codecData = nullptr;
    }
}

ChdError ConfigureAvCodec(ChdFile* chd) {
    AvCodecState* state = static_cast<AvCodecState*>(chd->codecData);
    // One byte more than is asked for, and zeroed, so the text is terminated even when the
    // metadata fills all 256 bytes.
    char text[257] = {};
    ChdError error = GetChdMetadata(chd, kAvMetadataTag, 0, text, 256, nullptr, nullptr, nullptr);
    if (error != ChdError::None) {
        return error;
    }
    int32_t fps = 0, fpsMillionths = 0, width = 0, height = 0, interlaced = 0, channels = 0,
            rate = 0;
    CMetadataScanner scan(text);
    const bool complete =
        scan.Literal("FPS:") && scan.Integer(&fps) && scan.Literal(".") &&
        scan.Integer(&fpsMillionths, 6) && scan.Literal(" WIDTH:") && scan.Integer(&width) &&
        scan.Literal(" HEIGHT:") && scan.Integer(&height) && scan.Literal(" INTERLACED:") &&
        scan.Integer(&interlaced) && scan.Literal(" CHANNELS:") && scan.Integer(&channels) &&
        scan.Literal(" SAMPLERATE:") && scan.Integer(&rate);
    // Besides the seven values: a frame rate of zero, negative values and more channels than
    // a decoder takes leave nothing to configure.
    if (!complete || fps < 0 || fpsMillionths < 0 || (fps == 0 && fpsMillionths == 0) ||
        width < 0 || height < 0 || channels < 0 || rate < 0 ||
        static_cast<uint32_t>(channels) > kAvMaxChannels) {
        return ChdError::InvalidMetadata;
    }
    // The rate in millionths of a frame per second: 29 and 970000 give 29970000. The check above
    // keeps it from being zero, as it is the divisor below.
    const uint64_t rateMillionths =
        static_cast<uint64_t>(fps) * 1000000 + static_cast<uint64_t>(fpsMillionths);
    // Rounded up, since a frame cannot hold part of a sample: 44100 / 29.97 is about 1471.47, so
    // 1472.
    const uint64_t maxSamples =
        (static_cast<uint64_t>(rate) * 1000000 + rateMillionths - 1) / rateMillionths;
    // The largest frame must fit a hunk. Metadata is counted as 0 here because its size varies by
    // frame; DecodeAvFrame checks the real one.
    if (FrameBytes(0, static_cast<uint64_t>(channels), maxSamples, static_cast<uint64_t>(width),
                   static_cast<uint64_t>(height)) > chd->header.hunkBytes) {
        return ChdError::InvalidMetadata;
    }
    AvDecoder* decoder =
        CreateAvDecoder(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                        static_cast<uint32_t>(channels));
    if (decoder == nullptr) {
        return ChdError::OutOfMemory;
    }
    // The old decoder goes only after the new one exists, so a failed configuration leaves the
    // state as it was.
    FreeAvDecoder(state->decoder);
    state->decoder = decoder;
    return ChdError::None;
}

// Takes the compressed bytes from chd->compressed and fills the whole of hunk, which must have
// room for header.hunkBytes.
ChdError AvCodecDecompress(ChdFile* chd, uint32_t compressedLength, uint8_t* hunk) {
    AvCodecState* state = static_cast<AvCodecState*>(chd->codecData);
    if (state->decoder == nullptr) {
        const ChdError error = ConfigureAvCodec(chd);
        if (error != ChdError::None) {
            return error;
        }
    }
    const uint32_t hunkBytes = chd->header.hunkBytes;
    if (DecodeAvFrame(state->decoder, chd->compressed.get(), compressedLength, hunk, hunkBytes) !=
        AvError::None) {
        return ChdError::DecompressionError;
    }
    // A frame may be shorter than the hunk; the rest is cleared so that it does not keep what the
    // buffer held before.
    const uint32_t used = std::min(GetAvFrameSize(hunk, hunkBytes), hunkBytes);
    std::memset(hunk + used, 0, hunkBytes - used);
    return ChdError::None;
}
