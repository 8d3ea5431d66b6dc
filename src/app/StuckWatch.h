#pragma once

#include "app/BranchStatus.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace app {

// Tells a stuck machine ("parada") from an idle one, from the refreshes it
// has seen. A machine with records to send is stuck when its count has not
// fallen over refreshes spanning the window, or when its last send is older
// than its late threshold (or it never sent).
class StuckWatch {
public:
    static constexpr std::int64_t kDefaultWindowSeconds = 30 * 60;

    explicit StuckWatch(std::int64_t windowSeconds = kDefaultWindowSeconds)
        : window_(windowSeconds) {}
    void setWindow(std::int64_t seconds) { window_ = seconds; }
    std::int64_t window() const { return window_; }

    // Records this refresh's counts at `now` and says, machine by machine in
    // the same order, whether each is stuck. Machines no longer listed are
    // forgotten.
    std::vector<bool> update(std::int64_t now, const std::vector<MachineStatus>& machines);

private:
    struct Seen {
        std::int64_t at;
        std::int64_t toSend;
    };
    std::int64_t window_;
    std::map<std::string, std::deque<Seen>> seen_;
};

} // namespace app
