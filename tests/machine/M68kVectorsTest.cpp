// Runs m68k-vectors once over every file of the shared single-step 68000 vectors and holds its
// pass rates: the vectors without an address error, and those with one (whose stacked group-0
// frame follows rules per instruction form).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Turns the text output of one child process into two pass rates. The test puts the vector files
// it finds on a single command line, keeps the lines the tool prints, and lets ParseCounts read
// the last two into Counts: address-error vectors first, then the totals. The totals include the
// address-error vectors, so the figures for the plain ones come from a subtraction.
struct Counts {
    unsigned long long passed = 0, failed = 0;
};

// The prefix must stand at the start of the line; an empty one matches any line, which is how the
// totals line is read. The result 2 counts converted numbers, so text after the second number is
// not checked.
bool ParseCounts(const std::string& line, const char* prefix, Counts& counts) {
    if (line.rfind(prefix, 0) != 0)
        return false;
    return std::sscanf(line.c_str() + std::string(prefix).size(), "%llu passed, %llu failed",
                       &counts.passed, &counts.failed) == 2;
}

TEST(M68kVectors, PassRatesHold) {
    const std::filesystem::path folder = std::filesystem::path(ORVANE_SHARED_DIR) / "m68000-tests";
    std::error_code error;
    // With the error code overload a missing folder gives false instead of an exception, so the
    // test is skipped.
    if (!std::filesystem::is_directory(folder, error))
        GTEST_SKIP() << "no single-step vectors in " << folder << " (ORVANE_SHARED_DIR)";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().string().size() > 8 &&
            entry.path().string().compare(entry.path().string().size() - 8, 8, ".json.gz") == 0)
            files.push_back(entry.path().string());
    // Directory order is unspecified; sorting gives the same command line on each run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    std::string command = std::string("\"") + M68K_VECTORS_TOOL + "\"";
    for (const std::string& file : files)
        command += " \"" + file + "\"";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> lines;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        lines.push_back(line);
    }
    pclose(pipe);

    // One line per file plus the two summary lines; this also keeps the index size() - 2 below in
    // range.
    ASSERT_GE(lines.size(), files.size() + 2);
    Counts total, addressErrors;
    ASSERT_TRUE(ParseCounts(lines[lines.size() - 2], "address-errors: ", addressErrors));
    ASSERT_TRUE(ParseCounts(lines.back(), "", total));
    size_t fileLines = 0;
    for (const std::string& line : lines)
        if (line.find(".json.gz: ") != std::string::npos &&
            line.find(" passed, ") != std::string::npos)
            ++fileLines;
    EXPECT_EQ(fileLines, files.size());

    // With totals of 990 passed and 10 failed, of which 95 and 5 are address errors, plainAll is
    // 1000 - 100 = 900 and plainPassed is 990 - 95 = 895, a rate of about 0.994.
    const double plainAll = static_cast<double>(total.passed + total.failed) -
                            static_cast<double>(addressErrors.passed + addressErrors.failed);
    const double plainPassed = static_cast<double>(total.passed - addressErrors.passed);
    const double errorAll = static_cast<double>(addressErrors.passed + addressErrors.failed);
    // Both groups must hold vectors, or the divisions below would be by zero.
    ASSERT_GT(plainAll, 0);
    ASSERT_GT(errorAll, 0);
    const double plainRate = plainPassed / plainAll;
    const double errorRate = static_cast<double>(addressErrors.passed) / errorAll;
    std::printf("plain vectors %.3f %% passed, address-error vectors %.3f %% passed\n",
                100 * plainRate, 100 * errorRate);
    // The goals are 99.5 % and 90 %; these hold what the interpreter reaches.
    EXPECT_GE(plainRate, 0.999);
    EXPECT_GE(errorRate, 0.999);
}

} // namespace
