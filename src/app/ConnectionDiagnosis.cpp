/*
 * Turns the record of one connection test into an ordered list of stages: name resolution, TCP
 * connection, TLS handshake, the description's download and parsing, a separate endpoint when it
 * lies elsewhere, the FTestaConexao call and the server's clock. Each stage gets a result, a time
 * in milliseconds, a detail and a problem. diagnose picks the description's GET trace and the last
 * POST trace out of the record, builds network and HTTP stages from their timing marks and failure
 * kinds, and feeds them through the Stages collector. That collector marks everything after the
 * first failure as not reached and copies failures and warnings into the Diagnosis.
 * Diagnosis::text and Diagnosis::json render the same stages for an operator and for a program.
 */
#include "ConnectionDiagnosis.h"

#include "app/BranchStatus.h"
#include "platform/Text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace app {
namespace {

using Result = Stage::Result;

// These names are both the keys Diagnosis::stage looks up and the labels text and json print, so
// renaming one changes lookup and output together.
const char* const kResolution = "Resolução do nome";
const char* const kTcp = "Conexão TCP";
const char* const kTls = "Handshake TLS";
const char* const kDescription = "Descrição do serviço";
const char* const kParsed = "Descrição interpretada";
const char* const kEndpoint = "Endereço do serviço";
const char* const kCall = "Chamada FTestaConexao";
const char* const kClock = "Relógio do servidor";

// The host is kept without IPv6 brackets; port is 0 when the URL could not be read.
struct Address {
    std::string scheme, host;
    long port = 0;
    std::string hostPort() const { return host + ":" + std::to_string(port); }
};

// Scheme, host and port of an http(s) URL (the scheme's port when none is given).
Address addressOf(const std::string& url) {
    // A URL without "://" gives an empty scheme and host and port 0.
    Address a;
    const auto colon = url.find("://");
    if (colon == std::string::npos)
        return a;
    a.scheme = url.substr(0, colon);
    for (char& c : a.scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    std::string port;
    // A bracketed IPv6 literal: "[::1]:8080" gives host "::1" and port "8080"; without a closing
    // ']' the host is the rest of the text.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        a.host = authority.substr(1, close == std::string::npos ? close : close - 1);
        if (close != std::string::npos && close + 1 < authority.size() &&
            authority[close + 1] == ':')
            port = authority.substr(close + 2);
    } else {
        // With no ':' the substr takes the whole authority as host and no port text is set.
        const auto p = authority.rfind(':');
        a.host = authority.substr(0, p);
        if (p != std::string::npos)
            port = authority.substr(p + 1);
    }
    // Any scheme other than https defaults to 80; port text that atol cannot read gives 0.
    a.port = port.empty() ? (a.scheme == "https" ? 443 : 80) : std::atol(port.c_str());
    return a;
}

// Leading and trailing spaces are trimmed before the prefixes are compared, with case ignored.
bool isHttp(const std::string& location) {
    const std::string where = platform::trim(location);
    return platform::startsWithNoCase(where, "http://") ||
           platform::startsWithNoCase(where, "https://");
}

// A stage nothing is known of yet.
Stage pending(const char* name) {
    // The brace order is name, result, ms, detail, problem, as every Stage built in this file uses
    // it.
    return Stage{name, Result::NotReached, std::nullopt, "", ""};
}

// Trace marks are microseconds from the start of the exchange, 0 or less when the step never
// happened; 1500 gives 1.5 ms.
std::optional<double> msOf(long long us) {
    if (us <= 0)
        return std::nullopt;
    return static_cast<double>(us) / 1000.0;
}

// A stage's own time is the gap between two marks, clamped at 0; lookup at 2000 and connect at
// 5000 give 3 ms, and a missing later mark gives no time.
std::optional<double> between(long long fromUs, long long toUs) {
    if (toUs <= 0)
        return std::nullopt;
    return static_cast<double>(std::max(0LL, toUs - fromUs)) / 1000.0;
}

// 850 gives "850 ms" and 1234.5 gives "1,2 s", since the dot is swapped for a comma after
// formatting.
std::string duration(double ms) {
    char buffer[32];
    if (ms < 1000)
        std::snprintf(buffer, sizeof buffer, "%.0f ms", ms);
    else
        std::snprintf(buffer, sizeof buffer, "%.1f s", ms / 1000);
    std::string s = buffer;
    for (char& c : s)
        if (c == '.')
            c = ','; // Portuguese decimals
    return s;
}

// A span of time without the "há " of ages: "10 min", "2 h 5 min".
std::string span(long long seconds) {
    // "há " is measured in the same encoding ageText writes, so the accented letter's byte count
    // is cut off correctly; 600 seconds gives "10 min" when ageText says "há 10 min".
    return ageText(seconds).substr(std::string("há ").size());
}

// The text up to the first CR or LF, or all of it when there is neither.
std::string firstLine(const std::string& s) {
    return s.substr(0, s.find_first_of("\r\n"));
}

// The certificate's names: the alternative names when it has any,
// otherwise the common name of its subject.
std::vector<std::string> certificateNames(const std::map<std::string, std::string>& cert) {
    std::vector<std::string> names;
    if (const auto san = cert.find("X509v3 Subject Alternative Name"); san != cert.end()) {
        std::string rest = san->second;
        std::size_t start = 0;
        while (start <= rest.size()) {
            const auto end = rest.find(',', start);
            std::string item = platform::trim(rest.substr(start, end - start));
            for (const char* prefix : {"DNS:", "IP Address:"})
                if (item.rfind(prefix, 0) == 0)
                    names.push_back(platform::trim(item.substr(std::strlen(prefix))));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    if (!names.empty())
        return names;
    // The fallback takes the value after the first '=' following "CN", up to ',' or '/'; "C = BR,
    // CN = srv.local, O = X" gives srv.local.
    if (const auto subject = cert.find("Subject"); subject != cert.end()) {
        const std::string& s = subject->second;
        const auto cn = s.find("CN");
        if (cn != std::string::npos) {
            auto eq = s.find('=', cn);
            if (eq != std::string::npos) {
                std::string value = s.substr(eq + 1);
                value = value.substr(0, value.find_first_of(",/"));
                names.push_back(platform::trim(value));
            }
        }
    }
    return names;
}

// Exact names compare ignoring case. A wildcard matches when the host from its first dot equals
// the pattern without '*': "a.exemplo.com.br" matches, while "exemplo.com.br" and
// "a.b.exemplo.com.br" do not.
bool nameMatches(const std::string& pattern, const std::string& host) {
    if (platform::equalsNoCase(pattern, host))
        return true;
    // "*.exemplo.com.br" stands for one label.
    if (pattern.rfind("*.", 0) == 0) {
        const auto dot = host.find('.');
        return dot != std::string::npos &&
               platform::equalsNoCase(pattern.substr(1), host.substr(dot));
    }
    return false;
}

std::string join(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (const auto& i : items)
        out += (out.empty() ? "" : separator) + i;
    return out;
}

// Where a cancelled exchange was when the operator stopped it.
enum class Step { Resolution, Tcp, Tls, Http };
// Checked in this order: nothing tried and no peer means still resolving, no connect mark means
// connecting, https without a TLS mark means handshaking, and anything else is the HTTP exchange.
Step stepReached(const server::HttpTrace& t, bool https) {
    if (t.tried.empty() && t.primaryIp.empty())
        return Step::Resolution;
    if (t.connectUs <= 0)
        return Step::Tcp;
    if (https && t.tlsUs <= 0)
        return Step::Tls;
    return Step::Http;
}

using server::HttpFailure;

// No address tried, no connect mark and no failure means the exchange ran over a connection
// already open, so its network stages have no times of their own.
bool reused(const server::HttpTrace& t) {
    return t.tried.empty() && t.connectUs <= 0 && t.failure == HttpFailure::None;
}

// Both the overall timeout and the silence timeout count as timing out.
bool timedOut(const server::HttpTrace& t) {
    return t.failure == HttpFailure::TimedOut || t.failure == HttpFailure::Silent;
}

// Resolution, TCP connection and TLS handshake of one exchange.
std::vector<Stage> networkStages(const server::HttpTrace& t, long long now) {
    // Always returns exactly three stages in order; within each stage the first matching case of
    // its if-chain decides the result.
    const Address a = addressOf(t.url);
    const bool https = a.scheme == "https";
    const Step cancelledAt = stepReached(t, https);
    const std::string proxy = t.viaProxy ? " (pelo proxy)" : "";
    std::vector<Stage> out;

    Stage resolution{kResolution, Result::Ok, msOf(t.lookupUs), "", ""};
    if (t.failure == HttpFailure::NameNotFound) {
        resolution.result = Result::Failed;
        resolution.problem = "Nome não encontrado: " + a.host;
    } else if (t.failure == HttpFailure::ProxyNameNotFound) {
        resolution.result = Result::Failed;
        resolution.problem = "Nome do proxy não encontrado: " + t.error;
    } else if (t.cancelled && cancelledAt == Step::Resolution) {
        resolution.result = Result::Failed;
        resolution.problem = server::kCancelled;
    } else if (reused(t)) {
        resolution.detail = "conexão já aberta";
    } else {
        std::vector<std::string> addresses;
        for (const std::string& tried : t.tried) {
            // "127.0.0.1:8080" or "[::1]:8080": the address alone.
            std::string ip = tried.substr(0, tried.rfind(':'));
            if (!ip.empty() && ip.front() == '[')
                ip = ip.substr(1, ip.size() - 2);
            // Each address is listed once, in the order first tried.
            if (std::find(addresses.begin(), addresses.end(), ip) == addresses.end())
                addresses.push_back(ip);
        }
        // When no attempts were recorded, the connected peer's address stands in for the list.
        if (addresses.empty() && !t.primaryIp.empty())
            addresses.push_back(t.primaryIp);
        resolution.detail = a.host + " → " + join(addresses, ", ") + proxy;
    }
    out.push_back(resolution);

    Stage tcp{kTcp, Result::Ok, between(t.lookupUs, t.connectUs), "", ""};
    const std::string where =
        t.primaryIp.empty() || t.viaProxy
            ? a.hostPort()
            : (t.primaryIp.find(':') != std::string::npos ? "[" + t.primaryIp + "]" : t.primaryIp) +
                  ":" + std::to_string(t.primaryPort);
    if (t.failure == HttpFailure::ConnectFailed) {
        tcp.result = Result::Failed;
        // A refused connection gets a short message; any other failure uses the system error text,
        // or the library's own message when errno is 0.
        tcp.problem = t.osErrno == ECONNREFUSED
                          ? "Conexão recusada em " + a.hostPort() + proxy
                          : "Não foi possível conectar em " + a.hostPort() + proxy + ": " +
                                (t.osErrno ? std::strerror(static_cast<int>(t.osErrno)) : t.error);
    } else if (timedOut(t) && t.connectUs <= 0 &&
               !(t.tried.empty() && t.primaryIp.empty() && t.lookupUs <= 0)) {
        // A timeout is blamed on TCP only when there is no connect mark but resolution got
        // somewhere; otherwise it is left to the later stages.
        tcp.result = Result::Failed;
        tcp.problem = "Sem resposta ao conectar em " + a.hostPort() + " em " +
                      std::to_string(t.connectTimeout) + " s";
    } else if (t.cancelled && cancelledAt == Step::Tcp) {
        tcp.result = Result::Failed;
        tcp.problem = server::kCancelled;
    } else {
        tcp.detail = reused(t) ? "conexão já aberta" : where + proxy;
    }
    out.push_back(tcp);

    // http skips the handshake; for https the chain tries TLS failure, then timeout after
    // connecting, then cancellation, and only then looks at the certificate.
    Stage tls{kTls, Result::Ok, between(t.connectUs, t.tlsUs), "", ""};
    if (!https) {
        tls.result = Result::Skipped;
        tls.detail = "não se aplica (http)";
    } else if (t.failure == HttpFailure::TlsFailed) {
        tls.result = Result::Failed;
        tls.problem = "Falha no handshake TLS com " + a.hostPort() + ": " + t.error;
    } else if (timedOut(t) && t.connectUs > 0 && t.tlsUs <= 0) {
        tls.result = Result::Failed;
        tls.problem = "O servidor aceitou a conexão mas não completou o handshake TLS em " +
                      std::to_string(t.silenceTimeout) + " s";
    } else if (t.cancelled && cancelledAt == Step::Tls) {
        tls.result = Result::Failed;
        tls.problem = server::kCancelled;
    } else if (t.certificate.empty()) {
        // No certificate was captured: the TLS version is shown alone, or "conexão já aberta" when
        // it is empty too.
        tls.detail = t.tlsVersion.empty() ? "conexão já aberta" : t.tlsVersion;
    } else {
        const auto field = [&](const char* name) {
            const auto f = t.certificate.find(name);
            return f == t.certificate.end() ? std::string() : platform::trim(f->second);
        };
        const std::string subject = field("Subject"), issuer = field("Issuer");
        std::vector<std::string> parts;
        if (!t.tlsVersion.empty())
            parts.push_back(t.tlsVersion);
        parts.push_back("certificado: " + subject);
        parts.push_back("emitido por: " +
                        (issuer == subject ? "ele mesmo (autoassinado)" : issuer));
        std::vector<std::string> warnings;
        if (const auto expiry = server::parseHttpDate(field("Expire date"))) {
            const long long left = *expiry - now;
            // Whole days gone since it expired; days begun until it does.
            const long long days = left >= 0 ? (left + 86399) / 86400 : (-left) / 86400;
            if (left < 0) {
                parts.push_back("vencido");
                warnings.push_back("Certificado vencido há " + std::to_string(days) +
                                   (days == 1 ? " dia" : " dias"));
            } else {
                parts.push_back("vence em " + std::to_string(days) +
                                (days == 1 ? " dia" : " dias"));
                // Unexpired certificates warn only inside the last kCertificateWarningDays days;
                // expired ones always warn.
                if (left < kCertificateWarningDays * 86400)
                    warnings.push_back("Certificado vence em " + std::to_string(days) +
                                       (days == 1 ? " dia" : " dias"));
            }
        }
        // A certificate whose names could not be read gives no name warning.
        const auto names = certificateNames(t.certificate);
        if (!names.empty() && std::none_of(names.begin(), names.end(),
                                           [&](const auto& n) { return nameMatches(n, a.host); }))
            warnings.push_back("Certificado emitido para outro nome (" + join(names, ", ") +
                               "), não para " + a.host);
        // Any warning turns the stage into Warning with the warnings joined as its problem; Stages
        // then copies that problem into the diagnosis's warnings.
        tls.detail = join(parts, "; ");
        if (!warnings.empty()) {
            tls.result = Result::Warning;
            tls.problem = join(warnings, "; ");
        }
    }
    out.push_back(tls);
    return out;
}

// The HTTP exchange itself: the description's GET or the call's POST.
Stage httpStage(const char* name, const server::HttpTrace& t, bool post) {
    // Cancellation wins over a timeout, a timeout over any other failure, and failures over the
    // status code.
    Stage s{name, Result::Ok, msOf(t.totalUs), "", ""};
    if (t.cancelled) {
        s.result = Result::Failed;
        s.problem = server::kCancelled;
    } else if (timedOut(t)) {
        s.result = Result::Failed;
        // Silent with nothing received means no reply at all; otherwise the reply stalled partway.
        if (t.failure == HttpFailure::Silent)
            s.problem = t.received == 0 ? "O servidor aceitou a conexão mas não respondeu em " +
                                              std::to_string(t.silenceTimeout) + " s"
                                        : "O servidor começou a responder mas ficou " +
                                              std::to_string(t.silenceTimeout) + " s em silêncio";
        else
            s.problem =
                "O servidor não terminou a resposta em " + std::to_string(t.callTimeout) + " s";
    } else if (t.failure != HttpFailure::None) {
        s.result = Result::Failed;
        s.problem = "A troca com o servidor falhou: " + t.error;
    } else if (t.status >= 300 && !(post && t.status == 500)) {
        // A 500 to the call passes here so diagnose can report the server's fault text; a 404 to
        // the description reads "O servidor respondeu 404 Not Found ao pedido da descrição".
        s.result = Result::Failed;
        s.problem = "O servidor respondeu " + std::to_string(t.status) +
                    (t.statusText.empty() ? "" : " " + t.statusText) +
                    (post ? " à chamada" : " ao pedido da descrição");
    }
    // Failed stages carry only a problem; the status and Server header are shown only on success.
    if (s.result == Result::Ok) {
        s.detail =
            "HTTP " + std::to_string(t.status) + (t.statusText.empty() ? "" : " " + t.statusText);
        if (!t.server.empty())
            s.detail += "; Server: " + t.server;
    }
    return s;
}

// NotReached falls out of the switch to the final return, which also covers any value not listed.
const char* resultWord(Result r) {
    switch (r) {
    case Result::Ok:
        return "ok";
    case Result::Warning:
        return "aviso";
    case Result::Failed:
        return "falha";
    case Result::Skipped:
        return "ignorada";
    case Result::NotReached:
        break;
    }
    return "nao_alcancada";
}

// Stages pile up in order; once one failed, those after it were not reached.
class Stages {
public:
    explicit Stages(Diagnosis& d) : d_(d) {}
    // After the first failure every later stage becomes NotReached with its time and texts
    // cleared. The first failure fills the diagnosis's failure and failedStage, and warnings are
    // copied only while nothing has failed.
    void add(Stage s) {
        if (failed_) {
            s.result = Result::NotReached;
            s.ms.reset();
            s.detail.clear();
            s.problem.clear();
        } else if (s.result == Result::Failed) {
            failed_ = true;
            d_.failure = s.problem;
            d_.failedStage = s.name;
        } else if (s.result == Result::Warning) {
            d_.warnings.push_back(s.problem);
        }
        d_.stages.push_back(std::move(s));
    }
    // Stages are added one by one, so a failure in the middle of a batch blanks the rest of it.
    void add(const std::vector<Stage>& stages) {
        for (const Stage& s : stages)
            add(s);
    }
    bool failed() const { return failed_; }

private:
    Diagnosis& d_;
    bool failed_ = false;
};

} // namespace

// The first stage with that name, or nullptr when none has it.
const Stage* Diagnosis::stage(const std::string& name) const {
    for (const Stage& s : stages)
        if (s.name == name)
            return &s;
    return nullptr;
}

std::string Diagnosis::text() const {
    std::string out;
    for (const Stage& s : stages) {
        // The tags are indexed by Result's numeric value, so their order must follow the enum's.
        static const char* const tags[] = {"[ok]", "[aviso]", "[FALHA]", "[—]", "[—]"};
        out += std::string(tags[static_cast<int>(s.result)]) + " " + s.name;
        if (s.ms)
            out += " (" + duration(*s.ms) + ")";
        out += ": ";
        // A failure shows its problem, then the detail after a dash when there is one.
        if (s.result == Result::NotReached)
            out += "não alcançada";
        else if (!s.problem.empty())
            out += s.problem + (s.detail.empty() ? "" : " — " + s.detail);
        else
            out += s.detail;
        out += "\n";
    }
    return out;
}

std::string Diagnosis::json(bool ok, const std::string& message) const {
    std::string out = "{\"ok\":" + std::string(ok ? "true" : "false") +
                      ",\"mensagem\":" + platform::jsonString(message) +
                      ",\"falha\":" + platform::jsonString(failure) +
                      ",\"etapa_com_falha\":" + platform::jsonString(failedStage) + ",\"avisos\":[";
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        if (i)
            out += ',';
        out += platform::jsonString(warnings[i]);
    }
    out += "],\"etapas\":[";
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const Stage& s = stages[i];
        // A missing time is written as JSON null; a present one is written with three decimals.
        char ms[32] = "null";
        if (s.ms)
            std::snprintf(ms, sizeof ms, "%.3f", *s.ms);
        out += std::string(i ? "," : "") + "{\"etapa\":" + platform::jsonString(s.name) +
               ",\"resultado\":\"" + resultWord(s.result) + "\",\"ms\":" + ms +
               ",\"detalhe\":" + platform::jsonString(s.detail) +
               ",\"problema\":" + platform::jsonString(s.problem) + "}";
    }
    return out + "]}";
}

Diagnosis diagnose(const TestRecord& r) {
    using server::DescriptionFailure;
    Diagnosis d;
    Stages stages(d);
    // Without the server's parameters nothing else can be tested, so the single failed stage is
    // the whole diagnosis.
    if (!r.configured) {
        stages.add(Stage{"Parâmetros (ParaOffLine)", Result::Failed, std::nullopt, "",
                         "Não foi possível ler os parâmetros do servidor: " + r.setupError});
        return d;
    }
    const std::string where = platform::trim(r.location);
    const bool remote = isHttp(r.location);
    const server::HttpTrace* get = nullptr;  // the description's own GET (its last try)
    const server::HttpTrace* post = nullptr; // the call (its last try)
    // Later traces overwrite earlier ones, so retries leave the last GET of exactly the trimmed
    // description URL and the last POST of any URL.
    for (const auto& t : r.traces) {
        if (t.method == "GET" && t.url == where)
            get = &t;
        if (t.method == "POST")
            post = &t;
    }
    const std::string error = r.error.value_or("");
    const bool cancelled = r.cancelled;

    // The first host the test talks to: the description's, or the
    // endpoint's when the description is a file.
    const server::HttpTrace* first = remote ? get : post;
    // A description in a local file means the network stages come from the call's POST, or are
    // left out when there was no call.
    if (first) {
        stages.add(networkStages(*first, r.now));
    } else if (remote && cancelled) {
        stages.add(Stage{kResolution, Result::Failed, std::nullopt, "", server::kCancelled});
    } else if (remote) {
        // A remote test that left no trace lists the three network stages as not reached.
        stages.add({pending(kResolution), pending(kTcp), pending(kTls)});
    }

    // The description: downloaded, then parsed.
    if (remote) {
        if (get)
            stages.add(httpStage(kDescription, *get, false));
        else
            stages.add(pending(kDescription));
    } else if (where.empty()) {
        // Reached only for a non-http location, so an empty address is treated as a missing file
        // path.
        stages.add(Stage{kDescription, Result::Failed, std::nullopt, "",
                         "O endereço da descrição (WSDLServ) está vazio"});
    } else if (r.facts.failure == DescriptionFailure::Unreadable) {
        stages.add(Stage{kDescription, Result::Failed, std::nullopt, "",
                         "Não foi possível abrir o arquivo da descrição: " + where});
    } else {
        stages.add(Stage{kDescription, Result::Ok, std::nullopt, "arquivo local " + where, ""});
    }
    Stage parsed = pending(kParsed);
    // An endpoint that is not http still shows the parsed detail beside its problem.
    if (r.facts.loaded && !r.facts.address.empty()) {
        parsed.result = Result::Ok;
        parsed.detail = "serviço " + r.facts.service + ", porta " + r.facts.port + ", endereço " +
                        r.facts.address + ", " + std::to_string(r.facts.operations) +
                        (r.facts.operations == 1 ? " operação" : " operações");
        if (r.facts.failure == DescriptionFailure::EndpointNotHttp) {
            parsed.result = Result::Failed;
            parsed.problem = "O endereço do serviço não é http nem https: " + r.facts.address;
        }
    } else if (r.facts.failure == DescriptionFailure::EndpointMissing) {
        parsed.result = Result::Failed;
        parsed.problem = "Serviço '" + r.facts.service + "' e porta '" + r.facts.port +
                         "' não encontrados na descrição, ou sem endereço SOAP";
    } else if (r.facts.failure == DescriptionFailure::Empty) {
        parsed.result = Result::Failed;
        parsed.problem = "A descrição veio vazia";
    } else if (r.facts.failure == DescriptionFailure::Invalid) {
        parsed.result = Result::Failed;
        parsed.problem = "A descrição não é um XML válido: " + firstLine(r.facts.problem);
    }
    stages.add(parsed);

    // The endpoint, when it lies elsewhere than the description.
    if (remote && post && !r.facts.address.empty()) {
        const Address described = addressOf(where), endpoint = addressOf(r.facts.address);
        if (!platform::equalsNoCase(described.host, endpoint.host) ||
            described.port != endpoint.port || described.scheme != endpoint.scheme) {
            Stage s{kEndpoint, Result::Ok, std::nullopt, "", ""};
            std::vector<std::string> details{r.facts.address +
                                             " (outro endereço que o da descrição)"};
            // The endpoint's three network stages fold into one: once a failure is taken it is
            // kept, while a warning is replaced by any later failure or warning, and successful
            // details are appended.
            for (const Stage& n : networkStages(*post, r.now)) {
                if (n.result == Result::Failed || n.result == Result::Warning) {
                    if (s.result != Result::Failed) {
                        s.result = n.result;
                        s.problem = n.problem;
                    }
                } else if (n.result == Result::Ok && !n.detail.empty()) {
                    details.push_back(n.detail);
                }
            }
            s.detail = join(details, "; ");
            stages.add(s);
        }
    }

    // The call itself.
    Stage call = pending(kCall);
    if (post) {
        // A clean HTTP exchange with an error in the record still fails: after a 500 the error is
        // the server's fault text, otherwise the reply could not be read.
        call = httpStage(kCall, *post, true);
        if (call.result == Result::Ok && r.error) {
            call.result = Result::Failed;
            call.problem = post->status == 500
                               ? "O servidor respondeu com uma falha: " + firstLine(error)
                               : "A resposta não pôde ser lida: " + firstLine(error);
        }
    } else if (cancelled && !stages.failed()) {
        // Without a POST, cancellation or an error is blamed on the call only when no earlier
        // stage already failed, so the first failure stays the reported cause.
        call.result = Result::Failed;
        call.problem = server::kCancelled;
    } else if (r.error && !stages.failed()) {
        call.result = Result::Failed;
        call.problem = firstLine(error);
    }
    stages.add(call);

    // The server's clock, from the last Date it sent, whatever failed.
    for (auto t = r.traces.rbegin(); t != r.traces.rend(); ++t) {
        // The newest trace with a readable Date header is used, even from a failed exchange.
        const auto date = t->date.empty() ? std::nullopt : server::parseHttpDate(t->date);
        if (!date)
            continue;
        // A positive skew means the server's clock is ahead of this computer's.
        const long long skew = *date - r.now;
        Stage clock{kClock, Result::Ok, std::nullopt, "", ""};
        clock.detail = "Date: " + t->date + " (diferença de " + span(std::llabs(skew)) + ")";
        if (std::llabs(skew) > kClockSkewSeconds) {
            clock.result = Result::Warning;
            clock.problem = "O relógio do servidor está " + span(std::llabs(skew)) +
                            (skew > 0 ? " adiantado" : " atrasado") +
                            " em relação a este computador";
            // The clock stage bypasses Stages so it shows even after a failure, so its warning has
            // to be added here by hand.
            d.warnings.push_back(clock.problem);
        }
        d.stages.push_back(clock);
        break;
    }
    return d;
}

} // namespace app
