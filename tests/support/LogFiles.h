#pragma once

// Log files for the log document's tests: a file of given bytes opened as a
// document, its lines as strings, bytes appended, and a stop that comes by
// itself after a while (so a search that would never end fails instead).

#include "TestDatabase.h"
#include "app/LogDocument.h"
#include "app/LogTypes.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace app {
// Places print as their numbers in test failures.
template <class Kind> void PrintTo(const Place<Kind>& place, std::ostream* out) {
    *out << place.get();
}
} // namespace app

namespace testing_support {

// A log file holding bytes, open as a document with nothing indexed yet.
struct LogFile {
    TempDir dir;
    std::string path = dir.file("log.txt");
    explicit LogFile(const std::string& bytes) { writeFile(path, bytes); }
    app::LogDocument open() const { return app::LogDocument::load(QString::fromStdString(path)); }
};

inline std::vector<std::string> linesOf(const app::LogDocument& doc) {
    std::vector<std::string> out;
    for (app::LineNumber i(0); i.get() < doc.lineCount(); ++i)
        out.push_back(doc.line(i).toStdString());
    return out;
}

inline void appendTo(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// A stop requested by itself `seconds` after it is made, unless it goes first.
class StopAfter {
public:
    explicit StopAfter(int seconds)
        : watchdog_([this, seconds](const std::stop_token& done) {
              std::mutex m;
              std::condition_variable_any cv;
              std::unique_lock lock(m);
              cv.wait_for(lock, done, std::chrono::seconds(seconds), [] { return false; });
              if (!done.stop_requested())
                  source_.request_stop();
          }) {}
    std::stop_token token() const { return source_.get_token(); }

private:
    std::stop_source source_;
    std::jthread watchdog_;
};

} // namespace testing_support
