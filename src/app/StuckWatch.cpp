#include "StuckWatch.h"

#include <algorithm>

namespace app {

std::vector<bool> StuckWatch::update(std::int64_t now, const std::vector<MachineStatus>& machines) {
    std::map<std::string, std::deque<Seen>> kept;
    std::vector<bool> stuck;
    stuck.reserve(machines.size());
    for (const MachineStatus& m : machines) {
        const std::string key = m.filial + '\n' + m.maquina;
        auto node = seen_.extract(key);
        std::deque<Seen> seen = node.empty() ? std::deque<Seen>{} : std::move(node.mapped());
        if (seen.empty() || seen.back().at < now)
            seen.push_back({now, m.toSend});
        else
            seen.back().toSend = m.toSend; // two refreshes in one second: the last counts
        // Keep one refresh at or before the window's start: it anchors the span.
        while (seen.size() > 1 && seen[1].at <= now - window_)
            seen.pop_front();
        bool notFalling = seen.front().at <= now - window_;
        for (std::size_t i = 1; notFalling && i < seen.size(); ++i)
            notFalling = seen[i].toSend >= seen[i - 1].toSend;
        const bool oldSend = !m.lastSend || m.secondsSinceSend.value_or(0) > m.lateAfterSeconds;
        stuck.push_back(m.toSend > 0 && (notFalling || oldSend));
        kept.emplace(key, std::move(seen));
    }
    seen_ = std::move(kept);
    return stuck;
}

} // namespace app
