#pragma once

#include "app/BranchStatus.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace app {

// Why a machine wants an operator's attention. One reason at a time, the
// gravest first: unreviewed errors, then lateness. (A stuck send queue is
// the database's, told on its own: queueStuckEvent.)
enum class Attention { Nenhuma, Erro, Atrasado };

// A change worth telling an operator about.
struct TransitionEvent {
    enum class Kind { Erro, Parada, Atrasado, Normalizada };
    Kind kind = Kind::Normalizada;
    std::string filial;     // branch code, trimmed; empty for the database's send queue
    std::string filialNome; // branch name
    std::string maquina;    // machine code, trimmed (may be empty)
    std::int64_t at = 0;    // the refresh's clock (Unix seconds)
    std::string reason;     // "3 erros não conferidos", "normalizada", ...
    std::size_t count = 1;  // more than 1: a group, `reason` holding each text on a line

    // "Filial 02 - Campinas, máquina 0001", or "Fila de envio do banco"
    std::string where() const;
    // where(): reason
    std::string text() const;
    // A short headline: "Erros de integração", "Integração atrasada", ...
    std::string title() const;
};

// Remembers, per machine (branch + machine code), the last reason for
// attention and reports only the changes: a machine entering erro or
// atrasado (or switching from one to another) gives one event; leaving
// them for ok gives one "normalizada". Repeated refreshes with nothing new
// give nothing.
//
// The first refresh tells about the machines already in trouble, so an
// operator who opens the panel hears of them once; machines ok at start
// are silent. A machine without data (never exchanged) is neither trouble
// nor normal: it leaves its last reason behind without an event. A machine
// no longer listed is forgotten, so it counts as new when it comes back.
class Transitions {
public:
    std::vector<TransitionEvent> update(std::int64_t now,
                                        const std::vector<MachineStatus>& machines);

    static Attention attentionOf(const MachineStatus& machine);

private:
    std::map<std::pair<std::string, std::string>, Attention> last_;
};

// The database's send queue has waited `waitedSeconds` without falling,
// with `toSend` records: "sem diminuir há 40 min, 12 registros a enviar".
TransitionEvent queueStuckEvent(std::int64_t now, std::int64_t waitedSeconds, std::int64_t toSend);

// A whole refresh's events as one notification: the event itself when it
// is alone; otherwise "N mudanças na integração" listing each on a line.
TransitionEvent groupedEvent(const std::vector<TransitionEvent>& events);

} // namespace app
