/*
 * Compares each snapshot with what the previous call to FleetWatch::update saw and turns the
 * differences into FleetEvent notifications. Endpoint rows drive the contact and database events,
 * keyed by instance. The stuck flag of one machine row per instance drives the send-queue events.
 * Machine statuses go on to app::Transitions for per-machine changes. Events come out in that
 * order, and endpoints_ and stuck_ are replaced on every call. grouped then folds a long list into
 * one notification.
 */
#include "FleetWatch.h"

#include <algorithm>
#include <set>

namespace fleet {
namespace {

// Shows the configured name, and adds the scraped address in parentheses only when that name
// exists and differs from it: instancia "A" with instance "B" gives "Banco A (B)".
std::string endpointText(const FleetRow& r) {
    std::string out = "Banco " + r.endpointName();
    if (!r.instancia.empty() && r.instancia != r.instance)
        out += " (" + r.instance + ")";
    return out;
}

// Copies only the fields app::Transitions judges. Error, Late and NoData map to their panel
// states, and any other gravity becomes MachineState::Ok.
app::MachineStatus statusOf(const FleetRow& r) {
    app::MachineStatus m;
    m.filial = r.filial;
    m.filialNome = r.filialNome;
    m.maquina = r.maquina;
    m.lastReceive = r.lastReceive;
    m.lastSend = r.lastSend;
    m.toSend = r.toSend;
    m.unreviewedErrors = r.unreviewedErrors;
    m.late = r.late;
    switch (gravityOf(r)) {
    case Gravity::Error:
        m.state = app::MachineState::Erro;
        break;
    case Gravity::Late:
        m.state = app::MachineState::Atrasado;
        break;
    case Gravity::NoData:
        m.state = app::MachineState::SemDados;
        break;
    default:
        m.state = app::MachineState::Ok;
    }
    return m;
}

} // namespace

std::vector<FleetEvent> FleetWatch::update(const FleetSnapshot& s) {
    std::vector<FleetEvent> events;
    std::map<std::string, RowKind> now;
    std::map<std::string, const FleetRow*> endpointRows;
    std::vector<app::MachineStatus> machines;
    std::map<std::string, const FleetRow*> queues; // instance -> a machine row of it
    for (const FleetRow& r : s.rows) {
        if (r.kind == RowKind::Machine) {
            machines.push_back(statusOf(r));
            // emplace keeps the first machine row of each instance, so that row alone speaks for
            // the database's send queue.
            queues.emplace(r.instance, &r);
            // emplace never overwrites, and the endpoint branch uses operator[]. An endpoint row
            // therefore wins over machine rows of the same instance in either order.
            now.emplace(r.instance, RowKind::Machine);
        } else {
            now[r.instance] = r.kind;
            endpointRows[r.instance] = &r;
        }
    }
    // An instance not seen before counts as Machine (fine). A new endpoint already in trouble is
    // reported, and a new healthy one is not.
    for (const auto& [instance, kind] : now) {
        const auto before = endpoints_.find(instance);
        const RowKind was = before == endpoints_.end() ? RowKind::Machine : before->second;
        if (kind == was)
            continue;
        // Any trouble kind, including a switch between NoContact and DatabaseDown, comes with an
        // endpointRows entry, because both maps are set together in the loop above.
        if (kind != RowKind::Machine) {
            const FleetRow& r = *endpointRows[instance];
            const bool noContact = kind == RowKind::NoContact;
            std::string text = endpointText(r) + (noContact ? ": sem contato" : ": banco fora");
            if (!r.problem.empty())
                text += " (" + r.problem + ")";
            events.push_back({noContact ? "Banco sem contato" : "Banco fora do ar", text, true});
        } else {
            // Back to answering for its machines; named by the first of them.
            FleetRow r;
            r.instance = instance;
            for (const FleetRow& m : s.rows)
                if (m.instance == instance) {
                    r.instancia = m.instancia;
                    break;
                }
            events.push_back({"Banco normalizado", endpointText(r) + ": normalizado", false});
        }
    }
    // An endpoint that left the store's answers is forgotten, as machines are.
    endpoints_ = std::move(now);
    // One send queue a database: told once for the endpoint, not per machine.
    std::map<std::string, bool> stuck;
    // An instance missing from stuck_ counts as not stuck, so a first refresh reports only stuck
    // queues. Send-queue events are never marked critical.
    for (const auto& [instance, r] : queues) {
        stuck[instance] = r->stuck;
        const auto before = stuck_.find(instance);
        const bool was = before != stuck_.end() && before->second;
        if (r->stuck == was)
            continue;
        const std::string where = endpointText(*r) + ": fila de envio ";
        if (r->stuck)
            events.push_back({"Integração parada",
                              where + "sem diminuir há 30 min, " + std::to_string(r->toSend) +
                                  (r->toSend == 1 ? " registro a enviar" : " registros a enviar"),
                              false});
        else
            events.push_back({"Integração normalizada", where + "normalizada", false});
    }
    stuck_ = std::move(stuck);
    // Only machine transitions of kind Erro become critical events.
    for (const app::TransitionEvent& e : machines_.update(s.at, machines))
        events.push_back({e.title(), e.text(), e.kind == app::TransitionEvent::Kind::Erro});
    return events;
}

// With five events and most 1, this gives the title "5 mudanças na rede", the texts of the first
// three on separate lines, then "… e mais 2.". The result is critical when any of the events was.
std::vector<FleetEvent> grouped(const std::vector<FleetEvent>& events, std::size_t most) {
    if (events.size() <= most)
        return events;
    FleetEvent one;
    one.title = std::to_string(events.size()) + " mudanças na rede";
    const std::size_t named = std::min<std::size_t>(3, events.size());
    for (std::size_t i = 0; i < named; ++i)
        one.text += (i ? "\n" : "") + events[i].text;
    one.text += "\n… e mais " + std::to_string(events.size() - named) + ".";
    one.critical =
        std::any_of(events.begin(), events.end(), [](const FleetEvent& e) { return e.critical; });
    return {one};
}

} // namespace fleet
