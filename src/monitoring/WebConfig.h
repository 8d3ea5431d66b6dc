#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace monitoring {

// Who must show a client certificate, in the exporters' words.
enum class ClientAuth {
    NoClientCert,
    RequestClientCert,
    RequireAnyClientCert,
    VerifyClientCertIfGiven,
    RequireAndVerifyClientCert,
};

struct TlsSettings {
    std::string certFile; // absolute: relative names are taken from the file's folder
    std::string keyFile;
    std::string clientCaFile; // empty: none
    ClientAuth clientAuth = ClientAuth::NoClientCert;
    int minVersion = 12; // 10..13, TLS 1.x
    int maxVersion = 13;
};

// The web configuration file every Prometheus exporter takes with
// --web.config.file: TLS, basic authentication and response headers.
struct WebConfig {
    bool tls = false;
    TlsSettings tlsSettings;
    std::map<std::string, std::string> users; // name -> bcrypt hash
    std::vector<std::pair<std::string, std::string>> headers;
    // Keys the format accepts that this server does not apply.
    std::vector<std::string> ignoredKeys;
};

// Reads and checks the file. Raises naming the key for what the format
// refuses and for values that cannot work (a missing certificate, a hash
// that is not bcrypt, a minimum version above the maximum).
WebConfig readWebConfig(const std::string& path);

// The GnuTLS priority string for the versions allowed.
std::string tlsPriorities(const TlsSettings& tls);

} // namespace monitoring
