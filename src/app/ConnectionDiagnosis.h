#pragma once

#include "server/Http.h"
#include "server/ServidorOffLine.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace app {

// Every "last receive" age leans on the server's clock and ours agreeing:
// a larger difference is reported.
inline constexpr long long kClockSkewSeconds = 120;
// A certificate that expires sooner than this is called out, though accepted.
inline constexpr long long kCertificateWarningDays = 30;

// One step of the way to the server, as the operator reads it.
struct Stage {
    enum class Result { Ok, Warning, Failed, Skipped, NotReached };
    std::string name;
    Result result = Result::NotReached;
    std::optional<double> ms;
    std::string detail;  // what was found (addresses, protocol, status, ...)
    std::string problem; // the failure or the warning, in plain words
};

struct Diagnosis {
    std::vector<Stage> stages;
    std::string failure;     // the first failing stage's problem; empty when none failed
    std::string failedStage; // its name
    std::vector<std::string> warnings;

    const Stage* stage(const std::string& name) const;
    // One line per stage, then the warnings.
    std::string text() const;
    // The same for machines, with the test's result and message.
    std::string json(bool ok, const std::string& message) const;
};

// What one connection test went through.
struct TestRecord {
    std::string location;                  // WSDLServ as configured
    bool configured = false;               // ParaOffLine was read
    std::string setupError;                // why not
    std::vector<server::HttpTrace> traces; // every exchange, in order
    server::DescriptionFacts facts;
    std::optional<std::string> error; // the failure's message; none on success
    bool cancelled = false;           // the operator stopped it
    long long now = 0;                // the local clock, Unix seconds
};

// Names each stage's outcome, and the first one that failed.
Diagnosis diagnose(const TestRecord& record);

} // namespace app
