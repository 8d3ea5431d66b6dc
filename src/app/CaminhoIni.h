#pragma once

#include <string>
#include <vector>

namespace app {

// Where an installed system keeps its configuration for every user.
inline constexpr const char* kSystemConfigFolder = "/etc/painel-integracao";

// Caminho.ini is looked for beside the executable first (so existing set-ups
// keep working), then in $XDG_CONFIG_HOME/painel-integracao (by default
// ~/.config/painel-integracao), then in `systemFolder`; the first that exists
// is used.
struct CaminhoIni {
    std::string path;                // empty when none exists
    std::vector<std::string> places; // every file looked for, in order
};
CaminhoIni caminhoIni(const std::string& programFolder,
                      const std::string& systemFolder = kSystemConfigFolder);
// The same lookup for another settings file of the system (painel-rede.ini).
CaminhoIni configFile(const std::string& fileName, const std::string& programFolder,
                      const std::string& systemFolder = kSystemConfigFolder);

// The places of a lookup that found nothing, for the operator to read.
std::string placesLookedIn(const CaminhoIni& lookup, const std::string& fileName = "Caminho.ini");

} // namespace app
