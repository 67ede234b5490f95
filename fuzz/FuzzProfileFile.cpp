// Ini files: the input is a profile file; every section and key it lists is read back with a
// roomy and a tight buffer, then a key is set, one deleted and a section deleted, each
// rewriting the file.
#include "FuzzSupport.h"

#include "foundation/ProfileFile.h"

#include <string>
#include <vector>

namespace {

// The names of a NUL-separated list that ends in two NULs.
std::vector<std::string> Names(const char* list, int stored) {
    std::vector<std::string> names;
    for (int at = 0; at < stored && list[at] != '\0';) {
        names.emplace_back(list + at);
        at += static_cast<int>(names.back().size()) + 1;
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::Scratch().Write("fuzz.ini", data, size);
    std::vector<char> buffer(4096);
    char tight[4];
    const int size0 = static_cast<int>(buffer.size());
    const std::vector<std::string> sections = Names(
        buffer.data(), ReadProfileText(nullptr, nullptr, "", buffer.data(), size0, path.c_str()));
    ReadProfileText(nullptr, nullptr, "", tight, sizeof tight, path.c_str());
    for (size_t s = 0; s < sections.size() && s < 8; ++s) {
        const char* section = sections[s].c_str();
        const std::vector<std::string> keys =
            Names(buffer.data(),
                  ReadProfileText(section, nullptr, "", buffer.data(), size0, path.c_str()));
        for (size_t k = 0; k < keys.size() && k < 16; ++k) {
            ReadProfileText(section, keys[k].c_str(), "none", buffer.data(), size0, path.c_str());
            ReadProfileText(section, keys[k].c_str(), "none", tight, sizeof tight, path.c_str());
        }
        ReadProfileText(section, nullptr, "", tight, sizeof tight, path.c_str());
    }
    const char* first = sections.empty() ? "fuzz" : sections.front().c_str();
    WriteProfileText(first, "fuzzkey", "a value", path.c_str());
    WriteProfileText("new section", "key", "value", path.c_str());
    if (sections.size() > 1)
        WriteProfileText(sections[1].c_str(), nullptr, nullptr, path.c_str());
    WriteProfileText(first, "fuzzkey", nullptr, path.c_str());
    ReadProfileText(first, "fuzzkey", "", buffer.data(), size0, path.c_str());
    return 0;
}
