/*
 * Reads INI text into a flat list of section, key and value entries and answers lookups from it.
 * load reads the file's bytes whole, gives an empty IniFile when the file is absent, and hands the
 * text to parse. parse splits the text at CR or LF and drops blanks, comments, lines before the
 * first section and lines without "=". Keys and values are converted from the code page unless
 * told UTF-8; section names are only trimmed.
 */
#include "IniFile.h"

#include "platform/Cp1252.h"
#include "platform/Error.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace app {
IniFile IniFile::parse(std::string_view text, Encoding encoding) {
    const auto decoded = [encoding](std::string_view s) {
        return encoding == Encoding::Utf8 ? std::string(s) : platform::cp1252ToUtf8(s);
    };
    IniFile ini;
    bool inSection = false;
    std::string section;
    std::size_t pos = 0;
    // "<=" keeps the last line when the text has no final break; a CR LF yields an empty line at
    // its LF, which is skipped.
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = platform::trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            section = std::string(platform::trimmed(line.substr(1, line.size() - 2)));
            inSection = true;
            continue;
        }
        const auto eq = line.find('=');
        // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c".
        if (!inSection || eq == std::string_view::npos)
            continue;
        ini.entries_.push_back({section, decoded(platform::trimmed(line.substr(0, eq))),
                                decoded(platform::trimmed(line.substr(eq + 1)))});
    }
    return ini;
}

IniFile IniFile::load(const std::string& path, Encoding encoding) {
    struct stat st {};
    // Only a missing file reads as empty; any other stat failure goes on to the open attempt.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return {};
    std::ifstream in(path, std::ios::binary);
    if (!in || S_ISDIR(st.st_mode)) {
        // A folder is refused by its stat mode whether or not the stream opened, and is reported
        // as EISDIR.
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        throw platform::Error("Não foi possível ler o arquivo de configuração \"" + path +
                              "\": " + std::strerror(err));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), encoding);
}

// Entries are kept in file order, so a key repeated in its section answers with its first value.
std::string IniFile::value(std::string_view section, std::string_view key) const {
    for (const Entry& e : entries_)
        if (platform::equalsNoCase(e.section, section) && platform::equalsNoCase(e.key, key))
            return e.value;
    return {};
}

bool settingOn(std::string_view value) {
    const std::string_view v = platform::trimmed(value);
    for (const char* off : {"N", "NAO", "NÃO", "não", "0", "FALSE"})
        if (platform::equalsNoCase(v, off))
            return false;
    return true;
}

} // namespace app
