// Sound interleaving of an AVI file. Before each frame a sound chunk is reserved about three
// quarters of a second ahead of the pictures, holding whatever the sound buffer has; sound
// arriving later fills the reserved chunks in place, and at close the chunks that got only part
// of their sound are completed with zeros and those that got none become JUNK. A movie without
// pictures writes its sound chunks as the sound arrives.
#include "media/capture/AviChunks.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

AviStream& Sound(AviFile* avi) { return avi->streams[avi->soundStream]; }

uint32_t BlockBytes(const AviStream& sound) { return sound.channels * 2u; }

uint32_t AvailableFrames(const AviFile* avi) {
    const uint16_t channels = avi->streams[avi->soundStream].channels;
    uint32_t available = avi->soundFill[0];
    if (channels > 1)
        available = std::min(available, avi->soundFill[1]);
    return available;
}

// The chunk data: `frames` sample frames of the buffer from frame `from`, then zeros up to
// `total` frames (also where the buffer ends).
AviError BuildSoundBytes(AviFile* avi, uint32_t from, uint32_t frames, uint32_t total) {
    const AviStream& sound = Sound(avi);
    const size_t bytes = static_cast<size_t>(total) * BlockBytes(sound);
    try {
        avi->soundBytes.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return NoteAviError(avi, AviError::OutOfMemory);
    }
    const uint32_t inBuffer = from < avi->soundCapacity ? avi->soundCapacity - from : 0;
    const size_t samples = static_cast<size_t>(std::min(frames, inBuffer)) * sound.channels;
    const int16_t* in = avi->sound.data() + static_cast<size_t>(from) * sound.channels;
    uint8_t* out = avi->soundBytes.data();
    for (size_t i = 0; i < samples; ++i)
        PutLe16(out + 2 * i, static_cast<uint16_t>(in[i]));
    return AviError::Success;
}

// Drops the first `used` sample frames and moves the rest to the front.
void ShiftSound(AviFile* avi, uint32_t used) {
    if (used == 0)
        return;
    const AviStream& sound = Sound(avi);
    const uint32_t most = std::max(avi->soundFill[0], sound.channels > 1 ? avi->soundFill[1] : 0);
    const size_t keep = static_cast<size_t>(most - used) * sound.channels;
    std::memmove(avi->sound.data(), avi->sound.data() + static_cast<size_t>(used) * sound.channels,
                 keep * sizeof(int16_t));
    // What was behind the kept samples reads as silence again when a reservation takes it.
    std::fill(avi->sound.begin() + static_cast<std::ptrdiff_t>(keep),
              avi->sound.begin() + static_cast<std::ptrdiff_t>(keep + used * sound.channels), 0);
    for (int c = 0; c < sound.channels; ++c)
        avi->soundFill[c] -= used;
}

void AddSoundLength(AviFile* avi, uint32_t frames) {
    AviStream& sound = Sound(avi);
    sound.length += frames;
    avi->info.soundLength = sound.length;
}

AviError FlushSoundOnly(AviFile* avi, bool final) {
    AviStream& sound = Sound(avi);
    const uint32_t chunk = AviSoundOnlyChunkSamples(avi);
    uint32_t available = AvailableFrames(avi);
    uint32_t used = 0;
    AviError error = AviError::Success;
    while (error == AviError::Success && (available >= chunk || (final && available > 0))) {
        const uint32_t n = std::min(available, chunk);
        error = BuildSoundBytes(avi, used, n, n);
        if (error == AviError::Success)
            error = WriteAviChunk(avi, sound.chunkId, avi->soundBytes.data(), n * BlockBytes(sound),
                                  &sound.index);
        if (error == AviError::Success) {
            sound.dataBytes += static_cast<uint64_t>(n) * BlockBytes(sound);
            AddSoundLength(avi, n);
        }
        used += n;
        available -= n;
    }
    ShiftSound(avi, used);
    return error;
}

} // namespace

uint64_t AviSoundFramesAt(const AviFile* avi, uint64_t frames) {
    const AviStream& video = avi->streams[avi->videoStream];
    const AviStream& sound = avi->streams[avi->soundStream];
    const uint64_t product = frames * sound.sampleRate * video.scale;
    return (product + video.rate - 1) / video.rate;
}

uint32_t AviSoundOnlyChunkSamples(const AviFile* avi) {
    return std::max(1u, avi->streams[avi->soundStream].sampleRate / 10);
}

AviError SetupAviSoundBuffer(AviFile* avi) {
    AviStream& sound = Sound(avi);
    uint64_t capacity = static_cast<uint64_t>(sound.sampleRate) * 2000 / 1000;
    if (avi->videoStream >= 0) {
        const AviStream& video = avi->streams[avi->videoStream];
        avi->soundLead = static_cast<uint32_t>(static_cast<uint64_t>(video.rate) * 75 /
                                                   (static_cast<uint64_t>(video.scale) * 100) +
                                               1);
        // At very low frame rates two seconds hold less than the lead chunk and two frames'
        // chunks, and the sound could never be placed.
        const uint64_t needed =
            AviSoundFramesAt(avi, avi->soundLead) + 2 * (AviSoundFramesAt(avi, 1) + 1);
        capacity = std::max(capacity, needed);
    }
    if (capacity > 0x7FFFFFFF / 4)
        return AviError::UnsupportedAudio;
    avi->soundCapacity = static_cast<uint32_t>(capacity);
    try {
        avi->sound.assign(static_cast<size_t>(capacity) * sound.channels, 0);
    } catch (const std::bad_alloc&) {
        return AviError::OutOfMemory;
    }
    return AviError::Success;
}

uint32_t AviReservedSoundSamples(const AviFile* avi, uint32_t k) {
    const uint64_t lead = avi->soundLead;
    if (k == 0)
        return static_cast<uint32_t>(AviSoundFramesAt(avi, lead));
    return static_cast<uint32_t>(AviSoundFramesAt(avi, k + lead + 1) -
                                 AviSoundFramesAt(avi, k + lead));
}

AviError ReserveAviSoundChunk(AviFile* avi, uint32_t k) {
    AviStream& sound = Sound(avi);
    const uint32_t samples = AviReservedSoundSamples(avi, k);
    AviError error = BuildSoundBytes(avi, 0, samples, samples);
    const uint32_t bytes = samples * BlockBytes(sound);
    if (error == AviError::Success)
        error = WriteAviChunk(avi, sound.chunkId, avi->soundBytes.data(), bytes, &sound.index);
    if (error == AviError::Success)
        sound.dataBytes += bytes;
    return error;
}

AviError FlushAviSound(AviFile* avi, bool final) {
    if (avi->videoStream < 0)
        return FlushSoundOnly(avi, final);
    AviStream& sound = Sound(avi);
    const uint32_t block = BlockBytes(sound);
    uint32_t available = AvailableFrames(avi);
    uint32_t used = 0;
    AviError error = AviError::Success;
    while (error == AviError::Success && avi->nextSoundChunk < sound.index.size()) {
        const AviIndexEntry entry = sound.index[avi->nextSoundChunk];
        const uint32_t samples = (entry.size - 8) / block;
        if (samples > available) {
            if (!final)
                break;
            if (available == 0) {
                // No sound reached these chunks (always the last ones): they become JUNK of the
                // same size and leave the sound index.
                for (size_t j = avi->nextSoundChunk; j < sound.index.size(); ++j) {
                    const AviIndexEntry& junk = sound.index[j];
                    const AviError junkError =
                        RewriteAviChunk(avi, junk.position, AviId::kJunk, nullptr, junk.size - 8);
                    error = error != AviError::Success ? error : junkError;
                    sound.dataBytes -= junk.size - 8;
                }
                sound.index.resize(avi->nextSoundChunk);
                break;
            }
        }
        const uint32_t taken = std::min(samples, available);
        error = BuildSoundBytes(avi, used, taken, samples);
        if (error == AviError::Success)
            error = RewriteAviChunk(avi, entry.position, sound.chunkId, avi->soundBytes.data(),
                                    samples * block);
        if (error == AviError::Success)
            AddSoundLength(avi, taken);
        used += taken;
        available -= taken;
        ++avi->nextSoundChunk;
    }
    ShiftSound(avi, used);
    return error;
}
