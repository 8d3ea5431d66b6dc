/*
 * Connects the stock database named in Caminho.ini and guards the single explicit transaction. The
 * folder overload resolves the ini through caminhoIni and passes it to the lookup overload. That
 * overload reads the DATABASEESTOQUE section, reconfigures a closed connection and opens it, and
 * rethrows open failures with support text. TransactionGuards checks the connection's transaction
 * state before each start, commit or rollback.
 */
#include "Database.h"

#include "app/CaminhoIni.h"
#include "app/Decifra.h"
#include "app/IniFile.h"
#include "db/Statements.h"
#include "platform/Cp1252.h"
#include "platform/Error.h"

namespace app {
namespace {

const std::string kLineBreak = "\r\n";

// Order matters: the UTF-8 ini text is narrowed to Windows-1252 before Decifra, and its output is
// widened back to UTF-8.
std::string descrambled(const IniFile& ini, const char* key) {
    // Scrambled values decode to Windows-1252 bytes.
    return platform::cp1252ToUtf8(
        Decifra(platform::utf8ToCp1252(ini.value("DATABASEESTOQUE", key))));
}

} // namespace

bool ConectarBanco(db::Connection& connection, const std::string& folder) {
    return ConectarBanco(connection, caminhoIni(folder));
}

bool ConectarBanco(db::Connection& connection, const CaminhoIni& lookup) {
    // An empty path means no file was found, so an empty IniFile gives an empty CAMINHO and leads
    // to the missing-path error.
    const IniFile ini = lookup.path.empty() ? IniFile() : IniFile::load(lookup.path);
    const std::string location = ini.value("DATABASEESTOQUE", "CAMINHO");
    if (location.empty()) {
        std::string message = "Caminho do banco de dados não configurado no \"Caminho.Ini\"." +
                              kLineBreak + "Entre em contato com o suporte técnico.";
        // With no file anywhere, support needs to know where it was looked for.
        if (lookup.path.empty())
            message += kLineBreak + placesLookedIn(lookup);
        throw platform::Error(message);
    }
    // The connection is closed before settings change, so the open below uses only the new
    // location and credentials.
    connection.close();
    // Starting from the current settings keeps every field except database, user and password.
    db::ConnectionSettings settings = connection.settings();
    settings.database = location;
    settings.user = descrambled(ini, "USUARIO");
    settings.password = descrambled(ini, "SENHA");
    connection.setSettings(settings);
    try {
        connection.open();
    } catch (const db::OpenFailure& e) {
        std::string message = "Falha ao conectar banco de dados " + location +
                              ". Motivo: " + e.what() + kLineBreak +
                              "Entre em contato com o suporte técnico.";
        // Advice is appended only for local locations and only for these two problems; other
        // failures keep the plain message.
        if (db::isLocalLocation(location) && e.problem() == db::OpenProblem::LockFolder)
            message += kLineBreak + kAdviceServerPath;
        else if (db::isLocalLocation(location) && e.problem() == db::OpenProblem::HeldByServer)
            message += kLineBreak + kAdviceHeldByServer;
        // The problem kind is kept, so callers can still branch on it.
        throw db::OpenFailure(e.problem(), message);
    }
    return true;
}

bool AjustarColunaMaquinaECF(db::Connection& connection) {
    const db::Result r = connection.query(db::sql::ParaWeb);
    // No rows, or any value but exactly "S", gives false.
    return !r.rows.empty() && r.rows[0][0].toText() == "S";
}

void TransactionGuards::IniciarTransacao() {
    // An already open transaction is an error here, never reused or nested.
    if (connection_.inTransaction())
        throw platform::Error(
            "Detectada falha no controle de inicia transação: Transação não fechada.");
    descriptor_ = {1, true};
    connection_.startTransaction();
}

void TransactionGuards::ConfirmarTransacao() {
    // Commit and rollback both throw when no transaction is open.
    if (!connection_.inTransaction())
        throw platform::Error(
            "Detectada falha no controle de confirma transação: Transação não aberta.");
    connection_.commit();
}

void TransactionGuards::CancelarTransacao() {
    if (!connection_.inTransaction())
        throw platform::Error(
            "Detectada falha no controle de cancelamento de transação: Transação não aberta.");
    connection_.rollback();
}

} // namespace app
