#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fleet {

// How to reach the Prometheus-compatible store: its base URL (a path prefix
// is kept, for a store behind a proxy), Basic authentication with the
// password read from a file, and TLS with a CA of its own and a client
// certificate, as Prometheus' own scrape settings name them.
struct PrometheusSettings {
    std::string url;
    std::string user;
    std::string passwordFile;
    std::string ca;
    std::string certificate;
    std::string key;
    long connectTimeoutSeconds = 10;
    // One request, from start to end. A chain of thousands of machines
    // answers well within this on loopback.
    long requestTimeoutSeconds = 30;
    // When set and turned true (from any thread), the request under way stops
    // and raises server::Cancelled.
    const std::atomic<bool>* cancel = nullptr;
};

// Answers of the query interface beyond this size are refused as they
// arrive.
inline constexpr std::size_t kLargestAnswer = 256 * 1024 * 1024;

// A client of the HTTP query interface (/api/v1/...). One connection, kept
// between requests. Every failure raises platform::Error in Portuguese
// naming what went wrong: the server unreachable, TLS, a refused password
// (HTTP 401), an error status with the server's own error text, an answer
// that is not the interface's JSON.
class PrometheusClient {
public:
    // Reads the password file now: a file that cannot be read is reported
    // before any request.
    explicit PrometheusClient(PrometheusSettings settings);
    ~PrometheusClient();
    PrometheusClient(const PrometheusClient&) = delete;
    PrometheusClient& operator=(const PrometheusClient&) = delete;

    const PrometheusSettings& settings() const { return settings_; }

    using Params = std::vector<std::pair<std::string, std::string>>;
    // The raw body of GET `path` (from the base URL) with `params` encoded.
    std::string get(const std::string& path, const Params& params);
    // The "data" member of a successful answer of the interface.
    QJsonObject api(const std::string& path, const Params& params);

    // An instant vector at `time` (Unix seconds): the "result" array.
    QJsonArray query(const std::string& expr, std::int64_t time);
    // A range matrix from `start` to `end` every `step` seconds.
    QJsonArray queryRange(const std::string& expr, std::int64_t start, std::int64_t end,
                          std::int64_t step);
    // The active targets with their last scrape errors; empty when the store
    // keeps no targets (one fed by remote writing answers 404 or an error).
    QJsonArray activeTargets();

    // The URL of `path` with `params`, as requested.
    std::string urlOf(const std::string& path, const Params& params) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    PrometheusSettings settings_;
    std::string password_;
};

// `text` as a PromQL string literal, quotes included.
std::string promString(const std::string& text);

// A sample value as the interface writes it ("12", "1.5e3", "NaN").
double sampleValue(const QJsonValue& pair);

} // namespace fleet
