#pragma once

#include <string>

namespace db {

// Points the database client at a private root made by
// scripts/firebird-root, in which embedded access to a local database is
// shared between processes: the panel, painel-integridade and painel-status
// can then have one database open at once. The root is, in order: the one
// FIREBIRD already names (left alone), `programFolder`/firebird, the root of
// the build or installation the program comes from. Call first thing in
// main, before any database opens. Returns the root in use, or empty when
// there is none (the client's own configuration then holds).
std::string useSharedEngine(const std::string& programFolder);

} // namespace db
