#pragma once

#include "monitoring/StatusReport.h"

#include <functional>
#include <memory>
#include <string>

namespace monitoring {

// Scrapes never come closer together than this: a burst shares one query.
inline constexpr double kMinQueryIntervalSeconds = 5;

// An HTTP endpoint over the branch status: /metrics (Prometheus text format
// 0.0.4), /status.json and /healthz. Each request reuses the last reading
// when it is younger than the minimum interval; otherwise it runs `read`
// (one at a time), which must not throw (a database that is down is a
// reading with up = false).
class StatusEndpoint {
public:
    using Reader = std::function<Snapshot()>;
    explicit StatusEndpoint(Reader read, double minIntervalSeconds = kMinQueryIntervalSeconds);
    ~StatusEndpoint();
    StatusEndpoint(const StatusEndpoint&) = delete;
    StatusEndpoint& operator=(const StatusEndpoint&) = delete;

    // Binds `address`:`port` (0: any free port) and serves on a thread of
    // its own; returns the port. Raises when it cannot bind.
    int start(const std::string& address, int port);
    // Ends the server: the open connections finish (one request each) and
    // the threads are joined.
    void stop();
    // How many times `read` ran.
    int readings() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace monitoring
