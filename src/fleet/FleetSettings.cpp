/*
 * Reads the [REDE] section of the settings file that app::configFile finds and turns it into a
 * FleetSettings, with the --prometheus override taking the place of PROMETHEUS. A missing URL, a
 * malformed AGRUPAR_POR or a bad INTERVALO raises platform::Error, and the message names the key
 * and quotes its raw value. Other keys are copied as read. File paths that are not absolute are
 * joined to the settings file's folder.
 */
#include "FleetSettings.h"

#include "app/IniFile.h"
#include "platform/Error.h"
#include "platform/Text.h"

#include <cctype>
#include <filesystem>

namespace fleet {
namespace {

// Accepts a label name as the AGRUPAR_POR error message describes it: nonempty, not starting with
// a digit, and only characters std::isalnum accepts or '_'. For example "loja_1" passes, while
// "1loja" and "loja-1" fail.
bool isLabelName(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])))
        return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

} // namespace

FleetSettings readFleetSettings(const std::string& programFolder, const std::string& urlOverride,
                                const std::string& systemFolder) {
    const app::CaminhoIni lookup = app::configFile(kSettingsFile, programFolder, systemFolder);
    FleetSettings s;
    s.file = lookup.path;
    // With neither a file nor an override there is nowhere to get the URL from, so this fails
    // before reading anything and lists the places searched.
    if (lookup.path.empty() && urlOverride.empty())
        throw platform::Error("Endereço do Prometheus não configurado: dê --prometheus URL ou "
                              "PROMETHEUS na seção [REDE]. " +
                              app::placesLookedIn(lookup, kSettingsFile));
    // When only the override is given, a default-constructed IniFile is used, so the value lookups
    // below need no separate path.
    const app::IniFile ini = lookup.path.empty()
                                 ? app::IniFile()
                                 : app::IniFile::load(lookup.path, app::IniFile::Encoding::Utf8);
    const auto value = [&](const char* key) { return ini.value("REDE", key); };
    const std::string folder = lookup.path.empty()
                                   ? std::string()
                                   : std::filesystem::path(lookup.path).parent_path().string();
    // A value not starting with '/' is joined to the settings file's folder, so
    // ARQUIVO_SENHA=senha.txt beside /etc/painel/painel-rede.ini becomes /etc/painel/senha.txt. An
    // empty value, or a run with no file, is kept as written.
    const auto file = [&](const char* key) {
        std::string v = value(key);
        if (!v.empty() && v[0] != '/' && !folder.empty())
            v = folder + "/" + v;
        return v;
    };
    // Builds the error without throwing it, so each check can write `throw bad(...)`.
    const auto bad = [&](const char* key, const std::string& why) {
        return platform::Error(std::string(kSettingsFile) + ": [REDE] " + key + "=" + value(key) +
                               " " + why);
    };

    s.prometheus.url = urlOverride.empty() ? value("PROMETHEUS") : urlOverride;
    if (s.prometheus.url.empty())
        throw platform::Error(
            std::string(kSettingsFile) +
            ": falta PROMETHEUS na seção [REDE] (o endereço do Prometheus, http://servidor:9090).");
    s.prometheus.user = value("USUARIO");
    s.prometheus.passwordFile = file("ARQUIVO_SENHA");
    s.prometheus.ca = file("CA");
    s.prometheus.certificate = file("CERTIFICADO");
    s.prometheus.key = file("CHAVE");
    s.query.groupBy = value("AGRUPAR_POR");
    if (!s.query.groupBy.empty() && !isLabelName(s.query.groupBy))
        throw bad("AGRUPAR_POR", "não é um nome de rótulo (letras, dígitos e _).");
    // An empty JOB keeps FleetQuery's default job.
    if (const std::string job = value("JOB"); !job.empty())
        s.query.job = job;
    s.notifications = app::settingOn(value("NOTIFICACOES"));
    // A value that does not parse is set to 0, so it falls into the same error as zero or a
    // negative number. An empty INTERVALO keeps the default.
    if (const std::string interval = value("INTERVALO"); !interval.empty()) {
        try {
            s.intervalSeconds = platform::parseInteger(interval);
        } catch (const std::exception&) {
            s.intervalSeconds = 0;
        }
        if (s.intervalSeconds < 1)
            throw bad("INTERVALO", "não é um número de segundos maior que 0.");
    }
    return s;
}

} // namespace fleet
