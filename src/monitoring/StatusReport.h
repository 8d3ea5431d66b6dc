#pragma once

#include "app/BranchStatus.h"

#include <cstdint>
#include <string>
#include <vector>

namespace monitoring {

// Why a reading failed, as one short fixed word: the answers a network
// client sees say no more (the detail, with paths and the engine's message,
// goes to standard error).
inline constexpr const char* kTimedOut = "tempo_esgotado";
inline constexpr const char* kUnavailable = "banco_indisponivel";
inline constexpr const char* kDenied = "acesso_negado";
inline constexpr const char* kNotConfigured = "nao_configurado";
inline constexpr const char* kLocalPath = "caminho_local";
inline constexpr const char* kQueryFailed = "consulta_falhou";

// One reading of the branch database's status, as every output shows it.
struct Snapshot {
    bool up = false;            // the statements ran
    std::string error;          // why not, when they did not (local outputs only)
    std::string failure;        // one of the words above, when they did not
    double durationSeconds = 0; // of the statements
    std::int64_t takenAt = 0;   // Unix seconds
    std::vector<app::MachineStatus> machines;
};

// A readable table, one line per machine, ages as "há 3 h 12 min".
std::string tableText(const Snapshot& s);
// A JSON array of one object per machine: every field, instants in ISO 8601
// with the local offset, ages in seconds, the state.
std::string jsonText(const Snapshot& s);
// Prometheus' text format 0.0.4.
std::string prometheusText(const Snapshot& s);

// The monitoring-plugin convention: one line "STATUS - summary | perfdata"
// and the exit status (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN).
struct NagiosResult {
    int status = 3;
    std::string line;
};
NagiosResult nagiosCheck(const Snapshot& s);

// A failure word as the operator reads it: "tempo esgotado", "banco
// indisponível", ...
std::string failureText(const std::string& failure);

// {"erro": message} as JSON.
std::string jsonError(const std::string& message);

// An instant as ISO 8601 with the local offset ("2026-12-11T06:55:12-03:00").
std::string isoLocal(std::int64_t unixSeconds);

} // namespace monitoring
