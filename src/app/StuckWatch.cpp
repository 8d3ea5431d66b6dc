#include "StuckWatch.h"

namespace app {

std::optional<std::int64_t> StuckWatch::update(std::int64_t now, std::int64_t toSend) {
    // The watch starts again when the count falls, and when records start
    // waiting in an empty queue.
    if (!since_ || toSend <= 0 || last_ <= 0 || toSend < last_ || now < *since_)
        since_ = now;
    last_ = toSend;
    const std::int64_t waited = now - *since_;
    if (toSend > 0 && waited >= window_)
        return waited;
    return std::nullopt;
}

} // namespace app
