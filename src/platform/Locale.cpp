#include "Locale.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>

namespace platform {

void useEnvironmentCharset() {
    std::setlocale(LC_CTYPE, "");
    // This is the codeset name reported for plain ASCII, which UTF-8 then replaces.
    if (std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

} // namespace platform
