// Scrambles a credential for Caminho.ini, or shows the clear text of one.
//   painel-cifra TEXT
//   painel-cifra --decifra SCRAMBLED
#include "HelpVersion.h"
#include "app/Decifra.h"
#include "platform/Cp1252.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

const char* kHelp = "uso: painel-cifra TEXTO\n"
                    "     painel-cifra --decifra CIFRADO\n"
                    "Cifra uma credencial para o Caminho.ini (USUARIO, SENHA), ou mostra uma\n"
                    "cifrada em claro.\n"
                    "  --decifra CIFRADO  mostra o texto em claro\n"
                    "  --help             mostra esta ajuda\n"
                    "  --version          mostra a versão\n";

} // namespace

int main(int argc, char** argv) {
    // With exactly one argument, --help and --version are answered here and exit 0, so neither can
    // reach the scrambling branch below.
    if (answeredHelpOrVersion(argc, argv, "painel-cifra", kHelp))
        return 0;
    if (argc == 3 && std::strcmp(argv[1], "--decifra") == 0) {
        // The clear text comes back in CP1252 and is converted to UTF-8 before printing.
        const std::string clear = platform::cp1252ToUtf8(app::Decifra(argv[2]));
        std::printf("%s\n", clear.c_str());
        return 0;
    }
    // A lone "--decifra" is not scrambled; it falls through to the usage message.
    if (argc == 2 && std::strcmp(argv[1], "--decifra") != 0) {
        const std::string text = platform::utf8ToCp1252(argv[1]);
        // The OR with 1u always passes an odd random value, so a seed of 4 becomes 5; each run
        // draws a new one.
        std::printf("%s\n", app::Cifra(text, std::random_device{}() | 1u).c_str());
        return 0;
    }
    // Any other argument count or shape prints usage to stderr and exits 2.
    std::fputs("uso: painel-cifra TEXTO\n     painel-cifra --decifra CIFRADO\n", stderr);
    return 2;
}
