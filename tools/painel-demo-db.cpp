// Creates a fresh dialect-1 database and runs SQL scripts in it.
//   painel-demo-db [--substituir] DATABASE [SCRIPT.sql...]
// An existing file is never touched unless --substituir is given, and then
// only when it is a database; every script is read before anything is
// created.
#include "db/Connection.h"
#include "db/Engine.h"
#include "db/Script.h"
#include "platform/Error.h"
#include "platform/Locale.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readScript(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path))
        throw platform::Error(std::string("não foi possível ler o script ") + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

int main(int argc, char** argv) {
    platform::useEnvironmentCharset();
    db::useSharedEngine(std::filesystem::canonical("/proc/self/exe").parent_path().string());
    int first = 1;
    const bool replace = argc > 1 && std::strcmp(argv[1], "--substituir") == 0;
    if (replace)
        ++first;
    if (argc <= first || argv[first][0] == '-') {
        std::fputs("uso: painel-demo-db [--substituir] BANCO [SCRIPT.sql...]\n", stderr);
        return 2;
    }
    const std::string database = argv[first];
    try {
        std::vector<std::string> scripts;
        for (int i = first + 1; i < argc; ++i)
            scripts.push_back(readScript(argv[i]));
        std::error_code ec;
        if (std::filesystem::exists(database, ec) || ec) {
            if (!replace)
                throw platform::Error(database + " já existe; use --substituir para recriá-lo");
            // Only a database is replaced: a script named in its place is not.
            db::Connection existing;
            existing.setSettings({database, "SYSDBA", "masterkey"});
            try {
                existing.open();
            } catch (const std::exception& e) {
                throw platform::Error(database +
                                      " não é um banco de dados que possa ser "
                                      "substituído: " +
                                      e.what());
            }
            // Local databases are shared between processes: one another
            // process has open is not pulled from under it.
            const auto others = existing
                                    .query("select count(*) from mon$attachments where "
                                           "mon$attachment_id <> current_connection and "
                                           "coalesce(mon$system_flag, 0) = 0")
                                    .rows.at(0)
                                    .at(0)
                                    .toInt();
            existing.close();
            if (others > 0)
                throw platform::Error(database + " está aberto por outro processo");
            std::filesystem::remove(database);
        }
        db::Connection::createDatabase(database, "SYSDBA", "masterkey");
        try {
            db::Connection connection;
            connection.setSettings({database, "SYSDBA", "masterkey"});
            for (const std::string& script : scripts)
                db::runScript(connection, script);
        } catch (...) {
            std::filesystem::remove(database); // no half-made database left behind
            throw;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "painel-demo-db: %s\n", e.what());
        return 1;
    }
    return 0;
}
