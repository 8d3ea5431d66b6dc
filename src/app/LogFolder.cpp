/*
 * Keeps one remembered log folder as a single line in a file named kFileName, and reads it back.
 * rememberLogFolder writes the absolute, normalized parent folder of a log file into the running
 * program's app-local data folder: it writes a sibling file, then renames it over the target.
 * rememberedLogFolder returns the first line of that file from whatever folder it is given, and
 * panelDataFolder supplies the panel's folder for that purpose. rememberLogFolder raises nothing.
 */
#include "app/LogFolder.h"

#include <QStandardPaths>
#include <QString>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace app {
namespace {

const char* const kFileName = "pasta-log";

} // namespace

std::string panelDataFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Empty when Qt has no writable generic data location; rememberedLogFolder then returns empty
    // without opening anything.
    return base.isEmpty() ? std::string() : base.toStdString() + "/painel";
}

void rememberLogFolder(const std::string& logFile) {
    try {
        const QString dataFolder =
            QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        if (dataFolder.isEmpty())
            return;
        std::error_code ec;
        const std::filesystem::path folder =
            std::filesystem::absolute(logFile, ec).parent_path().lexically_normal();
        if (ec || folder.empty())
            return;
        // The error is not checked here: if the folder cannot be made, the stream below fails and
        // the function returns.
        std::filesystem::create_directories(dataFolder.toStdString(), ec);
        // Written aside and renamed: a second panel never reads half a name.
        const std::string target = dataFolder.toStdString() + "/" + kFileName;
        const std::string aside = target + ".novo";
        {
            std::ofstream out(aside, std::ios::binary | std::ios::trunc);
            out << folder.string() << '\n';
            // Checked after writing, so either a failed open or a failed write returns before the
            // rename.
            if (!out)
                return;
        }
        // The rename replaces an existing target, and its error is ignored, like every other
        // failure in this function.
        std::filesystem::rename(aside, target, ec);
    } catch (...) {
        // Out of memory at worst: the folder is not kept.
    }
}

std::string rememberedLogFolder(const std::string& dataFolder) {
    if (dataFolder.empty())
        return {};
    std::ifstream in(dataFolder + "/" + kFileName, std::ios::binary);
    std::string line;
    // Only the first line counts; getline drops the newline written above. An empty file gives
    // empty.
    if (!in || !std::getline(in, line))
        return {};
    return line;
}

} // namespace app
