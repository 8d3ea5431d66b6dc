#pragma once

#include "app/History.h"
#include "fleet/PrometheusClient.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fleet {

// What one row of the chain stands for: one machine of one branch, or a
// whole scraped endpoint (one branch database, which may list several
// branches) that cannot speak for its machines.
enum class RowKind {
    Machine,
    NoContact,    // Prometheus cannot scrape the endpoint (up 0)
    DatabaseDown, // the endpoint answers but its database does not (painel_up 0)
};

// Rows sort by this, gravest first.
enum class Gravity { NoContact, DatabaseDown, Error, Late, NoData, Ok };

struct FleetRow {
    RowKind kind = RowKind::Machine;
    std::string group;     // the value of the grouping label, when one is set
    std::string instance;  // the scraped address
    std::string instancia; // the name the scrape configuration gives it
    std::string filial, filialNome, maquina;
    std::string estado; // as painel-status publishes it: ok, atrasado, erro, sem_dados
    std::optional<std::int64_t> lastReceive, lastSend; // Unix seconds
    std::optional<std::int64_t> collectedAt;           // the endpoint's last scrape
    std::optional<std::int64_t> lateAfterSeconds;
    std::int64_t toReceive = 0, toSend = 0, awaitingConfirmation = 0, unreviewedErrors = 0;
    bool late = false;   // by painel-status' state, or by the ages against the threshold now
    bool stuck = false;  // its database's send queue has not fallen for 30 minutes
    std::string problem; // the scrape error, or the database's failure

    // instancia where set, otherwise instance.
    const std::string& endpointName() const { return instancia.empty() ? instance : instancia; }
    // What the Estado column says.
    std::string stateText() const;
};

Gravity gravityOf(const FleetRow& row);
// The age that orders rows of one gravity: the older of the last receive and
// send (an endpoint's row: its last scrape); none sorts after any age.
std::optional<std::int64_t> ageOf(const FleetRow& row, std::int64_t now);
// Gravest first, then oldest first, then by endpoint, branch and machine.
void sortByGravity(std::vector<FleetRow>& rows, std::int64_t now);

// The whole chain at one instant.
struct FleetSnapshot {
    std::int64_t at = 0; // the instant every query was evaluated at
    int endpoints = 0;   // scraped endpoints (branch databases)
    std::vector<FleetRow> rows;
};

struct FleetCounts {
    int endpoints = 0, machines = 0, noContact = 0, databaseDown = 0, withErrors = 0, late = 0,
        noData = 0;
    int stuck = 0; // databases whose send queue has not fallen
};
FleetCounts countsOf(const FleetSnapshot& snapshot);

// "412 bancos · 530 máquinas · 3 sem contato · 5 com erros · 12 atrasadas";
// a count of 0 beyond the first two is left out.
std::string summaryText(const FleetCounts& counts);

// Every row as a JSON array of objects (instants in ISO 8601 with the local
// offset, ages in seconds against the snapshot's instant).
std::string jsonText(const FleetSnapshot& snapshot);

// One monitoring-plugin line for the whole chain, with painel-status' exit
// statuses: CRITICAL for endpoints out of contact, databases down or
// machines with errors, WARNING for late machines or stuck send queues, OK
// otherwise.
struct NagiosResult {
    int status = 3;
    std::string line;
};
NagiosResult nagiosCheck(const FleetSnapshot& snapshot);
// UNKNOWN: the chain could not be read.
NagiosResult nagiosUnknown(const std::string& reason);

// Which series to read: the scrape job the branches' painel-status run in,
// and the target label the rows are grouped by (empty: none).
struct FleetQuery {
    std::string job = "painel";
    std::string groupBy;
};

// The instant queries a refresh runs, in order: the endpoints (up,
// painel_up, painel_falha), their last scrapes, the machines' numbers, their
// states, the databases whose send queue is stuck.
std::vector<std::string> fleetQueries(const FleetQuery& q);

// The answers of fleetQueries (the "result" arrays, same order) and of the
// active targets, turned into rows sorted by gravity. Pure: tests feed it.
FleetSnapshot buildFleet(const FleetQuery& q, std::int64_t at,
                         const std::vector<QJsonArray>& answers, const QJsonArray& targets);

// Runs the queries at `at` and builds the snapshot; asks for the targets
// only when an endpoint is out of contact.
FleetSnapshot readFleet(PrometheusClient& client, const FleetQuery& q, std::int64_t at);

// One machine of the chain.
struct MachineKey {
    std::string instance, filial, maquina;
};
// The range query of a machine's queues, errors and last exchanges.
std::string historyQuery(const FleetQuery& q, const MachineKey& machine);
// Its answer (a matrix) as one sample per instant, oldest first.
std::vector<app::Sample> samplesOf(const QJsonArray& matrix, const MachineKey& machine);
// Runs the range query every `step` seconds from `from` to `to`.
std::vector<app::Sample> machineHistory(PrometheusClient& client, const FleetQuery& q,
                                        const MachineKey& machine, std::int64_t from,
                                        std::int64_t to, std::int64_t step);

} // namespace fleet
