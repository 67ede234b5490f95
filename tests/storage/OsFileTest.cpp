/*
 * Checks the file layer against a real temporary directory: opening with flag combinations,
 * reading and writing at given offsets, names in UTF-8, deletion, directory creation and the
 * mapping of host errors. The open cases come from one table run as a parameterized test; the
 * others each follow a file through open, use and close. Results are confirmed through
 * std::filesystem or by opening the file again, so that an error shared by a write and its
 * matching read can still show. A handle must be closed by the test on each path, including the
 * one that skips.
 */
#include "storage/OsFile.h"

#include "TempDir.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// Goes through u8string because a path built from it is read as UTF-8 on all platforms, while on
// Windows a plain string would be read in the ANSI code page.
fs::path U8Path(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// One row of the open test. createsFile also covers an existing file that is replaced, and it is
// looked at only when expected is None.
struct OpenCase {
    const char* name;
    const char* prepare; // "file", "dir" or "" for nothing at "target"
    const char* path;    // relative to the temp dir
    uint32_t flags;
    FileError expected;
    bool createsFile;
};

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores. The rows keep the flags independent: kOpenCreatePath makes no directories without
// kOpenCreate, and neither one grants access without a read or write flag.
const OpenCase kOpenCases[] = {
    {"MissingFileForReading",             "",     "target",       kOpenRead,                                  FileError::NotFound,      false},
    {"NoReadOrWriteFlag",                 "file", "target",       0,                                          FileError::InvalidAccess, false},
    {"OnlyCreateFlags",                   "",     "target",       kOpenCreate | kOpenCreatePath,              FileError::InvalidAccess,
     false                                                                                                                                   },
    {"WriteWithoutCreateNeedsTheFile",    "",     "target",       kOpenWrite,                                 FileError::NotFound,      false},
    {"DirectoryIsNoFile",                 "dir",  "target",       kOpenRead,                                  FileError::AccessDenied,  false},
    {"MissingDirectoryWithoutCreatePath", "",     "a/b/target",   kOpenWrite | kOpenCreate,
     FileError::NotFound,                                                                                                               false},
    {"CreatePathNeedsCreate",             "",     "a/b/target",   kOpenWrite | kOpenCreatePath,               FileError::NotFound,
     false                                                                                                                                   },
    {"CreatesTwoMissingDirectories",      "",     "a/b/target",   kOpenWrite | kOpenCreate | kOpenCreatePath,
     FileError::None,                                                                                                                   true },
    {"CreatePathThroughAFile",            "file", "target/a/out", kOpenWrite | kOpenCreate | kOpenCreatePath,
     FileError::NotFound,                                                                                                               false},
    {"ExistingFileForReading",            "file", "target",       kOpenRead,                                  FileError::None,          false},
    {"CreateReplacesExistingFile",        "file", "target",       kOpenRead | kOpenWrite | kOpenCreate,
     FileError::None,                                                                                                                   true },
};

class OsFileOpenTest : public testing::TestWithParam<OpenCase> {};

TEST_P(OsFileOpenTest, AnswersItsError) {
    const OpenCase& c = GetParam();
    CTempDir dir;
    if (std::string(c.prepare) == "file") {
        // The five bytes let the size check below tell a file that was kept from one that was
        // emptied.
        ASSERT_TRUE(WriteWholeFile(dir.File("target"), "12345", 5));
    } else if (std::string(c.prepare) == "dir") {
        // On POSIX systems a directory can be opened for reading without an error, so the
        // AccessDenied expected here does not come from the open call alone.
        fs::create_directory(dir.Path() / "target");
    }
    // Starts from a pointer that is not null, so the check after a failure proves that OsFileOpen
    // itself cleared it. This value must never be used as a handle.
    OsFile* file = reinterpret_cast<OsFile*>(1);
    uint64_t size = 99;
    EXPECT_EQ(OsFileOpen(dir.File(c.path).c_str(), c.flags, &file, &size), c.expected);
    if (c.expected != FileError::None) {
        EXPECT_EQ(file, nullptr);
        return;
    }
    ASSERT_NE(file, nullptr);
    // The name has to be read before the close, which ends the handle's life.
    EXPECT_STREQ(OsFileName(file), dir.File(c.path).c_str());
    // A file that was created or replaced starts empty, while one opened as it was still has its 5
    // bytes.
    EXPECT_EQ(size, c.createsFile ? 0u : 5u);
    OsFileClose(file);
    EXPECT_TRUE(fs::is_regular_file(U8Path(dir.File(c.path))));
}

INSTANTIATE_TEST_SUITE_P(Cases, OsFileOpenTest, testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OsFileTest, ReadsAndWritesAtAbsoluteOffsets) {
    CTempDir dir;
    OsFile* file = nullptr;
    ASSERT_EQ(
        OsFileOpen(dir.File("data").c_str(), kOpenRead | kOpenWrite | kOpenCreate, &file, nullptr),
        FileError::None);
    uint32_t done = 0;
    // Writing at offset 20 of an empty file leaves a gap of 20 bytes and makes the file 26 bytes
    // long.
    EXPECT_EQ(OsFileWrite(file, "abcdef", 20, 6, &done), FileError::None);
    EXPECT_EQ(done, 6u);
    // Goes back to offset 2 after the write at 20: the position comes from the argument and not
    // from where the last call ended.
    EXPECT_EQ(OsFileWrite(file, "XY", 2, 2, &done), FileError::None);

    char buffer[32] = {};
    // From 18 only 26 - 18 = 8 of the 10 bytes exist. Bytes 18 and 19 belong to the gap, so the
    // text starts at buffer + 2.
    EXPECT_EQ(OsFileRead(file, buffer, 18, 10, &done), FileError::None);
    EXPECT_EQ(done, 8u) << "a short read at the end is no error";
    EXPECT_EQ(std::string(buffer + 2, 6), "abcdef");
    EXPECT_EQ(OsFileRead(file, buffer, 0, 4, &done), FileError::None);
    // The explicit length 4 is needed, as the literal would otherwise end at its first zero byte.
    EXPECT_EQ(std::string(buffer, 4), std::string("\0\0XY", 4)) << "the gap reads as zeros";
    // An offset wholly past the end also succeeds, and done = 0 is the only sign that nothing was
    // read.
    EXPECT_EQ(OsFileRead(file, buffer, 100, 4, &done), FileError::None);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(OsFileClose(file), FileError::None);

    uint64_t size = 0;
    ASSERT_EQ(OsFileOpen(dir.File("data").c_str(), kOpenRead, &file, &size), FileError::None);
    EXPECT_EQ(size, 26u);
    // Only failure is required here, not a particular code.
    EXPECT_NE(OsFileWrite(file, "z", 0, 1, &done), FileError::None) << "opened for reading only";
    OsFileClose(file);
}

TEST(OsFileTest, OffsetsAndSizesPassFourGigabytes) {
    CTempDir dir;
    OsFile* file = nullptr;
    ASSERT_EQ(
        OsFileOpen(dir.File("big").c_str(), kOpenRead | kOpenWrite | kOpenCreate, &file, nullptr),
        FileError::None);
    // The offset is 4294967306, whose low 32 bits are 10. The 64-bit operand is needed because
    // shifting a 32-bit 1 by 32 is undefined.
    const uint64_t offset = (uint64_t{1} << 32) + 10;
    uint32_t done = 0;
    if (OsFileWrite(file, "Q", offset, 1, &done) != FileError::None || done != 1) {
        // GTEST_SKIP returns from the test, so the file must be closed first.
        OsFileClose(file);
        GTEST_SKIP() << "the temporary file system holds no sparse 4 GiB file";
    }
    char byte = 0;
    EXPECT_EQ(OsFileRead(file, &byte, offset, 1, &done), FileError::None);
    EXPECT_EQ(byte, 'Q');
    // If the write and the read both cut the offset to 32 bits, the check above would still find
    // the Q. It would then sit at offset 10, which must be zero. byte still holds 'Q' from the
    // last read, so a read that delivers nothing fails as well.
    EXPECT_EQ(OsFileRead(file, &byte, 10, 1, &done), FileError::None);
    EXPECT_EQ(byte, 0) << "offset truncated to 32 bits";
    OsFileClose(file);
    uint64_t size = 0;
    ASSERT_EQ(OsFileOpen(dir.File("big").c_str(), kOpenRead, &file, &size), FileError::None);
    EXPECT_EQ(size, offset + 1);
    OsFileClose(file);
}

TEST(OsFileTest, KeepsEveryCharacterOfAUtf8Name) {
    CTempDir dir;
    // The name mixes UTF-8 sequences of two, three and four bytes. The last is a character outside
    // the 16-bit range, which takes a surrogate pair in UTF-16.
    const std::string name = "\xC3\xA4rger-\xE5\x90\x8D\xE5\x89\x8D-\xF0\x9F\x98\x80.bin";
    OsFile* file = nullptr;
    ASSERT_EQ(OsFileOpen(dir.File(name).c_str(), kOpenWrite | kOpenCreate, &file, nullptr),
              FileError::None);
    uint32_t done = 0;
    OsFileWrite(file, "ok", 0, 2, &done);
    OsFileClose(file);

    std::vector<std::string> names;
    // Lists the directory instead of opening the file by name, because a conversion that garbled
    // the name the same way each time would still find its own file.
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        const std::u8string text = entry.path().filename().u8string();
        names.emplace_back(text.begin(), text.end());
    }
    // Has to stop the test on failure, since names[0] is read next.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], name);
    EXPECT_EQ(ReadWholeFile(dir.File(name)), "ok");
}

TEST(OsFileTest, DeletesFiles) {
    CTempDir dir;
    ASSERT_TRUE(WriteWholeFile(dir.File("gone"), "x", 1));
    EXPECT_EQ(OsFileDelete(dir.File("gone").c_str()), FileError::None);
    EXPECT_FALSE(fs::exists(dir.Path() / "gone"));
    // Deleting a file that is already gone is reported as NotFound, not treated as success.
    EXPECT_EQ(OsFileDelete(dir.File("gone").c_str()), FileError::NotFound);
}

TEST(OsFileTest, CreateDirectoriesBuildsEveryLevelAndAcceptsExistingOnes) {
    CTempDir dir;
    const std::string path = dir.File("one/two/three");
    EXPECT_EQ(CreateDirectories(path.c_str()), FileError::None);
    EXPECT_TRUE(fs::is_directory(U8Path(path)));
    // The second call finds the whole path in place and still succeeds, so callers need not check
    // first.
    EXPECT_EQ(CreateDirectories(path.c_str()), FileError::None);
    EXPECT_EQ(CreateDirectories((dir.File("one") + "/two\\four").c_str()), FileError::None)
        << "either separator cuts the path";
}

// osError is a value of the host's own kind: a Windows error code or an errno value, depending on
// the platform.
struct MapCase {
    uint32_t osError;
    FileError expected;
};

TEST(OsFileTest, MapsHostErrors) {
#ifdef _WIN32
    // ERROR_INVALID_PARAMETER shows that a code without a closer match becomes Failure.
    const MapCase cases[] = {
        {0,                       FileError::None        },
        {ERROR_FILE_NOT_FOUND,    FileError::NotFound    },
        {ERROR_PATH_NOT_FOUND,    FileError::NotFound    },
        {ERROR_ACCESS_DENIED,     FileError::AccessDenied},
        {ERROR_OUTOFMEMORY,       FileError::OutOfMemory },
        {ERROR_SHARING_VIOLATION, FileError::AlreadyOpen },
        {ERROR_INVALID_PARAMETER, FileError::Failure     },
    };
#else
    // ENOTDIR counts as NotFound because POSIX reports it when a path runs through a regular file,
    // which the case CreatePathThroughAFile expects as NotFound. EIO shows the fallback to
    // Failure.
    const MapCase cases[] = {
        {0,       FileError::None        },
        {ENOENT,  FileError::NotFound    },
        {ENOTDIR, FileError::NotFound    },
        {EACCES,  FileError::AccessDenied},
        {EPERM,   FileError::AccessDenied},
        {ENOMEM,  FileError::OutOfMemory },
        {EBUSY,   FileError::AlreadyOpen },
        {EIO,     FileError::Failure     },
    };
#endif
    for (const MapCase& c : cases) {
        EXPECT_EQ(MapOsError(c.osError), c.expected) << "host error " << c.osError;
    }
}

} // namespace
