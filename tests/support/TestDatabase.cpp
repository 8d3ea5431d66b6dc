/*
 * Provides the header's test helpers: temporary folders, a fresh embedded database built from the
 * schema fixture, whole-file reads and writes, shell command runs with captured output, and the
 * remote server settings taken from the environment. A namespace-scope initialiser sets the
 * charset and the shared engine during static initialisation, so tests do not need to call
 * anything first. TestDatabase builds on TempDir: its folder must exist before the database path
 * is taken from it. runProgram also uses a TempDir, which holds the captured output files and
 * removes them when it returns.
 */
#include "TestDatabase.h"

#include "db/Engine.h"
#include "db/Script.h"
#include "platform/Locale.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace testing_support {
namespace {
// Test processes convert file names as the programs do.
const bool charsetSet = [] {
    // The lambda runs once for the whole test binary; the bool it returns only exists to trigger
    // the call.
    platform::useEnvironmentCharset();
    db::useSharedEngine(PAINEL_BUILD_DIR); // as the programs do
    return true;
}();
} // namespace

TempDir::TempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    // Up to 100 random names are tried; create_directory returns false for a name that already
    // exists, so a clash just moves on to the next one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("painel-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            std::filesystem::permissions(path_, std::filesystem::perms::all);
            return;
        }
    }
    // Reached only after 100 names in a row already existed or creation kept returning false.
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind silently.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// path_ can be taken from dir_ here because dir_ is declared before it, so the folder already
// exists.
TestDatabase::TestDatabase() : path_(dir_.file("branch.fdb")) {
    // The database is created first, then the connection pointed at it, then the schema run
    // through it; each step needs the one before.
    db::Connection::createDatabase(path_, "SYSDBA", "masterkey");
    connection_.setSettings({path_, "SYSDBA", "masterkey"});
    db::runScript(connection_, readFile(PAINEL_FIXTURES_DIR "/schema.sql"));
}

void TestDatabase::run(const std::string& script) {
    db::runScript(connection_, script);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

ProgramRun runProgram(const std::string& commandLine) {
    TempDir outputs;
    // Redirecting to files keeps stdout and stderr apart and avoids pipe handling; both files
    // vanish with `outputs` on return.
    const std::string command =
        commandLine + " >" + outputs.file("out") + " 2>" + outputs.file("err");
    ProgramRun r;
    const int st = std::system(command.c_str());
    // A run that did not exit normally, such as one killed by a signal, reports -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = readFile(outputs.file("out"));
    r.err = readFile(outputs.file("err"));
    return r;
}

std::string remoteServer() {
    // An unset variable gives an empty string, which the header defines as no server running.
    const char* v = std::getenv("PAINEL_TEST_FB_SERVER");
    return v ? v : "";
}

std::string remotePassword() {
    const char* v = std::getenv("PAINEL_TEST_FB_PASSWORD");
    return v ? v : "";
}

} // namespace testing_support
