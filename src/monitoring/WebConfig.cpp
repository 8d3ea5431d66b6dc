/*
 * Reads the web configuration YAML that Prometheus exporters take and turns it into a WebConfig,
 * checking it strictly. Unknown or repeated keys, wrong types, unknown TLS versions, bad
 * client-auth combinations, headers outside the allowed set and non-bcrypt hashes all raise
 * platform::Error, prefixed with the file path. entries() drives the walk: it checks one mapping's
 * keys and yields its pairs, and readWebConfig handles each top-level section in turn. Relative
 * file names are resolved against the configuration file's own folder. Keys that are accepted but
 * not applied are collected in ignoredKeys. tlsPriorities turns the allowed version range into a
 * GnuTLS priority string.
 */
#include "WebConfig.h"

#include "platform/Error.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <set>

namespace monitoring {
namespace {

// Marked noreturn so that callers such as tlsVersion and clientAuth can end right after calling
// it, without a return value.
[[noreturn]] void refuse(const std::string& path, const std::string& what) {
    throw platform::Error(path + ": " + what);
}

// A mapping's entries, refusing keys outside `known` and keys given twice
// (the exporters' strict reading does both).
std::vector<std::pair<std::string, YAML::Node>> entries(const std::string& path,
                                                        const YAML::Node& node,
                                                        const std::string& where,
                                                        const std::set<std::string>& known) {
    // An absent or null node yields no pairs, so an empty section is the same as a missing one. An
    // empty `known` accepts any key (header names, user names), but repeats are still refused.
    // `where` is empty only at the top level, so messages name keys such as
    // tls_server_config.cert_file.
    std::vector<std::pair<std::string, YAML::Node>> out;
    if (!node || node.IsNull())
        return out;
    if (!node.IsMap())
        refuse(path,
               (where.empty() ? std::string("o arquivo") : where) + " deve ser um mapa de chaves");
    std::set<std::string> seen;
    for (const auto& entry : node) {
        const std::string key = entry.first.Scalar();
        const std::string full = where.empty() ? key : where + "." + key;
        if (!known.empty() && !known.count(key))
            refuse(path, "chave desconhecida " + full);
        if (!seen.insert(key).second)
            refuse(path, "chave repetida " + full);
        out.emplace_back(key, entry.second);
    }
    return out;
}

// A key with no value reads as "", which later counts as not set.
std::string scalar(const std::string& path, const YAML::Node& node, const std::string& key) {
    if (node.IsNull())
        return "";
    if (!node.IsScalar())
        refuse(path, key + " deve ser um texto");
    return node.Scalar();
}

// A null or non-scalar node is refused like text that does not decode as a bool.
bool boolean(const std::string& path, const YAML::Node& node, const std::string& key) {
    bool value = false;
    if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value))
        refuse(path, key + " deve ser true ou false");
    return value;
}

// Only checks the shape; the items are dropped, since these keys are only reported as ignored.
void stringList(const std::string& path, const YAML::Node& node, const std::string& key) {
    if (node.IsNull())
        return;
    if (!node.IsSequence())
        refuse(path, key + " deve ser uma lista");
    for (const auto& item : node)
        if (!item.IsScalar())
            refuse(path, key + " deve ser uma lista de textos");
}

// "TLS12" gives 12, which is 10 plus the minor version, the scale TlsSettings uses. Any other
// spelling, lowercase included, raises.
int tlsVersion(const std::string& path, const std::string& text, const std::string& key) {
    static const std::pair<const char*, int> versions[] = {
        {"TLS10", 10}, {"TLS11", 11}, {"TLS12", 12}, {"TLS13", 13}};
    for (const auto& [name, v] : versions)
        if (text == name)
            return v;
    refuse(path,
           key + ": versão de TLS desconhecida \"" + text + "\" (TLS10, TLS11, TLS12 ou TLS13)");
}

// An empty text means the key was absent or null, and becomes NoClientCert.
ClientAuth clientAuth(const std::string& path, const std::string& text) {
    static const std::pair<const char*, ClientAuth> types[] = {
        {"NoClientCert", ClientAuth::NoClientCert},
        {"RequestClientCert", ClientAuth::RequestClientCert},
        {"RequireAnyClientCert", ClientAuth::RequireAnyClientCert},
        {"VerifyClientCertIfGiven", ClientAuth::VerifyClientCertIfGiven},
        {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerifyClientCert},
    };
    if (text.empty())
        return ClientAuth::NoClientCert;
    for (const auto& [name, v] : types)
        if (text == name)
            return v;
    refuse(path, "tls_server_config.client_auth_type: valor desconhecido \"" + text + "\"");
}

// $2a$, $2b$ or $2y$, a two-digit cost, 22 characters of salt and 31 of hash.
bool isBcrypt(const std::string& h) {
    // Fixed positions: 0 '$', 1 '2', 2 the variant, 3 '$', 4 and 5 the cost, 6 '$', then 53
    // characters from the bcrypt alphabet. "$2y$10$" plus 53 such characters passes with cost 10.
    if (h.size() != 60 || h[0] != '$' || h[1] != '2' || h[3] != '$' || h[6] != '$')
        return false;
    if (h[2] != 'a' && h[2] != 'b' && h[2] != 'y')
        return false;
    if (!std::isdigit(static_cast<unsigned char>(h[4])) ||
        !std::isdigit(static_cast<unsigned char>(h[5])))
        return false;
    const int cost = (h[4] - '0') * 10 + (h[5] - '0');
    if (cost < 4 || cost > 31)
        return false;
    for (std::size_t i = 7; i < h.size(); ++i) {
        const char c = h[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '/')
            return false;
    }
    return true;
}

// The headers the exporters let a configuration add, and the values some
// of them must take.
void checkHeader(const std::string& path, const std::string& name, const std::string& value) {
    // An empty list allows any value; otherwise the value must match exactly, case included, so
    // "DENY" is refused for X-Frame-Options. Names are also matched with their exact case.
    static const std::map<std::string, std::vector<std::string>> allowed = {
        {"Strict-Transport-Security", {}},
        {"X-Content-Type-Options", {"nosniff"}},
        {"X-Frame-Options", {"deny", "sameorigin"}},
        {"X-XSS-Protection", {}},
        {"Content-Security-Policy", {}},
    };
    const auto it = allowed.find(name);
    if (it == allowed.end())
        refuse(path,
               "http_server_config.headers: o cabeçalho \"" + name + "\" não pode ser configurado");
    if (!it->second.empty() &&
        std::find(it->second.begin(), it->second.end(), value) == it->second.end())
        refuse(path, "http_server_config.headers." + name + ": valor inválido \"" + value + "\"");
    // CR, LF and NUL are refused so that a value cannot break into extra header lines.
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            refuse(path, "http_server_config.headers." + name + ": quebra de linha no valor");
}

} // namespace

WebConfig readWebConfig(const std::string& path) {
    YAML::Node root;
    try {
        // An unreadable file and a YAML syntax error get separate messages. mark.line counts from
        // 0, hence the +1.
        root = YAML::LoadFile(path);
    } catch (const YAML::BadFile&) {
        refuse(path, "não foi possível ler o arquivo");
    } catch (const YAML::Exception& e) {
        refuse(path,
               "YAML inválido: " + e.msg + " (linha " + std::to_string(e.mark.line + 1) + ")");
    }
    // The folder comes from the absolute path, so relative names do not depend on the working
    // directory. For /etc/p/web.yml, cert_file tls/a.pem becomes /etc/p/tls/a.pem. An absolute
    // name replaces the folder.
    const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
    const auto resolve = [&](const std::string& name) {
        return name.empty() ? name : (folder / name).lexically_normal().string();
    };

    WebConfig config;
    for (const auto& [key, node] :
         entries(path, root, "", {"tls_server_config", "http_server_config", "basic_auth_users"})) {
        if (key == "tls_server_config") {
            if (!node || node.IsNull())
                continue;
            TlsSettings& tls = config.tlsSettings;
            // The texts are kept until the section is fully read, because the checks below combine
            // several keys.
            std::string minText, maxText, clientAuthText;
            for (const auto& [k, v] :
                 entries(path, node, key,
                         {"cert_file", "key_file", "client_auth_type", "client_ca_file",
                          "cipher_suites", "curve_preferences", "min_version", "max_version",
                          "prefer_server_cipher_suites"})) {
                const std::string full = key + "." + k;
                if (k == "cert_file")
                    tls.certFile = resolve(scalar(path, v, full));
                else if (k == "key_file")
                    tls.keyFile = resolve(scalar(path, v, full));
                else if (k == "client_ca_file")
                    tls.clientCaFile = resolve(scalar(path, v, full));
                else if (k == "client_auth_type")
                    clientAuthText = scalar(path, v, full);
                else if (k == "min_version")
                    minText = scalar(path, v, full);
                else if (k == "max_version")
                    maxText = scalar(path, v, full);
                else if (k == "prefer_server_cipher_suites") {
                    // The value is checked even though it is only reported as ignored.
                    boolean(path, v, full);
                    config.ignoredKeys.push_back(full);
                } else { // cipher_suites, curve_preferences
                    stringList(path, v, full);
                    // An empty or null list is not reported as ignored.
                    if (!v.IsNull() && v.size() > 0)
                        config.ignoredKeys.push_back(full);
                }
            }
            // An empty section is no TLS at all, as for the exporters.
            if (tls.certFile.empty() && tls.keyFile.empty() && tls.clientCaFile.empty() &&
                clientAuthText.empty())
                continue;
            // Once any of the four keys is set, TLS is on and both certificate and key are
            // required.
            config.tls = true;
            if (tls.certFile.empty())
                refuse(path, "tls_server_config.cert_file ausente");
            if (tls.keyFile.empty())
                refuse(path, "tls_server_config.key_file ausente");
            tls.clientAuth = clientAuth(path, clientAuthText);
            if (!minText.empty())
                tls.minVersion = tlsVersion(path, minText, "tls_server_config.min_version");
            if (!maxText.empty())
                tls.maxVersion = tlsVersion(path, maxText, "tls_server_config.max_version");
            // With the defaults 12 and 13, setting only min_version TLS13 passes, but also setting
            // max_version TLS12 is refused.
            if (tls.minVersion > tls.maxVersion)
                refuse(path, "tls_server_config.min_version acima de max_version");
            if (!tls.clientCaFile.empty() && tls.clientAuth == ClientAuth::NoClientCert)
                refuse(path, "tls_server_config.client_ca_file sem client_auth_type");
            // Verifying against nothing would accept no certificate, or any.
            if (tls.clientCaFile.empty() &&
                (tls.clientAuth == ClientAuth::VerifyClientCertIfGiven ||
                 tls.clientAuth == ClientAuth::RequireAndVerifyClientCert))
                refuse(path, "tls_server_config.client_ca_file ausente: " + clientAuthText +
                                 " precisa das autoridades que assinam os clientes");
            // The error_code overload makes a path that cannot be examined count as not a file
            // instead of throwing. Empty names (no client CA) are skipped.
            for (const auto& [k, file] :
                 {std::pair{"cert_file", tls.certFile}, std::pair{"key_file", tls.keyFile},
                  std::pair{"client_ca_file", tls.clientCaFile}}) {
                std::error_code ec;
                if (!file.empty() && !std::filesystem::is_regular_file(file, ec))
                    refuse(path, std::string("tls_server_config.") + k + ": " + file +
                                     " não existe ou não é um arquivo");
            }
        } else if (key == "http_server_config") {
            for (const auto& [k, v] : entries(path, node, key, {"http2", "headers"})) {
                const std::string full = key + "." + k;
                if (k == "http2") {
                    boolean(path, v, full);
                    config.ignoredKeys.push_back(full);
                } else {
                    // Any header name passes entries(); checkHeader then restricts names and
                    // values. Every gathered header is checked again on each pass.
                    for (const auto& [name, value] : entries(path, v, full, {}))
                        config.headers.emplace_back(name, scalar(path, value, full + "." + name));
                    for (const auto& [name, value] : config.headers)
                        checkHeader(path, name, value);
                }
            }
        } else { // basic_auth_users
            for (const auto& [user, hash] : entries(path, node, key, {})) {
                // A hash that is not scalar becomes "", which isBcrypt rejects. A user named twice
                // is refused by entries().
                const std::string h = hash.IsScalar() ? hash.Scalar() : "";
                if (!isBcrypt(h))
                    refuse(path, "basic_auth_users." + user + ": não é um hash bcrypt");
                config.users[user] = h;
            }
        }
    }
    return config;
}

// It first removes every version, then adds the allowed ones from the highest down. With min 12
// and max 13 the result is NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2.
std::string tlsPriorities(const TlsSettings& tls) {
    std::string p = "NORMAL:-VERS-ALL";
    for (int v = tls.maxVersion; v >= tls.minVersion; --v)
        p += ":+VERS-TLS1." + std::to_string(v - 10);
    return p;
}

} // namespace monitoring
