#pragma once

#include <cstdint>
#include <optional>

namespace app {

// Watches the database's send queue: the count of records to send that
// every status row repeats, so "has not fallen" can only be said of the
// database, never of one machine. The queue is stuck ("parada") when
// records wait and the count has not fallen over refreshes spanning the
// window. It is known only from what was watched: a panel just started
// says nothing until a whole window has passed under it.
class StuckWatch {
public:
    static constexpr std::int64_t kDefaultWindowSeconds = 30 * 60;

    explicit StuckWatch(std::int64_t windowSeconds = kDefaultWindowSeconds)
        : window_(windowSeconds) {}
    void setWindow(std::int64_t seconds) { window_ = seconds; }
    std::int64_t window() const { return window_; }

    // Records this refresh's count at `now`; when the queue is stuck, for
    // how many seconds it has not fallen.
    std::optional<std::int64_t> update(std::int64_t now, std::int64_t toSend);
    // No refresh to watch (an empty list, a failed refresh): the next count
    // starts a new watch.
    void forget() { since_.reset(); }

private:
    std::int64_t window_;
    std::optional<std::int64_t> since_; // when the count last fell or emptied
    std::int64_t last_ = 0;
};

} // namespace app
