#pragma once

// Resident memory of the test process, for bounds on hostile input.

#include <cstddef>
#include <fstream>
#include <string>

namespace testing_support {

inline constexpr std::size_t kMiB = 1024 * 1024;

// A field of /proc/self/status in bytes (VmRSS, VmHWM), or 0 when unreadable.
inline std::size_t statusBytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

// Starts a fresh peak of resident memory; false when the system keeps none.
inline bool resetPeakMemory() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return out.good();
}

} // namespace testing_support
