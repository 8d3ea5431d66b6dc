/*
 * Turns Prometheus answers about painel-status endpoints into a fleet snapshot: one row per
 * machine, plus a row for each endpoint that could not be scraped or whose database is down.
 * readFleet asks the five instant queries of fleetQueries in order; only when some up sample is
 * not 1 does it also fetch the active targets for their scrape errors. buildFleet merges the
 * answers by instance and by (instance, filial, maquina), then sorts by gravity. countsOf,
 * summaryText, jsonText and the Nagios functions render a snapshot, and historyQuery with
 * samplesOf turns a range query into per-second samples for one machine.
 */
#include "Fleet.h"

#include "platform/Error.h"
#include "platform/Text.h"

#include <QDateTime>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace fleet {
namespace {

// The series painel-status publishes per machine that the grid shows.
const char* const kMachineSeries[] = {
    "painel_registros_a_receber",
    "painel_registros_a_enviar",
    "painel_registros_aguardando_confirmacao",
    "painel_erros_nao_conferidos",
    "painel_ultimo_recebimento_timestamp_seconds",
    "painel_ultimo_envio_timestamp_seconds",
    "painel_limite_atraso_seconds",
};

// A missing label reads as an empty string; machineOf relies on that to spot a row it has just
// created.
std::string label(const QJsonObject& metric, const char* name) {
    return metric.value(QLatin1String(name)).toString().toStdString();
}
std::string label(const QJsonObject& metric, const std::string& name) {
    return metric.value(QString::fromStdString(name)).toString().toStdString();
}

// NaN and infinities become no value, so a bad timestamp stays absent instead of turning into
// zero; finite values round to the nearest integer, halves away from zero (12.5 gives 13).
std::optional<std::int64_t> whole(double v) {
    if (!std::isfinite(v))
        return std::nullopt;
    return static_cast<std::int64_t>(std::llround(v));
}

// Puts a machine's number, named as painel-status exports it, into a grid
// row or a history sample (they name their fields alike); false for a
// series neither holds.
template <class Machine>
bool setNumber(Machine& m, const std::string& series, const std::optional<std::int64_t>& value) {
    // Counts fall back to 0 when the sample is not finite, while both timestamps keep the empty
    // value so that ages and lateness skip them.
    if (series == "painel_registros_a_receber")
        m.toReceive = value.value_or(0);
    else if (series == "painel_registros_a_enviar")
        m.toSend = value.value_or(0);
    else if (series == "painel_registros_aguardando_confirmacao")
        m.awaitingConfirmation = value.value_or(0);
    else if (series == "painel_erros_nao_conferidos")
        m.unreviewedErrors = value.value_or(0);
    else if (series == "painel_ultimo_recebimento_timestamp_seconds")
        m.lastReceive = value;
    else if (series == "painel_ultimo_envio_timestamp_seconds")
        m.lastSend = value;
    else
        return false;
    return true;
}

// Label matcher shared by every fleet and history query, so they all read the same job.
std::string selector(const FleetQuery& q) {
    return "job=" + promString(q.job);
}

// An absent instant becomes JSON null; otherwise the seconds are written as an ISO 8601 date-time
// in local time.
std::string jsonInstant(const std::optional<std::int64_t>& t) {
    if (!t)
        return "null";
    return platform::jsonString(
        QDateTime::fromSecsSinceEpoch(*t).toString(Qt::ISODate).toStdString());
}

// Seconds from the instant to now: now 1000 and t 940 give "60".
std::string jsonAge(const std::optional<std::int64_t>& t, std::int64_t now) {
    return t ? std::to_string(now - *t) : "null";
}

std::string kindName(RowKind kind) {
    switch (kind) {
    case RowKind::NoContact:
        return "sem_contato";
    case RowKind::DatabaseDown:
        return "banco_fora";
    case RowKind::Machine:
        break;
    }
    return "maquina";
}

// count(1, "banco", "bancos") gives "1 banco"; zero takes the plural, "0 bancos".
std::string count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

// Derived from gravityOf rather than from estado, so a machine with unreviewed errors reads "erro"
// even when painel-status judged it late.
std::string FleetRow::stateText() const {
    switch (gravityOf(*this)) {
    case Gravity::NoContact:
        return "sem contato";
    case Gravity::DatabaseDown:
        return "banco fora";
    case Gravity::Error:
        return "erro";
    case Gravity::Late:
        return "atrasado";
    case Gravity::NoData:
        return "sem_dados";
    case Gravity::Ok:
        break;
    }
    return "ok";
}

// First match wins: endpoint-level kinds come before machine state, then errors (a positive count
// or painel-status' own "erro"), then lateness, then missing data. A late row with 3 unreviewed
// errors is Error.
Gravity gravityOf(const FleetRow& row) {
    if (row.kind == RowKind::NoContact)
        return Gravity::NoContact;
    if (row.kind == RowKind::DatabaseDown)
        return Gravity::DatabaseDown;
    if (row.unreviewedErrors > 0 || row.estado == "erro")
        return Gravity::Error;
    if (row.late)
        return Gravity::Late;
    if (row.estado == "sem_dados")
        return Gravity::NoData;
    return Gravity::Ok;
}

// Endpoint rows age from their last scrape; machine rows take the larger of the two ages. With now
// 1000, receive 900 and send 700 the age is 300. No timestamps give no age.
std::optional<std::int64_t> ageOf(const FleetRow& row, std::int64_t now) {
    if (row.kind != RowKind::Machine)
        return row.collectedAt ? std::optional(now - *row.collectedAt) : std::nullopt;
    std::optional<std::int64_t> age;
    for (const auto& t : {row.lastReceive, row.lastSend})
        if (t)
            age = std::max(age.value_or(now - *t), now - *t);
    return age;
}

// The sort is stable. Ties in gravity go by age, then by the name labels, so rows of equal rank
// keep a fixed order between refreshes.
void sortByGravity(std::vector<FleetRow>& rows, std::int64_t now) {
    std::stable_sort(rows.begin(), rows.end(), [now](const FleetRow& a, const FleetRow& b) {
        const auto ga = gravityOf(a), gb = gravityOf(b);
        if (ga != gb)
            return ga < gb;
        const auto aa = ageOf(a, now), ab = ageOf(b, now);
        // Ages 300 and 50 put the 300 row first; a row with an age comes before one without.
        if (aa != ab) // older first; no age last
            return aa && (!ab || *aa > *ab);
        return std::tie(a.instancia, a.instance, a.filial, a.maquina) <
               std::tie(b.instancia, b.instance, b.filial, b.maquina);
    });
}

// Endpoint rows are counted apart and are never machines. Errors, lateness and missing data can
// fall on the same machine, so those counts may add up to more than machines.
FleetCounts countsOf(const FleetSnapshot& s) {
    FleetCounts c;
    std::set<std::string> stuckQueues; // one send queue a database
    c.endpoints = s.endpoints;
    for (const FleetRow& r : s.rows) {
        if (r.kind == RowKind::NoContact) {
            ++c.noContact;
            continue;
        }
        if (r.kind == RowKind::DatabaseDown) {
            ++c.databaseDown;
            continue;
        }
        ++c.machines;
        c.withErrors += r.unreviewedErrors > 0 || r.estado == "erro";
        c.late += r.late;
        c.noData += r.estado == "sem_dados";
        // Every machine of a stuck endpoint carries the flag; the set counts that endpoint once.
        if (r.stuck)
            stuckQueues.insert(r.instance);
    }
    c.stuck = static_cast<int>(stuckQueues.size());
    return c;
}

// The totals always appear, and each problem is appended only when non-zero. For example, 2
// databases, 5 machines and 1 late give "2 bancos · 5 máquinas · 1 atrasada".
std::string summaryText(const FleetCounts& c) {
    std::string text =
        count(c.endpoints, "banco", "bancos") + " · " + count(c.machines, "máquina", "máquinas");
    const auto add = [&](int n, const char* one, const char* many) {
        if (n)
            text += " · " + count(n, one, many);
    };
    add(c.noContact, "sem contato", "sem contato");
    add(c.databaseDown, "banco fora", "bancos fora");
    add(c.withErrors, "com erros", "com erros");
    add(c.late, "atrasada", "atrasadas");
    add(c.stuck, "fila parada", "filas paradas");
    return text;
}

// Writes one JSON object per line, in snapshot order. Ages are measured from the snapshot time
// s.at, not from the clock, so the output depends only on the snapshot.
std::string jsonText(const FleetSnapshot& s) {
    std::string out = "[";
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
        const FleetRow& r = s.rows[i];
        const auto text = [](const std::string& v) { return platform::jsonString(v); };
        out += i ? ",\n " : "\n ";
        out += "{\"tipo\":" + text(kindName(r.kind)) + ",\"grupo\":" + text(r.group) +
               ",\"instance\":" + text(r.instance) + ",\"instancia\":" + text(r.instancia) +
               ",\"filial\":" + text(r.filial) + ",\"filial_nome\":" + text(r.filialNome) +
               ",\"maquina\":" + text(r.maquina) + ",\"estado\":" + text(r.stateText()) +
               ",\"ultimo_recebimento\":" + jsonInstant(r.lastReceive) +
               ",\"ultimo_envio\":" + jsonInstant(r.lastSend) +
               ",\"segundos_desde_recebimento\":" + jsonAge(r.lastReceive, s.at) +
               ",\"segundos_desde_envio\":" + jsonAge(r.lastSend, s.at) +
               ",\"registros_a_receber\":" + std::to_string(r.toReceive) +
               ",\"registros_a_enviar\":" + std::to_string(r.toSend) +
               ",\"registros_aguardando_confirmacao\":" + std::to_string(r.awaitingConfirmation) +
               ",\"erros_nao_conferidos\":" + std::to_string(r.unreviewedErrors) +
               ",\"atrasado\":" + (r.late ? "true" : "false") +
               ",\"parada\":" + (r.stuck ? "true" : "false") +
               ",\"coletado_em\":" + jsonInstant(r.collectedAt) +
               ",\"segundos_desde_coleta\":" + jsonAge(r.collectedAt, s.at) +
               ",\"falha\":" + (r.problem.empty() ? "null" : text(r.problem)) + "}";
    }
    // An empty snapshot gives "[]" plus a newline.
    return out + (s.rows.empty() ? "]\n" : "\n]\n");
}

// Nagios codes: 2 for any unreachable endpoint, database down or machine with errors; otherwise 1
// for late machines or stuck queues; else 0. Machines without data do not raise the status.
NagiosResult nagiosCheck(const FleetSnapshot& s) {
    const FleetCounts c = countsOf(s);
    const int status = c.noContact || c.databaseDown || c.withErrors ? 2
                       : c.late || c.stuck                           ? 1
                                                                     : 0;
    std::vector<std::string> parts;
    const auto add = [&](int n, const char* one, const char* many) {
        if (n)
            parts.push_back(count(n, one, many));
    };
    add(c.noContact, "sem contato", "sem contato");
    add(c.databaseDown, "banco fora", "bancos fora");
    add(c.withErrors, "com erros", "com erros");
    add(c.late, "atrasada", "atrasadas");
    add(c.stuck, "fila parada", "filas paradas");
    std::string summary;
    for (const std::string& p : parts)
        summary += (summary.empty() ? "" : ", ") + p;
    const std::string totals =
        count(c.endpoints, "banco", "bancos") + ", " + count(c.machines, "máquina", "máquinas");
    // With no problems the summary is only the totals, as in "REDE OK - 3 bancos, 7 máquinas |
    // bancos=3 …"; otherwise the totals follow in parentheses.
    summary = summary.empty() ? totals : summary + " (" + totals + ")";
    // Indexed by status, which the expression above limits to 0 through 2.
    static const char* names[] = {"OK", "WARNING", "CRITICAL"};
    const std::string perf =
        "bancos=" + std::to_string(c.endpoints) + " maquinas=" + std::to_string(c.machines) +
        " sem_contato=" + std::to_string(c.noContact) +
        " bancos_fora=" + std::to_string(c.databaseDown) +
        " com_erros=" + std::to_string(c.withErrors) + " atrasadas=" + std::to_string(c.late) +
        " filas_paradas=" + std::to_string(c.stuck);
    return {status, std::string("REDE ") + names[status] + " - " + summary + " | " + perf};
}

NagiosResult nagiosUnknown(const std::string& reason) {
    // One line, and no "|" that would start the performance data.
    std::string text = reason;
    for (char& c : text)
        if (c == '|' || c == '\n' || c == '\r')
            c = c == '|' ? '/' : ' ';
    // 3 is the Nagios UNKNOWN code.
    return {3, "REDE UNKNOWN - " + text};
}

// buildFleet reads the answers by position, so this order must hold: scrape and database health,
// scrape times, machine numbers, current estado, then stuck endpoints.
std::vector<std::string> fleetQueries(const FleetQuery& q) {
    const std::string job = selector(q);
    std::string numbers;
    // Builds a regex alternation "a|b|…" of every grid series, the lateness limit included.
    for (const char* name : kMachineSeries)
        numbers += (numbers.empty() ? "" : "|") + std::string(name);
    const std::string toSend = "painel_registros_a_enviar{" + job + "}";
    const std::string byEndpoint = "by (job, instance, instancia)";
    // The first query fetches up, painel_up and painel_falha together, so one answer describes
    // each endpoint's health.
    return {
        "{__name__=~\"up|painel_up|painel_falha\"," + job + "}",
        "timestamp(painel_up{" + job + "})",
        "{__name__=~\"" + numbers + "\"," + job + "}",
        "painel_estado{" + job + "} == 1",
        // As the alert PainelFilaEnvioParada judges it: the count to send is
        // the whole database's, so a queue neither empty nor fallen once in
        // 30 minutes (for a series at least that old) is its endpoint's,
        // unless every machine there exchanges every 30 minutes or slower.
        "max " + byEndpoint + " (" + toSend + " and min_over_time(" + toSend +
            "[30m]) > 0 and resets(" + toSend + "[30m]) == 0 and " + toSend +
            " offset 30m) unless on (job, instance, instancia) min " + byEndpoint +
            " (painel_intervalo_seconds{" + job + "}) >= 1800",
    };
}

// Refuses answers of the wrong length, because each one is read by position.
FleetSnapshot buildFleet(const FleetQuery& q, std::int64_t at,
                         const std::vector<QJsonArray>& answers, const QJsonArray& targets) {
    if (answers.size() != fleetQueries(q).size())
        throw platform::Error("buildFleet: respostas incompletas");
    FleetSnapshot s;
    s.at = at;

    struct Endpoint {
        std::string instancia, group, failure;
        std::optional<bool> up, databaseUp;
        std::optional<std::int64_t> scraped;
    };
    // Keyed by the instance label, so the three health series of one endpoint merge into one
    // entry. An empty optional means that series was absent.
    std::map<std::string, Endpoint> endpoints;
    for (const QJsonValue& v : answers[0]) {
        const QJsonObject metric = v.toObject().value("metric").toObject();
        Endpoint& e = endpoints[label(metric, "instance")];
        e.instancia = label(metric, "instancia");
        if (!q.groupBy.empty())
            e.group = label(metric, q.groupBy);
        const std::string name = label(metric, "__name__");
        const double value = sampleValue(v.toObject().value("value"));
        // Any value other than 1 counts as down.
        if (name == "up")
            e.up = value == 1;
        else if (name == "painel_up")
            e.databaseUp = value == 1;
        else if (name == "painel_falha")
            e.failure = label(metric, "motivo");
    }
    for (const QJsonValue& v : answers[1]) {
        const QJsonObject metric = v.toObject().value("metric").toObject();
        const auto it = endpoints.find(label(metric, "instance"));
        // Only endpoints already seen in the first answer get a scrape time.
        if (it != endpoints.end())
            it->second.scraped = whole(sampleValue(v.toObject().value("value")));
    }
    std::map<std::string, std::string> scrapeErrors;
    // Scrape errors of this job's targets, by instance; only no-contact rows use them.
    for (const QJsonValue& v : targets) {
        const QJsonObject t = v.toObject();
        const QJsonObject labels = t.value("labels").toObject();
        if (label(labels, "job") == q.job)
            scrapeErrors[label(labels, "instance")] = t.value("lastError").toString().toStdString();
    }

    std::map<std::tuple<std::string, std::string, std::string>, FleetRow> machines;
    // Finds or creates the row for (instance, filial, maquina). Labels are copied only when the
    // row is new, detected by its empty instance, so later series do not rewrite them.
    const auto machineOf = [&](const QJsonObject& metric) -> FleetRow& {
        const std::string instance = label(metric, "instance");
        FleetRow& r = machines[{instance, label(metric, "filial"), label(metric, "maquina")}];
        if (r.instance.empty()) {
            r.instance = instance;
            r.instancia = label(metric, "instancia");
            if (!q.groupBy.empty())
                r.group = label(metric, q.groupBy);
            r.filial = label(metric, "filial");
            r.filialNome = label(metric, "filial_nome");
            r.maquina = label(metric, "maquina");
        }
        return r;
    };
    for (const QJsonValue& v : answers[2]) {
        const QJsonObject metric = v.toObject().value("metric").toObject();
        FleetRow& r = machineOf(metric);
        const std::string name = label(metric, "__name__");
        const auto value = whole(sampleValue(v.toObject().value("value")));
        // Of the series setNumber does not take, only the lateness limit is kept, on the row
        // itself.
        if (!setNumber(r, name, value) && name == "painel_limite_atraso_seconds")
            r.lateAfterSeconds = value;
    }
    // "painel_estado == 1" returns only the series of the current state, so its estado label names
    // that state.
    for (const QJsonValue& v : answers[3])
        machineOf(v.toObject().value("metric").toObject()).estado =
            label(v.toObject().value("metric").toObject(), "estado");
    std::set<std::string> stuck;
    for (const QJsonValue& v : answers[4])
        stuck.insert(label(v.toObject().value("metric").toObject(), "instance"));

    for (auto& [key, r] : machines) {
        // An endpoint that cannot speak for its machines is one row of its own.
        if (const auto e = endpoints.find(r.instance);
            e != endpoints.end() && (e->second.up == false || e->second.databaseUp == false))
            continue;
        // Late by painel-status' last judgement, or by the ages now: the
        // series keep aging between two scrapes.
        r.late = r.estado == "atrasado";
        // With a limit of 600, at 10000 and a last send at 9300, 700 > 600 marks the row late even
        // if painel-status said ok. Without a limit, only painel-status' judgement counts.
        if (r.lateAfterSeconds)
            for (const auto& t : {r.lastReceive, r.lastSend})
                r.late = r.late || (t && at - *t > *r.lateAfterSeconds);
        if (const auto e = endpoints.find(r.instance); e != endpoints.end())
            r.collectedAt = e->second.scraped;
        // The stuck query answers per endpoint, so every machine of a stuck endpoint is flagged.
        r.stuck = stuck.count(r.instance) > 0;
        s.rows.push_back(std::move(r));
    }
    for (const auto& [instance, e] : endpoints) {
        // Such an entry is not counted among the endpoints either.
        if (!e.up)
            continue; // painel_up without up: not a scraped endpoint of this job
        ++s.endpoints;
        // up 0 means Prometheus could not reach the endpoint. A reached endpoint gets a row only
        // when painel_up is present and not 1; an absent painel_up counts as up.
        const bool noContact = !*e.up;
        if (!noContact && e.databaseUp.value_or(true))
            continue;
        FleetRow r;
        r.kind = noContact ? RowKind::NoContact : RowKind::DatabaseDown;
        r.instance = instance;
        r.instancia = e.instancia;
        r.group = e.group;
        r.collectedAt = e.scraped;
        // Unreachable endpoints take Prometheus' scrape error; database-down ones take the
        // painel_falha reason, which is empty when that series is absent.
        if (noContact) {
            if (const auto it = scrapeErrors.find(instance); it != scrapeErrors.end())
                r.problem = it->second;
        } else {
            r.problem = e.failure;
        }
        s.rows.push_back(std::move(r));
    }
    sortByGravity(s.rows, at);
    return s;
}

FleetSnapshot readFleet(PrometheusClient& client, const FleetQuery& q, std::int64_t at) {
    std::vector<QJsonArray> answers;
    // Every query is asked at the same `at`, so the answers combine into one moment.
    for (const std::string& expr : fleetQueries(q))
        answers.push_back(client.query(expr, at));
    QJsonArray targets;
    // The targets list is fetched at most once, and only when some up sample is not 1, since only
    // no-contact rows use it.
    for (const QJsonValue& v : answers[0]) {
        const QJsonObject o = v.toObject();
        if (o.value("metric").toObject().value("__name__").toString() == QLatin1String("up") &&
            sampleValue(o.value("value")) != 1) {
            targets = client.activeTargets();
            break;
        }
    }
    return buildFleet(q, at, answers, targets);
}

// Same series as the grid minus the lateness limit, matched on job, instance, filial and maquina
// so only that machine's series come back.
std::string historyQuery(const FleetQuery& q, const MachineKey& m) {
    std::string names;
    for (const char* name : kMachineSeries)
        if (std::string(name) != "painel_limite_atraso_seconds")
            names += (names.empty() ? "" : "|") + std::string(name);
    return "{__name__=~\"" + names + "\"," + selector(q) + ",instance=" + promString(m.instance) +
           ",filial=" + promString(m.filial) + ",maquina=" + promString(m.maquina) + "}";
}

// Merges the range answer by timestamp: each series adds its number to the sample of that second,
// so one sample carries every number present then. Output is in time order because the map is.
std::vector<app::Sample> samplesOf(const QJsonArray& matrix, const MachineKey& m) {
    std::map<std::int64_t, app::Sample> byTime;
    for (const QJsonValue& series : matrix) {
        const QJsonObject o = series.toObject();
        const std::string name = label(o.value("metric").toObject(), "__name__");
        for (const QJsonValue& pair : o.value("values").toArray()) {
            const auto t = whole(pair.toArray().at(0).toDouble());
            const auto value = whole(sampleValue(pair));
            // Points whose time is not finite are dropped.
            if (!t)
                continue;
            app::Sample& s = byTime[*t];
            s.at = *t;
            s.filial = m.filial;
            s.maquina = m.maquina;
            setNumber(s, name, value);
        }
    }
    std::vector<app::Sample> out;
    out.reserve(byTime.size());
    for (auto& [t, s] : byTime)
        out.push_back(std::move(s));
    return out;
}

std::vector<app::Sample> machineHistory(PrometheusClient& client, const FleetQuery& q,
                                        const MachineKey& m, std::int64_t from, std::int64_t to,
                                        std::int64_t step) {
    // from, to and step go to queryRange unchanged.
    return samplesOf(client.queryRange(historyQuery(q, m), from, to, step), m);
}

} // namespace fleet
