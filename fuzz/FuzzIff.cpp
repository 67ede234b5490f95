// IFF walks: the input is walked as a chunk tree (FORM, LIST, CAT, PROP and RIFF groups) step
// by step, loading a part of every plain chunk's data, as a reader of recordings or picture
// files does; a failure of the archive ends the walk.
#include "FuzzSupport.h"

#include "foundation/Archive.h"
#include "foundation/Iff.h"

#include <climits>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT_MAX)
        return 0;
    CMemoryArchive archive(static_cast<const void*>(data), static_cast<int>(size));
    CIffReader reader(&archive);
    try {
        // Every step reads a header or moves to a chunk's end, so a walk ends; the bound only
        // keeps a deep tree of empty groups short.
        for (int step = 0; step < 100000; ++step) {
            const IffReadState state = reader.NextStep();
            if (state == IffReadState::End)
                break;
            if (state == IffReadState::ChunkBegin) {
                IffIdText(reader.GetChunkId(-1));
                reader.GetChunkType(-1);
            } else if (state == IffReadState::ChunkData) {
                uint8_t bytes[64];
                const IffChunkRecord* record = reader.GetRecord(-1);
                const int n = record->size < sizeof bytes ? static_cast<int>(record->size)
                                                          : static_cast<int>(sizeof bytes);
                archive.GetBytes(bytes, n);
                if (record->size >= 4)
                    archive.GetLong();
            }
        }
    } catch (const CArchiveException&) {
    }
    return 0;
}
