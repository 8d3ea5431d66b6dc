/*
 * Renders one Snapshot of the branch status in four forms: a padded text table, a JSON array,
 * Prometheus text-format gauges, and a monitoring-plugin line with perfdata. Every renderer reads
 * only the snapshot and walks its machines in the stored order, so all outputs list the same
 * machines in the same order. Helpers in the unnamed namespace escape label values, write
 * HELP/TYPE headers, pad by UTF-8 characters and build perfdata names. failureText, jsonError and
 * isoLocal are exported for the other outputs. Nothing is kept between calls except static lookup
 * tables.
 */
#include "StatusReport.h"

#include "platform/Text.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace monitoring {
namespace {

using app::MachineState;
using app::MachineStatus;

// std::to_chars with no format gives the shortest text that reads back to the same double. For
// example, 0.25 becomes "0.25", not the "0.250000" that std::to_string would give. 64 bytes is
// ample for any double.
std::string number(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A missing value becomes JSON null. A present one goes through std::to_string, so T must be an
// arithmetic type.
template <typename T> std::string jsonOptional(const std::optional<T>& v) {
    return v ? std::to_string(*v) : "null";
}

// Instants are quoted as JSON strings in local time with the offset; a missing instant is null.
std::string jsonInstant(const std::optional<std::int64_t>& v) {
    return v ? platform::jsonString(isoLocal(*v)) : "null";
}

// A label value as the text format wants it: backslash, quote and line
// break escaped; UTF-8 as it is.
std::string labelValue(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Every per-machine series carries these three labels in this order. For filial "01" and maquina
// "A", the text is filial="01",filial_nome="...",maquina="A".
std::string labels(const MachineStatus& m) {
    return "filial=\"" + labelValue(m.filial) + "\",filial_nome=\"" + labelValue(m.filialNome) +
           "\",maquina=\"" + labelValue(m.maquina) + "\"";
}

// Every family is declared a gauge. The header comes before its samples, as the format requires,
// and is written even when no machine has a sample for it.
void family(std::string& out, const char* name, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += " gauge\n";
}

std::string pad(std::string s, std::size_t width) {
    // Width in characters, not bytes: accents take two bytes in UTF-8.
    std::size_t chars = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "Máquina" is 8 bytes but
    // counts as 7 characters, so padding it to 9 adds 2 spaces. Longer text is left whole and
    // pushes the later columns right.
    for (unsigned char c : s)
        chars += (c & 0xC0) != 0x80;
    if (chars < width)
        s.append(width - chars, ' ');
    return s;
}

// A perfdata label: quoted, with no quote or "=" inside.
std::string perfName(const MachineStatus& m, const char* what) {
    // Filial "01", maquina "A" and what "erros" give '01/A erros'. A quote inside would end the
    // quoted label early, so quotes and "=" become "_".
    std::string name = m.filial + "/" + m.maquina + " " + what;
    for (char& c : name)
        if (c == '=' || c == '\'')
            c = '_';
    return "'" + name + "'";
}

} // namespace

// Compares the word with each known constant in turn. Any other word, including an empty one,
// reads as "falha".
std::string failureText(const std::string& failure) {
    static const std::pair<const char*, const char*> texts[] = {
        {kTimedOut, "tempo esgotado"},
        {kUnavailable, "banco indisponível"},
        {kDenied, "acesso negado"},
        {kNotConfigured, "banco não configurado"},
        {kLocalPath, "caminho local recusado"},
        {kQueryFailed, "falha na consulta"},
    };
    for (const auto& [word, text] : texts)
        if (failure == word)
            return text;
    return "falha";
}

std::string jsonError(const std::string& message) {
    return "{\"erro\":" + platform::jsonString(message) + "}\n";
}

// localtime_r and tm_gmtoff are POSIX/glibc. The offset is split into hours and minutes from its
// absolute value: -10800 s gives "-03:00", and 19800 s gives "+05:30".
std::string isoLocal(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    const long offset = tm.tm_gmtoff;
    const long a = offset < 0 ? -offset : offset;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600,
                  a % 3600 / 60);
    return std::string(buf) + zone;
}

std::string tableText(const Snapshot& s) {
    // The header row uses the same widths as each data row, so the columns line up.
    std::string out = pad("Filial", 28) + pad("Máquina", 9) + pad("Último recebimento", 22) +
                      pad("Último envio", 22) + pad("A receber", 11) + pad("A enviar", 10) +
                      pad("Aguardando", 12) + pad("Erros", 7) + "Estado\n";
    for (const MachineStatus& m : s.machines)
        out += pad(m.filial + " - " + m.filialNome, 28) + pad(m.maquina, 9) +
               pad(app::ageText(m.secondsSinceReceive), 22) +
               pad(app::ageText(m.secondsSinceSend), 22) + pad(std::to_string(m.toReceive), 11) +
               pad(std::to_string(m.toSend), 10) + pad(std::to_string(m.awaitingConfirmation), 12) +
               pad(std::to_string(m.unreviewedErrors), 7) + std::string(app::stateName(m.state)) +
               "\n";
    return out;
}

std::string jsonText(const Snapshot& s) {
    std::string out = "[";
    for (std::size_t i = 0; i < s.machines.size(); ++i) {
        const MachineStatus& m = s.machines[i];
        // Each object starts on its own line, with the comma put before every object after the
        // first. An empty snapshot gives "[]" and a newline; otherwise the closing bracket gets
        // its own line.
        out += i ? ",\n " : "\n ";
        out += "{\"filial\":" + platform::jsonString(m.filial) +
               ",\"filial_nome\":" + platform::jsonString(m.filialNome) +
               ",\"maquina\":" + platform::jsonString(m.maquina) +
               ",\"intervalo\":" + platform::jsonString(m.intervalo) +
               ",\"intervalo_segundos\":" + jsonOptional(m.intervalSeconds) +
               ",\"ultimo_recebimento\":" + jsonInstant(m.lastReceive) +
               ",\"ultimo_envio\":" + jsonInstant(m.lastSend) +
               ",\"segundos_desde_recebimento\":" + jsonOptional(m.secondsSinceReceive) +
               ",\"segundos_desde_envio\":" + jsonOptional(m.secondsSinceSend) +
               ",\"registros_a_receber\":" + std::to_string(m.toReceive) +
               ",\"registros_a_enviar\":" + std::to_string(m.toSend) +
               ",\"registros_aguardando_confirmacao\":" + std::to_string(m.awaitingConfirmation) +
               ",\"erros_nao_conferidos\":" + std::to_string(m.unreviewedErrors) +
               ",\"limite_atraso_segundos\":" + std::to_string(m.lateAfterSeconds) +
               ",\"limite_critico_segundos\":" + std::to_string(m.criticalAfterSeconds) +
               ",\"atrasado\":" + (m.late ? "true" : "false") +
               ",\"estado\":" + platform::jsonString(std::string(app::stateName(m.state))) + "}";
    }
    return out + (s.machines.empty() ? "]\n" : "\n]\n");
}

// painel_up and the duration are always written. A failed reading adds only painel_falha, labelled
// with the failure word ("falha" when empty), and returns early, so no machine series come from a
// reading that did not run.
std::string prometheusText(const Snapshot& s) {
    std::string out;
    family(out, "painel_up", "1 quando a consulta ao banco da filial funcionou, 0 quando falhou.");
    out += std::string("painel_up ") + (s.up ? "1" : "0") + "\n";
    family(out, "painel_consulta_duracao_seconds", "Duração da consulta de status, em segundos.");
    out += "painel_consulta_duracao_seconds " + number(s.durationSeconds) + "\n";
    if (!s.up) {
        family(out, "painel_falha",
               "Por que a consulta falhou: 1 no motivo (tempo_esgotado, banco_indisponivel, "
               "acesso_negado, nao_configurado, caminho_local, consulta_falhou); ausente quando "
               "funcionou.");
        out += "painel_falha{motivo=\"" + labelValue(s.failure.empty() ? "falha" : s.failure) +
               "\"} 1\n";
        return out;
    }

    // Each value function returns an optional, so a machine with no instant or interval gets no
    // sample for that metric while the family header stays. Plain counters are wrapped so they are
    // always present.
    struct Gauge {
        const char* name;
        const char* help;
        std::optional<std::int64_t> (*value)(const MachineStatus&);
    };
    static const Gauge gauges[] = {
        {"painel_registros_a_receber", "Registros a serem recebidos pela máquina.",
         [](const MachineStatus& m) -> std::optional<std::int64_t> { return m.toReceive; }},
        {"painel_registros_a_enviar", "Registros a serem enviados ao servidor central.",
         [](const MachineStatus& m) -> std::optional<std::int64_t> { return m.toSend; }},
        {"painel_registros_aguardando_confirmacao",
         "Registros enviados que aguardam a confirmação do servidor central.",
         [](const MachineStatus& m) -> std::optional<std::int64_t> {
             return m.awaitingConfirmation;
         }},
        {"painel_erros_nao_conferidos", "Erros de integração ainda não conferidos.",
         [](const MachineStatus& m) -> std::optional<std::int64_t> { return m.unreviewedErrors; }},
        {"painel_ultimo_recebimento_timestamp_seconds",
         "Instante do último recebimento (Unix); ausente quando nunca houve.",
         [](const MachineStatus& m) { return m.lastReceive; }},
        {"painel_ultimo_envio_timestamp_seconds",
         "Instante do último envio (Unix); ausente quando nunca houve.",
         [](const MachineStatus& m) { return m.lastSend; }},
        {"painel_intervalo_seconds", "Intervalo de troca da máquina, em segundos.",
         [](const MachineStatus& m) { return m.intervalSeconds; }},
        {"painel_limite_atraso_seconds",
         "Idade do último recebimento ou envio a partir da qual a máquina está atrasada.",
         [](const MachineStatus& m) -> std::optional<std::int64_t> { return m.lateAfterSeconds; }},
    };
    // Samples are grouped by metric, then by machine, so all lines of one name sit under its own
    // header.
    for (const Gauge& g : gauges) {
        family(out, g.name, g.help);
        for (const MachineStatus& m : s.machines)
            if (const auto v = g.value(m))
                out += std::string(g.name) + "{" + labels(m) + "} " + std::to_string(*v) + "\n";
    }
    family(out, "painel_estado",
           "Estado da máquina: 1 no estado atual (ok, atrasado, erro, sem_dados), 0 nos demais.");
    // Each machine gets one line per state in app::kAllStates, with 1 only on its current state,
    // so exactly one of them is 1.
    for (const MachineStatus& m : s.machines)
        for (MachineState state : app::kAllStates)
            out += "painel_estado{" + labels(m) + ",estado=\"" +
                   std::string(app::stateName(state)) + "\"} " + (m.state == state ? "1" : "0") +
                   "\n";
    return out;
}

NagiosResult nagiosCheck(const Snapshot& s) {
    // A failed reading is UNKNOWN (3). The error text is made into one line, with "|" turned into
    // "/" and line breaks into spaces.
    if (!s.up) {
        // One line, and no "|" that would start the performance data.
        std::string reason = s.error;
        for (char& c : reason)
            if (c == '|' || c == '\n' || c == '\r')
                c = c == '|' ? '/' : ' ';
        return {3, "UNKNOWN - " + reason};
    }
    // errors counts machines with at least one unreviewed error, not the errors themselves. late,
    // critical and never are also per-machine counts.
    int errors = 0, late = 0, critical = 0, never = 0;
    std::string perf;
    std::string worst;
    for (const MachineStatus& m : s.machines) {
        errors += m.unreviewedErrors > 0;
        late += m.late;
        critical += m.criticallyLate;
        never += m.state == MachineState::SemDados;
        perf += " " + perfName(m, "a enviar") + "=" + std::to_string(m.toSend) + " " +
                perfName(m, "erros") + "=" + std::to_string(m.unreviewedErrors);
        // The age is the older of receive and send, with a missing one counted as 0. The sample is
        // written only when some instant exists. For example, receive 600 s ago, send 7200 s ago,
        // late 3600 and critical 14400 give 'f/m idade'=7200s;3600;14400.
        const auto age =
            std::max(m.secondsSinceReceive.value_or(0), m.secondsSinceSend.value_or(0));
        if (m.lastReceive || m.lastSend)
            perf += " " + perfName(m, "idade") + "=" + std::to_string(age) + "s;" +
                    std::to_string(m.lateAfterSeconds) + ";" +
                    std::to_string(m.criticalAfterSeconds);
    }
    // Any unreviewed error or critically late machine gives CRITICAL (2), otherwise any late
    // machine gives WARNING (1), else OK. Status 3 was returned above, so names is indexed only 0
    // to 2.
    const int status = errors > 0 || critical > 0 ? 2 : late > 0 ? 1 : 0;
    static const char* names[] = {"OK", "WARNING", "CRITICAL"};
    std::string summary = std::to_string(s.machines.size()) + " máquinas, " +
                          std::to_string(errors) + " com erros não conferidos, " +
                          std::to_string(late) + " atrasadas";
    if (critical)
        summary += " (" + std::to_string(critical) + " além do limite crítico)";
    if (never)
        summary += ", " + std::to_string(never) + " sem dados";
    // perf already begins with a space, so the line reads "... | 'x'=1 ...".
    return {status, std::string(names[status]) + " - " + summary + " |" + perf};
}

} // namespace monitoring
