/*
 * Picks the engine root: a non-empty FIREBIRD wins; otherwise the first candidate folder holding
 * firebird.conf is exported as FIREBIRD, overwriting any empty value.
 */
#include "Engine.h"

#include <cstdlib>
#include <filesystem>

namespace db {

std::string useSharedEngine(const std::string& programFolder) {
    if (const char* set = std::getenv("FIREBIRD"); set && *set)
        return set;
    for (const std::string& root :
         {programFolder + "/firebird", std::string(PAINEL_FIREBIRD_ROOT)}) {
        std::error_code ec;
        if (std::filesystem::exists(root + "/firebird.conf", ec)) {
            setenv("FIREBIRD", root.c_str(), 1);
            return root;
        }
    }
    return {};
}

} // namespace db
