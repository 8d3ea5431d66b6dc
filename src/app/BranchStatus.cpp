/*
 * Turns the per-machine monitoring rows and the unreviewed-error rows into MachineStatus values,
 * each with late and critical thresholds and a state, and into text for the panel. Thresholds come
 * from the [PAINEL] section of the Caminho.ini that caminhoIni finds. A key that is missing falls
 * back to a value derived from the machine's "hh:mm" exchange interval. loadMachineStatuses runs
 * both queries and hands them to machineStatuses. The `now` it takes must be on the same scale as
 * localSeconds, which is mktime's local-time seconds, because every age is `now` minus such a
 * value.
 */
#include "BranchStatus.h"

#include "app/CaminhoIni.h"
#include "app/IniFile.h"
#include "app/StatusRows.h"
#include "db/Statements.h"
#include "platform/Error.h"
#include "platform/Text.h"

#include <algorithm>
#include <ctime>

namespace app {
namespace {

// An empty value gives nullopt, so the caller falls back to the default. Text that fails to parse
// is treated as 0, so both garbage and non-positive numbers throw a platform::Error that names the
// key and the text. The result is in seconds: "15" gives 900. The widening to int64 before
// multiplying keeps large minute counts from overflowing.
std::optional<std::int64_t> minutesSetting(const IniFile& ini, const char* key) {
    const std::string text = ini.value("PAINEL", key);
    if (text.empty())
        return std::nullopt;
    std::int32_t minutes = 0;
    try {
        minutes = platform::parseInteger(text);
    } catch (const platform::Error&) {
        minutes = 0;
    }
    if (minutes <= 0)
        throw platform::Error(std::string("Caminho.ini: [PAINEL] ") + key + "=" + text +
                              " não é um número de minutos maior que zero.");
    return std::int64_t{minutes} * 60;
}

// "hh:mm" as IgfMaquina stores the exchange interval.
std::optional<std::int64_t> intervalOf(std::string_view text) {
    // Both sides of the first colon must be non-empty and all digits, or the result is nullopt.
    // "1:2:3" fails because the second piece keeps a colon. Minutes are not capped at 59: "01:30"
    // gives 5400, and so does "0:90". The check that a part is over 100000 before each multiply
    // stops long digit runs from overflowing.
    text = platform::trimmed(text);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size())
        return std::nullopt;
    std::int64_t parts[2] = {0, 0};
    const std::string_view pieces[2] = {text.substr(0, colon), text.substr(colon + 1)};
    for (int i = 0; i < 2; ++i)
        for (char c : pieces[i]) {
            if (c < '0' || c > '9' || parts[i] > 100000)
                return std::nullopt;
            parts[i] = parts[i] * 10 + (c - '0');
        }
    return parts[0] * 3600 + parts[1] * 60;
}

// A null value, a value that is not a timestamp, or one without a date all count as "no instant".
// A time of day alone is never used.
std::optional<std::int64_t> instant(const db::Value& v) {
    const db::Timestamp* t = v.timestamp();
    if (!t || !t->hasDate)
        return std::nullopt;
    return localSeconds(*t);
}

// A null count means zero rather than unknown.
std::int64_t count(const db::Value& v) {
    return v.isNull() ? 0 : v.toInt();
}

// The same Caminho.ini the connection reads; none anywhere gives the defaults.
IniFile settingsFile(const CaminhoIni& lookup) {
    // With no Caminho.ini found, an empty IniFile makes every lookup empty, so every threshold
    // takes its default.
    return lookup.path.empty() ? IniFile() : IniFile::load(lookup.path);
}

IniFile settingsFile(const std::string& folder) {
    return settingsFile(caminhoIni(folder));
}

} // namespace

StatusSettings readStatusSettings(const std::string& folder) {
    return readStatusSettings(caminhoIni(folder));
}

namespace {

bool notificationsSetting(const IniFile& ini) {
    return settingOn(ini.value("PAINEL", "NOTIFICACOES"));
}

} // namespace

// The braces fill StatusSettings in its field order: late, critical, the PARADA_MINUTOS setting,
// then notifications. Any invalid minute setting throws from here.
StatusSettings readStatusSettings(const CaminhoIni& lookup) {
    const IniFile ini = settingsFile(lookup);
    return {minutesSetting(ini, "LIMITE_ATRASO_MINUTOS"),
            minutesSetting(ini, "LIMITE_CRITICO_MINUTOS"), minutesSetting(ini, "PARADA_MINUTOS"),
            notificationsSetting(ini)};
}

bool notificationsEnabled(const std::string& folder) {
    return notificationsSetting(settingsFile(folder));
}

// A machine counts toward "com erros" once if it has any unreviewed error, whatever the number.
// `late` is a bool summed as 0 or 1. The queue clause is added only when a stuck duration is
// given.
std::string statusSummary(const std::vector<MachineStatus>& machines,
                          std::optional<std::int64_t> queueStuckFor) {
    long long withErrors = 0, late = 0;
    for (const MachineStatus& m : machines) {
        withErrors += m.unreviewedErrors > 0;
        late += m.late;
    }
    std::string out =
        platform::counted(static_cast<long long>(machines.size()), "máquina", "máquinas") + " · " +
        platform::counted(withErrors, "com erros", "com erros") + " · " +
        platform::counted(late, "atrasada", "atrasadas");
    if (queueStuckFor)
        out += " · fila de envio sem diminuir " + ageText(queueStuckFor);
    return out;
}

// The final return covers values outside the enumerators.
std::string_view stateName(MachineState state) {
    switch (state) {
    case MachineState::Ok:
        return "ok";
    case MachineState::Atrasado:
        return "atrasado";
    case MachineState::Erro:
        return "erro";
    case MachineState::SemDados:
        return "sem_dados";
    }
    return "ok";
}

// A timestamp without a time of day becomes local midnight. mktime normalises out-of-range fields:
// day 32 rolls into the next month.
std::int64_t localSeconds(const db::Timestamp& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hasTime ? t.hour : 0;
    tm.tm_min = t.hasTime ? t.minute : 0;
    tm.tm_sec = t.hasTime ? t.second : 0;
    tm.tm_isdst = -1; // the local rule of that day
    return static_cast<std::int64_t>(std::mktime(&tm));
}

// Produces one status per row, in row order. The errors result is scanned once per row.
std::vector<MachineStatus> machineStatuses(const db::Result& rows, const db::Result& errors,
                                           std::int64_t now, const StatusSettings& settings) {
    std::vector<MachineStatus> out;
    out.reserve(rows.rows.size());
    for (std::size_t r = 0; r < rows.rows.size(); ++r) {
        MachineStatus m;
        m.filial = platform::trim(rows.at(r, "CODEMPRESA").toText());
        // NOME is "code - name"; the name alone is what monitoring labels show.
        const std::string nome = rows.at(r, "NOME").toText();
        const std::string prefix = rows.at(r, "CODEMPRESA").toText() + " - ";
        // The prefix is built from the untrimmed CODEMPRESA. With "01" and NOME "01 - Centro" the
        // label is "Centro". A NOME that does not start with the prefix is kept whole.
        m.filialNome = nome.rfind(prefix, 0) == 0 ? nome.substr(prefix.size()) : nome;
        m.maquina = rows.at(r, "MAQUINAECF").toText();
        m.intervalo = rows.at(r, "INTERVALO").toText();
        m.intervalSeconds = intervalOf(m.intervalo);
        m.lastReceive = instant(rows.at(r, "ULTRECEB"));
        m.lastSend = instant(rows.at(r, "ULTENVIO"));
        // An instant in the future, from clock skew, gives an age of 0 rather than a negative age.
        if (m.lastReceive)
            m.secondsSinceReceive = std::max<std::int64_t>(0, now - *m.lastReceive);
        if (m.lastSend)
            m.secondsSinceSend = std::max<std::int64_t>(0, now - *m.lastSend);
        m.toReceive = count(rows.at(r, "QTDREGRECEB"));
        m.toSend = count(rows.at(r, "QTDREGENVIAR"));
        m.awaitingConfirmation = count(rows.at(r, "QTDREGACONFIRMAR"));
        // Errors belong to a machine by branch and machine code, as the
        // panel's "Erro?" column matches them (a machine without a code has none).
        if (!rows.at(r, "MAQUINAECF").isNull())
            for (std::size_t e = 0; e < errors.rows.size(); ++e)
                if (platform::trim(errors.at(e, "CODEMPRESA").toText()) == m.filial &&
                    !errors.at(e, "MAQUINAECF").isNull() &&
                    platform::trim(errors.at(e, "MAQUINAECF").toText()) ==
                        platform::trim(m.maquina))
                    m.unreviewedErrors += count(errors.at(e, "QTD"));

        // Without a file setting, late is three intervals but at least 600 s. "00:05" gives
        // max(900, 600) = 900 s, and a missing or unreadable interval gives 600 s. The critical
        // default is then four times late, so 3600 s for 900 s.
        m.lateAfterSeconds = settings.lateAfterSeconds.value_or(
            std::max<std::int64_t>(3 * m.intervalSeconds.value_or(0), 600));
        // Critical is never before late, whatever the file says.
        m.criticalAfterSeconds = std::max(
            settings.criticalAfterSeconds.value_or(4 * m.lateAfterSeconds), m.lateAfterSeconds);
        // The older of the two exchanges decides lateness. A side that never happened counts as
        // age 0, so the other side decides.
        const std::int64_t oldest =
            std::max(m.secondsSinceReceive.value_or(0), m.secondsSinceSend.value_or(0));
        const bool never = !m.lastReceive && !m.lastSend;
        m.late = !never && oldest > m.lateAfterSeconds;
        m.criticallyLate = !never && oldest > m.criticalAfterSeconds;
        // Errors take precedence over no data, and no data over late. criticallyLate does not
        // change the state.
        m.state = m.unreviewedErrors > 0 ? MachineState::Erro
                  : never                ? MachineState::SemDados
                  : m.late               ? MachineState::Atrasado
                                         : MachineState::Ok;
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<MachineStatus> loadMachineStatuses(db::Connection& connection, std::int64_t now,
                                               const StatusSettings& settings) {
    const db::Result rows = loadStatusRows(connection);
    const db::Result errors = connection.query(db::sql::ErrosNaoConferidos);
    return machineStatuses(rows, errors, now, settings);
}

// Shows only the two largest units. 90061 s gives d=1, h=1 and "há 1 d 1 h", with the minute
// dropped. 59 s gives "há 59 s". A negative input is shown as 0 s.
std::string ageText(std::optional<std::int64_t> seconds) {
    if (!seconds)
        return "nunca";
    const std::int64_t s = std::max<std::int64_t>(0, *seconds);
    const std::int64_t d = s / 86400, h = s % 86400 / 3600, m = s % 3600 / 60;
    if (d > 0)
        return "há " + std::to_string(d) + " d " + std::to_string(h) + " h";
    if (h > 0)
        return "há " + std::to_string(h) + " h " + std::to_string(m) + " min";
    if (m > 0)
        return "há " + std::to_string(m) + " min";
    return "há " + std::to_string(s) + " s";
}

} // namespace app
