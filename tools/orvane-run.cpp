// Headless runner: prints its usage and version until the machine can be built.
#include "foundation/Version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    std::printf("%s\n", GetProgramVersion());
    std::printf("Usage: orvane-run [options]\n");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "--version") != 0) {
            std::fprintf(stderr, "orvane-run: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    return 0;
}
