/*
 * Configures the SOAP client from the database's ParaOffLine row and runs the connection test
 * through it, recording each stage for diagnose. testConnection configures the client on the
 * caller's thread. It then hooks servidor.http.observe to collect traces and hands the exchange to
 * `run`. A Diagnosis is built from the record whether the test succeeded, failed or was cancelled.
 * testarConexao is the same test on the caller's thread, reduced to a message and a flag.
 */
#include "ServerConnection.h"

#include "db/Statements.h"
#include "platform/Error.h"

#include <ctime>

namespace app {

server::IServidorOffLine& ConectarServidor(db::Connection& connection,
                                           server::ServidorOffLine& servidor) {
    const db::Result r = connection.query(db::sql::ParaOffLine);
    // Every column comes from the first row; with no rows every setting is the empty string.
    const auto text = [&](const char* column) {
        return r.rows.empty() ? std::string() : r.at(0, column).toText();
    };
    servidor.setWSDLLocation(text("WSDLServ"));
    servidor.Service = text("ServicoServ");
    servidor.Port = text("PortaServ");
    servidor.http.proxy = text("IPProxy");
    servidor.http.user = text("UsuarioProxy");
    servidor.http.password = text("SenhaProxy");
    return servidor.GetIServidorOffLine();
}

void runHere(const std::function<void()>& exchange) {
    exchange();
}

ConnectionTest testConnection(db::Connection& connection, server::ServidorOffLine& servidor,
                              const ServerCall& run) {
    ConnectionTest test;
    TestRecord record;
    try {
        server::IServidorOffLine* iface = nullptr;
        // The setup error is recorded and rethrown, so the outer handler also fills the error and
        // message; configured stays false.
        try {
            iface = &ConectarServidor(connection, servidor);
            record.configured = true;
        } catch (const std::exception& e) {
            record.setupError = e.what();
            throw;
        }
        record.location = servidor.WSDLLocation();
        // The exchanges are heard on the worker; nothing reads them before
        // `run` returned.
        servidor.http.observe = [&record](const server::HttpTrace& t) {
            record.traces.push_back(t);
        };
        struct Unobserve {
            server::ServidorOffLine& s;
            ~Unobserve() { s.http.observe = nullptr; }
        } unobserve{servidor};
        // The lambda copies the interface pointer, so it stays usable on whichever thread `run`
        // uses.
        run([iface] { iface->FTestaConexao(); }); // false counts as success
        test.ok = true;
        test.message = "Conexão efetuada com sucesso.";
    } catch (const std::exception& e) {
        record.error = e.what();
        // Cancellation is told by the exception's dynamic type, and its message is the fixed
        // kCancelled rather than the exception's text.
        record.cancelled = dynamic_cast<const server::Cancelled*>(&e) != nullptr;
        test.cancelled = record.cancelled;
        test.message = test.cancelled
                           ? std::string(server::kCancelled)
                           : std::string("Erro ao conectar ao servidor central: ") + e.what();
    }
    // Taken on both paths, so diagnose sees the client's state where the test stopped.
    record.facts = servidor.facts();
    record.now = static_cast<long long>(std::time(nullptr));
    test.diagnosis = diagnose(record);
    return test;
}

bool testarConexao(db::Connection& connection, server::ServidorOffLine& servidor,
                   std::string& message) {
    const ConnectionTest test = testConnection(connection, servidor);
    message = test.message;
    return test.ok;
}

} // namespace app
