// One file for the help desk: the settings, the state, the database's
// health, the log and the service, with every secret masked.
//   painel-suporte                  painel-suporte-AAAAMMDD-HHMMSS.tar.gz here
//   painel-suporte --saida ARQUIVO  that file
// Exit status: 0 written (parts that could not be collected say why inside),
// 2 the archive could not be written or bad arguments.
#include "HelpVersion.h"
#include "bundle/Bundle.h"
#include "db/Engine.h"
#include "platform/Locale.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

const char* kUsage = "uso: painel-suporte [--saida ARQUIVO]\n";

const char* kHelp =
    "uso: painel-suporte [--saida ARQUIVO]\n"
    "Grava um pacote de suporte (.tar.gz) com o Caminho.ini, o ParaOffLine, o estado das\n"
    "máquinas, o teste de conexão, os últimos erros, o histórico, a saúde do banco, o fim\n"
    "do log e o estado do serviço, com senhas, tokens e usuários mascarados.\n"
    "Nada é enviado: o arquivo fica onde foi gravado, legível só pelo seu dono.\n"
    "  --saida ARQUIVO  grava nesse arquivo (padrão: painel-suporte-AAAAMMDD-HHMMSS.tar.gz\n"
    "                   na pasta atual)\n"
    "  --help           mostra esta ajuda\n"
    "  --version        mostra a versão\n"
    "Saída: 0 gravado, 2 o pacote não pôde ser gravado ou argumentos errados.\n";

} // namespace

int main(int argc, char** argv) {
    if (answeredHelpOrVersion(argc, argv, "painel-suporte", kHelp))
        return 0;
    platform::useEnvironmentCharset();
    const std::string folder = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    db::useSharedEngine(folder);
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    std::string output;
    if (argc == 3 && std::string(argv[1]) == "--saida" && *argv[2])
        output = argv[2];
    else if (argc == 1)
        output = bundle::defaultFileName(now);
    else {
        std::fputs(kUsage, stderr);
        return 2;
    }
    bundle::Sources sources;
    sources.programFolder = folder;
    sources.now = now;
    try {
        const bundle::Outcome outcome = bundle::writeBundle(output, sources);
        std::printf("%s\n", bundle::summaryText(outcome).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "painel-suporte: %s\n", e.what());
        return 2;
    }
    return 0;
}
