#pragma once

#include <signal.h>

namespace platform {

// SIGINT and SIGTERM for a server that must stop at once in every state:
// blocked from construction in the calling thread and in every thread it
// creates later (so construct it first, before any thread or database
// exists; the database client installs handlers of its own that would
// otherwise take them), then taken by wait().
class StopSignals {
public:
    StopSignals();
    // Blocks until SIGINT or SIGTERM arrives; returns which.
    int wait();

private:
    sigset_t set_;
};

} // namespace platform
