#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bundle {

struct CommandOutput {
    int status = -1;  // the exit status; -1 when it was stopped
    std::string text; // standard output and error, as they came
};

// Runs a program found in PATH with no shell, standard input closed, and
// collects what it writes (the last `maxBytes` of it). A program that has
// not ended after `timeoutMs` is killed. Raises platform::Error when it
// cannot be started at all.
CommandOutput runCommand(const std::vector<std::string>& argv, std::int64_t maxBytes,
                         int timeoutMs = 10000);

} // namespace bundle
