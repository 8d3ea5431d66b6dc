#pragma once

#include "monitoring/StatusReport.h"

#include <functional>
#include <memory>
#include <string>

namespace monitoring {

// Scrapes never come closer together than this: a burst shares one query.
inline constexpr double kMinQueryIntervalSeconds = 5;

// What one client, and all of them, may hold of the endpoint. The attacker
// in mind is one address on the store's network opening many slow or idle
// connections while the monitoring server scrapes from another.
struct EndpointLimits {
    // The request line and headers must arrive within this, however slowly
    // the bytes trickle (the TLS handshake included); an idle kept-alive
    // connection gets the same time for its next request.
    double headerSeconds = 5;
    int connectionsPerAddress = 8;
    int connections = 64;
    // The request line and headers of one connection; past it, 431.
    int requestBytes = 16 * 1024;
    // A reading of the database that takes longer answers painel_up 0 with
    // the reason tempo_esgotado: below the monitoring server's default
    // scrape time-out of 10 s.
    double readingSeconds = 8;
};

// An HTTP endpoint over the branch status: /metrics (Prometheus text format
// 0.0.4), /status.json and /healthz. Each request reuses the last reading
// when it is younger than the minimum interval; otherwise it has `read` run
// on a thread of its own (one at a time) and waits for it up to the
// reading deadline. `read` must not throw (a database that is down is a
// reading with up = false). /healthz never waits on a reading.
class StatusEndpoint {
public:
    using Reader = std::function<Snapshot()>;
    explicit StatusEndpoint(Reader read, double minIntervalSeconds = kMinQueryIntervalSeconds,
                            EndpointLimits limits = {});
    ~StatusEndpoint();
    StatusEndpoint(const StatusEndpoint&) = delete;
    StatusEndpoint& operator=(const StatusEndpoint&) = delete;

    // TLS, basic authentication and headers from an exporter web
    // configuration file, before start(). Raises naming what is wrong;
    // returns the keys it accepts but does not apply.
    std::vector<std::string> useWebConfig(const std::string& path);

    // Binds `address`:`port` (0: any free port) and serves on threads of its
    // own; returns the port. Raises when it cannot bind.
    int start(const std::string& address, int port);
    // Ends the server at once. Returns false when a reading was still
    // running: its thread is left to end on its own (or with the process),
    // since a database client call cannot be interrupted.
    bool stop();
    // How many times `read` ran.
    int readings() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace monitoring
