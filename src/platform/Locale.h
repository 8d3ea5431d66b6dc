#pragma once

namespace platform {

// Takes the environment's character type (LC_CTYPE only: numbers keep
// their C form), so that the database client converts file names with
// accents; where the environment gives plain ASCII, C.UTF-8, as Qt does for
// the panel. Call at the start of main, before the first database opens.
void useEnvironmentCharset();

} // namespace platform
