#pragma once

#include "app/ConnectionDiagnosis.h"
#include "db/Connection.h"
#include "server/ServidorOffLine.h"

#include <functional>
#include <string>

namespace app {

// Reads ParaOffLine (first row; none gives empty settings) and configures
// the SOAP client object, location first: assigning it clears service and
// port. Returns the service interface.
server::IServidorOffLine& ConectarServidor(db::Connection& connection,
                                           server::ServidorOffLine& servidor);

// Carries one exchange with the central server (description download,
// request, response) and raises what it raised. The window runs it on a
// worker thread and keeps painting meanwhile; a call the operator cancelled
// raises server::kCancelled. Database statements never go through it: they
// stay on the caller's thread with its one connection.
using ServerCall = std::function<void(const std::function<void()>& exchange)>;
// The exchange on the caller's own thread (tools, tests).
void runHere(const std::function<void()>& exchange);

struct ConnectionTest {
    bool ok = false;
    bool cancelled = false;
    // "Conexão efetuada com sucesso.", the failure's message after "Erro ao
    // conectar ao servidor central: ", or server::kCancelled.
    std::string message;
    Diagnosis diagnosis;
};

// The connection test, with what each stage of it went through.
ConnectionTest testConnection(db::Connection& connection, server::ServidorOffLine& servidor,
                              const ServerCall& run = runHere);

// The connection test: "Conexão efetuada com sucesso." or the failure's
// message after "Erro ao conectar ao servidor central: ". True on success.
bool testarConexao(db::Connection& connection, server::ServidorOffLine& servidor,
                   std::string& message);

} // namespace app
