#include "StatusEndpoint.h"

#include "platform/Error.h"

#include <httplib.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace monitoring {

struct StatusEndpoint::Impl {
    Reader read;
    double minInterval;
    httplib::Server http;
    std::thread thread;
    std::mutex mutex; // one reading at a time; later requests reuse it
    std::optional<Snapshot> last;
    std::chrono::steady_clock::time_point lastAt;
    std::atomic<int> readings{0};

    Snapshot current() {
        std::lock_guard lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        if (!last || std::chrono::duration<double>(now - lastAt).count() >= minInterval) {
            last = read();
            lastAt = std::chrono::steady_clock::now();
            ++readings;
        }
        return *last;
    }
};

StatusEndpoint::StatusEndpoint(Reader read, double minIntervalSeconds)
    : d(std::make_unique<Impl>()) {
    d->read = std::move(read);
    d->minInterval = minIntervalSeconds;
    // One request per connection and short time-outs: nothing lingers, so
    // stopping takes well under a second.
    d->http.set_keep_alive_max_count(1);
    // Only GET, with no body; and a port taken by another process is an
    // error, never shared (the library's default asks for SO_REUSEPORT).
    d->http.set_payload_max_length(0);
    d->http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    d->http.set_read_timeout(1, 0);
    d->http.set_write_timeout(1, 0);
    d->http.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(prometheusText(d->current()), "text/plain; version=0.0.4; charset=utf-8");
    });
    d->http.Get("/status.json", [this](const httplib::Request&, httplib::Response& res) {
        const Snapshot s = d->current();
        if (!s.up) {
            res.status = 503;
            res.set_content(jsonError(s.error), "application/json; charset=utf-8");
            return;
        }
        res.set_content(jsonText(s), "application/json; charset=utf-8");
    });
    d->http.Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok\n", "text/plain");
    });
}

StatusEndpoint::~StatusEndpoint() {
    stop();
}

int StatusEndpoint::start(const std::string& address, int port) {
    const int bound = port == 0 ? d->http.bind_to_any_port(address)
                                : (d->http.bind_to_port(address, port) ? port : -1);
    if (bound <= 0)
        throw platform::Error("não foi possível abrir " + address + ":" + std::to_string(port));
    d->thread = std::thread([this] { d->http.listen_after_bind(); });
    // stop() does nothing until the server runs: a signal right after the
    // address is printed must still end it.
    for (int i = 0; i < 500 && !d->http.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return bound;
}

void StatusEndpoint::stop() {
    if (d->thread.joinable()) {
        d->http.stop();
        d->thread.join();
    }
}

int StatusEndpoint::readings() const {
    return d->readings;
}

} // namespace monitoring
