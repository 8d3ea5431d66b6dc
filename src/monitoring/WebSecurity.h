#pragma once

#include "monitoring/WebConfig.h"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace monitoring {

// A web configuration in force: read again when its file changes, and the
// certificate and key again when theirs do, so a renewed certificate or a
// new user list takes effect without a restart. A file that changes into
// something invalid leaves the last good one in force (and says so on
// standard error).
class WebSecurity {
public:
    explicit WebSecurity(std::string path);
    ~WebSecurity();
    WebSecurity(const WebSecurity&) = delete;
    WebSecurity& operator=(const WebSecurity&) = delete;

    // As read at start: TLS and the client CA cannot change while serving.
    const WebConfig& initial() const { return initial_; }
    std::string clientCaPem() const;

    // The configured headers, the file re-read first if it changed.
    std::vector<std::pair<std::string, std::string>> headers();
    bool needsPassword();
    // A user and password against the list: bcrypt through the system's
    // crypt, one hash at a time; a user not in the list costs a hash too,
    // and checks that passed are remembered.
    bool allowed(const std::string& user, const std::string& password);

    // For the TLS handshake: the certificate chain and key in force.
    void identity(gnutls_pcert_st** certs, unsigned* count, gnutls_privkey_t* key);

private:
    struct Identity;
    struct FileStamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec mtime{};
        bool operator==(const FileStamp&) const;
    };
    static FileStamp stampOf(const std::string& path);
    void refresh(); // under mutex_
    void loadIdentity(const TlsSettings& tls);
    void loadDummy(); // under mutex_

    std::string path_;
    WebConfig initial_;
    std::mutex mutex_;
    WebConfig config_;
    FileStamp configStamp_, certStamp_, keyStamp_;
    std::vector<std::unique_ptr<Identity>> identities_; // the last is in force; the older
                                                        // stay for handshakes under way
    std::string dummyHash_;
    std::set<std::string> passed_; // digests of user, hash and password
    std::mutex hashing_;
};

} // namespace monitoring
