#pragma once

#include "platform/Error.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace server {

inline constexpr const char* kAgent = "PainelIntegracao SOAP 1.2";
// Bodies go out in pieces of at most this size, always with a known length.
inline constexpr std::size_t kLargestSend = 32768;
// Nothing would stop a silent server from freezing the panel: connecting
// gives up after a minute, and a call that receives nothing for 30 seconds
// fails like any transport error.
inline constexpr long kConnectTimeoutSeconds = 60;
inline constexpr long kSilenceTimeoutSeconds = 30;
// A server that trickles a few bytes now and then is never silent, so every
// exchange with the server also ends after this long in all (time spent
// asking the operator for credentials aside).
inline constexpr long kCallTimeoutSeconds = 120;
// Responses (and service descriptions) past this size are refused while they
// arrive: an announced length over it before any of the body is read, a body
// that grows past it at that point. The reference server takes no larger
// request either.
inline constexpr std::size_t kLargestResponse = 64 * 1024 * 1024;
// A server or proxy that refuses the credentials this many times in a row
// ends the call with its own status.
inline constexpr int kMaxLoginRefusals = 3;

// What a call cancelled by the operator ends with.
inline constexpr const char* kCancelled = "Operação cancelada pelo operador.";
// The failure of a call the operator cancelled, known by its type.
class Cancelled : public platform::Error {
public:
    Cancelled() : platform::Error(kCancelled) {}
};
// How often a waiting transfer looks at its cancel flag: the operator's
// "Cancelar" ends it well within a fifth of a second.
inline constexpr long kCancelPollMilliseconds = 50;

// What one HTTP exchange went through, stage by stage, for the connection
// test's diagnosis. Times are microseconds from the start of the exchange
// (libcurl's); 0 when the stage was not reached or the connection was reused.
// What kind of failure ended an exchange, for a diagnosis to read; the
// message that reaches the operator stays the transport's own.
enum class HttpFailure {
    None,              // the exchange completed (whatever its status)
    NameNotFound,      // the server's name did not resolve
    ProxyNameNotFound, // the proxy's name did not resolve
    ConnectFailed,     // refused or unreachable: osErrno tells which
    TlsFailed,         // handshake or certificate
    TimedOut,          // a time limit passed: connecting, or the whole call
    Silent,            // nothing moved for the silence limit
    Other,             // anything else: `error` says what
};

struct HttpTrace {
    std::string method; // "GET" or "POST"
    std::string url;
    HttpFailure failure = HttpFailure::None;
    std::string error;      // the transport's text of a failure
    long osErrno = 0;       // the system's error of a failed connect
    bool cancelled = false; // stopped by the operator
    bool viaProxy = false;
    std::string primaryIp; // the address connected to
    long primaryPort = 0;
    std::vector<std::string> tried; // addresses tried, in order
    long long lookupUs = 0, connectUs = 0, tlsUs = 0, totalUs = 0;
    std::string tlsVersion; // "TLSv1.3"
    // Fields of the server's own certificate ("Subject", "Issuer",
    // "Expire date", "X509v3 Subject Alternative Name", ...).
    std::map<std::string, std::string> certificate;
    long status = 0;
    std::string statusText, server, date; // status line's reason, Server and Date headers
    std::size_t received = 0;             // bytes of headers and body that arrived
    long silenceTimeout = 0, callTimeout = 0, connectTimeout = 0;
};

struct Credentials {
    std::string user;
    std::string password;
};

// Asks the operator for credentials when the server (or proxy, when
// `proxy`) refuses the ones it has; nullopt means cancel.
using LoginPrompt = std::function<std::optional<Credentials>(const std::string& url, bool proxy)>;

struct HttpSettings {
    std::string proxy; // handed to the HTTP layer as it stands; empty: direct
    std::string user;
    std::string password;
    long connectTimeout = kConnectTimeoutSeconds;
    long silenceTimeout = kSilenceTimeoutSeconds;
    long callTimeout = kCallTimeoutSeconds;
    LoginPrompt prompt; // none: a refusal ends the call with its status
    // When set and turned true (from any thread), the transfer under way
    // stops and the call fails with kCancelled.
    const std::atomic<bool>* cancel = nullptr;
    // When set, hears about every exchange once it ended, failed ones too.
    std::function<void(const HttpTrace&)> observe;
};

// One HTTP(S) connection to a SOAP endpoint, kept open between calls and
// closed after a failure. Invalid certificates are accepted.
class HttpConnection {
public:
    HttpConnection();
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // POSTs a SOAP request; returns the response body. Raises the transport
    // error, the status error or the Content-Type error.
    std::string post(const std::string& url, const std::string& action, const std::string& body,
                     const HttpSettings& settings);
    void close();
    // New TCP connections opened so far (reuse shows as no increase).
    long connectionsOpened() const { return connections_; }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    long connections_ = 0;
};

// A date as HTTP headers and certificates write it ("Sat, 12 Dec 2026
// 21:41:47 GMT", "Dec 12 21:41:47 2027 GMT"), in Unix seconds.
std::optional<long long> parseHttpDate(const std::string& text);

// Downloads a document with a GET on a connection of its own (the service
// description). Raises with the transport or status error.
std::string httpGet(const std::string& url, const HttpSettings& settings);

// The HTTP library's version and the TLS library it was built with
// ("8.1.2", "OpenSSL/3.0.11"), for support.
std::string httpLibraryVersion();
std::string tlsLibraryVersion();

} // namespace server
