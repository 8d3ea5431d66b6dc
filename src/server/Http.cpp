#include "Http.h"

#include "platform/Error.h"
#include "platform/Text.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

namespace server {
namespace {

// Owned libcurl handles.
struct CurlFree {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
using CurlPtr = std::unique_ptr<CURL, CurlFree>;
using CurlListPtr = std::unique_ptr<curl_slist, CurlFree>;
// CURL and CURLM are both void: the multi handle has a releaser of its own.
struct MultiFree {
    void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};
using MultiPtr = std::unique_ptr<CURLM, MultiFree>;

// Adds a line to the list: the first one makes the list, the others go at
// its end (the head stays the same).
void append(CurlListPtr& list, const char* line) {
    curl_slist* head = curl_slist_append(list.get(), line);
    if (head && !list)
        list.reset(head);
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
    const std::string* body = nullptr;
    std::size_t sent = 0;
    std::string received;
    std::string statusText;
    // The announced length of the response being received; none: unknown.
    std::optional<std::size_t> announced;
    // Why a callback stopped the transfer. Nothing may unwind through
    // libcurl's C code, so failures wait here until curl_easy_perform returns.
    bool tooLarge = false;
    std::exception_ptr error;
    // For the trace: headers of the last response, what arrived, and what
    // libcurl told along the way.
    std::string server, date;
    std::size_t arrived = 0;
    std::vector<std::string> tried;
    std::string tlsVersion;
};

std::string tooLargeMessage() {
    return "Response exceeds the " + std::to_string(kLargestResponse / (1024 * 1024)) +
           " MiB limit";
}

std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown failure";
    }
}

std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user) noexcept {
    auto* ex = static_cast<Exchange*>(user);
    const std::size_t room = std::min({size * count, kLargestSend, ex->body->size() - ex->sent});
    std::memcpy(buffer, ex->body->data() + ex->sent, room);
    ex->sent += room;
    return room;
}

int seekBody(void* user, curl_off_t offset, int origin) noexcept {
    auto* ex = static_cast<Exchange*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > ex->body->size())
        return CURL_SEEKFUNC_FAIL;
    ex->sent = static_cast<std::size_t>(offset); // resent after an authentication round
    return CURL_SEEKFUNC_OK;
}

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* ex = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    ex->arrived += n;
    if (n > kLargestResponse - ex->received.size()) {
        ex->tooLarge = true;
        return 0; // anything short of n stops the transfer
    }
    try {
        // Room for the whole body at once: the announced length, or the limit
        // when none was announced (address space only; pages are touched as
        // bytes arrive), so the buffer never doubles while it is full.
        if (ex->received.size() + n > ex->received.capacity())
            ex->received.reserve(ex->announced && *ex->announced >= ex->received.size() + n
                                     ? *ex->announced
                                     : kLargestResponse);
        ex->received.append(data, n);
        return n;
    } catch (...) {
        ex->error = std::current_exception();
        return 0;
    }
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found")
// and refuses an announced length over the limit before the body comes.
std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* ex = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    ex->arrived += line.size();
    // A header's value without its name, blanks and line end.
    const auto value = [&](std::size_t nameLength) {
        std::string_view v = line.substr(nameLength);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
            v.remove_prefix(1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' '))
            v.remove_suffix(1);
        return std::string(v);
    };
    try {
        if (line.rfind("HTTP/", 0) == 0) {
            const auto first = line.find(' ');
            const auto second = first == line.npos ? first : line.find(' ', first + 1);
            std::string reason(second == line.npos ? "" : line.substr(second + 1));
            while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n'))
                reason.pop_back();
            ex->statusText = reason;
            ex->announced.reset();
            ex->server.clear();
            ex->date.clear();
        } else if (platform::startsWithNoCase(line, "Server:")) {
            ex->server = value(7);
        } else if (platform::startsWithNoCase(line, "Date:")) {
            ex->date = value(5);
        } else if (platform::startsWithNoCase(line, "Content-Length:")) {
            std::string_view value = line.substr(15);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            std::size_t length = 0;
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), length);
            if (ec == std::errc::result_out_of_range ||
                (ec == std::errc() && end != value.data() && length > kLargestResponse)) {
                ex->tooLarge = true;
                return 0;
            }
            if (ec == std::errc() && end != value.data())
                ex->announced = length;
        }
        return size * count;
    } catch (...) {
        ex->error = std::current_exception();
        return 0;
    }
}

// libcurl's running commentary (only when the exchange is traced): the
// addresses it tries and the TLS protocol it agreed on.
int readDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) noexcept {
    if (type != CURLINFO_TEXT)
        return 0;
    auto* ex = static_cast<Exchange*>(user);
    std::string_view line(data, size);
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    try {
        if (line.rfind("Trying ", 0) == 0) {
            std::string_view address = line.substr(7);
            if (address.size() >= 3 && address.substr(address.size() - 3) == "...")
                address.remove_suffix(3);
            ex->tried.emplace_back(address);
        } else if (line.rfind("SSL connection using ", 0) == 0) {
            const std::string_view rest = line.substr(21);
            ex->tlsVersion = std::string(rest.substr(0, rest.find(' ')));
        }
    } catch (...) {
        // The trace loses a line; the exchange goes on.
    }
    return 0;
}

// Runs one transfer on `multi`, looking at the cancel flag between waits:
// a transfer that waits on a silent server stops as soon as the operator
// asks. Silence is watched here too: libcurl judges speed over its last few
// seconds, so a server that sent a few bytes and fell silent used to be
// given five seconds more than the limit.
CURLcode transfer(CURLM* multi, CURL* curl, const Exchange& ex, const HttpSettings& settings,
                  char* error, bool& cancelled, bool& silent) {
    using Clock = std::chrono::steady_clock;
    curl_multi_add_handle(multi, curl);
    CURLcode result = CURLE_OK;
    std::optional<Clock::time_point>
        quietSince; // from the request on (connecting has its own limit)
    std::size_t activity = 0;
    for (;;) {
        if (settings.cancel && settings.cancel->load()) {
            cancelled = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl)
                    result = msg->data.result;
            break;
        }
        const auto now = Clock::now();
        if (ex.arrived + ex.sent != activity) {
            activity = ex.arrived + ex.sent;
            quietSince = now;
        } else if (!quietSince) {
            curl_off_t requested = 0;
            curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &requested);
            if (requested > 0)
                quietSince = now;
        } else if (now - *quietSince >= std::chrono::seconds(settings.silenceTimeout)) {
            std::snprintf(error, CURL_ERROR_SIZE,
                          "Operation too slow. Less than 1 bytes/sec transferred the last %ld "
                          "seconds",
                          settings.silenceTimeout);
            result = CURLE_OPERATION_TIMEDOUT;
            silent = true;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, kCancelPollMilliseconds, nullptr);
    }
    if (result == CURLE_OPERATION_TIMEDOUT && !silent) {
        // libcurl's own low-speed limit (the same silence) may come first:
        // a request sent and stopped before the whole call's limit fell
        // silent.
        curl_off_t requested = 0, total = 0;
        curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &requested);
        curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &total);
        silent = requested > 0 && total < settings.callTimeout * curl_off_t{1000000};
    }
    curl_multi_remove_handle(multi, curl); // a transfer cut short takes its connection along
    return result;
}

std::string quotedAction(const std::string& action) {
    return "\"" + action + "\"";
}

HttpFailure failureOf(CURLcode code, bool silent) {
    switch (code) {
    case CURLE_OK:
        return HttpFailure::None;
    case CURLE_COULDNT_RESOLVE_HOST:
        return HttpFailure::NameNotFound;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpFailure::ProxyNameNotFound;
    case CURLE_COULDNT_CONNECT:
        return HttpFailure::ConnectFailed;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        return HttpFailure::TlsFailed;
    case CURLE_OPERATION_TIMEDOUT:
        return silent ? HttpFailure::Silent : HttpFailure::TimedOut;
    default:
        return HttpFailure::Other;
    }
}

HttpTrace traceOf(CURL* curl, Exchange& ex, CURLcode code, bool silent, const char* error,
                  bool cancelled, const std::string& url, const std::string* body,
                  const HttpSettings& settings) {
    HttpTrace t;
    t.method = body ? "POST" : "GET";
    t.url = url;
    t.failure = failureOf(code, silent);
    t.error = code == CURLE_OK ? "" : error[0] ? error : curl_easy_strerror(code);
    t.cancelled = cancelled;
    t.viaProxy = !settings.proxy.empty();
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &t.osErrno);
    const char* ip = nullptr;
    curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip);
    t.primaryIp = ip ? ip : "";
    curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &t.primaryPort);
    t.tried = std::move(ex.tried);
    curl_off_t us = 0;
    if (curl_easy_getinfo(curl, CURLINFO_NAMELOOKUP_TIME_T, &us) == CURLE_OK)
        t.lookupUs = us;
    if (curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &us) == CURLE_OK)
        t.connectUs = us;
    if (curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &us) == CURLE_OK)
        t.tlsUs = us;
    if (curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &us) == CURLE_OK)
        t.totalUs = us;
    t.tlsVersion = std::move(ex.tlsVersion);
    curl_certinfo* certs = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CERTINFO, &certs) == CURLE_OK && certs &&
        certs->num_of_certs > 0)
        for (curl_slist* field = certs->certinfo[0]; field; field = field->next) {
            const std::string_view f(field->data);
            const auto colon = f.find(':');
            if (colon != f.npos)
                t.certificate[std::string(f.substr(0, colon))] = std::string(f.substr(colon + 1));
        }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.status);
    t.statusText = ex.statusText;
    t.server = ex.server;
    t.date = ex.date;
    t.received = ex.arrived;
    t.silenceTimeout = settings.silenceTimeout;
    t.callTimeout = settings.callTimeout;
    t.connectTimeout = settings.connectTimeout;
    return t;
}

struct Result {
    long status = 0;
    std::string statusText;
    std::string contentType;
    std::string body;
};

// One request on `curl`, answering authentication refusals from the
// settings first, then from the operator, at most kMaxLoginRefusals times.
Result perform(CURLM* multi, CURL* curl, const std::string& url, const std::string& action,
               const std::string* body, const HttpSettings& settings, long& connections) {
    char error[CURL_ERROR_SIZE];
    Credentials server{settings.user, settings.password};
    Credentials proxy{settings.user, settings.password};
    int refusals = 0;
    for (;;) {
        Exchange ex;
        ex.body = body;
        error[0] = 0;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, kAgent);
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.connectTimeout);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings.silenceTimeout);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, settings.callTimeout);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
        // A transfer cut short while the name is still being looked up must
        // not wait for the lookup: "Cancelar" and closing end at once.
        curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
#endif
        curl_easy_setopt(curl, CURLOPT_PROXY, settings.proxy.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
        curl_easy_setopt(curl, CURLOPT_USERNAME, server.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, server.password.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
        CurlListPtr headers;
        if (body) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
            curl_easy_setopt(curl, CURLOPT_READDATA, &ex);
            curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, seekBody);
            curl_easy_setopt(curl, CURLOPT_SEEKDATA, &ex);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body->size()));
            append(headers, ("SOAPAction: " + quotedAction(action)).c_str());
            append(headers, "Content-Type: text/xml");
            append(headers, "Accept:"); // no accept types
            append(headers, "Expect:"); // the body goes at once
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            append(headers, "Accept: */*");
            append(headers, "Connection: close");
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        const bool traced = static_cast<bool>(settings.observe);
        curl_easy_setopt(curl, CURLOPT_VERBOSE, traced ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, traced ? readDebug : nullptr);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &ex);
        curl_easy_setopt(curl, CURLOPT_CERTINFO, traced ? 1L : 0L);
        bool cancelled = false, silent = false;
        const CURLcode code = transfer(multi, curl, ex, settings, error, cancelled, silent);
        // The kept handle must not point at this call's buffers afterwards.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        long newConnections = 0;
        curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &newConnections);
        connections += newConnections;
        if (traced)
            settings.observe(
                traceOf(curl, ex, code, silent, error, cancelled, url, body, settings));
        if (cancelled)
            throw Cancelled();
        if (code != CURLE_OK) {
            const std::string description = ex.tooLarge ? tooLargeMessage()
                                            : ex.error  ? messageOf(ex.error)
                                            : error[0]  ? error
                                                        : curl_easy_strerror(code);
            throw platform::Error(description + " - URL:" + url +
                                  " - SOAPAction:" + quotedAction(body ? action : std::string()));
        }
        Result r;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
        const char* type = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        r.contentType = type ? std::string(type).substr(0, 256) : "";
        r.statusText = ex.statusText;
        r.body = std::move(ex.received);
        const bool serverRefused = r.status == 401, proxyRefused = r.status == 407;
        if (!serverRefused && !proxyRefused)
            return r;
        if (++refusals >= kMaxLoginRefusals || !settings.prompt)
            return r; // the status error tells what was refused
        auto answer = settings.prompt(url, proxyRefused);
        if (!answer)
            throw platform::Error("Operation aborted");
        (proxyRefused ? proxy : server) = *answer;
    }
}

} // namespace

struct HttpConnection::Impl {
    // The connections kept between calls live in the multi handle's cache.
    MultiPtr multi;
    CurlPtr curl;
};

HttpConnection::HttpConnection() : d(std::make_unique<Impl>()) {
    globalInit();
}

HttpConnection::~HttpConnection() {
    close();
}

void HttpConnection::close() {
    d->curl.reset();
    d->multi.reset();
}

std::string HttpConnection::post(const std::string& url, const std::string& action,
                                 const std::string& body, const HttpSettings& settings) {
    if (!d->curl) {
        d->multi.reset(curl_multi_init());
        d->curl.reset(curl_easy_init());
    }
    try {
        Result r =
            perform(d->multi.get(), d->curl.get(), url, action, &body, settings, connections_);
        if (r.status >= 300 && r.status != 500)
            throw platform::Error(r.statusText + " (" + std::to_string(r.status) + ") - '" + url +
                                  "'");
        if (platform::equalsNoCase(r.contentType, "text/plain") ||
            platform::equalsNoCase(r.contentType, "text/html"))
            throw platform::Error("Received content of invalid Content-Type setting: " +
                                  r.contentType + " - SOAP expects \"text/xml\"");
        return std::move(r.body);
    } catch (...) {
        close(); // the next call connects again
        throw;
    }
}

std::string httpLibraryVersion() {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return v && v->version ? v->version : "";
}

std::string tlsLibraryVersion() {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return v && v->ssl_version ? v->ssl_version : "";
}

std::optional<long long> parseHttpDate(const std::string& text) {
    const time_t t = curl_getdate(text.c_str(), nullptr);
    if (t == -1)
        return std::nullopt;
    return static_cast<long long>(t);
}

std::string httpGet(const std::string& url, const HttpSettings& settings) {
    globalInit();
    const MultiPtr multi(curl_multi_init());
    const CurlPtr curl(curl_easy_init());
    long connections = 0;
    Result r = perform(multi.get(), curl.get(), url, {}, nullptr, settings, connections);
    if (r.status >= 300)
        throw platform::Error(r.statusText + " (" + std::to_string(r.status) + ") - '" + url + "'");
    return std::move(r.body);
}

} // namespace server
