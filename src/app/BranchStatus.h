#pragma once

#include "app/CaminhoIni.h"
#include "db/Connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The thresholds of the optional [PAINEL] section of Caminho.ini:
//   LIMITE_ATRASO_MINUTOS   a machine whose last receive or send is older is
//                           late (default: 3 intervals, at least 10 minutes)
//   LIMITE_CRITICO_MINUTOS  late beyond this is critical for monitoring
//                           (default: 4 times the late threshold)
//   PARADA_MINUTOS          the database's send queue that has not fallen
//                           for this long is stuck (default: 30)
struct StatusSettings {
    std::optional<std::int64_t> lateAfterSeconds;
    std::optional<std::int64_t> criticalAfterSeconds;
    std::optional<std::int64_t> stuckAfterSeconds;
    bool notifications = true; // NOTIFICACOES: desktop notifications on changes
};

// Reads the [PAINEL] section of the Caminho.ini that caminhoIni(folder)
// finds; a missing file or section gives the defaults. Raises naming the
// key when a value is not a whole number of minutes above 0.
StatusSettings readStatusSettings(const std::string& folder);
StatusSettings readStatusSettings(const CaminhoIni& lookup);

// NOTIFICACOES in the [PAINEL] section: desktop notifications of state
// changes, on unless it says N, NAO, NÃO, 0 or FALSE (any letter case).
bool notificationsEnabled(const std::string& folder);

// sem_dados: never exchanged; erro: unreviewed errors; atrasado: the last
// receive or send is older than the threshold; ok: none of these.
enum class MachineState { Ok, Atrasado, Erro, SemDados };
std::string_view stateName(MachineState state);
inline constexpr MachineState kAllStates[] = {MachineState::Ok, MachineState::Atrasado,
                                              MachineState::Erro, MachineState::SemDados};

// One machine of one branch, as the panel's status rows give it, with what
// an operator would otherwise work out by hand.
struct MachineStatus {
    std::string filial;                              // branch code
    std::string filialNome;                          // branch name
    std::string maquina;                             // machine code (may be empty)
    std::string intervalo;                           // as stored ("hh:mm")
    std::optional<std::int64_t> intervalSeconds;     // when the stored text reads as hh:mm
    std::optional<std::int64_t> lastReceive;         // Unix seconds; none: never
    std::optional<std::int64_t> lastSend;            // Unix seconds; none: never
    std::optional<std::int64_t> secondsSinceReceive; // against the clock given
    std::optional<std::int64_t> secondsSinceSend;
    std::int64_t toReceive = 0;
    std::int64_t toSend = 0;
    std::int64_t awaitingConfirmation = 0;
    std::int64_t unreviewedErrors = 0;
    std::int64_t lateAfterSeconds = 0;
    std::int64_t criticalAfterSeconds = 0;
    bool late = false;           // beside errors too: a machine can be both
    bool criticallyLate = false; // late beyond the second threshold
    MachineState state = MachineState::Ok;
};

// The status per machine from the panel's status rows (the columns of the
// Filiais statement) and the unreviewed error counts (CODEMPRESA,
// MAQUINAECF, QTD), at `now` (Unix seconds). Dates are local time.
std::vector<MachineStatus> machineStatuses(const db::Result& rows, const db::Result& errors,
                                           std::int64_t now, const StatusSettings& settings);

// Runs the panel's status statements and the error count, then the above.
std::vector<MachineStatus> loadMachineStatuses(db::Connection& connection, std::int64_t now,
                                               const StatusSettings& settings);

// A local date of the database as Unix seconds.
std::int64_t localSeconds(const db::Timestamp& t);

// An age as the panel writes it: "há 3 h 12 min", "há 45 s", "há 2 d 4 h";
// "nunca" for none.
std::string ageText(std::optional<std::int64_t> seconds);

// The panel's line under its header: "3 máquinas · 1 com erros · 1
// atrasada", and " · fila de envio sem diminuir há 40 min" while the
// database's send queue is stuck.
std::string statusSummary(const std::vector<MachineStatus>& machines,
                          std::optional<std::int64_t> queueStuckFor);

} // namespace app
