/*
 * Splits a script into statements on the current terminator, which SET TERM lines change, and runs
 * each one directly in order. Quoted text and block comments are copied whole, so a terminator
 * inside them does not split, while line comments are dropped.
 */
#include "Script.h"

#include "db/Connection.h"
#include "platform/Text.h"

#include <cctype>

namespace db {
std::vector<std::string> splitScript(std::string_view script) {
    std::vector<std::string> out;
    std::string term = ";";
    std::string current;
    std::size_t i = 0;
    const std::size_t n = script.size();
    // Empty pieces, such as two terminators in a row or a line that held only a comment, yield no
    // statement.
    auto flush = [&] {
        std::string stmt = platform::trim(current);
        current.clear();
        if (stmt.empty())
            return;
        if (platform::startsWithNoCase(stmt, "SET TERM")) {
            std::string rest = platform::trim(std::string_view(stmt).substr(8));
            // "SET TERM ^ ;" arrives here as "SET TERM ^ " under the old
            // terminator ";" or "SET TERM ; ^" under "^"; the new one is the
            // first word.
            term = rest.substr(0, rest.find_first_of(" \t\r\n"));
            return;
        }
        out.push_back(std::move(stmt));
    };
    while (i < n) {
        const char c = script[i];
        if (c == '\'' || c == '"') {
            // An unclosed quote or block comment runs to the end of the script rather than
            // raising.
            const std::size_t end = script.find(c, i + 1);
            const std::size_t stop = end == std::string_view::npos ? n : end + 1;
            current.append(script.substr(i, stop - i));
            i = stop;
        } else if (c == '/' && i + 1 < n && script[i + 1] == '*') {
            const std::size_t end = script.find("*/", i + 2);
            const std::size_t stop = end == std::string_view::npos ? n : end + 2;
            current.append(script.substr(i, stop - i));
            i = stop;
        } else if (c == '-' && i + 1 < n && script[i + 1] == '-') {
            // Stops at the newline, not past it, so the newline still separates the words around
            // the comment.
            const std::size_t end = script.find('\n', i);
            i = end == std::string_view::npos ? n : end;
        } else if (script.compare(i, term.size(), term) == 0) {
            flush();
            i += term.size();
        } else {
            current += c;
            ++i;
        }
    }
    flush();
    return out;
}

void runScript(Connection& connection, std::string_view script) {
    for (const std::string& stmt : splitScript(script))
        connection.executeDirect(stmt);
}

} // namespace db
