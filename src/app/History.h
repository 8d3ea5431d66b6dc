#pragma once

#include "app/BranchStatus.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace app {

// How much history a panel keeps. A bound of 0 or less is no bound.
// The file's bound holds 30 days of 100 machines refreshed every 15 s
// (about 1.2 GB); a history kept in memory, when the file cannot be used,
// stays far smaller.
struct HistoryLimits {
    std::int64_t retentionDays = 30;                  // samples older than this go
    std::int64_t maxBytes = 2LL * 1024 * 1024 * 1024; // past this, the oldest days go
    std::int64_t maxMemoryBytes = 64 * 1024 * 1024;   // the same, for a history in memory
};

// One machine at one refresh.
struct Sample {
    std::int64_t at = 0; // Unix seconds of the refresh
    std::string filial;
    std::string maquina;
    std::int64_t toReceive = 0;
    std::int64_t toSend = 0;
    std::int64_t awaitingConfirmation = 0;
    std::int64_t unreviewedErrors = 0;
    std::optional<std::int64_t> lastReceive; // none: never
    std::optional<std::int64_t> lastSend;

    bool operator==(const Sample&) const = default;
};

// The panel's own history of machine statuses, in an SQLite file of the
// user's. It never fails its caller: when the file cannot be opened (no
// permission, a folder, not a database, held by another process) the samples
// stay in memory for the life of the object, persistent() is false and
// problem() says why. When a write fails later (another panel holding the
// file past the busy timeout, a full disk) that refresh's samples stay in
// memory (within maxMemoryBytes) and go to the file, once, with the next
// append that succeeds; samples() returns them meanwhile and problem() says
// how many wait and how many the bound dropped.
class History {
public:
    static std::unique_ptr<History> open(const std::string& path, HistoryLimits limits = {});
    // The user's data folder (created) + "/historico.sqlite"; empty when the
    // system gives no such folder (open() then keeps the history in memory).
    static std::string defaultPath();

    // Every machine's samples with at >= from, by machine then time, read
    // from the file at `path` without changing it (another panel may be
    // writing). With more than `maxSamples` the samples are thinned to the
    // last of each machine in each interval of `*stepSeconds` (set to 1
    // when nothing was thinned). Raises platform::Error, in Portuguese, when
    // the file is missing, unreadable or not the panel's history.
    static std::vector<Sample> readSince(const std::string& path, std::int64_t from,
                                         std::size_t maxSamples, std::int64_t* stepSeconds);

    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // True when samples go to the file.
    bool persistent() const { return db_ != nullptr; }
    // Empty while all is well; otherwise, in Portuguese, what is wrong.
    std::string problem() const;
    // Changes each time a new problem begins: the file cannot be used,
    // writes start failing, or samples waiting for the file start being
    // dropped by the memory bound. Lets a caller say each one once.
    std::uint64_t problemSerial() const { return problemSerial_; }

    // One sample per machine, all at `at`, in one transaction.
    void append(std::int64_t at, const std::vector<MachineStatus>& machines);
    // One machine's samples with from <= at <= to, oldest first.
    std::vector<Sample> samples(const std::string& filial, const std::string& maquina,
                                std::int64_t from, std::int64_t to) const;

private:
    struct CloseDb {
        void operator()(sqlite3* db) const;
    };
    using Db = std::unique_ptr<sqlite3, CloseDb>;

    History(Db db, std::string path, HistoryLimits limits, std::string problem);
    void write(const std::deque<Sample>& batch, std::int64_t at, bool prune);
    void pruneMemory(std::int64_t at, bool byAge);

    Db db_;
    std::string path_;
    HistoryLimits limits_;
    std::string openProblem_;
    std::string writeProblem_;
    mutable std::string readProblem_;
    // Everything when not persistent; otherwise what still waits for the file.
    std::deque<Sample> memory_;
    std::optional<std::int64_t> lastPrune_;
    std::int64_t dropped_ = 0; // waiting samples the memory bound dropped
    std::uint64_t problemSerial_ = 0;
};

} // namespace app
