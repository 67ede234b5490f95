/*
 * Builds CHD images with CChdWriter, stores them in a temporary directory, and checks what the
 * ChdFile API returns for them. The fixture tests write an image, open it, query the header, hunks
 * or metadata, and close the handle, covering header versions 1 to 4. A table of damaged images
 * follows: each row holds a builder, the expected ChdError, and whether the failure comes at open
 * or when hunk 0 is read. One loop runs the table and names each file after its expected error, so
 * the error texts are part of the file names. Handles have to be closed by the tests themselves,
 * and a child is closed before its parent.
 */
#include "storage/ChdFile.h"

#include "ChdWriter.h"
#include "TempDir.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

// Fills a buffer that depends only on size and seed, so a test can rebuild the expected bytes
// instead of keeping them. The shifted term stops the data from repeating every 256 bytes: with
// seed 1, byte 0 is 7, while byte 256 is 7 ^ 1 = 6. Seeds below 256 give different first bytes,
// because 7 is odd, so reading the wrong hunk shows up at once.
ChdBytes Pattern(uint32_t size, uint32_t seed) {
    ChdBytes data(size);
    for (uint32_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>((i * 31 + seed * 7) ^ (i >> 8));
    }
    return data;
}

// "invalid file" -> "invalid-file", the form fixture names use.
std::string NameOf(ChdError error) {
    std::string text = ChdErrorString(error);
    // The apostrophe is replaced as well as the space, so "can't find metadata" becomes
    // "can-t-find-metadata".
    for (char& c : text) {
        if (c == ' ' || c == '\'')
            c = '-';
    }
    return text;
}

// Googletest builds a new fixture object for each test, so m_dir is not shared and different tests
// can reuse a file name. Within one test, files that are needed side by side get different names.
class ChdFileTest : public testing::Test {
  protected:
    // A failed write is recorded but does not stop the test, and the path is returned either way;
    // the open that follows then reports the problem too.
    std::string Write(CChdWriter& writer, const std::string& name = "test.chd") {
        const std::string path = m_dir.File(name);
        EXPECT_TRUE(writer.Write(path));
        return path;
    }
    // Returns null when the open fails, since the expectation here does not end the calling test.
    // Callers therefore check the result with ASSERT_NE before using it where they go on to read
    // from it. The caller owns the handle and closes it.
    ChdFile* Open(const std::string& path, ChdFile* parent = nullptr) {
        ChdFile* chd = nullptr;
        EXPECT_EQ(OpenChdFile(path.c_str(), kChdOpenRead, parent, &chd), ChdError::None) << path;
        return chd;
    }
    CTempDir m_dir;
};

TEST_F(ChdFileTest, EveryVersionOpensAndReadsItsHunks) {
    for (uint32_t version = 1; version <= 4; ++version) {
        const uint32_t hunkBytes = 4096;
        CChdWriter writer(version, hunkBytes, 1);
        // Versions 1 and 2 describe a drive by its geometry, so they need a sector size; 4096-byte
        // hunks are then 8 sectors each.
        writer.sectorBytes = 512;
        writer.AddDeflated(Pattern(hunkBytes, 1));
        writer.AddRaw(Pattern(hunkBytes, 2));
        // The zero hunk comes last and is compressed, so the three hunks cover compressed data,
        // raw data, and compressed data again after a raw hunk.
        writer.AddDeflated(ChdBytes(hunkBytes, 0));
        ChdFile* chd = Open(Write(writer, "v" + std::to_string(version) + ".chd"));
        ASSERT_NE(chd, nullptr) << "version " << version;
        const ChdHeader* header = GetChdHeader(chd);
        EXPECT_EQ(header->version, version);
        EXPECT_EQ(header->hunkBytes, hunkBytes);
        EXPECT_EQ(header->totalHunks, 3u);
        EXPECT_EQ(header->logicalBytes, 3u * hunkBytes);
        ChdBytes hunk(hunkBytes);
        for (uint32_t n = 0; n < 3; ++n) {
            ASSERT_EQ(ReadChdHunk(chd, n, hunk.data()), ChdError::None) << version << "/" << n;
            // Hunk n was written with seed n + 1, except hunk 2, which is all zeros.
            EXPECT_EQ(hunk, n == 2 ? ChdBytes(hunkBytes, 0) : Pattern(hunkBytes, n + 1))
                << "version " << version << " hunk " << n;
        }
        // Hunks are numbered from 0, so 3 is the first number past the end of a three-hunk file.
        EXPECT_EQ(ReadChdHunk(chd, 3, hunk.data()), ChdError::HunkOutOfRange);
        CloseChdFile(chd);
    }
}

TEST_F(ChdFileTest, DecodesTheHeaderFieldsOfEachVersion) {
    CChdWriter v3(3, 2448, 2);
    v3.AddRaw(Pattern(2448, 0));
    // Smaller than the single 2448-byte hunk, so the check below shows that the stored size is
    // reported and not hunk count times hunk size.
    v3.logicalBytes = 1000;
    std::memset(v3.md5, 0x11, 16);
    std::memset(v3.sha1, 0x22, 20);
    ChdFile* chd = Open(Write(v3, "v3.chd"));
    ASSERT_NE(chd, nullptr);
    const ChdHeader* h = GetChdHeader(chd);
    EXPECT_EQ(h->length, 120u);
    EXPECT_EQ(h->compression, kChdCompressionZlibPlus);
    EXPECT_EQ(h->logicalBytes, 1000u);
    // The last byte of each digest is checked, which also catches a copy that stops early or
    // starts at the wrong offset.
    EXPECT_EQ(h->md5[15], 0x11);
    EXPECT_EQ(h->sha1[19], 0x22);
    // Version 3 stores no drive geometry, so these fields have to read as zero.
    EXPECT_EQ(h->cylinders + h->heads + h->sectors + h->hunkSize, 0u);
    CloseChdFile(chd);

    CChdWriter v4(4, 2448, 0);
    v4.AddRaw(Pattern(2448, 0));
    std::memset(v4.rawSha1, 0x33, 20);
    std::memset(v4.sha1, 0x44, 20);
    chd = Open(Write(v4, "v4.chd"));
    ASSERT_NE(chd, nullptr);
    h = GetChdHeader(chd);
    EXPECT_EQ(h->length, 108u);
    EXPECT_EQ(h->rawSha1[0], 0x33);
    EXPECT_EQ(h->sha1[0], 0x44);
    // The version 4 header has no MD5 field; the digest has to be zero and not bytes taken from a
    // neighbouring field.
    EXPECT_EQ(h->md5[0], 0);
    CloseChdFile(chd);
}

TEST_F(ChdFileTest, Version2GeometryGivesSizesAndTheDriveText) {
    CChdWriter writer(2, 4096, 1);
    writer.sectorBytes = 512;
    writer.cylinders = 100;
    writer.heads = 4;
    writer.sectors = 32;
    // Compressed once and stored 1600 times, which avoids running deflate for each hunk.
    const ChdBytes zero = RawDeflate(ChdBytes(4096, 0));
    // The hunk count follows from the geometry: 100 * 4 * 32 = 12800 sectors of 512 bytes make
    // 6553600 bytes, and that divided by 4096 is 1600 hunks.
    for (int i = 0; i < 1600; ++i) {
        writer.AddStored(1, zero);
    }
    ChdFile* chd = Open(Write(writer));
    ASSERT_NE(chd, nullptr);
    const ChdHeader* h = GetChdHeader(chd);
    EXPECT_EQ(h->hunkBytes, 4096u);
    // For this version hunkSize counts sectors: 4096 / 512 = 8.
    EXPECT_EQ(h->hunkSize, 8u);
    EXPECT_EQ(h->logicalBytes, 6553600u);
    // The file holds no metadata chain, so the drive text requested next must be made from the
    // header geometry.
    EXPECT_EQ(h->metadataOffset, 0u);

    char text[64] = {};
    uint32_t length = 0, tag = 0;
    ASSERT_EQ(
        GetChdMetadata(chd, kChdHardDiskMetadataTag, 0, text, sizeof(text), &length, &tag, nullptr),
        ChdError::None);
    EXPECT_STREQ(text, "CYLS:100,HEADS:4,SECS:32,BPS:512");
    // The reported length includes the terminating zero: 32 characters give 33.
    EXPECT_EQ(length, std::strlen(text) + 1);
    EXPECT_EQ(tag, kChdHardDiskMetadataTag);
    char small[8] = {};
    // Tag 0 matches any tag, so it finds the drive text too. The 8-byte buffer is filled
    // completely and gets no terminator, which is why the comparison passes an explicit length of
    // 8.
    EXPECT_EQ(GetChdMetadata(chd, 0, 0, small, sizeof(small), nullptr, nullptr, nullptr),
              ChdError::None);
    EXPECT_EQ(std::string(small, 8), "CYLS:100") << "cut to the buffer";
    // A null buffer of size 0 is accepted, and the length returned is the full one, not the number
    // of bytes copied.
    EXPECT_EQ(GetChdMetadata(chd, 0, 0, nullptr, 0, &length, nullptr, nullptr), ChdError::None)
        << "asking only for the length";
    EXPECT_EQ(length, std::strlen(text) + 1);
    // There is only one generated entry, so index 1 has to fail even though the tag matches.
    EXPECT_EQ(GetChdMetadata(chd, kChdHardDiskMetadataTag, 1, text, sizeof(text), nullptr, nullptr,
                             nullptr),
              ChdError::MetadataNotFound);
    EXPECT_EQ(
        GetChdMetadata(chd, MakeTag("CHTR"), 0, text, sizeof(text), nullptr, nullptr, nullptr),
        ChdError::MetadataNotFound);
    CloseChdFile(chd);
}

TEST_F(ChdFileTest, MiniCopyAndParentHunks) {
    const uint32_t hunkBytes = 64;
    CChdWriter parentWriter(4, hunkBytes, 0);
    parentWriter.AddRaw(Pattern(hunkBytes, 10));
    parentWriter.AddRaw(Pattern(hunkBytes, 11));
    // The same value goes into the child's parentSha1 below; this match is what lets the child
    // accept the file as its parent.
    std::memset(parentWriter.sha1, 0x5A, 20);
    ChdFile* parent = Open(Write(parentWriter, "parent.chd"));
    ASSERT_NE(parent, nullptr);

    CChdWriter writer(4, hunkBytes, 0);
    writer.flags = kChdFlagHasParent;
    std::memset(writer.parentSha1, 0x5A, 20);
    // A mini hunk stores just 8 bytes in its map entry, and reading it repeats them, most
    // significant first, until the hunk is full.
    writer.AddMini(0x0102030405060708);
    // Hunks 1 to 6 only fill the space, each with its own seed, so a copy that resolves to the
    // wrong number returns visibly different data.
    for (int i = 1; i < 7; ++i)
        writer.AddRaw(Pattern(hunkBytes, static_cast<uint32_t>(i)));
    writer.AddRaw(Pattern(hunkBytes, 7));
    writer.AddCopy(7);   // hunk 8
    writer.AddCopy(8);   // hunk 9: a chain of copies
    // Refers to hunk 1 of the parent, which was written with seed 11; the child's own hunk 1 has
    // seed 1, so a lookup in the wrong file would fail the comparison.
    writer.AddParent(1); // hunk 10
    const std::string path = Write(writer, "child.chd");
    ChdFile* chd = Open(path, parent);
    ASSERT_NE(chd, nullptr);

    ChdBytes hunk(hunkBytes);
    ASSERT_EQ(ReadChdHunk(chd, 0, hunk.data()), ChdError::None);
    for (uint32_t i = 0; i < hunkBytes; ++i) {
        // Byte 0 is 1, byte 7 is 8, and byte 8 starts again at 1.
        ASSERT_EQ(hunk[i], i % 8 + 1) << "mini hunk byte " << i;
    }
    for (uint32_t n : {8u, 9u}) {
        ASSERT_EQ(ReadChdHunk(chd, n, hunk.data()), ChdError::None);
        EXPECT_EQ(hunk, Pattern(hunkBytes, 7)) << "copy in hunk " << n;
    }
    ASSERT_EQ(ReadChdHunk(chd, 10, hunk.data()), ChdError::None);
    EXPECT_EQ(hunk, Pattern(hunkBytes, 11));
    // The child goes first, since its hunk 10 is read through the parent handle; the parent stays
    // open until the end of the test.
    CloseChdFile(chd);

    // Parent digests must match; so must the hunk size.
    ChdFile* out = nullptr;
    // Only the digest changes: the hunks and their size are those of the accepted parent, so the
    // digest alone makes the open fail.
    std::memset(parentWriter.sha1, 0x5B, 20);
    ChdFile* other = Open(Write(parentWriter, "other.chd"));
    EXPECT_EQ(OpenChdFile(path.c_str(), kChdOpenRead, other, &out), ChdError::InvalidParent);
    CloseChdFile(other);
    CChdWriter wide(4, 2 * hunkBytes, 0);
    wide.AddRaw(Pattern(2 * hunkBytes, 1));
    other = Open(Write(wide, "wide.chd"));
    EXPECT_EQ(OpenChdFile(path.c_str(), kChdOpenRead, other, &out), ChdError::InvalidParent);
    CloseChdFile(other);
    // A zeroed object carries no cookie, so it is refused as a bad argument (InvalidParameter) and
    // not as a parent that does not match (InvalidParent).
    ChdFile fake{};
    EXPECT_EQ(OpenChdFile(path.c_str(), kChdOpenRead, &fake, &out), ChdError::InvalidParameter)
        << "a parent without the cookie";
    CloseChdFile(parent);
}

TEST_F(ChdFileTest, MetadataChainByTagAndIndex) {
    CChdWriter writer(3, 2448, 1);
    writer.AddDeflated(Pattern(2448, 3));
    writer.AddTextMetadata(MakeTag("CHTR"), "first");
    writer.AddTextMetadata(MakeTag("AVAV"), "other");
    writer.AddMetadata(MakeTag("CHTR"), {1, 2, 3}, 0x00);
    ChdFile* chd = Open(Write(writer));
    ASSERT_NE(chd, nullptr);
    // The index counts only entries with the requested tag, so "CHTR" index 1 is the third entry
    // in the file. With tag 0 it counts all entries, so index 1 is "other". Text entries include
    // their terminating zero, hence the explicit length of 6, and they carry flags 1; the binary
    // entry was added with flags 0.
    const struct {
        uint32_t tag;
        uint32_t index;
        ChdError error;
        std::string data;
        uint32_t foundTag;
        uint8_t flags;
    } cases[] = {
        {MakeTag("CHTR"),  0, ChdError::None, std::string("first", 6),                     MakeTag("CHTR"),        1},
        {MakeTag("CHTR"),                1,   ChdError::None, std::string("\1\2\3",    3),      MakeTag("CHTR"),                       0},
        {MakeTag("CHTR"),               2,                ChdError::MetadataNotFound,                "",                    0, 0},
        {0,               1,                ChdError::None,                              std::string("other",                                  6),                           MakeTag("AVAV"),                  1},
        {MakeTag("GDDD"), 0, ChdError::MetadataNotFound,               "",                    0,               0},
    };
    for (const auto& c : cases) {
        char buffer[16] = {};
        uint32_t length = 0, tag = 0;
        // Starts at a value that no case expects, so an expected 0 proves that the call wrote the
        // flags.
        uint8_t flags = 0xFF;
        ASSERT_EQ(
            GetChdMetadata(chd, c.tag, c.index, buffer, sizeof(buffer), &length, &tag, &flags),
            c.error)
            << c.index;
        if (c.error == ChdError::None) {
            EXPECT_EQ(std::string(buffer, length), c.data);
            EXPECT_EQ(tag, c.foundTag);
            EXPECT_EQ(flags, c.flags);
        }
    }
    CloseChdFile(chd);
}

// Chains of entries tagged "M000", "M001", ... whose last entry points back at an earlier one
// (or nowhere): a search that reaches the loop ends with "invalid metadata", whatever the
// lengths of the lead-in and of the loop; entries before the loop are still found.
TEST_F(ChdFileTest, MetadataChainThatLoopsEnds) {
    // In the loop cases, entries before loopTo form the lead-in. With 40 entries, loopTo 37 gives
    // a lead-in of 37 and a loop of 3, while loopTo 1 gives a lead-in of 1 and a loop of 39.
    const struct {
        const char* name;
        int entries;
        int loopTo; // -1: the chain ends
    } cases[] = {
        {"LastPointsAtItself",   1,  0 },
        {"TwoEntriesRound",      2,  0 },
        {"LongLeadInShortLoop",  40, 37},
        {"ShortLeadInLongLoop",  40, 1 },
        {"EndsAfterManyEntries", 40, -1},
    };
    // Gives each entry its own tag by writing i as three decimal digits: 37 becomes "M037". This
    // works up to 999.
    auto tag = [](int i) {
        return MakeChdTag('M', static_cast<char>('0' + i / 100),
                          static_cast<char>('0' + i / 10 % 10), static_cast<char>('0' + i % 10));
    };
    for (const auto& c : cases) {
        CChdWriter writer(4, 2448, 0);
        writer.AddRaw(Pattern(2448, 3));
        for (int i = 0; i < c.entries; ++i) {
            writer.AddTextMetadata(tag(i), "entry");
        }
        ChdBytes file = writer.Build();
        if (c.loopTo >= 0) {
            // The link to the next entry is a big-endian 64-bit file offset, 8 bytes into the
            // entry. The last entry's link is overwritten in the built image, which closes the
            // loop.
            PutBig64(file.data() + writer.metadataOffsets.back() + 8,
                     writer.metadataOffsets[static_cast<size_t>(c.loopTo)]);
        }
        const std::string path = m_dir.File(std::string(c.name) + ".chd");
        ASSERT_TRUE(WriteWholeFile(path, file.data(), file.size()));
        ChdFile* chd = Open(path);
        ASSERT_NE(chd, nullptr) << c.name;
        const ChdError absent =
            c.loopTo >= 0 ? ChdError::InvalidMetadata : ChdError::MetadataNotFound;
        ChdMetadataEntry entry{};
        EXPECT_EQ(FindChdMetadata(chd, MakeChdTag('N', 'O', 'N', 'E'), 0, &entry), absent)
            << c.name;
        // Tag 0 accepts each entry it meets, and 1000 is more than the 40 entries of the longest
        // chain. A search that kept counting around the loop would wrongly succeed here.
        EXPECT_EQ(FindChdMetadata(chd, 0, 1000, &entry), absent) << c.name;
        // The first and last entries have to be found even in a looping chain, so a match counts
        // before the entry's own link is followed. With one entry, both indexes are 0.
        for (const int i : {0, c.entries - 1}) {
            ASSERT_EQ(FindChdMetadata(chd, tag(i), 0, &entry), ChdError::None)
                << c.name << " " << i;
            EXPECT_EQ(entry.offset, writer.metadataOffsets[static_cast<size_t>(i)]) << c.name;
        }
        CloseChdFile(chd);
    }
}

TEST_F(ChdFileTest, OpenModesAndHandles) {
    CChdWriter writer(4, 2448, 0);
    writer.AddRaw(Pattern(2448, 1));
    const std::string path = Write(writer, "ro.chd");
    // A non-null start value, never dereferenced, so the null check below proves that a failed
    // open clears the output pointer.
    ChdFile* chd = reinterpret_cast<ChdFile*>(1);
    EXPECT_EQ(OpenChdFile(path.c_str(), 3, nullptr, &chd), ChdError::InvalidParameter);
    EXPECT_EQ(chd, nullptr);
    EXPECT_EQ(OpenChdFile(m_dir.File("missing.chd").c_str(), kChdOpenRead, nullptr, &chd),
              ChdError::FileNotFound);
    // The file exists but its header lacks the writeable flag, and that alone is enough to refuse
    // read-write mode.
    EXPECT_EQ(OpenChdFile(path.c_str(), kChdOpenReadWrite, nullptr, &chd),
              ChdError::FileNotWriteable);
    writer.flags = kChdFlagWriteable;
    EXPECT_EQ(OpenChdFile(Write(writer, "rw.chd").c_str(), kChdOpenReadWrite, nullptr, &chd),
              ChdError::None);
    CloseChdFile(chd);
    CChdWriter v3(3, 2448, 0);
    // The flag is set here, so the refusal comes from the version: read-write mode is accepted for
    // the version 4 file above but not for version 3.
    v3.flags = kChdFlagWriteable;
    v3.AddRaw(Pattern(2448, 1));
    EXPECT_EQ(OpenChdFile(Write(v3, "rw3.chd").c_str(), kChdOpenReadWrite, nullptr, &chd),
              ChdError::UnsupportedVersion);
    EXPECT_EQ(OpenChdOnStream(nullptr, kChdOpenRead, nullptr, &chd), ChdError::InvalidParameter);

    // A CHD opened on a stream leaves the stream to its caller.
    FileStream* stream = nullptr;
    ASSERT_EQ(OpenFileStream(path.c_str(), kOpenRead, &stream), FileError::None);
    ASSERT_EQ(OpenChdOnStream(stream, kChdOpenRead, nullptr, &chd), ChdError::None);
    CloseChdFile(chd);
    // Asking for the size after the CHD is closed shows that the stream is still open. The
    // writer's flags have changed since this file was written, but that alters a header value and
    // not the length.
    EXPECT_EQ(GetFileStreamSize(stream), static_cast<int64_t>(writer.Build().size()));
    CloseFileStream(stream);

    // Zeroed and on the stack, so it has no cookie and must never be freed. The calls below have
    // to notice this before they use any other field.
    ChdFile invalid{};
    EXPECT_EQ(GetChdHeader(&invalid), nullptr);
    EXPECT_EQ(GetChdHeader(nullptr), nullptr);
    uint8_t byte;
    EXPECT_EQ(ReadChdHunk(&invalid, 0, &byte), ChdError::InvalidParameter);
    EXPECT_EQ(GetChdMetadata(&invalid, 0, 0, &byte, 1, nullptr, nullptr, nullptr),
              ChdError::InvalidParameter);
    ChdMetadataEntry entry{};
    EXPECT_EQ(FindChdMetadata(&invalid, 0, 0, &entry), ChdError::InvalidParameter);
    CloseChdFile(&invalid); // does nothing without the cookie
    CloseChdFile(nullptr);
}

TEST(ChdErrorTest, Texts) {
    EXPECT_STREQ(ChdErrorString(ChdError::None), "no error");
    EXPECT_STREQ(ChdErrorString(ChdError::InvalidFile), "invalid file");
    EXPECT_STREQ(ChdErrorString(ChdError::MetadataNotFound), "can't find metadata");
    EXPECT_STREQ(ChdErrorString(ChdError::UnsupportedFormat), "unsupported format");
    // A value without a text of its own still gives a string, so the result can be printed or
    // passed to NameOf.
    EXPECT_STREQ(ChdErrorString(static_cast<ChdError>(28)), "undocumented error");
}

// Damaged files, each named after the result it must give: "<what>.<result>.chd". The open
// result comes first; files that open give the result of reading hunk 0.
struct DamagedCase {
    const char* what;
    ChdError result;
    // True when the open itself has to fail; false when the open has to succeed and the error
    // comes from reading hunk 0.
    bool atOpen;
    // Called inside the test loop, so the images are not built during static initialization.
    std::function<ChdBytes()> build;
};

// Builds a valid image of two 1024-byte hunks, the first compressed and the second raw. The change
// callback runs after the hunks are added and before Build, so it can alter writer fields that end
// up in the image. The default callback is empty and must not be called, as an empty std::function
// throws.
ChdBytes Small(uint32_t version, const std::function<void(CChdWriter&)>& change = {}) {
    CChdWriter writer(version, 1024, 1);
    writer.AddDeflated(Pattern(1024, 1));
    writer.AddRaw(Pattern(1024, 2));
    if (change)
        change(writer);
    return writer.Build();
}

// Overwrites bytes without growing the file, so the patched range must lie inside it. The image is
// taken by value, which lets calls be nested to patch several fields.
ChdBytes Patched(ChdBytes file, size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes)
        file[at++] = b;
    return file;
}

// Hunk 0 gets the map entry under test, because the loop below reads only that hunk; an ordinary
// raw hunk follows it. The compressed-length case passes 1025, one byte more than the 1024-byte
// hunk.
ChdBytes WithEntry(uint8_t flags, uint64_t offset, uint32_t length, uint32_t compression = 1,
                   const ChdBytes& data = {}) {
    CChdWriter writer(4, 1024, compression);
    writer.AddEntry({flags, offset, length, data});
    writer.AddRaw(Pattern(1024, 2));
    return writer.Build();
}

// Patched rows write big-endian header fields at fixed offsets, while the others change the writer
// or one map entry. In the row where the offset wraps around, 0xFFFFFFFFFFFFFF00 + 1024 is 0x300
// in 64 bits, so a plain check of the sum against the file size would pass.
const DamagedCase kDamaged[] = {
    {"version-5-header",                         ChdError::UnsupportedVersion, true,  [] { return Small(5); }                   },
    {"version-0-header",                         ChdError::UnsupportedVersion, true,
     [] {
         return Patched(Small(4), 12, {0, 0, 0, 0});
     }                                                                                                                          },
    {"version-4-with-length-120",                ChdError::InvalidData,        true,
     [] {
         // 120 is the header length of version 3; version 4 needs 108, so length and version
         // contradict each other.
         return Patched(Small(4), 8, {0, 0, 0, 120});
     }                                                                                                                          },
    {"wrong-tag",                                ChdError::InvalidData,        true,  [] { return Patched(Small(4), 0, {'X'}); }},
    {"header-cut-short",                         ChdError::ReadError,          true,
     [] {
         ChdBytes f = Small(4);
         // Keeps the tag, length and version but ends before the 108 bytes that the header claims.
         f.resize(60);
         return f;
     }                                                                                                                          },
    {"file-of-ten-bytes",                        ChdError::ReadError,          true,
     [] {
         ChdBytes f = Small(4);
         // Ends inside the length field at bytes 8 to 11, so not even the version can be read.
         f.resize(10);
         return f;
     }                                                                                                                          },
    {"last-hunk-past-the-end",                   ChdError::InvalidFile,        true,
     [] {
         ChdBytes f = Small(4);
         f.resize(f.size() - 1);
         return f;
     }                                                                                                                          },
    {"map-end-marker-missing",                   ChdError::InvalidFile,        true,
     [] { return Small(4, [](CChdWriter& w) { w.endMarker = "EndOfListCookiX"; }); }                                            },
    {"v1-map-end-marker-missing",                ChdError::InvalidFile,        true,
     [] { return Small(1, [](CChdWriter& w) { w.endMarker = "EndOfLiz"; }); }                                                   },
    {"hunk-count-beyond-the-file",               ChdError::InvalidFile,        true,
     [] { return Small(4, [](CChdWriter& w) { w.totalHunksOverride = 0xFFFFFFF0u; }); }                                         },
    {"v1-hunk-count-beyond-the-file",            ChdError::InvalidFile,        true,
     [] {
         return Patched(Small(1, [](CChdWriter& w) { w.cylinders = 1; }), 28,
                        {0xFF, 0xFF, 0xFF, 0xF0});
     }                                                                                                                          },
    {"entry-offset-wraps-around",                ChdError::InvalidFile,        true,
     [] { return WithEntry(2, 0xFFFFFFFFFFFFFF00u, 1024); }                                                                     },
    {"parent-flag-without-parent",               ChdError::RequiresParent,     true,
     [] {
         return Small(4, [](CChdWriter& w) {
             // The digest is filled so that the open gets as far as asking for the parent; the
             // next row leaves it unset and gets InvalidParameter instead.
             w.flags = 1;
             std::memset(w.parentSha1, 1, 20);
         });
     }                                                                                                                          },
    {"parent-flag-without-parent-digests",       ChdError::InvalidParameter,   true,
     [] { return Small(4, [](CChdWriter& w) { w.flags = 1; }); }                                                                },
    {"unknown-flag-bits",                        ChdError::InvalidParameter,   true,
     [] { return Small(4, [](CChdWriter& w) { w.flags = 4; }); }                                                                },
    {"unknown-compression",                      ChdError::InvalidParameter,   true,
     [] {
         return Patched(Small(4), 20, {0, 0, 0, 9});
     }                                                                                                                          },
    {"hunk-bytes-zero",                          ChdError::InvalidParameter,   true,
     [] {
         return Patched(Small(4), 44, {0, 0, 0, 0});
     }                                                                                                                          },
    {"hunk-bytes-16-mib",                        ChdError::InvalidParameter,   true,
     [] {
         // 0x01000000 is 16777216 bytes, which is already refused.
         return Patched(Small(4), 44, {0x01, 0, 0, 0});
     }                                                                                                                          },
    {"v1-zero-heads",                            ChdError::InvalidParameter,   true,
     [] {
         return Patched(Small(1), 36, {0, 0, 0, 0});
     }                                                                                                                          },
    {"v2-hunk-bytes-overflow-32-bits",           ChdError::InvalidParameter,   true,
     [] {
         // Sets 65536 sectors per hunk and 65536 bytes per sector. The product is 2^32, which
         // becomes 0 in 32 bits, so it has to be checked in a wider type or before multiplying.
         return Patched(Patched(Small(2), 24, {0, 1, 0, 0}), 76, {0, 1, 0, 0});
     }                                                                                                                          },
    {"v2-drive-larger-than-its-hunks",           ChdError::InvalidParameter,   true,
     [] {
         // Only the cylinder count grows; the file still has two hunks of 1024 bytes, far too few
         // for such a drive.
         return Patched(Small(2), 32, {0xFF, 0xFF, 0xFF, 0xFF});
     }                                                                                                                          },
    {"v1-drive-size-overflows-64-bits",          ChdError::InvalidParameter,   true,
     [] {
         // Cylinders, heads and sectors are all 2^32 - 1. Their product is close to 2^96 and does
         // not fit in 64 bits even before the sector size is applied.
         return Patched(
             Patched(Patched(Small(1), 32, {0xFF, 0xFF, 0xFF, 0xFF}), 36, {0xFF, 0xFF, 0xFF, 0xFF}),
             40, {0xFF, 0xFF, 0xFF, 0xFF});
     }                                                                                                                          },
    {"compressed-length-above-hunk-size",        ChdError::InvalidData,        false,
     [] { return WithEntry(1, 0, 1025, 1, ChdBytes(1100, 0)); }                                                                 },
    {"copy-chain-loops",                         ChdError::InvalidData,        false,
     [] {
         CChdWriter w(4, 1024, 0);
         // Hunk 0 refers to hunk 1 and hunk 1 back to hunk 0. Each entry is in range by itself, so
         // the loop appears only when a read follows the chain.
         w.AddCopy(1);
         w.AddCopy(0);
         return w.Build();
     }                                                                                                                          },
    {"copy-of-itself",                           ChdError::InvalidData,        false, [] { return WithEntry(4, 0, 0); }         },
    {"copy-out-of-range",                        ChdError::HunkOutOfRange,     false, [] { return WithEntry(4, 9, 0); }         },
    {"parent-entry-without-parent",              ChdError::RequiresParent,     false,
     [] { return WithEntry(5, 0, 0); }                                                                                          },
    {"unknown-entry-type",                       ChdError::InvalidData,        false, [] { return WithEntry(7, 0, 0); }         },
    {"entry-type-zero",                          ChdError::InvalidData,        false, [] { return WithEntry(0, 0, 0); }         },
    {"compressed-entry-without-codec",           ChdError::InvalidData,        false,
     [] { return WithEntry(1, 0, 0, 0, ChdBytes(100, 0)); }                                                                     },
    {"deflate-data-corrupt",                     ChdError::DecompressionError, false,
     [] { return WithEntry(1, 0, 0, 1, ChdBytes(64, 0xFF)); }                                                                   },
    {"deflate-data-too-short",                   ChdError::DecompressionError, false,
     [] { return WithEntry(1, 0, 0, 1, RawDeflate(ChdBytes(1000, 7))); }                                                        },
    {"raw-entry-shorter-than-a-hunk-at-the-end", ChdError::InvalidFile,        true,
     [] {
         CChdWriter w(4, 1024, 0);
         // A raw entry has to supply a full 1024-byte hunk but gets 100 bytes. WithEntry is not
         // used, as it would add another hunk after this one.
         w.AddEntry({2, 0, 0, ChdBytes(100, 1)});
         return w.Build();
     }                                                                                                                          },
};

TEST(ChdDamagedFileTest, EachFileGivesTheResultItIsNamedAfter) {
    CTempDir dir;
    for (const DamagedCase& c : kDamaged) {
        const std::string name = std::string(c.what) + "." + NameOf(c.result) + ".chd";
        const ChdBytes file = c.build();
        const std::string path = dir.File(name);
        ASSERT_TRUE(WriteWholeFile(path, file.data(), file.size()));

        ChdFile* chd = nullptr;
        ChdError result = OpenChdFile(path.c_str(), kChdOpenRead, nullptr, &chd);
        // Checks the stage separately from the error: the right error at the wrong stage still
        // fails here.
        EXPECT_EQ(result == ChdError::None, !c.atOpen) << name << ": " << ChdErrorString(result);
        if (result == ChdError::None) {
            // The buffer takes its size from the opened header, since ReadChdHunk is given no
            // buffer length and writes a whole hunk.
            ChdBytes hunk(GetChdHeader(chd)->hunkBytes, 0xAB);
            result = ReadChdHunk(chd, 0, hunk.data());
            CloseChdFile(chd);
        } else {
            // A failed open hands out no handle, so this branch has nothing to close.
            EXPECT_EQ(chd, nullptr) << name;
        }
        // Built like the expected name but from the actual result, so a failure prints the case
        // together with both error texts.
        const std::string got = std::string(c.what) + "." + NameOf(result) + ".chd";
        EXPECT_EQ(got, name);
    }
}

} // namespace
