#pragma once

#include <string_view>

namespace app {

// Failures whose message holds "SHUTDOWN" or "CONNECTION LOST" (letters a-z
// in any case) end the process instead of showing a box.
bool isEndingFailure(std::string_view message);

} // namespace app
