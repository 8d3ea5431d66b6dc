#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace ui {

// Runs one piece of work at a time off the window thread. The work gets a
// cancel flag to hand to what it calls (the HTTP layers look at it every
// 50 ms) and returns what to do with its result back on the window thread;
// a failure comes back as its message. Destroying the job cancels the work
// and waits for it, and nothing reaches a window that is gone.
class BackgroundJob : public QObject {
public:
    using Finish = std::function<void()>;
    using Work = std::function<Finish(const std::atomic<bool>& cancel)>;
    // `cancelled` is true when the operator's cancel ended the work.
    using Failed = std::function<void(const std::string& message, bool cancelled)>;

    explicit BackgroundJob(QObject* parent = nullptr);
    ~BackgroundJob() override;

    // False, and nothing starts, while another piece of work runs.
    bool start(Work work, Failed failed);
    bool busy() const { return busy_; }
    void cancel();

private:
    void join();

    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    bool busy_ = false;
};

} // namespace ui
