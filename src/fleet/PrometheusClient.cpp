/*
 * Talks to Prometheus's HTTP API through libcurl. get runs one request on a multi handle so a
 * cancel flag can be checked between polls. It caps the body at kLargestAnswer and turns transport
 * and HTTP failures into platform::Error messages. api checks the JSON envelope and returns its
 * data object; query, queryRange and activeTargets wrap particular endpoints. One easy handle and
 * one multi handle are reused for every request, so requests on one client cannot run at the same
 * time.
 */
#include "PrometheusClient.h"

#include "platform/Error.h"
#include "platform/Text.h"
#include "server/Http.h"

#include <QJsonDocument>

#include <curl/curl.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace fleet {
namespace {

// Deleters let unique_ptr release the curl handles and strings on every exit path.
struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct UrlDeleter {
    void operator()(char* p) const { curl_free(p); }
};

struct Body {
    std::string text;
    bool tooLarge = false;
};

// Returning anything other than n makes libcurl abort the transfer. The tooLarge flag lets get
// report the size limit rather than the write error that abort produces.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t n = size * count;
    // Checked before appending, so text never grows past kLargestAnswer.
    if (body->text.size() + n > kLargestAnswer) {
        body->tooLarge = true;
        return 0;
    }
    body->text.append(data, n);
    return n;
}

// Percent-encodes a query parameter such as a PromQL expression. A failed escape yields an empty
// string.
std::string escaped(const std::string& text) {
    const std::unique_ptr<char, UrlDeleter> e(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
    return e ? std::string(e.get()) : std::string();
}

// Opened in binary mode so the line ends reach trim untranslated.
std::string readPassword(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw platform::Error("Não foi possível ler o arquivo de senha " + file + ".");
    std::ostringstream text;
    text << in.rdbuf();
    // As Prometheus reads its own password_file: blanks and the line end
    // around it do not count.
    return platform::trim(text.str());
}

// The error text the interface puts in a failed answer, when there is one.
std::string apiError(const std::string& body) {
    // A Prometheus error answer is a JSON object with an "error" text. Any other body falls back
    // to its first line, trimmed and shortened by platform::shortenedUtf8 to 200.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    if (doc.isObject())
        if (const QString error = doc.object().value("error").toString(); !error.isEmpty())
            return error.toStdString();
    // When there is no newline, find returns npos and substr keeps the whole body.
    std::string first = body.substr(0, body.find('\n'));
    return platform::shortenedUtf8(platform::trim(first), 200);
}

} // namespace

// Keeps the curl types out of the header. Both handles live as long as the client.
struct PrometheusClient::Impl {
    std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()};
    std::unique_ptr<CURLM, MultiDeleter> multi{curl_multi_init()};
};

PrometheusClient::PrometheusClient(PrometheusSettings settings)
    : d(std::make_unique<Impl>()), settings_(std::move(settings)) {
    if (!d->easy || !d->multi)
        throw platform::Error("Não foi possível iniciar o cliente HTTP.");
    // Paths passed to urlOf start with '/', so a base ending in '/' would produce "//api/...".
    while (!settings_.url.empty() && settings_.url.back() == '/')
        settings_.url.pop_back();
    // rfind with position 0 tests for a prefix.
    if (settings_.url.rfind("http://", 0) != 0 && settings_.url.rfind("https://", 0) != 0)
        throw platform::Error("Endereço do Prometheus inválido: \"" + settings_.url +
                              "\" (esperado http://servidor:porta ou https://...).");
    // The password is read once here, so a missing or unreadable file makes construction fail.
    if (!settings_.passwordFile.empty())
        password_ = readPassword(settings_.passwordFile);
}

PrometheusClient::~PrometheusClient() = default;

// Each name and value is escaped, and the first pair follows '?' and the rest '&'.
std::string PrometheusClient::urlOf(const std::string& path, const Params& params) const {
    std::string url = settings_.url + path;
    char sep = '?';
    for (const auto& [name, value] : params) {
        url += sep + escaped(name) + "=" + escaped(value);
        sep = '&';
    }
    return url;
}

std::string PrometheusClient::get(const std::string& path, const Params& params) {
    CURL* e = d->easy.get();
    // The reset clears every option from the previous request, so authentication or TLS options
    // not set below do not carry over.
    curl_easy_reset(e);
    const std::string url = urlOf(path, params);
    Body body;
    // libcurl writes into this buffer during the transfer, so it must live until the handle is
    // removed below.
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for its timeouts, which matters when requests run off the
    // main thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, settings_.connectTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, settings_.requestTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, ""); // compressed when the server offers
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_USERAGENT, "painel-rede");
    // Basic authentication is sent when either the user or the password is set. An empty user then
    // goes out with the password alone.
    if (!settings_.user.empty() || !password_.empty()) {
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(e, CURLOPT_USERNAME, settings_.user.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, password_.c_str());
    }
    if (!settings_.ca.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, settings_.ca.c_str());
    if (!settings_.certificate.empty())
        curl_easy_setopt(e, CURLOPT_SSLCERT, settings_.certificate.c_str());
    if (!settings_.key.empty())
        curl_easy_setopt(e, CURLOPT_SSLKEY, settings_.key.c_str());

    // The multi interface is used instead of curl_easy_perform so the loop regains control at
    // least every kCancelPollMilliseconds to look at the cancel flag. curl_multi_poll returns
    // sooner on socket activity.
    CURLM* m = d->multi.get();
    curl_multi_add_handle(m, e);
    CURLcode result = CURLE_OK;
    bool cancelled = false;
    for (;;) {
        int running = 0;
        curl_multi_perform(m, &running);
        if (!running)
            break;
        if (settings_.cancel && settings_.cancel->load()) {
            cancelled = true;
            break;
        }
        curl_multi_poll(m, nullptr, 0, static_cast<int>(server::kCancelPollMilliseconds), nullptr);
    }
    int left = 0;
    // A completed transfer leaves a CURLMSG_DONE message carrying its result. A cancelled one
    // leaves none, and result stays CURLE_OK.
    while (CURLMsg* msg = curl_multi_info_read(m, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e)
            result = msg->data.result;
    // Removed before any throw, so the next get can add the same easy handle again.
    curl_multi_remove_handle(m, e);
    if (cancelled)
        throw server::Cancelled();

    const std::string where = " (" + settings_.url + ")";
    // Checked before result, because the aborted write also shows up as a curl failure.
    if (body.tooLarge)
        throw platform::Error("Resposta do Prometheus grande demais" + where + ".");
    if (result != CURLE_OK) {
        // The error buffer is more specific than curl_easy_strerror, so it is used when libcurl
        // filled it.
        const std::string text = *error ? error : curl_easy_strerror(result);
        switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            throw platform::Error("Prometheus inacessível" + where + ": " + text);
        case CURLE_OPERATION_TIMEDOUT:
            throw platform::Error("O Prometheus não respondeu a tempo" + where + ": " + text);
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            throw platform::Error("Falha de TLS com o Prometheus" + where + ": " + text);
        default:
            throw platform::Error("Falha ao consultar o Prometheus" + where + ": " + text);
        }
    }
    // Reached only after the transport succeeded. HTTP error statuses do not make the transfer
    // fail, so they are sorted out here.
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (status == 401)
        throw platform::Error("O Prometheus recusou o usuário ou a senha (HTTP 401)" + where +
                              ": confira USUARIO e ARQUIVO_SENHA em painel-rede.ini.");
    if (status == 403)
        throw platform::Error("O Prometheus recusou o acesso (HTTP 403)" + where + ".");
    // For example, a 400 answer to a malformed expression carries Prometheus's error text through
    // apiError.
    if (status < 200 || status >= 300)
        throw platform::Error("O Prometheus respondeu HTTP " + std::to_string(status) + where +
                              ": " + apiError(body.text));
    return std::move(body.text);
}

// The body must be a JSON object whose "status" is "success". A missing "data" turns into an empty
// QJsonObject, as QJsonValue::toObject gives for non-objects.
QJsonObject PrometheusClient::api(const std::string& path, const Params& params) {
    const std::string body = get(path, params);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw platform::Error("Resposta do Prometheus inválida em " + path + ": " +
                              (error.error != QJsonParseError::NoError
                                   ? error.errorString().toStdString()
                                   : std::string("não é um objeto JSON")));
    const QJsonObject root = doc.object();
    if (root.value("status").toString() != QLatin1String("success"))
        throw platform::Error("O Prometheus recusou a consulta: " + apiError(body));
    return root.value("data").toObject();
}

// time is sent in Unix seconds. A missing "result" yields an empty array.
QJsonArray PrometheusClient::query(const std::string& expr, std::int64_t time) {
    return api("/api/v1/query", {{"query", expr}, {"time", std::to_string(time)}})
        .value("result")
        .toArray();
}

QJsonArray PrometheusClient::queryRange(const std::string& expr, std::int64_t start,
                                        std::int64_t end, std::int64_t step) {
    return api("/api/v1/query_range", {{"query", expr},
                                       {"start", std::to_string(start)},
                                       {"end", std::to_string(end)},
                                       {"step", std::to_string(step)}})
        .value("result")
        .toArray();
}

// Cancelled is caught first and rethrown, so a cancel still stops the refresh instead of becoming
// an empty target list.
QJsonArray PrometheusClient::activeTargets() {
    try {
        return api("/api/v1/targets", {{"state", "active"}}).value("activeTargets").toArray();
    } catch (const server::Cancelled&) {
        throw;
    } catch (const platform::Error&) {
        // A store without targets of its own: the rows say only "sem contato".
        return {};
    }
}

// Writes a double-quoted PromQL string literal, escaping backslash and quote and writing a newline
// as \n: a"b becomes "a\"b".
std::string promString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

// A sample is a [time, "value"] pair whose value Prometheus sends as a string. Text that does not
// parse becomes NaN.
double sampleValue(const QJsonValue& pair) {
    const QString text = pair.toArray().at(1).toString();
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : std::nan("");
}

} // namespace fleet
