#include "CaminhoIni.h"

#include <cstdlib>
#include <filesystem>

namespace app {
namespace {

std::string inFolder(std::string folder, const std::string& fileName) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + fileName;
}

// The user's configuration folder; a relative XDG_CONFIG_HOME is invalid and
// ignored, as the base directory rules say.
std::string userConfigFolder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config";
    return {};
}

} // namespace

CaminhoIni caminhoIni(const std::string& programFolder, const std::string& systemFolder) {
    return configFile("Caminho.ini", programFolder, systemFolder);
}

CaminhoIni configFile(const std::string& fileName, const std::string& programFolder,
                      const std::string& systemFolder) {
    CaminhoIni lookup;
    lookup.places.push_back(inFolder(programFolder, fileName));
    if (const std::string user = userConfigFolder(); !user.empty())
        lookup.places.push_back(inFolder(user + "/painel-integracao", fileName));
    lookup.places.push_back(inFolder(systemFolder, fileName));
    for (const std::string& place : lookup.places) {
        std::error_code ec;
        // A folder of that name counts: loading it then says what is wrong.
        if (std::filesystem::exists(place, ec)) {
            lookup.path = place;
            break;
        }
    }
    return lookup;
}

std::string placesLookedIn(const CaminhoIni& lookup, const std::string& fileName) {
    std::string text = fileName + " procurado em: ";
    for (std::size_t i = 0; i < lookup.places.size(); ++i)
        text += (i ? ", " : "") + lookup.places[i];
    return text;
}

} // namespace app
