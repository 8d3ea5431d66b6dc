#pragma once

#include "app/CaminhoIni.h"
#include "app/ServerConnection.h"
#include "bundle/Redactors.h"
#include "db/Connection.h"
#include "server/ServidorOffLine.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bundle {

// Bounds that keep a bundle near 20 MB whatever the branch holds.
inline constexpr std::int64_t kLogTailBytes = 10 * 1024 * 1024;
inline constexpr std::int64_t kErrorsBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kHistorySamples = 50000;
inline constexpr std::int64_t kPartBytes = 1024 * 1024; // any other file
inline constexpr int kErrors = 200;
inline constexpr int kJournalLines = 500;
inline constexpr std::int64_t kHistoryDays = 7;

// Where a bundle's parts come from.
struct Sources {
    // Caminho.ini is looked for here first, then in the user's and the
    // system's configuration folders, as every program of the panel does.
    std::string programFolder;
    // The system's folder for the copy of Caminho.ini and the list of places
    // (the connection and the thresholds always use the usual one).
    std::string systemConfigFolder = app::kSystemConfigFolder;
    // The panel's data folder (history, remembered log folder); empty: the
    // panel's own (app::panelDataFolder()).
    std::string dataFolder;
    // The panel's connection and SOAP object; none: the bundle's own.
    db::Connection* connection = nullptr;
    server::ServidorOffLine* servidor = nullptr;
    // Carries the connection test's exchange (the panel's waits on a worker).
    app::ServerCall run = app::runHere;
    // The exporter's web configuration; empty: the one the service names,
    // else /etc/painel-integracao/web-config.yml.
    std::string webConfig;
    // The service's state and journal through systemctl and journalctl.
    bool service = true;
    std::string program = "painel-suporte"; // who made the bundle, for the manifest
    std::int64_t now = 0;                   // Unix seconds; 0: the clock
};

// A part that could not be collected: the file that says why took its place.
struct Unavailable {
    std::string part;   // the file it would have been
    std::string file;   // the file written instead
    std::string reason; // masked like everything else
};

struct Outcome {
    std::string path;
    std::vector<std::string> files; // as in the archive, in order
    std::vector<Unavailable> unavailable;
    MaskReport report;
};

// painel-suporte-AAAAMMDD-HHMMSS.tar.gz, in local time.
std::string defaultFileName(std::int64_t now);

// Collects every part, masks every file with one list of redactors and
// writes the archive at `path` (only once it is whole). A part that cannot
// be collected is replaced by a file saying why; the rest is still written.
// Raises platform::Error only when the archive itself cannot be written.
Outcome writeBundle(const std::string& path, const Sources& sources);

// What the operator reads once it is written: where, how many files, what
// was masked, what could not be collected.
std::string summaryText(const Outcome& outcome);

} // namespace bundle
