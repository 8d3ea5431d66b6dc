#pragma once

// A chain on loopback for the head office's view: a real Prometheus
// (Debian's package, an instance of its own) scraping painel-status --servir
// over branch databases of the test's, plus targets nobody answers. Every
// process is started here and ended with the object; every wait is bounded.

#include "RawHttpServer.h"
#include "TestDatabase.h"
#include "app/Decifra.h"
#include "fleet/PrometheusClient.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A child process, ended with SIGTERM (SIGKILL after 5 s) with the object.
class Child {
public:
    Child() = default;
    // argv[0] is the program; output to `out` and `err` files.
    Child(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
        pid_ = fork();
        if (pid_ == 0) {
            // The test's own signal handlers (QtTest's) must not run in the
            // child before it becomes the program.
            for (int sig : {SIGTERM, SIGINT, SIGABRT, SIGSEGV, SIGHUP})
                signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            std::freopen(out.c_str(), "w", stdout);
            std::freopen(err.c_str(), "w", stderr);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    void stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) != 0) {
                pid_ = 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

// A file's content; empty while it does not exist.
inline std::string contentOf(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? readFile(path) : std::string();
}

// Waits up to `seconds` for `done`, looking every 100 ms.
inline bool waitFor(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// One branch database served by its own painel-status --servir (a copy of
// the program beside a Caminho.ini naming the database).
class Branch {
public:
    // `sql` fills the database; `location` replaces its path in Caminho.ini
    // when given (a database that does not open).
    explicit Branch(const std::string& sql, const std::string& location = "") {
        if (!sql.empty())
            database_.run(sql);
        database_.connection().close();
        std::filesystem::copy_file(PAINEL_BUILD_DIR "/painel-status", dir_.file("painel-status"));
        writeFile(dir_.file("Caminho.ini"),
                  "[DATABASEESTOQUE]\nCAMINHO=" + (location.empty() ? database_.path() : location) +
                      "\nUSUARIO=" + app::Cifra("SYSDBA") + "\nSENHA=" + app::Cifra("x") + "\n");
        server_ = std::make_unique<Child>(
            std::vector<std::string>{dir_.file("painel-status"), "--servir", "127.0.0.1:0"},
            dir_.file("out"), dir_.file("err"));
        waitFor([&] { return !contentOf(dir_.file("out")).empty() || !server_->running(); }, 20);
        const std::string url = contentOf(dir_.file("out"));
        if (url.rfind("http://127.0.0.1:", 0) != 0)
            throw std::runtime_error("painel-status --servir did not start: " + url +
                                     contentOf(dir_.file("err")));
        target_ = "127.0.0.1:" + std::to_string(std::stoi(url.substr(17)));
    }
    const std::string& target() const { return target_; }
    TestDatabase& database() { return database_; }

    // Shuts the database down (or brings it back) with gfix through the
    // shared embedded engine, so painel-status' attachment is ended too.
    void shutDown(bool down) {
        const std::string root = PAINEL_BUILD_DIR "/firebird";
        const auto r = runProgram("FIREBIRD=" + root + " gfix -user SYSDBA -password x " +
                                  (down ? "-shut full -force 0 " : "-online ") + database_.path());
        if (r.status != 0)
            throw std::runtime_error("gfix failed: " + r.out + r.err);
    }

private:
    TestDatabase database_;
    TempDir dir_;
    std::unique_ptr<Child> server_;
    std::string target_;
};

// A Prometheus of its own on loopback, scraping every second.
class Prometheus {
public:
    struct Target {
        std::string address;
        std::string labels; // YAML flow mapping body: "regiao: interior, instancia: campinas"
    };
    // `webConfig`, when given, is the content of its --web.config.file;
    // `storage` is a TSDB folder of the test's (blocks made beforehand).
    Prometheus(const std::vector<Target>& targets, const std::string& webConfig = "",
               fleet::PrometheusSettings access = {}, const std::string& storage = "")
        : access_(std::move(access)) {
        std::string yml = "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                          "scrape_configs:\n  - job_name: painel\n    static_configs:\n";
        for (const Target& t : targets)
            yml += "      - targets: ['" + t.address + "']\n        labels: {" + t.labels + "}\n";
        if (targets.empty())
            yml += "      - targets: []\n";
        writeFile(dir_.file("prometheus.yml"), yml);
        port_ = freePort();
        std::vector<std::string> argv = {
            "prometheus",
            "--config.file=" + dir_.file("prometheus.yml"),
            "--storage.tsdb.path=" + (storage.empty() ? dir_.file("tsdb") : storage),
            "--web.listen-address=127.0.0.1:" + std::to_string(port_),
            "--storage.tsdb.retention.time=30d",
        };
        if (!webConfig.empty()) {
            writeFile(dir_.file("web.yml"), webConfig);
            argv.push_back("--web.config.file=" + dir_.file("web.yml"));
        }
        process_ =
            std::make_unique<Child>(argv, dir_.file("prometheus.out"), dir_.file("prometheus.log"));
        // Ready once it answers /-/ready (through the web configuration's
        // TLS and password, given in `access`).
        access_.url = url(!webConfig.empty());
        const bool ready = waitFor(
            [&] {
                try {
                    fleet::PrometheusClient client(access_);
                    client.get("/-/ready", {});
                    return true;
                } catch (const std::exception&) {
                    return !process_->running();
                }
            },
            40);
        if (!ready || !process_->running())
            throw std::runtime_error("prometheus not ready: " +
                                     contentOf(dir_.file("prometheus.log")));
    }
    std::string url(bool tls = false) const {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    const TempDir& dir() const { return dir_; }
    void stop() { process_->stop(); }

    // Waits until `expr` gives `value` as its single sample (up to `seconds`).
    bool waitForValue(const std::string& expr, double value, int seconds) {
        return waitFor(
            [&] {
                try {
                    fleet::PrometheusClient client(access_);
                    const QJsonArray r = client.query(expr, std::time(nullptr));
                    return r.size() == 1 && fleet::sampleValue(r[0].toObject()["value"]) == value;
                } catch (const std::exception&) {
                    return false;
                }
            },
            seconds);
    }

    const fleet::PrometheusSettings& access() const { return access_; }

private:
    TempDir dir_;
    int port_ = 0;
    fleet::PrometheusSettings access_;
    std::unique_ptr<Child> process_;
};

// Three branch databases in different states and a target nobody answers:
//   campinas (interior): filial 02, machine 0001 fine, machine 0002 late (last
//                        exchange 40 min ago); 2 records to send
//   santos (litoral):    filial 05 with an unreviewed error, and filial 06
//                        that never exchanged (one database, two branches)
//   sorocaba (interior): its database does not open (painel_up 0)
//   guaruja (litoral):   nothing listens (up 0)
struct Chain {
    static std::string campinasSql() {
        return "insert into Filiais values ('02', 'Campinas');"
               "insert into IgfMaquina values ('02', '0001', '00:05', 4, '" +
               localDate(1) + "', '" + localDate(1) +
               "', 1);"
               "insert into IgfMaquina values ('02', '0002', '00:05', 4, '" +
               localDate(40) + "', '" + localDate(40) +
               "', 1);"
               "insert into MvIntegGeral (Ordem, Tabela) values (1, 'CLIENTE');"
               "insert into MvIntegGeral (Ordem, Tabela) values (2, 'CLIENTE');";
    }
    static std::string santosSql() {
        return "insert into Filiais values ('05', 'Santos <b>');"
               "insert into Filiais values ('06', 'Guarujá');"
               "insert into IgfMaquina values ('05', '0001', '00:05', 4, '" +
               localDate(2) + "', '" + localDate(2) +
               "', 1);"
               "insert into IgfMaquina (Maquina, MaquinaECF, Intervalo) values ('06', '0001', "
               "'00:05');"
               "insert into IntegErro values ('05', 1, 'now', 'falha', 'N', '0001');";
    }

    Branch campinas{campinasSql()};
    Branch santos{santosSql()};
    Branch sorocaba{"", "/nao/existe/sorocaba.fdb"};
    std::string guaruja = "127.0.0.1:" + std::to_string(freePort());
    std::unique_ptr<Prometheus> prometheus;

    explicit Chain(const std::string& webConfig = "", fleet::PrometheusSettings access = {}) {
        prometheus = std::make_unique<Prometheus>(
            std::vector<Prometheus::Target>{
                {campinas.target(), "regiao: interior, instancia: campinas"},
                {santos.target(), "regiao: litoral, instancia: santos"},
                {sorocaba.target(), "regiao: interior, instancia: sorocaba"},
                {guaruja, "regiao: litoral, instancia: guaruja"},
            },
            webConfig, std::move(access));
    }
    // Every target scraped at least once, the unreachable one with its error.
    bool scraped(int seconds = 30) {
        return prometheus->waitForValue("count(up{job=\"painel\"})", 4, seconds) &&
               prometheus->waitForValue("count(painel_up{job=\"painel\"})", 3, seconds) &&
               prometheus->waitForValue("count(painel_estado{job=\"painel\"} == 1)", 4, seconds);
    }
};

} // namespace testing_support
