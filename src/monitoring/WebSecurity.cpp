/*
 * Keeps the web configuration live for the HTTP server: the TLS identity, the client authorities,
 * the basic-auth users and the extra headers. Each public query takes mutex_ and calls refresh().
 * refresh() rereads the configuration file when its stat stamp changes, and reloads the
 * certificate and key when theirs change. Users and headers follow the file, while TLS on/off, the
 * client CA and the client-auth type stay as first read. Password checks run bcrypt outside
 * mutex_, one at a time under hashing_, and successful checks are cached by digest. This file only
 * appends to identities_, so identities already handed out are not freed by a reload.
 */
#include "WebSecurity.h"

#include "platform/Error.h"

#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include <crypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace monitoring {
namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw platform::Error(path + ": não foi possível ler o arquivo");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A GnuTLS view over the string's bytes, without a copy. It is valid only while the string lives,
// which is why loadIdentity keeps certPem and keyPem in scope.
gnutls_datum_t datum(const std::string& s) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())),
            static_cast<unsigned>(s.size())};
}

// The raw 32-byte SHA-256, used only as a cache key.
std::string digest(const std::string& text) {
    unsigned char out[32];
    gnutls_hash_fast(GNUTLS_DIG_SHA256, text.data(), text.size(), out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// Looks at every byte wherever the first difference is, so the time taken depends only on the
// length.
bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

// Owns the imported certificate chain and private key; the destructor frees them.
struct WebSecurity::Identity {
    std::vector<gnutls_pcert_st> certs;
    gnutls_privkey_t key = nullptr;
    ~Identity() {
        for (auto& c : certs)
            gnutls_pcert_deinit(&c);
        if (key)
            gnutls_privkey_deinit(key);
    }
};

// A file replaced by a rename gets a new inode, so it counts as changed even with the same size
// and time.
bool WebSecurity::FileStamp::operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
}

// A missing file or empty path gives a zeroed stamp. A file that disappears is seen as a change
// once and then stays equal.
WebSecurity::FileStamp WebSecurity::stampOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

WebSecurity::WebSecurity(std::string path) : path_(std::move(path)) {
    // The stamp is taken before reading, so a write that lands during the read makes the next
    // refresh reread.
    configStamp_ = stampOf(path_);
    initial_ = readWebConfig(path_);
    config_ = initial_;
    if (initial_.tls) {
        certStamp_ = stampOf(initial_.tlsSettings.certFile);
        keyStamp_ = stampOf(initial_.tlsSettings.keyFile);
        loadIdentity(initial_.tlsSettings);
        if (!initial_.tlsSettings.clientCaFile.empty()) {
            // The CA file is loaded into throwaway credentials only to count its PEM certificates;
            // a count of 0 or an error raises.
            gnutls_certificate_credentials_t check = nullptr;
            gnutls_certificate_allocate_credentials(&check);
            const std::string pem = fileText(initial_.tlsSettings.clientCaFile);
            const gnutls_datum_t d = datum(pem);
            const int n = gnutls_certificate_set_x509_trust_mem(check, &d, GNUTLS_X509_FMT_PEM);
            gnutls_certificate_free_credentials(check);
            if (n <= 0)
                throw platform::Error(path_ + ": tls_server_config.client_ca_file: " +
                                      initial_.tlsSettings.clientCaFile +
                                      " não traz certificados PEM");
        }
    }
    // Runs after config_ is set, since it takes its cost from config_.users.
    loadDummy();
}

WebSecurity::~WebSecurity() = default;

std::string WebSecurity::clientCaPem() const {
    // Always uses the settings as first read, so a reload cannot change the authorities.
    const TlsSettings& tls = initial_.tlsSettings;
    if (!tls.clientCaFile.empty())
        return fileText(tls.clientCaFile);
    // A client certificate is asked for only when some authority is named;
    // without one of its own, presence alone is checked.
    if (tls.clientAuth == ClientAuth::RequestClientCert ||
        tls.clientAuth == ClientAuth::RequireAnyClientCert)
        return fileText(tls.certFile);
    return {};
}

// First lets GnuTLS check that key and certificate match, then imports the whole chain and the key
// into a new Identity.
void WebSecurity::loadIdentity(const TlsSettings& tls) {
    const std::string certPem = fileText(tls.certFile);
    const std::string keyPem = fileText(tls.keyFile);
    const gnutls_datum_t cd = datum(certPem), kd = datum(keyPem);
    // The pair must belong together: GnuTLS' own check.
    gnutls_certificate_credentials_t check = nullptr;
    gnutls_certificate_allocate_credentials(&check);
    const int pair = gnutls_certificate_set_x509_key_mem(check, &cd, &kd, GNUTLS_X509_FMT_PEM);
    gnutls_certificate_free_credentials(check);
    if (pair < 0)
        throw platform::Error(path_ + ": tls_server_config: o certificado " + tls.certFile +
                              " e a chave " + tls.keyFile +
                              " não servem: " + gnutls_strerror(pair));

    auto id = std::make_unique<Identity>();
    gnutls_x509_crt_t* crts = nullptr;
    unsigned n = 0;
    // list_import2 allocates the array that gnutls_free releases below. A file with no certificate
    // is refused.
    if (gnutls_x509_crt_list_import2(&crts, &n, &cd, GNUTLS_X509_FMT_PEM, 0) < 0 || n == 0)
        throw platform::Error(path_ + ": tls_server_config.cert_file: " + tls.certFile +
                              " não traz um certificado PEM");
    id->certs.resize(n);
    int bad = 0;
    // Every parsed certificate is freed; imports stop at the first failure.
    for (unsigned i = 0; i < n; ++i) {
        if (!bad)
            bad = gnutls_pcert_import_x509(&id->certs[i], crts[i], 0);
        gnutls_x509_crt_deinit(crts[i]);
    }
    gnutls_free(crts);
    gnutls_privkey_init(&id->key);
    if (bad < 0 ||
        gnutls_privkey_import_x509_raw(id->key, &kd, GNUTLS_X509_FMT_PEM, nullptr, 0) < 0) {
        if (bad < 0)
            id->certs.clear();
        throw platform::Error(path_ + ": tls_server_config: certificado ou chave ilegível");
    }
    // identity() always serves the most recently appended entry.
    identities_.push_back(std::move(id));
}

void WebSecurity::loadDummy() {
    int cost = 0;
    for (const auto& [user, hash] : config_.users)
        cost = std::max(cost, (hash[4] - '0') * 10 + (hash[5] - '0'));
    // The dummy hash is regenerated only when the highest cost changes. With no users it is left
    // as it is.
    if (cost == 0 || (!dummyHash_.empty() && std::stoi(dummyHash_.substr(4, 2)) == cost))
        return;
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // nullptr and 0 for the random bytes leave the salt's randomness to the library.
    if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt, sizeof salt))
        throw platform::Error("crypt_gensalt: bcrypt indisponível");
    auto data = std::make_unique<crypt_data>();
    const char* h = crypt_r("senha que ninguém usa", salt, data.get());
    // crypt_r signals failure with a text starting with '*'.
    if (!h || h[0] == '*')
        throw platform::Error("crypt: bcrypt indisponível");
    dummyHash_ = h;
}

// Callers hold mutex_. Stamps are updated before loading, so a broken file is reported once, not
// on every request.
void WebSecurity::refresh() {
    const FileStamp now = stampOf(path_);
    if (!(now == configStamp_)) {
        configStamp_ = now;
        try {
            WebConfig next = readWebConfig(path_);
            // Only a warning: the TLS fields stay as in initial_.
            if (next.tls != initial_.tls ||
                next.tlsSettings.clientCaFile != initial_.tlsSettings.clientCaFile ||
                next.tlsSettings.clientAuth != initial_.tlsSettings.clientAuth)
                std::fprintf(stderr,
                             "painel-status: %s: TLS e certificados de cliente só mudam "
                             "ao reiniciar\n",
                             path_.c_str());
            config_.users = std::move(next.users);
            config_.headers = std::move(next.headers);
            // Cached logins are dropped, so a user removed or given a new hash stops passing at
            // once.
            passed_.clear();
            loadDummy();
            std::fprintf(stderr, "painel-status: %s relido\n", path_.c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "painel-status: %s; segue valendo a configuração anterior\n",
                         e.what());
        }
    }
    if (!initial_.tls)
        return;
    const FileStamp cert = stampOf(initial_.tlsSettings.certFile);
    const FileStamp key = stampOf(initial_.tlsSettings.keyFile);
    if (cert == certStamp_ && key == keyStamp_)
        return;
    // The stamps are updated even when loading fails, so the next write to either file triggers
    // another attempt.
    certStamp_ = cert;
    keyStamp_ = key;
    try {
        loadIdentity(initial_.tlsSettings);
        std::fprintf(stderr, "painel-status: certificado %s relido\n",
                     initial_.tlsSettings.certFile.c_str());
    } catch (const std::exception& e) {
        // Half of a renewal (the certificate written, the key not yet):
        // the next change brings the other half.
        std::fprintf(stderr, "painel-status: %s; segue valendo o certificado anterior\n", e.what());
    }
}

// Returns a copy made under the lock, so the caller never reads config_ while a reload replaces
// it.
std::vector<std::pair<std::string, std::string>> WebSecurity::headers() {
    std::lock_guard lock(mutex_);
    refresh();
    return config_.headers;
}

bool WebSecurity::needsPassword() {
    std::lock_guard lock(mutex_);
    refresh();
    return !config_.users.empty();
}

// An unknown user is checked against dummyHash_, so bcrypt runs whatever the name, and known then
// forces false. The cache key covers user, hash and password, with NUL separators, so a changed
// hash misses the cache.
bool WebSecurity::allowed(const std::string& user, const std::string& password) {
    std::string hash, key;
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        refresh();
        const auto it = config_.users.find(user);
        known = it != config_.users.end();
        hash = known ? it->second : dummyHash_;
        key = digest(user + '\0' + hash + '\0' + password);
        if (known && passed_.count(key))
            return true;
    }
    bool ok = false;
    {
        // hashing_ lets only one bcrypt run at a time, without holding mutex_, so headers and
        // identity are not held up by a slow check.
        std::lock_guard lock(hashing_);
        auto data = std::make_unique<crypt_data>();
        const char* h = crypt_r(password.c_str(), hash.c_str(), data.get());
        ok = h && sameText(h, hash);
    }
    if (!ok || !known)
        return false;
    std::lock_guard lock(mutex_);
    // The cache is capped: at 256 entries it is emptied whole before the new key is added.
    if (passed_.size() >= 256)
        passed_.clear();
    passed_.insert(key);
    return true;
}

void WebSecurity::identity(gnutls_pcert_st** certs, unsigned* count, gnutls_privkey_t* key) {
    std::lock_guard lock(mutex_);
    refresh();
    // refresh() may have appended a newer identity. The returned pointers point into that
    // Identity, which identities_ owns.
    Identity& id = *identities_.back();
    *certs = id.certs.data();
    *count = static_cast<unsigned>(id.certs.size());
    *key = id.key;
}

} // namespace monitoring
