/*
 * Serves a small HTTP or HTTPS status endpoint on libmicrohttpd with /healthz, /metrics in
 * Prometheus text form and /status.json, built from snapshots produced by a caller-supplied
 * reader. Readings run on a dedicated thread that shares its state through a shared_ptr, so
 * requests either reuse a recent snapshot or wait up to a deadline for a new one. A watchdog
 * thread cuts connections whose request line and headers arrive too slowly, using a connection map
 * kept up to date by MHD's notification callbacks. An optional WebSecurity loaded by useWebConfig
 * adds TLS, client-certificate checks, Basic authentication and extra headers. start builds and
 * launches everything, and stop tears it down, detaching a reader stuck in a reading.
 */
#include "StatusEndpoint.h"

#include "monitoring/WebSecurity.h"
#include "platform/Error.h"

#include <microhttpd.h>

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace monitoring {
namespace {

using Clock = std::chrono::steady_clock;

// Truncates to the clock's units. For example, 0.5 becomes 500 ms.
Clock::duration secondsOf(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// The readings, on a thread of their own so that a database that never
// answers holds that thread only. Shared with the thread, which may outlive
// the endpoint when a reading never ends.
struct Readings {
    StatusEndpoint::Reader read;
    Clock::duration minInterval{};
    Clock::duration deadline{};
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Snapshot> last;
    Clock::time_point lastAt;
    bool requested = false;
    bool running = false;
    Clock::time_point runningSince;
    bool stopping = false;
    std::atomic<int> count{0};

    // Waits for a request flag, then runs read() with the lock released so that current() callers
    // can still time out while the database is slow. stopping is only seen between readings, so a
    // reading under way always runs to its end first.
    void loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return requested || stopping; });
            if (stopping)
                return;
            requested = false;
            lock.unlock();
            Snapshot s = read();
            lock.lock();
            last = std::move(s);
            lastAt = Clock::now();
            // running is cleared and count raised under the lock, then every waiting current() is
            // woken together.
            running = false;
            ++count;
            changed.notify_all();
        }
    }

    // The last reading when young enough; otherwise a new one, waited for up
    // to the deadline counted from the start of the reading under way, so a
    // stuck reading answers at once instead of making every scrape wait.
    Snapshot current() {
        std::unique_lock lock(mutex);
        const auto now = Clock::now();
        // The cached snapshot is served only when no reading is under way and it is younger than
        // minInterval. Example: with minInterval 5 s, a 3 s old snapshot is returned as is, while
        // one 6 s old starts a new reading.
        if (last && !running && now - lastAt < minInterval)
            return *last;
        // At most one reading runs at a time. Callers arriving during it share its runningSince,
        // so all of them wait toward the same deadline.
        if (!running) {
            running = true;
            requested = true;
            runningSince = now;
            changed.notify_all();
        }
        // Example: with a 10 s deadline and a reading started 8 s ago, a new scrape waits at most
        // 2 s, and one arriving after 12 s gets the timeout at once.
        const auto until = runningSince + deadline;
        changed.wait_until(lock, until, [&] { return !running || stopping; });
        // A finished reading returns its result. A wait that ends by timeout or by stopping falls
        // through to a failure snapshot instead.
        if (!running && last)
            return *last;
        Snapshot s;
        s.failure = kTimedOut;
        s.error =
            "a leitura do banco não terminou em " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(deadline).count()) +
            " s";
        s.takenAt = static_cast<std::int64_t>(std::time(nullptr));
        // The duration counts from the start of the reading, so it can exceed the deadline for a
        // caller that joined late.
        s.durationSeconds = std::chrono::duration<double>(Clock::now() - runningSince).count();
        return s;
    }
};

// Connections still owing their request line and headers, for the deadline.
struct Pending {
    // The descriptor is -1 when MHD reports none, inRequest turns true once the headers are in,
    // and cut marks a connection already shut down.
    int fd = -1;
    Clock::time_point since;
    bool inRequest = false;
    bool cut = false;
};

} // namespace

struct StatusEndpoint::Impl {
    // Shared with the reader thread, so a detached reader keeps this state alive after the
    // endpoint is gone.
    std::shared_ptr<Readings> readings = std::make_shared<Readings>();
    std::thread reader;
    EndpointLimits limits;
    std::unique_ptr<WebSecurity> security;
    std::string clientCa;
    std::string priorities;
    MHD_Daemon* daemon = nullptr;

    std::mutex connectionsMutex;
    std::condition_variable connectionsChanged;
    std::map<MHD_Connection*, Pending> connections;
    bool watching = false;
    std::thread watchdog;

    // Closes connections whose request line and headers are late: MHD's own
    // time-out counts from the last byte, which a trickle keeps renewing.
    void watch() {
        std::unique_lock lock(connectionsMutex);
        const auto limit = secondsOf(limits.headerSeconds);
        while (watching) {
            // Wakes every 100 ms, or early when stop notifies. Example: with headerSeconds 5, a
            // connection still without headers 5.1 s after opening is shut down.
            connectionsChanged.wait_for(lock, std::chrono::milliseconds(100));
            const auto now = Clock::now();
            for (auto& [c, p] : connections)
                if (!p.inRequest && !p.cut && now - p.since > limit) {
                    // The descriptor stays valid: MHD reports the close
                    // (under this mutex) before it closes it.
                    ::shutdown(p.fd, SHUT_RDWR);
                    // Keeps a connection from being shut down again on every pass until MHD
                    // reports its close.
                    p.cut = true;
                }
        }
    }

    static void notifyConnection(void* cls, MHD_Connection* c, void**,
                                 MHD_ConnectionNotificationCode code) {
        // Entries are keyed by MHD's connection pointer. A started connection begins its header
        // deadline now, and any other code is a close, which drops the entry.
        auto* self = static_cast<Impl*>(cls);
        std::lock_guard lock(self->connectionsMutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            self->connections[c] = {info ? info->connect_fd : -1, Clock::now(), false, false};
        } else {
            self->connections.erase(c);
        }
    }

    // Connections missing from the map are ignored. Each transition also restarts the deadline
    // clock.
    void requestState(MHD_Connection* c, bool inRequest) {
        std::lock_guard lock(connectionsMutex);
        const auto it = connections.find(c);
        if (it == connections.end())
            return;
        it->second.inRequest = inRequest;
        it->second.since = Clock::now();
    }

    static void requestCompleted(void* cls, MHD_Connection* c, void**, MHD_RequestTerminationCode) {
        // A kept-alive connection gets the header deadline anew for its
        // next request, counted from now.
        static_cast<Impl*>(cls)->requestState(c, false);
    }

    // GnuTLS gives this callback no user pointer, so the Impl is found from the session's
    // connection through the daemon registry. Because start holds registryMutex across
    // MHD_start_daemon and the insertion, a handshake racing start waits in byDaemon instead of
    // missing the entry. Returning -1 fails the handshake.
    static int certificate(gnutls_session_t session, const gnutls_datum_t*, int,
                           const gnutls_pk_algorithm_t*, int, gnutls_pcert_st** certs,
                           unsigned* count, gnutls_privkey_t* key) {
        auto* c = static_cast<MHD_Connection*>(gnutls_session_get_ptr(session));
        const MHD_ConnectionInfo* info =
            c ? MHD_get_connection_info(c, MHD_CONNECTION_INFO_DAEMON) : nullptr;
        Impl* self = info ? byDaemon(info->daemon) : nullptr;
        if (!self)
            return -1;
        self->security->identity(certs, count, key);
        return 0;
    }

    // Function-local statics give one registry shared by every endpoint in the process.
    static std::mutex& registryMutex() {
        static std::mutex m;
        return m;
    }
    static std::map<MHD_Daemon*, Impl*>& registry() {
        static std::map<MHD_Daemon*, Impl*> r;
        return r;
    }
    static Impl* byDaemon(MHD_Daemon* daemon) {
        std::lock_guard lock(registryMutex());
        const auto it = registry().find(daemon);
        return it == registry().end() ? nullptr : it->second;
    }

    static MHD_Result answer(MHD_Connection* c, unsigned status, const std::string& body,
                             const char* type, WebSecurity* security, bool challenge = false) {
        // MHD copies the body, so the caller's string may go away after this call, and the
        // response is released once it is queued.
        MHD_Response* r = MHD_create_response_from_buffer(
            body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
        if (!r)
            return MHD_NO;
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
        if (security)
            for (const auto& [name, value] : security->headers())
                MHD_add_response_header(r, name.c_str(), value.c_str());
        // The challenge path sends 401 with a WWW-Authenticate header for the realm and ignores
        // `status`.
        const MHD_Result done = challenge
                                    ? MHD_queue_basic_auth_fail_response(c, "painel-status", r)
                                    : MHD_queue_response(c, status, r);
        MHD_destroy_response(r);
        return done;
    }

    // Whether the client's certificate meets client_auth_type.
    bool certificateAccepted(MHD_Connection* c) {
        // No and Request levels accept anything. Without a peer certificate, only VerifyIfGiven
        // passes. RequireAny accepts any certificate unverified. Every other level needs the chain
        // verified with a zero status.
        const ClientAuth want = security->initial().tlsSettings.clientAuth;
        if (want == ClientAuth::NoClientCert || want == ClientAuth::RequestClientCert)
            return true;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        if (!info)
            return false;
        const auto session = static_cast<gnutls_session_t>(info->tls_session);
        unsigned n = 0;
        const bool given = gnutls_certificate_get_peers(session, &n) && n > 0;
        if (!given)
            return want == ClientAuth::VerifyClientCertIfGiven;
        if (want == ClientAuth::RequireAnyClientCert)
            return true;
        unsigned status = 0;
        return gnutls_certificate_verify_peers2(session, &status) == 0 && status == 0;
    }

    static MHD_Result handle(void* cls, MHD_Connection* c, const char* url, const char* method,
                             const char*, const char*, size_t* upload_size, void** request) {
        auto* self = static_cast<Impl*>(cls);
        // Only the marker's address is used, as a sign that the first call was seen.
        static int marker;
        const std::string m = method;
        // The first call comes with the headers; answering only at the
        // second keeps the connection alive (an answer queued at the first
        // closes it). Only GET and HEAD, with no body: anything else is
        // answered at once, and the connection closed.
        if (!*request) {
            *request = &marker;
            // From here the watchdog no longer times this request.
            self->requestState(c, true);
            const char* text = "text/plain; charset=utf-8";
            if (m != MHD_HTTP_METHOD_GET && m != MHD_HTTP_METHOD_HEAD)
                return answer(c, MHD_HTTP_METHOD_NOT_ALLOWED, "método não permitido\n", text,
                              self->security.get());
            const char* length =
                MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            // Any Content-Length other than the exact text "0", or any Transfer-Encoding, is
            // refused.
            if ((length && std::strcmp(length, "0") != 0) ||
                MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING))
                return answer(c, MHD_HTTP_CONTENT_TOO_LARGE, "corpo não aceito\n", text,
                              self->security.get());
            return MHD_YES;
        }
        // Body data reaching the second call aborts the connection instead of answering.
        if (*upload_size != 0)
            return MHD_NO;
        WebSecurity* security = self->security.get();
        const char* text = "text/plain; charset=utf-8";
        // The certificate is checked before the password, so a refused certificate never reaches
        // authentication.
        if (security && security->initial().tls && !self->certificateAccepted(c))
            return answer(c, MHD_HTTP_FORBIDDEN, "certificado de cliente recusado\n", text,
                          security);
        if (security && security->needsPassword()) {
            char* password = nullptr;
            char* user = MHD_basic_auth_get_username_password(c, &password);
            const bool ok = user && password && security->allowed(user, password);
            if (user)
                MHD_free(user);
            if (password) {
                // The password is zeroed before it is freed, so it does not linger in released
                // memory.
                std::memset(password, 0, std::strlen(password));
                MHD_free(password);
            }
            if (!ok)
                return answer(c, MHD_HTTP_UNAUTHORIZED, "autenticação necessária\n", text, security,
                              true);
        }
        const std::string path = url;
        // /healthz never touches the readings, so it answers even while a reading is stuck.
        if (path == "/healthz")
            return answer(c, MHD_HTTP_OK, "ok\n", "text/plain", security);
        if (path == "/metrics")
            return answer(c, MHD_HTTP_OK, prometheusText(self->readings->current()),
                          "text/plain; version=0.0.4; charset=utf-8", security);
        if (path == "/status.json") {
            const Snapshot s = self->readings->current();
            const char* json = "application/json; charset=utf-8";
            // /status.json answers 503 when the snapshot is down, whereas /metrics always answers
            // 200 and carries the state in its text.
            if (!s.up)
                return answer(c, MHD_HTTP_SERVICE_UNAVAILABLE, jsonError(failureText(s.failure)),
                              json, security);
            return answer(c, MHD_HTTP_OK, jsonText(s), json, security);
        }
        return answer(c, MHD_HTTP_NOT_FOUND, "não encontrado\n", text, security);
    }
};

// Only records settings. Nothing runs until start is called.
StatusEndpoint::StatusEndpoint(Reader read, double minIntervalSeconds, EndpointLimits limits)
    : d(std::make_unique<Impl>()) {
    d->readings->read = std::move(read);
    d->readings->minInterval = secondsOf(minIntervalSeconds);
    d->readings->deadline = secondsOf(limits.readingSeconds);
    d->limits = limits;
}

StatusEndpoint::~StatusEndpoint() {
    stop();
}

// start reads security, clientCa and priorities, so this must come before start to have any
// effect. The return value lists the configuration's ignored keys.
std::vector<std::string> StatusEndpoint::useWebConfig(const std::string& path) {
    d->security = std::make_unique<WebSecurity>(path);
    const WebConfig& config = d->security->initial();
    if (config.tls) {
        d->clientCa = d->security->clientCaPem();
        d->priorities = tlsPriorities(config.tlsSettings);
    }
    return config.ignoredKeys;
}

int StatusEndpoint::start(const std::string& address, int port) {
    const std::string where = address + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    // Only the first address that getaddrinfo returns is bound.
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        throw platform::Error("não foi possível abrir " + where + ": endereço desconhecido");
    sockaddr_storage bind{};
    std::memcpy(&bind, found->ai_addr, found->ai_addrlen);
    const bool v6 = found->ai_family == AF_INET6;
    freeaddrinfo(found);

    // One thread per connection, so a scrape waiting in current() blocks only its own connection.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    if (v6)
        flags |= MHD_USE_IPv6;
    const bool tls = d->security && d->security->initial().tls;
    if (tls)
        flags |= MHD_USE_TLS;

    // The whole exchange after the headers (the reading included) is bounded
    // too: a client that reads the answer very slowly is let go.
    const auto timeout =
        static_cast<unsigned>(d->limits.headerSeconds + d->limits.readingSeconds + 2);
    // With headerSeconds 5 and readingSeconds 10, the timeout is 17 s, and fractions are cut off
    // by the conversion to unsigned.
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_SOCK_ADDR, 0, &bind},
        {MHD_OPTION_CONNECTION_LIMIT, d->limits.connections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, d->limits.connectionsPerAddress, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, d->limits.requestBytes, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, timeout, nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::notifyConnection),
         d.get()},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::requestCompleted), d.get()},
        {MHD_OPTION_THREAD_STACK_SIZE, 512 * 1024, nullptr},
    };
    if (tls) {
        options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, d->priorities.data()});
        options.push_back(
            {MHD_OPTION_HTTPS_CERT_CALLBACK, 0, reinterpret_cast<void*>(&Impl::certificate)});
        if (!d->clientCa.empty())
            options.push_back({MHD_OPTION_HTTPS_MEM_TRUST, 0, d->clientCa.data()});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});

    // Resetting stopping lets a start after stop run a new reader. The reader is started before
    // the daemon, so the first request already has it.
    d->readings->stopping = false;
    d->reader = std::thread([r = d->readings] { r->loop(); });
    {
        // The registry entry is added under the same lock the certificate callback takes.
        std::lock_guard lock(Impl::registryMutex());
        d->daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::handle, d.get(),
                                     MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
        if (d->daemon)
            Impl::registry()[d->daemon] = d.get();
    }
    if (!d->daemon) {
        // stop joins the reader just started and resets the state before the error is raised.
        stop();
        throw platform::Error("não foi possível abrir " + where);
    }
    d->watching = true;
    d->watchdog = std::thread([this] { d->watch(); });
    const MHD_DaemonInfo* info = MHD_get_daemon_info(d->daemon, MHD_DAEMON_INFO_BIND_PORT);
    // With port 0, this returns the port the system actually chose.
    return info ? info->port : port;
}

// The reader is told to stop first so that waiting current() calls return, then the watchdog is
// joined, then the daemon is stopped and unregistered. Each step checks whether its thread or
// daemon is still there, so a second call does nothing more. The result is false when the reader
// was detached mid-reading.
bool StatusEndpoint::stop() {
    {
        std::lock_guard lock(d->readings->mutex);
        d->readings->stopping = true;
        d->readings->changed.notify_all();
    }
    if (d->watchdog.joinable()) {
        {
            std::lock_guard lock(d->connectionsMutex);
            d->watching = false;
        }
        d->connectionsChanged.notify_all();
        d->watchdog.join();
    }
    if (d->daemon) {
        MHD_stop_daemon(d->daemon);
        std::lock_guard lock(Impl::registryMutex());
        Impl::registry().erase(d->daemon);
        d->daemon = nullptr;
    }
    bool finished = true;
    if (d->reader.joinable()) {
        std::unique_lock lock(d->readings->mutex);
        finished = !d->readings->running;
        lock.unlock();
        if (finished)
            d->reader.join();
        else
            d->reader.detach();
    }
    return finished;
}

// The number of completed readings. It is atomic, so it is read without taking the mutex.
int StatusEndpoint::readings() const {
    return d->readings->count;
}

} // namespace monitoring
