#pragma once

#include "app/Transitions.h"
#include "fleet/Fleet.h"

#include <map>
#include <string>
#include <vector>

namespace fleet {

// A change across the chain worth telling support about.
struct FleetEvent {
    std::string title; // "Banco sem contato", "Erros de integração", ...
    std::string text;  // where and why
    bool critical = false;
};

// Remembers the chain between refreshes and reports only what changed: an
// endpoint losing contact or its database, and coming back; a database's
// send queue that stops falling, and falls again; a machine entering or
// leaving trouble, as the panel judges it (app::Transitions). The first
// refresh tells about what is already in trouble.
class FleetWatch {
public:
    std::vector<FleetEvent> update(const FleetSnapshot& snapshot);

private:
    std::map<std::string, RowKind> endpoints_; // instance -> its row kind (Machine: fine)
    std::map<std::string, bool> stuck_;        // instance -> its send queue stuck
    app::Transitions machines_;
};

// Many changes at once make one notification, as in the panel: up to `most`
// events are kept as they are; beyond that they fold into one that names
// the first three and counts the rest.
std::vector<FleetEvent> grouped(const std::vector<FleetEvent>& events, std::size_t most = 1);

} // namespace fleet
