#pragma once

#include "app/CaminhoIni.h"
#include "fleet/Fleet.h"
#include "fleet/PrometheusClient.h"

#include <string>

namespace fleet {

inline constexpr const char* kSettingsFile = "painel-rede.ini";
inline constexpr int kDefaultIntervalSeconds = 30;

// The settings of painel-rede: the [REDE] section of painel-rede.ini (UTF-8),
// looked for like Caminho.ini (the program's folder, the user's
// configuration, the system's).
//   PROMETHEUS     the store's URL (http://servidor:9090)
//   USUARIO        Basic authentication's user, in clear
//   ARQUIVO_SENHA  a file holding its password
//   CA, CERTIFICADO, CHAVE   TLS: the CA to trust, a client certificate and key
//   AGRUPAR_POR    the target label the rows are grouped and filtered by
//   INTERVALO      seconds between refreshes (default 30)
//   JOB            the scrape job of the branches' painel-status (default painel)
//   NOTIFICACOES   desktop notifications of changes (default S; N turns them off)
struct FleetSettings {
    PrometheusSettings prometheus;
    FleetQuery query;
    int intervalSeconds = kDefaultIntervalSeconds;
    bool notifications = true;
    std::string file; // the file read; empty when none was found
};

// Reads the file that configFile(kSettingsFile, programFolder, systemFolder)
// finds; `urlOverride` (the --prometheus option), when given, replaces
// PROMETHEUS and lets the program run without a file. Raises naming the key
// of a bad value, or listing the places looked in when there is neither a
// file nor an override. Relative file names are taken from the file's folder.
FleetSettings readFleetSettings(const std::string& programFolder, const std::string& urlOverride,
                                const std::string& systemFolder = app::kSystemConfigFolder);

} // namespace fleet
