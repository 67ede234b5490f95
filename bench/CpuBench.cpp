// CPU benchmark: runs the 68000 workloads through the headless runner several times and prints
// the instructions per second of each (median of the runs).
//
//   orvane_cpu_bench [--runs N] NAME=IMAGE...
//
// Each image is a flat program linked at $1000 that ends with STOP; it runs with RAM over the
// whole 24-bit space, PC = $1000 and SSP = $F00000.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Measures 68000 programs by starting the runner tool as a child process and reading the figures
// it prints, so process start-up and loading are not timed here. The main function gathers the
// NAME=IMAGE pairs first, then calls RunOnce for each run and prints the median. The figures in a
// result count only when ok is set. A failed run ends its own workload, the remaining workloads
// still run, and the exit status becomes 1.
struct RunResult {
    bool ok = false;
    unsigned long long instructions = 0;
    double mips = 0;
};

RunResult RunOnce(const std::string& image) {
    RunResult result;
    const std::string command = std::string("\"") + ORVANE_RUN_TOOL +
                                "\" --model 68000 --ram 0:0x1000000 --load \"" + image +
                                "\"@0x1000 --pc 0x1000 --ssp 0xF00000";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char line[256];
    bool sawInstructions = false, sawMips = false;
    // Lines that match neither pattern are skipped. Reading on to end of file lets the child
    // finish its output before pclose waits for it.
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        if (std::sscanf(line, "instructions: %llu", &result.instructions) == 1)
            sawInstructions = true;
        if (std::sscanf(line, "mips: %lf", &result.mips) == 1)
            sawMips = true;
    }
    // pclose comes first in the chain so that the child is reaped even when a figure is missing.
    result.ok = pclose(pipe) == 0 && sawInstructions && sawMips;
    return result;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::vector<std::pair<std::string, std::string>> workloads;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            // atoi returns 0 for text that is not a number, which the lower bound turns into one
            // run.
            runs = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        // Splits at the first equals sign, so the image path may contain others: a=b=c names
        // workload a with image b=c.
        const char* equals = std::strchr(argv[i], '=');
        if (equals == nullptr) {
            std::fprintf(stderr, "usage: orvane_cpu_bench [--runs N] NAME=IMAGE...\n");
            return 2;
        }
        workloads.emplace_back(std::string(argv[i], static_cast<size_t>(equals - argv[i])),
                               std::string(equals + 1));
    }
    if (workloads.empty()) {
        std::fprintf(stderr, "usage: orvane_cpu_bench [--runs N] NAME=IMAGE...\n");
        return 2;
    }
    int failures = 0;
    for (const auto& [name, image] : workloads) {
        std::vector<double> mips;
        unsigned long long instructions = 0;
        for (int run = 0; run < runs; ++run) {
            RunResult r = RunOnce(image);
            if (!r.ok) {
                std::fprintf(stderr, "%s: the runner failed on %s\n", name.c_str(), image.c_str());
                ++failures;
                break;
            }
            instructions = r.instructions;
            mips.push_back(r.mips);
        }
        // Runs completed before a failure still give a median; only a workload with none is passed
        // over.
        if (mips.empty())
            continue;
        std::sort(mips.begin(), mips.end());
        // An even count takes the upper of the two middle values: with four runs, index 2 is the
        // third smallest.
        const double median = mips[mips.size() / 2];
        std::printf("%s: %llu instructions, %.0f instructions per second (median of %zu runs, "
                    "best %.1f MIPS)\n",
                    name.c_str(), instructions, median * 1e6, mips.size(), mips.back());
    }
    return failures == 0 ? 0 : 1;
}
