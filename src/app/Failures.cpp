/*
 * Decides whether a failure ends the process by uppercasing only ASCII a-z bytes and searching for
 * two markers.
 */
#include "Failures.h"

#include <string>

namespace app {

bool isEndingFailure(std::string_view message) {
    std::string upper(message);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper.find("SHUTDOWN") != std::string::npos ||
           upper.find("CONNECTION LOST") != std::string::npos;
}

} // namespace app
