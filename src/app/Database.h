#pragma once

#include "app/CaminhoIni.h"
#include "db/Connection.h"

#include <string>

namespace app {

// The version text and the caption of the main window.
inline constexpr const char* VersaoSistema = "v.29.05ed0";
inline constexpr const char* LegendaPainel =
    "Painel de Controle para Integração - Módulo Cliente - ";

// Reads Caminho.ini (beside the executable in `folder`, else the user's or
// the system's, see caminhoIni), applies its location and descrambled
// credentials to the connection and opens it. Raises the missing-path or the
// connect-failure message; with no location the connection is not touched.
// A failure to open keeps its kind (db::OpenFailure), and gains what to do
// where a local path is the cause (see the advice texts below).
bool ConectarBanco(db::Connection& connection, const std::string& folder);
// The same with the file already chosen (painel-status' own settings file).
bool ConectarBanco(db::Connection& connection, const CaminhoIni& lookup);

// What to do when a local path cannot be opened: the engine's lock folder
// belongs to the firebird group, or a Firebird server holds the file.
inline constexpr const char* kAdviceServerPath =
    "Para abrir o banco pelo servidor Firebird, use CAMINHO=localhost:/caminho/do/banco.fdb no "
    "Caminho.ini.";
inline constexpr const char* kAdviceHeldByServer =
    "O banco está aberto por um servidor Firebird: em Caminho.ini use "
    "CAMINHO=localhost:/caminho/do/banco.fdb";

// True when PARAWEB says the web-service integration is in use ("S"
// exactly): the main grid then shows the "Maq. ECF" column.
bool AjustarColunaMaquinaECF(db::Connection& connection);

// The transaction guards every writer goes through: at most one explicit
// transaction in the process.
class TransactionGuards {
public:
    explicit TransactionGuards(db::Connection& connection) : connection_(connection) {}

    void IniciarTransacao();
    void ConfirmarTransacao();
    void CancelarTransacao();

    // The descriptor shared by start, commit and rollback.
    struct Descriptor {
        unsigned id = 0;
        bool readCommitted = false;
    };
    const Descriptor& descriptor() const { return descriptor_; }

private:
    db::Connection& connection_;
    Descriptor descriptor_;
};

} // namespace app
