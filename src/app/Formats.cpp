/*
 * Formats a grid timestamp with snprintf into a fixed buffer, choosing time-only, date-only or
 * date-and-time output from the value's flags.
 */
#include "Formats.h"

#include <cstdio>

namespace app {

std::string formatGridDate(const db::Value& value) {
    const db::Timestamp* t = value.timestamp();
    if (!t)
        return {};
    char buf[32];
    // A value with no date part prints only hh:mm:ss.
    if (!t->hasDate) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t->hour, t->minute, t->second);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", t->day, t->month, t->year);
    std::string out = buf;
    if (t->hasTime && !t->isMidnight()) {
        std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", t->hour, t->minute, t->second);
        out += buf;
    }
    return out;
}

} // namespace app
