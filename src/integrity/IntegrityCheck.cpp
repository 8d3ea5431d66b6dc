/*
 * Compares the structure of the branch's replicated tables with the central server's description
 * of them and turns each mismatch into a Portuguese message. run first tests the connection. It
 * then picks the local tables that carry the integration triggers and asks the server for their
 * metadata through the caller's serverCall wrapper. Each returned table goes to compareTable,
 * which appends its rows to the outcome's divergence list. Progress callbacks fire at fixed
 * points, and any exception discards the partial divergences and reports failure or cancellation
 * instead.
 */
#include "IntegrityCheck.h"

#include "app/ServerConnection.h"
#include "db/Statements.h"
#include "platform/Text.h"

namespace integrity {
namespace {

using platform::trim;

// Only these three types carry a size that matters. Trimming first lets catalogue values padded
// with blanks still match.
bool sized(const std::string& type) {
    const std::string t = trim(type);
    return t == "VARCHAR" || t == "CHAR" || t == "CSTRING";
}

// The type as messages write it: VARCHAR60 for sized types.
std::string typeText(const std::string& type, const std::string& size) {
    // Example: ("VARCHAR ", "60") gives "VARCHAR60", while ("INTEGER", "4") gives "INTEGER" with
    // the size dropped.
    return trim(type) + (sized(type) ? trim(size) : std::string());
}

// One row of the local catalogue query, kept as text so it compares directly with the server's
// strings. Its fields follow the order of the server entry's indexes 0 to 6.
struct LocalColumn {
    std::string campo, tipo, tamanho, notNull, chavePrimaria, chaveEstrangeira, posicao;
};

// Runs an optional progress callback and does nothing when it is empty.
void call(const std::function<void()>& f) {
    if (f)
        f();
}

} // namespace

// A table is selected when the Triggers statement, given the table name and its _INC, _ALT and
// _EXC trigger names, returns any row.
std::vector<std::string> replicatedTables(db::Connection& connection) {
    std::vector<std::string> selected;
    for (const std::string& t : connection.tableNames()) {
        const db::Result r = connection.query(
            db::sql::Triggers,
            {{"TABELA", t}, {"INC", t + "_INC"}, {"ALT", t + "_ALT"}, {"EXC", t + "_EXC"}});
        if (!r.rows.empty())
            selected.push_back(t);
    }
    return selected;
}

void compareTable(db::Connection& connection, const server::TMetaDadosTabela& table,
                  std::vector<Divergence>& out) {
    const db::Result r = connection.query(db::sql::SqlTabelas, {{"NomeTabela", table.NomeTabela}});
    // No catalogue rows means the table is absent locally, which is reported as a single
    // divergence with no column checks.
    if (r.rows.empty()) {
        out.push_back({table.NomeTabela, "Tabela não existe no banco local."});
        return;
    }
    std::vector<LocalColumn> local;
    for (std::size_t i = 0; i < r.rows.size(); ++i)
        local.push_back({r.at(i, "CAMPO").toText(), r.at(i, "TIPO").toText(),
                         r.at(i, "TAMANHO").toText(), r.at(i, "NOTNULL").toText(),
                         r.at(i, "CHAVEPRIMARIA").toText(), r.at(i, "CHAVEESTRANGEIRA").toText(),
                         r.at(i, "POSICAOCHAVEPRIMARIA").toText()});
    const std::string tabela = trim(table.NomeTabela);
    const auto add = [&](std::string erro) { out.push_back({tabela, std::move(erro)}); };
    // An entry with fewer than seven texts reads the missing ones as empty.
    std::vector<std::vector<std::string>> entries;
    for (const auto& e : table.ColecaoMetadadosCampos) {
        std::vector<std::string> s = e;
        s.resize(std::max<std::size_t>(7, s.size()));
        entries.push_back(std::move(s));
    }

    // Pass 1: local columns the server does not have.
    for (const LocalColumn& c : local) {
        // Names match exactly, without trimming, so a padding difference shows up as a column
        // missing on both sides.
        const bool found = std::any_of(entries.begin(), entries.end(),
                                       [&](const auto& s) { return s[0] == c.campo; });
        if (!found)
            add("Campo: " + trim(c.campo) + ", Tipo:  " + typeText(c.tipo, c.tamanho) +
                ", não existe no banco servidor.");
    }
    // Pass 2: server columns against the local ones.
    for (const auto& s : entries) {
        const auto it = std::find_if(local.begin(), local.end(),
                                     [&](const LocalColumn& c) { return c.campo == s[0]; });
        const std::string campo = "Campo: " + trim(s[0]);
        if (it == local.end()) {
            add(campo + ", Tipo:  " + typeText(s[1], s[2]) + ", não existe no banco local.");
            continue;
        }
        const LocalColumn& c = *it;
        // Flags are compared as text. When they differ, the server's "S" decides which side is
        // said to lack the key.
        if (s[4] != c.chavePrimaria)
            add(campo + " faltando na chave primária do banco " +
                (s[4] == "S" ? "local." : "servidor."));
        if (s[5] != c.chaveEstrangeira)
            add(campo + " é chave estrangeira no banco " +
                (s[5] == "S" ? "servidor mas não é no banco local."
                             : "local mas não é no banco servidor."));
        // A type mismatch skips the size, NOT NULL and key-position checks that follow, because
        // those would only add noise between different types.
        if (s[1] != c.tipo) {
            add(campo + ", Tipo no banco local:  " + typeText(c.tipo, c.tamanho) +
                ", Tipo no banco servidor:  " + typeText(s[1], s[2]));
            continue;
        }
        // Size is compared only for sized types, so two INTEGER columns with different size texts
        // raise nothing.
        if (sized(s[1]) && s[2] != c.tamanho)
            add(campo + ", Tipo: " + trim(s[1]) + ", Tamanho no banco local: " + trim(c.tamanho) +
                ", Tamanho no servidor: " + trim(s[2]));
        if (s[3] != c.notNull)
            add(campo + " está como NOT NULL no banco " +
                (s[3] == "S" ? "servidor mas não está no banco local."
                             : "local mas não está no servidor."));
        // Key position is checked only when the server marks the column as part of the primary
        // key.
        if (s[4] == "S" && s[6] != c.posicao)
            add(campo + ", posição na chave primária do banco local: " + c.posicao +
                ", posição na chave primária do banco servidor: " + s[6]);
    }
}

Outcome run(db::Connection& connection, server::ServidorOffLine& servidor, const Progress& progress,
            const app::ServerCall& serverCall) {
    Outcome outcome;
    app::ConnectionTest test = app::testConnection(connection, servidor, serverCall);
    // When the connection test fails, the check ends before any catalogue query and passes on the
    // test's message and stage diagnosis.
    if (!test.ok) {
        outcome.kind = test.cancelled ? Outcome::Kind::Cancelled : Outcome::Kind::Connection;
        outcome.message = test.message;
        outcome.diagnosis = std::move(test.diagnosis);
        return outcome;
    }
    try {
        call(progress.obtaining);
        const server::TListaTabelas request = replicatedTables(connection);
        server::IServidorOffLine& iface = app::ConectarServidor(connection, servidor);
        server::TColMetaDadosTabelas tables;
        // Only the server request goes through serverCall. `tables` is filled inside the lambda
        // and read only after serverCall returns.
        serverCall([&] { tables = iface.FRetornaMetaDadosTabelas(request); });
        for (const auto& table : tables) {
            // comparing receives the total count on every table, not an index.
            if (progress.comparing)
                progress.comparing(static_cast<int>(tables.size()));
            // Null entries are skipped but still report tableDone, so the progress count stays
            // whole.
            if (table)
                compareTable(connection, *table, outcome.divergences);
            call(progress.tableDone);
        }
    } catch (const std::exception& e) {
        // Cancellation is recognised by the exception's dynamic type, and then the fixed
        // kCancelled text replaces the error text.
        const bool cancelled = dynamic_cast<const server::Cancelled*>(&e) != nullptr;
        outcome.kind = cancelled ? Outcome::Kind::Cancelled : Outcome::Kind::Failed;
        outcome.message = cancelled
                              ? std::string(server::kCancelled)
                              : std::string("Erro ao verificar metadados das tabelas: ") + e.what();
        // Partial results are dropped, so a failure never comes with half a comparison.
        outcome.divergences.clear();
        return outcome;
    }
    if (outcome.divergences.empty()) {
        outcome.kind = Outcome::Kind::Equal;
        outcome.message = kNoDivergence;
    } else {
        outcome.kind = Outcome::Kind::Divergent;
    }
    return outcome;
}

} // namespace integrity
