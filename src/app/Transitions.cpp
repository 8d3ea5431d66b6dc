/*
 * Turns each refresh's machine list into events, but only for changes in attention, and formats
 * events as text. Transitions::update keys each machine by its trimmed branch and machine codes.
 * It compares attentionOf with the value kept in last_ from the previous refresh, then replaces
 * last_ with this refresh's map. queueStuckEvent builds the database-queue event with an empty
 * branch. groupedEvent folds one refresh's events into one notification whose title and text
 * change once count exceeds 1. Ages are measured against the refresh's `now`.
 */
#include "app/Transitions.h"

#include "platform/Text.h"

#include <algorithm>
#include <optional>

namespace app {

namespace {

// Ages against the refresh's clock, not a clock of their own.
std::optional<std::int64_t> ageAt(std::int64_t now, std::optional<std::int64_t> instant) {
    if (!instant)
        return std::nullopt;
    // Clamped at zero: with now 100 and an instant of 130, the age is 0, not -30.
    return std::max<std::int64_t>(0, now - *instant);
}

// Names the exchange that made the machine late: the older of the two (a
// side that never happened does not count, as in the late rule itself).
std::string lateReason(std::int64_t now, const MachineStatus& m) {
    const auto receive = ageAt(now, m.lastReceive);
    const auto send = ageAt(now, m.lastSend);
    // The larger age is the older exchange: receive 600 s and send 120 s name the receive; on a
    // tie, the send is named.
    if (receive && (!send || *receive > *send))
        return "atrasada: último recebimento " + ageText(receive);
    return "atrasada: último envio " + ageText(send);
}

std::string reasonText(Attention a, std::int64_t now, const MachineStatus& m) {
    switch (a) {
    case Attention::Erro:
        return platform::counted(m.unreviewedErrors, "erro não conferido", "erros não conferidos");
    case Attention::Atrasado:
        return lateReason(now, m);
    // Nenhuma reaches here only when a machine leaves Erro or Atrasado, hence "normalizada".
    case Attention::Nenhuma:
        break;
    }
    return "normalizada";
}

TransitionEvent::Kind kindOf(Attention a) {
    switch (a) {
    case Attention::Erro:
        return TransitionEvent::Kind::Erro;
    case Attention::Atrasado:
        return TransitionEvent::Kind::Atrasado;
    case Attention::Nenhuma:
        break;
    }
    return TransitionEvent::Kind::Normalizada;
}

} // namespace

std::string TransitionEvent::where() const {
    // An empty branch marks the queue event built by queueStuckEvent.
    if (filial.empty())
        return "Fila de envio do banco";
    std::string out = "Filial " + filial;
    if (!filialNome.empty())
        out += " - " + filialNome;
    if (!maquina.empty())
        out += ", máquina " + maquina;
    return out;
}

std::string TransitionEvent::text() const {
    // A group's reason already holds each event's full text on its own line.
    if (count > 1)
        return reason;
    return where() + ": " + reason;
}

std::string TransitionEvent::title() const {
    if (count > 1)
        return std::to_string(count) + " mudanças na integração";
    switch (kind) {
    case Kind::Erro:
        return "Erros de integração";
    case Kind::Parada:
        return "Integração parada";
    case Kind::Atrasado:
        return "Integração atrasada";
    case Kind::Normalizada:
        break;
    }
    return "Integração normalizada";
}

Attention Transitions::attentionOf(const MachineStatus& m) {
    // Errors outrank lateness: a late machine with unreviewed errors counts as Erro.
    if (m.state == MachineState::Erro || m.unreviewedErrors > 0)
        return Attention::Erro;
    if (m.state == MachineState::Atrasado)
        return Attention::Atrasado;
    return Attention::Nenhuma;
}

std::vector<TransitionEvent> Transitions::update(std::int64_t now,
                                                 const std::vector<MachineStatus>& machines) {
    std::vector<TransitionEvent> events;
    std::map<std::pair<std::string, std::string>, Attention> seen;
    for (std::size_t i = 0; i < machines.size(); ++i) {
        const MachineStatus& m = machines[i];
        // Codes come from CHAR columns: trailing blanks do not make another machine.
        auto key = std::make_pair(platform::trim(m.filial), platform::trim(m.maquina));
        // seen holds this refresh only; the first listing of a machine wins.
        if (seen.count(key))
            continue; // a machine listed twice is told about once
        const Attention is = attentionOf(m);
        const auto before = last_.find(key);
        // An unknown machine counts as Nenhuma, so the first refresh reports machines already in
        // trouble and stays silent on ok ones.
        const Attention was = before == last_.end() ? Attention::Nenhuma : before->second;

        // Without data there is nothing to tell either way; keep quiet.
        const bool noData = is == Attention::Nenhuma && m.state == MachineState::SemDados;
        const bool tell = is != was && !noData;
        if (tell) {
            TransitionEvent e;
            e.kind = kindOf(is);
            e.filial = key.first;
            e.filialNome = platform::trim(m.filialNome);
            e.maquina = key.second;
            e.at = now;
            e.reason = reasonText(is, now, m);
            events.push_back(std::move(e));
        }
        // Stored whether or not an event was made, so the next refresh compares against this one.
        seen.emplace(std::move(key), is);
    }
    // Replacing rather than merging forgets unlisted machines.
    last_ = std::move(seen);
    return events;
}

TransitionEvent queueStuckEvent(std::int64_t now, std::int64_t waitedSeconds, std::int64_t toSend) {
    TransitionEvent e;
    e.kind = TransitionEvent::Kind::Parada;
    e.at = now;
    e.reason = "sem diminuir " + ageText(waitedSeconds) + ", " +
               platform::counted(toSend, "registro", "registros") + " a enviar";
    return e;
}

TransitionEvent groupedEvent(const std::vector<TransitionEvent>& events) {
    if (events.size() == 1)
        return events.front();
    TransitionEvent all;
    all.kind = TransitionEvent::Kind::Normalizada;
    for (const TransitionEvent& e : events) {
        // The gravest kind heads the group: errors, then a stuck queue, then lateness.
        if (e.kind == TransitionEvent::Kind::Erro ||
            (e.kind == TransitionEvent::Kind::Parada && all.kind != TransitionEvent::Kind::Erro) ||
            (e.kind == TransitionEvent::Kind::Atrasado &&
             all.kind == TransitionEvent::Kind::Normalizada))
            all.kind = e.kind;
        // Takes the last event's time.
        all.at = e.at;
        if (!all.reason.empty())
            all.reason += '\n';
        // Each text() carries its where(); Erro then Atrasado leaves the kind Erro, and Parada
        // then Atrasado leaves it Parada.
        all.reason += e.text();
    }
    // Set after the loop; title() then says "N mudanças na integração".
    all.count = events.size();
    return all;
}

} // namespace app
