#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// Caminho.ini as the panel reads it: sections in brackets, key=value lines,
// blanks around names and values dropped, ";" comments, names matched
// without regard to letter case. A missing file reads as an empty one.
class IniFile {
public:
    // Caminho.ini comes from Windows in its code page; settings files new to
    // this system (painel-rede.ini) are UTF-8.
    enum class Encoding { Cp1252, Utf8 };
    static IniFile parse(std::string_view text, Encoding encoding = Encoding::Cp1252);
    // Raises platform::Error naming the file when it exists but cannot be read.
    static IniFile load(const std::string& path, Encoding encoding = Encoding::Cp1252);

    // Value of the first matching key of the matching section; empty if absent.
    std::string value(std::string_view section, std::string_view key) const;

private:
    struct Entry {
        std::string section, key, value;
    };
    std::vector<Entry> entries_;
};

// A yes/no setting: off for N, NAO, NÃO, 0 or FALSE in any letter case, on
// otherwise (an absent key included).
bool settingOn(std::string_view value);

} // namespace app
