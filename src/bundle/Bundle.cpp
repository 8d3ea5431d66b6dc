/*
 * Builds a support bundle, a .tar.gz of text files describing this installation, its database, its
 * logs and its service. Collector gathers each part into an in-memory list of (name, content)
 * pairs, and part() turns any failure into a .indisponivel.txt note, so one broken source never
 * stops the rest. writeBundle calls the readers in a fixed order: readSettings fills ini and the
 * first secrets, and openDatabase must run before any reader that calls database(). Only when
 * everything is collected does it prepend the manifest and pass every file through the same
 * Redactors, counting into one MaskReport. It then appends mascaramento.txt and writes each entry
 * under one root folder through ArchiveWriter.
 */
#include "bundle/Bundle.h"

#include "app/BranchStatus.h"
#include "app/Database.h"
#include "app/Decifra.h"
#include "app/History.h"
#include "app/IniFile.h"
#include "app/LogFolder.h"
#include "bundle/Archive.h"
#include "bundle/Command.h"
#include "db/Statements.h"
#include "monitoring/StatusReport.h"
#include "platform/Cp1252.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "server/Http.h"

#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QtGlobal>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#ifndef PAINEL_VERSION
#error "PAINEL_VERSION comes from the project's version (src/bundle/CMakeLists.txt)"
#endif

namespace bundle {
namespace {

namespace fs = std::filesystem;
using platform::jsonString;

// Last fallback for the web configuration's path, used when neither Sources nor the service's unit
// file names one.
const char* const kWebConfig = "/etc/painel-integracao/web-config.yml";

// Formats Unix seconds in local time; the only format used here, "%Y%m%d-%H%M%S", gives 15
// characters, well inside the 40-byte buffer.
std::string localStamp(std::int64_t now, const char* format) {
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// The whole file, or its last `limit` bytes from a line's start.
std::string readTail(const std::string& path, std::int64_t limit, bool* cut = nullptr) {
    // Opened in binary so the bytes read match the byte counts taken from tellg.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw platform::Error("não foi possível ler " + path);
    in.seekg(0, std::ios::end);
    const std::int64_t size = in.tellg();
    // Example: a 25-byte file with limit 10 gives from = 15, so only bytes 15 to 24 are read; a
    // file at or under the limit is read from 0.
    const std::int64_t from = size > limit ? size - limit : 0;
    in.seekg(from);
    std::string text(static_cast<std::size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount trims the string if fewer bytes arrive than tellg predicted.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (cut)
        *cut = from > 0;
    // When the start was cut, the partial first line is dropped through its newline, so the tail
    // "ab\ncd" becomes "cd"; a tail with no newline at all is kept whole.
    if (from > 0) {
        const auto nl = text.find('\n');
        text.erase(0, nl == std::string::npos ? 0 : nl + 1);
    }
    return text;
}

// The first `limit` bytes, with a line saying the rest was left out.
std::string bounded(std::string text, std::int64_t limit = kPartBytes) {
    // Text at or under the limit comes back unchanged, with no note.
    if (static_cast<std::int64_t>(text.size()) <= limit)
        return text;
    const std::size_t total = text.size();
    // Example: 150 bytes with limit 100 keeps the first 100 and appends a line saying 50 bytes
    // were left out.
    text.resize(static_cast<std::size_t>(limit));
    return text + "\n[... cortado: " + std::to_string(total - text.size()) +
           " bytes a mais não entraram no pacote]\n";
}

// An absent value becomes the JSON literal null, as in tamanho_arquivo.
std::string jsonNumber(std::optional<std::int64_t> v) {
    return v ? std::to_string(*v) : "null";
}

// The passwd entry for the real uid comes first, then the USER variable, and an empty string when
// neither exists; the result is registered with the redactors so it is masked in every file.
std::string loginName() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name)
        return pw->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

// The user name and password of every "scheme://user:password@" in `text`.
std::vector<std::pair<std::string, std::string>> urlCredentials(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t at = text.find("://"); at != std::string::npos;
         at = text.find("://", at + 3)) {
        const std::size_t start = at + 3;
        const std::size_t end = text.find_first_of("/?# \t\r\n", start);
        const std::string authority =
            text.substr(start, end == std::string::npos ? end : end - start);
        const std::size_t atSign = authority.rfind('@');
        if (atSign == std::string::npos)
            continue;
        const std::string info = authority.substr(0, atSign);
        const std::size_t colon = info.find(':');
        if (colon != std::string::npos)
            out.emplace_back(info.substr(0, colon), info.substr(colon + 1));
    }
    return out;
}

// Holds everything gathered for one bundle: files in collection order, the parts that failed, and
// redactors that learn secrets while parts are read and are applied only after collection ends.
struct Collector {
    Collector(const Sources& s, std::int64_t t)
        : sources(s), now(t), root("painel-suporte-" + localStamp(t, "%Y%m%d-%H%M%S")) {}

    const Sources& sources;
    std::int64_t now;
    std::string root; // the folder every file sits in
    // Pairs of archive path (relative to root) and content, in order; writeBundle inserts the
    // manifest at the front later.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<Unavailable> unavailable;
    Redactors redactors;

    // Filled by readSettings; when Caminho.ini cannot be read, ini stays default-constructed, yet
    // readSettings and readLog still read values from it.
    app::CaminhoIni lookup;
    app::IniFile ini;
    std::string iniText;

    // Used only when Sources lends no connection; connection stays null until openDatabase runs.
    db::Connection ownConnection;
    db::Connection* connection = nullptr;
    std::string databaseProblem; // why the database could not be used
    server::ServidorOffLine ownServidor;
    // Set only when databaseInfo succeeds; the manifest writes null for the engine without it.
    std::optional<db::DatabaseInfo> info;

    void add(const std::string& name, std::string content) {
        files.emplace_back(name, std::move(content));
    }

    // Runs `make` for the part `name`; its failure puts a file saying why
    // in its place (name.indisponivel.txt).
    void part(const std::string& name, const std::function<std::string()>& make) {
        // Only std::exception is caught: its message becomes the part's note, and any other thrown
        // type propagates out of writeBundle.
        try {
            add(name, make());
        } catch (const std::exception& e) {
            missing(name, e.what());
        }
    }

    // Note name from the part name: "configuracao/Caminho.ini" becomes
    // "configuracao/Caminho.indisponivel.txt"; a dot only in a folder, as in "a.b/c", is not an
    // extension, so that gives "a.b/c.indisponivel.txt".
    void missing(const std::string& name, const std::string& reason) {
        const std::size_t dot = name.rfind('.');
        const std::size_t slash = name.rfind('/');
        const std::string stem =
            dot == std::string::npos || (slash != std::string::npos && dot < slash)
                ? name
                : name.substr(0, dot);
        const std::string file = stem + ".indisponivel.txt";
        // The shortened reason is the text stored for LEIA-ME, for the note file and for the
        // Outcome.
        const std::string why = platform::shortenedUtf8(reason, platform::kWholeMessageChars);
        unavailable.push_back({name, file, why});
        add(file, "Parte não coletada: " + name + "\nMotivo: " + why + "\n");
    }

    // The database for the parts that read it; raises why it cannot be used.
    db::Connection& database() {
        // Requires openDatabase first; an empty databaseProblem then means the connection is open
        // and info is set.
        if (!databaseProblem.empty())
            throw platform::Error("o banco de dados não pôde ser usado: " + databaseProblem);
        return *connection;
    }

    void openDatabase() {
        // A connection lent through Sources is used when present, otherwise the owned one, and
        // either is opened only if it is not open already.
        connection = sources.connection ? sources.connection : &ownConnection;
        try {
            if (!connection->isOpen())
                app::ConectarBanco(*connection, sources.programFolder);
            info = connection->databaseInfo();
        } catch (const std::exception& e) {
            // The failure is recorded instead of thrown, so each database part fails on its own
            // with this reason.
            databaseProblem = e.what();
        }
    }

    void readSettings() {
        lookup = app::caminhoIni(sources.programFolder, sources.systemConfigFolder);
        part("configuracao/Caminho.ini", [&] {
            if (lookup.path.empty())
                throw platform::Error("nenhum Caminho.ini. " + app::placesLookedIn(lookup));
            // Capped at kPartBytes through readTail, so an oversize Caminho.ini is parsed only
            // from a line start near its end.
            iniText = readTail(lookup.path, kPartBytes);
            ini = app::IniFile::parse(iniText);
            return iniText;
        });
        // locais.txt is written even when the Caminho.ini part failed, since it explains where the
        // search went.
        std::string places = "Caminho.ini procurado nestes lugares, nesta ordem:\n";
        for (const std::string& p : lookup.places) {
            std::error_code ec;
            places += "  " + p +
                      (p == lookup.path    ? "  (usado)"
                       : fs::exists(p, ec) ? "  (existe, não usado)"
                                           : "  (não existe)") +
                      "\n";
        }
        if (lookup.path.empty())
            places += "Nenhum foi encontrado.\n";
        const std::string pastaLog = ini.value("PAINEL", "PASTA_LOG");
        places +=
            "\n[PAINEL] PASTA_LOG: " + (pastaLog.empty() ? "(não definido)" : pastaLog) + "\n";
        add("configuracao/locais.txt", places);
        // The database's credentials, scrambled as written and in clear.
        const std::string user = ini.value("DATABASEESTOQUE", "USUARIO");
        const std::string password = ini.value("DATABASEESTOQUE", "SENHA");
        const auto clear = [](const std::string& scrambled) {
            return platform::cp1252ToUtf8(app::Decifra(platform::utf8ToCp1252(scrambled)));
        };
        redactors.addSecret("senha do banco (cifrada)", password);
        redactors.addSecret("usuário do banco (cifrado)", user);
        // The clear password is registered together with the clear user name, and the scrambled
        // forms above each on their own.
        redactors.addSecret("senha do banco", clear(password), clear(user));
        // A password from the environment is masked too, paired with ISC_USER when that is set.
        if (const char* isc = std::getenv("ISC_PASSWORD"))
            redactors.addSecret("senha do banco", isc,
                                std::getenv("ISC_USER") ? std::getenv("ISC_USER") : "");
    }

    void readParaOffLine() {
        part("configuracao/ParaOffLine.txt", [&] {
            // database() throws when the database is unusable, so the part becomes a note with the
            // connection's reason.
            const db::Result r = database().query(db::sql::ParaOffLineCompleto);
            std::string out;
            // One block per row, headed "[linha N]" counting from 1, with each column as
            // name=value; each row's secrets are learned while its text is built.
            for (std::size_t row = 0; row < r.rows.size(); ++row) {
                out += "[linha " + std::to_string(row + 1) + "]\n";
                for (std::size_t c = 0; c < r.columns.size(); ++c)
                    out += r.columns[c] + "=" + r.rows[row][c].toText() + "\n";
                learnSecrets(r, row);
            }
            // An empty result replaces the text with a sentence rather than leaving the file
            // empty.
            if (r.rows.empty())
                out = "ParaOffLine não tem nenhuma linha.\n";
            return bounded(out);
        });
    }

    // Every password-like column, with the user name of the same suffix
    // (SenhaProxy with UsuarioProxy), and credentials inside addresses.
    void learnSecrets(const db::Result& r, std::size_t row) {
        // Upper-cases ASCII bytes so column names match whatever case the database returns.
        const auto upper = [](std::string s) {
            for (char& c : s)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return s;
        };
        for (std::size_t c = 0; c < r.columns.size(); ++c) {
            const std::string name = upper(r.columns[c]);
            const std::string value = r.rows[row][c].toText();
            // Credentials inside addresses are learned from every column, not only password
            // columns.
            for (const auto& [u, p] : urlCredentials(value))
                redactors.addSecret("senha em endereço do ParaOffLine", p, u);
            // A column counts as a password when its upper-cased name contains SENHA, PASSWORD or
            // PWD.
            const auto senha = name.find("SENHA");
            const bool password = senha != std::string::npos ||
                                  name.find("PASSWORD") != std::string::npos ||
                                  name.find("PWD") != std::string::npos;
            if (!password)
                continue;
            std::string user;
            // Only SENHA names get a matching user column, SENHA being replaced by USUARIO:
            // SENHAPROXY looks for USUARIOPROXY. The 5 is the length of "SENHA".
            if (senha != std::string::npos) {
                const std::string wanted =
                    name.substr(0, senha) + "USUARIO" + name.substr(senha + 5);
                const int u = r.indexOf(wanted);
                if (u >= 0)
                    user = r.rows[row][static_cast<std::size_t>(u)].toText();
            }
            // The label is the proxy's when the name contains PROXY, otherwise the SOAP server's.
            redactors.addSecret(name.find("PROXY") != std::string::npos
                                    ? "senha do proxy (ParaOffLine)"
                                    : "senha do servidor SOAP (ParaOffLine)",
                                value, user);
        }
    }

    void readState() {
        // The snapshot is stamped with the bundle's time and marked up, since reaching this point
        // means the database answered.
        part("estado/status.json", [&] {
            monitoring::Snapshot s;
            s.takenAt = now;
            db::Connection& c = database();
            s.machines =
                app::loadMachineStatuses(c, now, app::readStatusSettings(sources.programFolder));
            s.up = true;
            return bounded(monitoring::jsonText(s));
        });
        part("estado/conexao.json", [&] {
            db::Connection& c = database();
            // A server object lent through Sources is used when given, otherwise the owned one.
            server::ServidorOffLine& servidor = sources.servidor ? *sources.servidor : ownServidor;
            const app::ConnectionTest test = app::testConnection(c, servidor, sources.run);
            // Credentials typed in the login box are known from now on.
            redactors.addSecret("senha da conexão com o servidor", servidor.http.password,
                                servidor.http.user);
            return bounded(
                test.diagnosis.json(
                    test.ok, platform::shortenedUtf8(test.message, platform::kWholeMessageChars)) +
                "\n");
        });
        part("estado/erros.csv", [&] {
            const db::Result r = database().query(db::sql::UltimosErros);
            // CSV with CRLF line ends and a header row.
            std::string out = "CodEmpresa,MaquinaECF,IdIntegErro,DataErro,Conferido,MsgErro\r\n";
            // Once the text reaches kErrorsBytes, each later row keeps its other columns but its
            // last column, the message, becomes a placeholder; the check follows the append, so
            // the row that crosses the limit keeps its message.
            bool full = false;
            for (const auto& row : r.rows) {
                std::string line;
                for (std::size_t c = 0; c < row.size(); ++c) {
                    std::string value = row[c].toText();
                    if (c + 1 == row.size() && full)
                        value = "[mensagem não incluída: o limite do pacote foi atingido]";
                    line += (c ? "," : "") + platform::csvField(value);
                }
                out += line + "\r\n";
                full = full || static_cast<std::int64_t>(out.size()) >= kErrorsBytes;
            }
            return out;
        });
        part("estado/historico.csv", [&] {
            // Data folder from Sources when set, else the panel's default.
            const std::string dataFolder =
                sources.dataFolder.empty() ? app::panelDataFolder() : sources.dataFolder;
            // readSince reports through step the sampling interval it used; a value above 1 is
            // kept for LEIA-ME's note.
            std::int64_t step = 1;
            const auto samples =
                app::History::readSince(dataFolder + "/historico.sqlite",
                                        now - kHistoryDays * 24 * 3600, kHistorySamples, &step);
            std::string out = "filial,maquina,instante,a_receber,a_enviar,"
                              "aguardando_confirmacao,erros_nao_revisados,ultimo_recebimento,"
                              "ultimo_envio\r\n";
            // Absent instants become empty CSV fields rather than a zero time.
            const auto instant = [](std::optional<std::int64_t> v) {
                return v ? monitoring::isoLocal(*v) : std::string();
            };
            for (const auto& s : samples)
                out += platform::csvField(s.filial) + "," + platform::csvField(s.maquina) + "," +
                       monitoring::isoLocal(s.at) + "," + std::to_string(s.toReceive) + "," +
                       std::to_string(s.toSend) + "," + std::to_string(s.awaitingConfirmation) +
                       "," + std::to_string(s.unreviewedErrors) + "," + instant(s.lastReceive) +
                       "," + instant(s.lastSend) + "\r\n";
            if (step > 1)
                historyStep = step;
            return out;
        });
    }
    // Read by readme; stays 1 unless the history was thinned.
    std::int64_t historyStep = 1;

    void readHealth() {
        part("banco/saude.json", [&] {
            // Called only for its check: once it passes, openDatabase has set info, so the
            // dereference below has a value.
            database();
            const db::DatabaseInfo& i = *info;
            const std::string location = connection->settings().database;
            std::optional<std::int64_t> fileSize;
            std::error_code ec;
            // file_size works only when the configured database is a local path; on any error the
            // JSON holds null.
            if (const auto size = fs::file_size(location, ec); !ec)
                fileSize = static_cast<std::int64_t>(size);
            std::string out = "{";
            out += "\"banco\":" + jsonString(location);
            out += ",\"motor\":" + jsonString(i.engineVersion);
            out += ",\"tamanho_pagina\":" + std::to_string(i.pageSize);
            out += ",\"versao_estrutura_disco\":" +
                   jsonString(std::to_string(i.odsMajor) + "." + std::to_string(i.odsMinor));
            out += ",\"transacao_interessante_mais_antiga\":" + std::to_string(i.oldestTransaction);
            out += ",\"transacao_ativa_mais_antiga\":" + std::to_string(i.oldestActive);
            out += ",\"instantaneo_mais_antigo\":" + std::to_string(i.oldestSnapshot);
            out += ",\"proxima_transacao\":" + std::to_string(i.nextTransaction);
            // Distance between the next transaction number and the oldest active one.
            out += ",\"distancia_ativa_mais_antiga_proxima\":" +
                   std::to_string(i.nextTransaction - i.oldestActive);
            out += ",\"paginas_alocadas\":" + std::to_string(i.allocatedPages);
            // Example: 1000 allocated pages of 8192 bytes give 8192000.
            out += ",\"bytes_alocados\":" + std::to_string(i.allocatedPages * i.pageSize);
            out += ",\"tamanho_arquivo\":" + jsonNumber(fileSize);
            return out + "}\n";
        });
    }

    void readLog() {
        // PASTA_LOG in Caminho.ini wins; the folder of the last log opened in the panel is the
        // fallback, and whence records which was used for the listing and for errors.
        std::string folder = ini.value("PAINEL", "PASTA_LOG");
        std::string whence = "PASTA_LOG em [PAINEL] do Caminho.ini";
        if (folder.empty()) {
            folder = app::rememberedLogFolder(sources.dataFolder.empty() ? app::panelDataFolder()
                                                                         : sources.dataFolder);
            whence = "a pasta do último log aberto no painel";
        }
        // With no folder known only a note is written, and no log file enters the bundle.
        if (folder.empty()) {
            missing("log/arquivos.txt",
                    "nenhuma pasta de log conhecida: o painel guarda a pasta do último log aberto "
                    "em \"Visualizar Log\", e PASTA_LOG em [PAINEL] do Caminho.ini pode dar uma");
            return;
        }
        struct Found {
            std::string name;
            std::int64_t size;
            std::int64_t when; // Unix seconds
        };
        std::vector<Found> found;
        std::string listing;
        try {
            // directory_iterator throws when the folder cannot be read, which is caught below;
            // entries that are not regular files or fail stat are skipped without notice.
            for (const auto& e : fs::directory_iterator(folder)) {
                std::error_code ec;
                if (!e.is_regular_file(ec))
                    continue;
                struct stat st {};
                if (::stat(e.path().c_str(), &st) == 0)
                    found.push_back({e.path().filename().string(),
                                     static_cast<std::int64_t>(st.st_size),
                                     static_cast<std::int64_t>(st.st_mtime)});
            }
        } catch (const std::exception& e) {
            missing("log/arquivos.txt", "a pasta de log " + folder + " (" + whence +
                                            ") não pôde ser lida: " + e.what());
            return;
        }
        // Sorted by name so the listing's order does not depend on the directory's.
        std::sort(found.begin(), found.end(),
                  [](const Found& a, const Found& b) { return a.name < b.name; });
        listing = "Pasta de log: " + folder + " (" + whence + ")\n\n";
        const Found* newest = nullptr;
        // The newest file is chosen by modification time; on a tie the strict comparison keeps the
        // earlier name.
        for (const Found& f : found) {
            listing += f.name + "\t" + std::to_string(f.size) + " bytes\t" +
                       monitoring::isoLocal(f.when) + "\n";
            if (!newest || f.when > newest->when)
                newest = &f;
        }
        if (found.empty())
            listing += "(nenhum arquivo)\n";
        // Added directly rather than through part, since nothing here can throw now.
        add("log/arquivos.txt", bounded(listing));
        if (newest) {
            // The log keeps its own name under log/; readme describes any such name through its
            // "log/" prefix.
            const std::string name = "log/" + newest->name;
            // newest points into found, which is not changed after this, so the pointer stays
            // valid inside the lambda.
            part(name, [&] {
                bool cut = false;
                std::string text =
                    readTail((fs::path(folder) / newest->name).string(), kLogTailBytes, &cut);
                return cut ? "[... início cortado: só os últimos 10 MB entram no pacote]\n" + text
                           : text;
            });
        }
    }

    void readService() {
        // Service parts are gathered only when Sources asks for them.
        if (!sources.service)
            return;
        part("servico/systemctl-status.txt", [&] {
            // Output capped at kPartBytes; the command line and its exit status go into the file
            // too.
            const CommandOutput o = runCommand(
                {"systemctl", "status", "--no-pager", "--full", "painel-status"}, kPartBytes);
            return "$ systemctl status --no-pager --full painel-status\n" + o.text + "\n(saída " +
                   std::to_string(o.status) + ")\n";
        });
        part("servico/journal.txt", [&] {
            // The journal gets twice the usual cap.
            const CommandOutput o = runCommand({"journalctl", "--no-pager", "-u", "painel-status",
                                                "-n", std::to_string(kJournalLines)},
                                               2 * kPartBytes);
            return "$ journalctl --no-pager -u painel-status -n " + std::to_string(kJournalLines) +
                   "\n" + o.text + "\n(saída " + std::to_string(o.status) + ")\n";
        });
    }

    void readWebConfig() {
        std::string path = sources.webConfig;
        // Sources' explicit path comes first; otherwise the path is read from the service's unit
        // text, and without systemd the fixed default is used.
        if (path.empty() && sources.service) {
            // The file the service's command line names, when it names one.
            try {
                const CommandOutput o =
                    runCommand({"systemctl", "cat", "painel-status"}, kPartBytes);
                const std::string flag = "--web.config.file";
                if (const auto at = o.text.find(flag); at != std::string::npos) {
                    // Skips '=' and spaces after the flag and ends the path at whitespace:
                    // "--web.config.file=/x/y.yml --foo" gives "/x/y.yml".
                    std::size_t start = at + flag.size();
                    while (start < o.text.size() && (o.text[start] == '=' || o.text[start] == ' '))
                        ++start;
                    const auto end = o.text.find_first_of(" \t\r\n", start);
                    path = o.text.substr(start, end == std::string::npos ? end : end - start);
                }
            } catch (const std::exception&) {
                // no systemd: the usual place below
            }
        }
        if (path.empty())
            path = kWebConfig;
        // A missing file makes this part a note naming the path that was tried.
        part("servico/web-config.yml", [&] {
            std::error_code ec;
            if (!fs::exists(path, ec))
                throw platform::Error("nenhuma configuração web em " + path);
            return readTail(path, kPartBytes);
        });
    }

    // JSON is built by concatenation, with every text value passed through jsonString.
    std::string manifest(const std::string& screenText) {
        std::string os = "desconhecido";
        if (std::ifstream in("/etc/os-release"); in) {
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("PRETTY_NAME=", 0) == 0) {
                    os = line.substr(12);
                    if (os.size() >= 2 && os.front() == '"' && os.back() == '"')
                        os = os.substr(1, os.size() - 2);
                }
        }
        utsname u{};
        std::string kernel;
        // The kernel stays empty when uname fails.
        if (::uname(&u) == 0)
            kernel = std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
        const char* lang = std::getenv("LANG");
        const char* lcAll = std::getenv("LC_ALL");
        // A null locale argument only queries the current LC_CTYPE without changing it.
        const char* ctype = std::setlocale(LC_CTYPE, nullptr);
        std::string out = "{";
        out += "\"programa\":" + jsonString(sources.program);
        out += ",\"versao\":" + jsonString(PAINEL_VERSION);
        out += ",\"versao_sistema\":" + jsonString(app::VersaoSistema);
        out += ",\"gerado_em\":" + jsonString(monitoring::isoLocal(now));
        out += ",\"gerado_por\":" + jsonString(loginName());
        out += ",\"sistema_operacional\":" + jsonString(os);
        out += ",\"kernel\":" + jsonString(kernel);
        out += ",\"qt\":" + jsonString(qVersion());
        out += ",\"cliente_firebird\":" + jsonString(db::clientVersion());
        // The engine version is null when the database could not be read.
        out +=
            ",\"motor_firebird\":" + (info ? jsonString(info->engineVersion) : std::string("null"));
        out += ",\"libcurl\":" + jsonString(server::httpLibraryVersion());
        out += ",\"tls\":" + jsonString(server::tlsLibraryVersion());
        out += ",\"idioma\":{\"LANG\":" + jsonString(lang ? lang : "") +
               ",\"LC_ALL\":" + jsonString(lcAll ? lcAll : "") +
               ",\"LC_CTYPE\":" + jsonString(ctype ? ctype : "") +
               ",\"qt\":" + jsonString(QLocale::system().name().toStdString()) + "}";
        // Inserted raw, since screen() already returns JSON: null or an object.
        out += ",\"tela\":" + screenText;
        return out + "}\n";
    }

    std::string screen() {
        // Without a QGuiApplication, as in a console run, there is no screen to describe and the
        // value is null.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return "null";
        const QScreen* s = QGuiApplication::primaryScreen();
        if (!s)
            return "null";
        return "{\"largura\":" + std::to_string(s->size().width()) +
               ",\"altura\":" + std::to_string(s->size().height()) +
               ",\"dpi_fonte\":" + std::to_string(s->logicalDotsPerInch()) +
               ",\"escala\":" + std::to_string(s->devicePixelRatio()) + "}";
    }

    // Defined after the descriptions table it reads.
    std::string readme(const std::vector<std::string>& names) const;
};

// What each file holds, for LEIA-ME.txt.
const std::pair<const char*, const char*> kDescriptions[] = {
    {"manifesto.json", "versões do programa, do sistema, do núcleo, do Qt, do cliente e do motor "
                       "Firebird, da libcurl e do TLS; idioma; tela; quando e por quem"},
    {"mascaramento.txt", "quantos valores cada regra mascarou em cada arquivo"},
    {"configuracao/Caminho.ini", "o Caminho.ini usado, com USUARIO e SENHA mascarados"},
    {"configuracao/locais.txt", "onde o Caminho.ini foi procurado e qual foi usado"},
    {"configuracao/ParaOffLine.txt", "os parâmetros do servidor central, senhas mascaradas"},
    {"estado/status.json", "o estado de cada máquina, como painel-status --json"},
    {"estado/conexao.json",
     "o teste de conexão com cada etapa, como painel-integridade --conexao --json"},
    {"estado/erros.csv", "os 200 erros de integração mais recentes, mensagens inteiras"},
    {"estado/historico.csv", "o histórico de cada máquina nos últimos 7 dias"},
    {"banco/saude.json", "página, estrutura em disco, transações e tamanho do banco"},
    {"log/arquivos.txt", "os arquivos da pasta de log, com tamanhos e datas"},
    {"servico/systemctl-status.txt", "o estado do serviço painel-status"},
    {"servico/journal.txt", "as últimas 500 linhas do diário do serviço"},
    {"servico/web-config.yml", "a configuração web do serviço, hashes de senha mascarados"},
};

// Lists every file in names with its description, adds a note when the history was thinned, names
// the parts not collected, and ends with what masking covers and what it misses.
std::string Collector::readme(const std::vector<std::string>& names) const {
    std::string out = "Pacote de suporte do Painel de Controle para Integração\n"
                      "Gerado em " +
                      monitoring::isoLocal(now) + " por " + sources.program + " " + PAINEL_VERSION +
                      ".\n"
                      "Nada foi enviado: este arquivo só sai desta máquina se alguém o enviar.\n"
                      "\nO que foi coletado\n";
    for (const std::string& n : names) {
        std::string what;
        for (const auto& [file, description] : kDescriptions)
            if (n == file)
                what = description;
        // An exact match in kDescriptions wins, then the note suffix, then the log/ prefix:
        // "log/arquivos.txt" keeps its table entry, while a log note is described as a note.
        if (what.empty() && n.ends_with(".indisponivel.txt"))
            what = "por que a parte não foi coletada";
        if (what.empty() && n.rfind("log/", 0) == 0)
            what = "o fim (até 10 MB) do arquivo de log mais recente";
        out += "  " + n + (what.empty() ? "" : ": " + what) + "\n";
    }
    if (historyStep > 1)
        out += "\nO histórico passava do limite do pacote: cada máquina tem uma amostra a cada " +
               std::to_string(historyStep) + " s (a última de cada intervalo).\n";
    if (unavailable.empty())
        out += "\nTodas as partes foram coletadas.\n";
    else {
        out += "\nPartes que não puderam ser coletadas\n";
        for (const Unavailable& u : unavailable)
            out += "  " + u.part + ": " + u.reason + "\n";
    }
    out += "\nO que foi mascarado\n"
           "Todo arquivo passou pelas mesmas regras antes de entrar no pacote: valores de chaves\n"
           "de credencial (senha, password, token, secret...), usuário e senha em endereços\n"
           "(usuario:senha@), cabeçalhos Authorization, ISC_PASSWORD, hashes de senha, USUARIO e\n"
           "SENHA do Caminho.ini (também a forma cifrada), e as senhas conhecidas (do banco, do\n"
           "servidor SOAP e do proxy, lidas do Caminho.ini e do ParaOffLine) onde quer que\n"
           "apareçam, em UTF-8, em Windows-1252 e em base64 de usuario:senha. O nome do usuário\n"
           "do sistema aparece como " +
           std::string(kUserMask) +
           ". mascaramento.txt diz quantos valores cada regra\n"
           "mascarou em cada arquivo (nunca os valores).\n"
           "\nO que o mascaramento não pega\n"
           "Texto livre: uma senha escrita numa mensagem de erro ou numa linha de log sem nome\n"
           "de campo só é mascarada quando é uma das senhas conhecidas; uma senha conhecida de\n"
           "menos de 4 caracteres só é mascarada quando é o valor inteiro de um campo. Senhas de\n"
           "outros sistemas citadas nas mensagens não são conhecidas. Confira os arquivos antes\n"
           "de enviar.\n";
    return out;
}

} // namespace

// Shares its timestamp format with Collector's root, so for the same time the default file name
// and the inner folder match.
std::string defaultFileName(std::int64_t now) {
    return "painel-suporte-" + localStamp(now, "%Y%m%d-%H%M%S") + ".tar.gz";
}

Outcome writeBundle(const std::string& path, const Sources& sources) {
    // A zero time in Sources means now.
    const std::int64_t now =
        sources.now ? sources.now : static_cast<std::int64_t>(std::time(nullptr));
    Collector c(sources, now);
    // The login name is registered first; since redaction runs only after every part is read,
    // every secret learned at any point is applied to every file.
    c.redactors.addUserName(loginName());
    c.readSettings();
    c.openDatabase();
    c.readParaOffLine();
    c.readState();
    c.readHealth();
    c.readLog();
    c.readService();
    c.readWebConfig();
    // The manifest is built last, because it needs info from openDatabase, but goes first in the
    // archive.
    c.files.insert(c.files.begin(), {"manifesto.json", c.manifest(c.screen())});

    Outcome outcome;
    outcome.path = path;
    // Names in archive order: LEIA-ME, the collected files, then mascaramento.txt, so LEIA-ME can
    // list files that do not exist yet.
    std::vector<std::string> names{"LEIA-ME.txt"};
    for (const auto& [name, content] : c.files)
        names.push_back(name);
    names.push_back("mascaramento.txt");
    // Every file, LEIA-ME's list of reasons too, goes through the redactors.
    std::vector<std::pair<std::string, std::string>> masked;
    // LEIA-ME is redacted too, since its list of reasons can quote secrets; every apply call adds
    // its counts to outcome.report under the file's name.
    masked.emplace_back("LEIA-ME.txt",
                        c.redactors.apply("LEIA-ME.txt", c.readme(names), outcome.report));
    for (const auto& [name, content] : c.files)
        masked.emplace_back(name, c.redactors.apply(name, content, outcome.report));
    // Built from the finished report and not redacted itself.
    masked.emplace_back("mascaramento.txt", outcome.report.text(names));
    // Reasons returned to the caller are redacted again, with a throwaway report so
    // outcome.report's counts are not increased by this pass.
    for (Unavailable u : c.unavailable) {
        MaskReport ignored;
        u.reason = c.redactors.apply(u.file, u.reason, ignored);
        outcome.unavailable.push_back(std::move(u));
    }

    // The archive is opened only after all content is ready; by ArchiveWriter's contract, a throw
    // from add or finish leaves no file at path.
    ArchiveWriter archive(path, now);
    for (const auto& [name, content] : masked) {
        // Every entry sits under the root folder, so unpacking creates a single folder.
        archive.add(c.root + "/" + name, content);
        outcome.files.push_back(name);
    }
    archive.finish();
    return outcome;
}

// One-line summary for the user, then the names of parts not collected, with their reasons left in
// LEIA-ME.
std::string summaryText(const Outcome& o) {
    std::string text = "Pacote de suporte gravado em " + o.path + " (" +
                       std::to_string(o.files.size()) + " arquivos, " +
                       std::to_string(o.report.total()) + " valores mascarados).";
    if (!o.unavailable.empty()) {
        text += "\nPartes não coletadas (os motivos estão no LEIA-ME.txt do pacote):";
        for (const Unavailable& u : o.unavailable)
            text += "\n  " + u.part;
    }
    return text;
}

} // namespace bundle
