// The schema integrity check without a window, for scheduled monitoring.
// Finds Caminho.ini as the panel does.
//   painel-integridade           divergences as "Tabela<TAB>Erro" lines
//   painel-integridade --csv     the same as CSV with a header line
//   painel-integridade --conexao only the connection test
//   painel-integridade --conexao --detalhes   and what each stage went through
//   painel-integridade --conexao --json       the same for machines
// Exit status: 0 nothing diverges (or the connection works), 1 something
// diverges, 2 the check could not run (message on standard error).
#include "HelpVersion.h"
#include "app/Database.h"
#include "app/ServerConnection.h"
#include "db/Engine.h"
#include "integrity/IntegrityCheck.h"
#include "platform/Locale.h"
#include "platform/Text.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// A server's fault text can be megabytes long; a log line need not be.
std::string bounded(const std::string& message) {
    return platform::shortenedUtf8(message, platform::kWholeMessageChars);
}

} // namespace

int main(int argc, char** argv) {
    if (answeredHelpOrVersion(
            argc, argv, "painel-integridade",
            "uso: painel-integridade [--csv | --conexao [--detalhes] [--json]]\n"
            "Compara as tabelas replicadas com as do servidor central e lista as divergências.\n"
            "  (nada)     linhas Tabela<TAB>Erro\n"
            "  --csv      o mesmo em CSV, com linha de cabeçalho\n"
            "  --conexao  só o teste de conexão com o servidor\n"
            "  --conexao --detalhes  e cada etapa (nome, TCP, TLS, descrição, chamada, relógio)\n"
            "  --conexao --json      o resultado e as etapas como um objeto JSON\n"
            "  --help     mostra esta ajuda\n"
            "  --version  mostra a versão\n"
            "Saída: 0 nada diverge, 1 há divergências, 2 a verificação não pôde ser feita.\n"))
        return 0;
    platform::useEnvironmentCharset();
    db::useSharedEngine(std::filesystem::canonical("/proc/self/exe").parent_path().string());
    const std::string mode = argc > 1 ? argv[1] : "";
    bool details = false, json = false;
    bool usage = !mode.empty() && mode != "--csv" && mode != "--conexao";
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (mode == "--conexao" && option == "--detalhes")
            details = true;
        else if (mode == "--conexao" && option == "--json")
            json = true;
        else
            usage = true;
    }
    if (usage) {
        std::fputs("uso: painel-integridade [--csv | --conexao [--detalhes] [--json]]\n", stderr);
        return 2;
    }
    const std::string folder = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    db::Connection connection;
    server::ServidorOffLine servidor;
    try {
        app::ConectarBanco(connection, folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", bounded(e.what()).c_str());
        return 2;
    }
    if (mode == "--conexao") {
        const app::ConnectionTest test = app::testConnection(connection, servidor);
        if (json)
            std::printf("%s\n", test.diagnosis.json(test.ok, bounded(test.message)).c_str());
        else
            std::fprintf(test.ok ? stdout : stderr, "%s\n", bounded(test.message).c_str());
        if (details && !json)
            std::printf("%s", test.diagnosis.text().c_str());
        return test.ok ? 0 : 2;
    }
    const integrity::Outcome outcome = integrity::run(connection, servidor);
    switch (outcome.kind) {
    case integrity::Outcome::Kind::Connection:
    case integrity::Outcome::Kind::Failed:
    case integrity::Outcome::Kind::Cancelled:
        std::fprintf(stderr, "%s\n", bounded(outcome.message).c_str());
        return 2;
    default:
        break;
    }
    if (mode == "--csv")
        std::printf("Tabela,Erro\r\n");
    for (const auto& d : outcome.divergences) {
        if (mode == "--csv")
            std::printf("%s,%s\r\n", platform::csvField(d.Tabela).c_str(),
                        platform::csvField(d.Erro).c_str());
        else
            std::printf("%s\t%s\n", d.Tabela.c_str(), d.Erro.c_str());
    }
    return outcome.divergences.empty() ? 0 : 1;
}
