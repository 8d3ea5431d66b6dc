#pragma once

#include <string>

namespace app {

// The integration service writes its logs where its own set-up says, and
// the panel has no log folder of its own: it remembers the folder of the
// last log opened in the log viewer, for the support bundle.

// The panel's data folder ($XDG_DATA_HOME/painel, by default
// ~/.local/share/painel): its history and the remembered log folder, as
// the panel (the program named "painel") keeps them.
std::string panelDataFolder();

// Keeps the folder of `logFile` in the running program's data folder
// (the panel's, in the panel). Never fails: a folder not kept is only a
// folder support has to ask for.
void rememberLogFolder(const std::string& logFile);

// The folder kept in `dataFolder`; empty when none was.
std::string rememberedLogFolder(const std::string& dataFolder);

} // namespace app
