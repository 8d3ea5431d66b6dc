// A central server of the integration contract on loopback, for trying the
// panel and for tests.
//   servidor-central --porta N --banco PATH [--usuario U --senha S]
// --porta 0 takes any free port; the first line on standard output names
// the service description's address. SIGINT or SIGTERM stops it at once
// (status 0), with its database closed.
#include "HelpVersion.h"
#include "central/CentralServer.h"
#include "db/Engine.h"
#include "platform/Locale.h"
#include "platform/StopSignals.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const char* kHelp =
    "uso: servidor-central --porta N --banco CAMINHO [--usuario U --senha S]\n"
    "Um servidor central do contrato de integração, para testes e demonstração.\n"
    "  --porta N          a porta (0: qualquer porta livre); a primeira linha da saída\n"
    "                     é o endereço da descrição do serviço\n"
    "  --banco CAMINHO    o banco de dados central\n"
    "  --usuario U        usuário do banco\n"
    "  --senha S          senha do banco\n"
    "  --help             mostra esta ajuda\n"
    "  --version          mostra a versão\n"
    "Termina com SIGINT ou SIGTERM (saída 0); 1 se não puder iniciar, 2 argumentos errados.\n";

} // namespace

int main(int argc, char** argv) {
    if (answeredHelpOrVersion(argc, argv, "servidor-central", kHelp))
        return 0;
    platform::useEnvironmentCharset();
    db::useSharedEngine(std::filesystem::canonical("/proc/self/exe").parent_path().string());
    central::CentralServer::Options options;
    int port = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--porta")
            port = std::atoi(argv[i + 1]);
        else if (key == "--banco")
            options.database = argv[i + 1];
        else if (key == "--usuario")
            options.user = argv[i + 1];
        else if (key == "--senha")
            options.password = argv[i + 1];
    }
    if (port < 0 || options.database.empty() || argc % 2 == 0) {
        std::fputs("uso: servidor-central --porta N --banco CAMINHO [--usuario U --senha S]\n",
                   stderr);
        return 2;
    }
    platform::StopSignals stop;
    try {
        central::CentralServer central(options);
        central.start(port);
        std::printf("%s\n", central.descriptionUrl().c_str());
        std::fflush(stdout);
        stop.wait();
        central.stop(); // cuts the connections, ends the workers, detaches the database
    } catch (const std::exception& e) {
        std::fprintf(stderr, "servidor-central: %s\n", e.what());
        return 1;
    }
    return 0;
}
