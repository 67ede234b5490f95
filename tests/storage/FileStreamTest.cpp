/*
 * Checks the buffered file stream against real files in a temporary directory: reads through and
 * around the cache, seeks, opening errors and writes. The fixture writes a 2048-byte pattern file
 * and opens it for reading, so each of its tests compares what it reads with the same bytes kept
 * in memory. Tests also look into the stream's own fields, and overwrite the cache with a marker
 * to tell cached bytes from bytes read from disk. Write tests open their own streams and close
 * them.
 */
#include "storage/FileStream.h"

#include "TempDir.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Byte i is i mod 251 (plus a constant), so no two nearby blocks look alike.
std::vector<uint8_t> Pattern(size_t size, uint8_t add = 0) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>(i % 251 + add);
    }
    return data;
}

// Marks the cached bytes, so a read shows which bytes it took from the cache.
void MarkCache(FileStream* stream) { std::memset(stream->cache, 0xEE, kFileStreamCacheBytes); }

class FileStreamTest : public testing::Test {
  protected:
    void SetUp() override {
        m_path = m_dir.File("stream.bin");
        m_data = Pattern(2048);
        ASSERT_TRUE(WriteWholeFile(m_path, m_data.data(), m_data.size()));
        ASSERT_EQ(OpenFileStream(m_path.c_str(), kOpenRead, &m_stream), FileError::None);
    }
    // Runs before the members are destroyed, so the stream is closed while m_dir still exists.
    void TearDown() override { CloseFileStream(m_stream); }

    std::vector<uint8_t> Read(uint32_t count) {
        std::vector<uint8_t> out(count);
        // Shrinks to the count the stream reports, so a short read shows as a shorter vector and a
        // refused one as an empty vector.
        out.resize(ReadFileStream(m_stream, out.data(), count));
        return out;
    }
    // The caller must keep offset + count within the 2048 bytes of m_data, as nothing is clamped
    // here.
    std::vector<uint8_t> Original(size_t offset, size_t count) {
        return {m_data.begin() + static_cast<long>(offset),
                m_data.begin() + static_cast<long>(offset + count)};
    }

    CTempDir m_dir;
    std::string m_path;
    std::vector<uint8_t> m_data;
    FileStream* m_stream = nullptr;
};

TEST_F(FileStreamTest, SmallReadFillsTheCacheAndTheNextSmallReadUsesIt) {
    EXPECT_EQ(Read(10), Original(0, 10));
    EXPECT_EQ(m_stream->cacheOffset, 0);
    EXPECT_EQ(m_stream->cacheCount, kFileStreamCacheBytes);
    MarkCache(m_stream);
    // Bytes 10 to 109 lie inside the block cached by the first read, and none of them is 0xEE in
    // the pattern.
    EXPECT_EQ(Read(100), std::vector<uint8_t>(100, 0xEE)) << "served from the cache, not the file";
    EXPECT_EQ(TellFileStream(m_stream), 110);
}

TEST_F(FileStreamTest, LargeReadBypassesTheCache) {
    EXPECT_EQ(Read(300), Original(0, 300));
    EXPECT_EQ(m_stream->cacheCount, 0u) << "the cache is left as it was";
}

TEST_F(FileStreamTest, ReadPastTheCacheTakesTheCachedPartAndReadsTheRestDirectly) {
    Read(10);
    MarkCache(m_stream);
    // The cache covers 0 to 511, so a read at 500 finds 12 bytes there and takes the other 588
    // from offset 512.
    ASSERT_EQ(SeekFileStream(m_stream, 500, kSeekSet), 0);
    const std::vector<uint8_t> got = Read(600);
    ASSERT_EQ(got.size(), 600u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 12), std::vector<uint8_t>(12, 0xEE));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 12, got.end()), Original(512, 588));
    EXPECT_EQ(m_stream->cacheOffset, 0) << "the direct read does not move the cache";
}

TEST_F(FileStreamTest, SmallReadNearTheEndIsShort) {
    // 2048 - 5 = 2043, which leaves 5 of the 20 requested bytes.
    ASSERT_EQ(SeekFileStream(m_stream, -5, kSeekEnd), 0);
    EXPECT_EQ(Read(20), Original(2043, 5));
    EXPECT_EQ(TellFileStream(m_stream), 2048);
    EXPECT_TRUE(Read(20).empty());
    ASSERT_EQ(SeekFileStream(m_stream, 1800, kSeekSet), 0);
    EXPECT_EQ(Read(400), Original(1800, 248)) << "a direct read crossing the end is short";
}

// One seek from start; answer is the expected return value, nonzero for a refused seek, which must
// leave position equal to start.
struct SeekCase {
    const char* name;
    int64_t start;
    int64_t offset;
    int whence;
    int answer;
    int64_t position;
};

TEST_F(FileStreamTest, SeekOrigins) {
    const SeekCase cases[] = {
        {"FromStart",           100,       7,    kSeekSet,     0, 7        },
        {"FromPosition",        100,       -30,  kSeekCurrent, 0, 70       },
        {"FromLength",          100,       10,   kSeekEnd,     0, 2058     },
        {"PastTheEndIsAllowed", 0,         5000, kSeekSet,     0, 5000     },
        {"NegativeIsAllowed",   0,         -8,   kSeekSet,     0, -8       },
        {"UnknownOrigin",       100,       5,    3,            1, 100      },
        {"Overflow",            INT64_MAX, 1,    kSeekCurrent, 1, INT64_MAX},
    };
    for (const SeekCase& c : cases) {
        // Set directly, so every case starts from its own position, even INT64_MAX, whatever the
        // case before it did.
        m_stream->position = c.start;
        EXPECT_EQ(SeekFileStream(m_stream, c.offset, c.whence), c.answer) << c.name;
        EXPECT_EQ(TellFileStream(m_stream), c.position) << c.name;
    }
}

TEST_F(FileStreamTest, NegativePositionReadsNothing) {
    // The counts range from one byte to more than the cache holds. From -4, a 10-byte read would
    // reach offset 6, yet it must not return even the part that lies inside the file.
    for (const uint32_t count : {1u, 10u, 300u, 600u}) {
        ASSERT_EQ(SeekFileStream(m_stream, -4, kSeekSet), 0);
        EXPECT_TRUE(Read(count).empty()) << count << " bytes";
        EXPECT_EQ(TellFileStream(m_stream), -4);
    }
}

TEST(FileStreamOpenTest, FailedOpenAnswersTheErrorAndNull) {
    CTempDir dir;
    // A non-null start value, so the null check proves that the failed open wrote to the pointer.
    FileStream* stream = reinterpret_cast<FileStream*>(1);
    EXPECT_EQ(OpenFileStream(dir.File("missing").c_str(), kOpenRead, &stream), FileError::NotFound);
    EXPECT_EQ(stream, nullptr);
    ASSERT_TRUE(WriteWholeFile(dir.File("present"), "x", 1));
    EXPECT_EQ(OpenFileStream(dir.File("present").c_str(), 0, &stream), FileError::InvalidAccess);
    EXPECT_EQ(stream, nullptr);
}

TEST(FileStreamWriteTest, CreatesDirectoriesAndRaisesTheLength) {
    CTempDir dir;
    const std::string path = dir.File("new/deeper/out.bin");
    FileStream* stream = nullptr;
    ASSERT_EQ(OpenFileStream(path.c_str(), kOpenWrite | kOpenCreate | kOpenCreatePath, &stream),
              FileError::None);
    EXPECT_EQ(GetFileStreamSize(stream), 0);
    // Seeking past the end of the empty file leaves a gap; writing 10 bytes at 20 makes the length
    // 30.
    ASSERT_EQ(SeekFileStream(stream, 20, kSeekSet), 0);
    EXPECT_EQ(WriteFileStream(stream, "0123456789", 10), 10u);
    EXPECT_EQ(GetFileStreamSize(stream), 30);
    EXPECT_EQ(TellFileStream(stream), 30);
    ASSERT_EQ(SeekFileStream(stream, 0, kSeekSet), 0);
    EXPECT_EQ(WriteFileStream(stream, "ab", 2), 2u);
    EXPECT_EQ(GetFileStreamSize(stream), 30) << "a write inside the file keeps the length";
    ASSERT_EQ(SeekFileStream(stream, -3, kSeekSet), 0);
    EXPECT_EQ(WriteFileStream(stream, "zz", 2), 0u) << "nothing is written before the start";
    CloseFileStream(stream);
    // Compared after the close: 2 overwritten bytes, 18 zeros from the gap and 10 digits make 30.
    // It also shows that the refused write at -3 changed nothing.
    EXPECT_EQ(ReadWholeFile(path), std::string("ab") + std::string(18, '\0') + "0123456789");
}

TEST(FileStreamWriteTest, WriteEmptiesTheCache) {
    CTempDir dir;
    const std::string path = dir.File("rw.bin");
    const std::vector<uint8_t> data = Pattern(1024);
    ASSERT_TRUE(WriteWholeFile(path, data.data(), data.size()));
    FileStream* stream = nullptr;
    ASSERT_EQ(OpenFileStream(path.c_str(), kOpenRead | kOpenWrite, &stream), FileError::None);
    uint8_t byte = 0;
    ReadFileStream(stream, &byte, 1);
    EXPECT_EQ(stream->cacheCount, kFileStreamCacheBytes);
    // Offset 4 lies in the block just cached. If the write left that block in place, the last read
    // would return the old pattern byte 4 instead of 'W'.
    ASSERT_EQ(SeekFileStream(stream, 4, kSeekSet), 0);
    WriteFileStream(stream, "W", 1);
    EXPECT_EQ(stream->cacheCount, 0u);
    ASSERT_EQ(SeekFileStream(stream, 4, kSeekSet), 0);
    ReadFileStream(stream, &byte, 1);
    EXPECT_EQ(byte, 'W');
    CloseFileStream(stream);
}

} // namespace
