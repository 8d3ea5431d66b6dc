#pragma once

#include "app/BranchStatus.h"

#include <cstdint>
#include <string>
#include <vector>

namespace monitoring {

// One reading of the branch database's status, as every output shows it.
struct Snapshot {
    bool up = false;            // the statements ran
    std::string error;          // why not, when they did not
    double durationSeconds = 0; // of the statements
    std::int64_t takenAt = 0;   // Unix seconds
    std::vector<app::MachineStatus> machines;
};

// A readable table, one line per machine, ages as "há 3 h 12 min".
std::string tableText(const Snapshot& s);
// A JSON array of one object per machine: every field, instants in ISO 8601
// with the local offset, ages in seconds, the state.
std::string jsonText(const Snapshot& s);
// Prometheus' text format 0.0.4. While the database is down, painel_up is 0
// and painel_falha{motivo="..."} 1 carries the failure, cut to this many
// characters (a label value is stored with every sample).
inline constexpr std::size_t kFailureReasonChars = 300;
std::string prometheusText(const Snapshot& s);

// The monitoring-plugin convention: one line "STATUS - summary | perfdata"
// and the exit status (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN).
struct NagiosResult {
    int status = 3;
    std::string line;
};
NagiosResult nagiosCheck(const Snapshot& s);

// {"erro": message} as JSON.
std::string jsonError(const std::string& message);

// An instant as ISO 8601 with the local offset ("2026-12-11T06:55:12-03:00").
std::string isoLocal(std::int64_t unixSeconds);

} // namespace monitoring
