// Runs the headless runner (ORVANE_RUN_PATH) as a command, the same way natively and under
// Wine, and collects what it printed.
#pragma once

#include "ToolRun.h"

#include <string>

// What the headless runner wrote and its exit status.
struct RunnerResult {
    std::string out;    // standard output: the run's report and what the serial ports sent
    std::string err;    // standard error: the messages
    std::string output; // both, standard output first
    int status = -1;
};

// Runs another headless tool the same way, with the bytes as its standard input.
inline RunnerResult RunOtherTool(const std::string& tool, const std::string& input,
                                 const std::string& arguments) {
    const ToolResult run = RunTool(tool, arguments, input);
    RunnerResult result;
    result.out = run.out;
    result.err = run.err;
    result.output = run.out + run.err;
    result.status = run.status;
    return result;
}

// Runs orvane-run with the arguments and the bytes as its standard input (from a file, so that
// the input ends).
inline RunnerResult RunRunner(const std::string& input, const std::string& arguments) {
    return RunOtherTool(ORVANE_RUN_PATH, input, arguments);
}
