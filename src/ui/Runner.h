#pragma once

#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace ui {

// What a job sees of its own run: whether it is asked to stop, and a way to
// say how far it got.
class Job {
public:
    // Hand it to waits that must end when the job is stopped
    // (std::condition_variable_any, std::stop_callback).
    std::stop_token stopToken() const { return token_; }
    bool stopRequested() const { return token_.stop_requested(); }
    // Share done, 0 to 1; reaches the window thread as Runner::progress.
    void progress(double share) const { report_(share); }

private:
    friend class Runner;
    Job(std::stop_token token, std::function<void(double)> report)
        : token_(std::move(token)), report_(std::move(report)) {}
    std::stop_token token_;
    std::function<void(double)> report_;
};

// The one way work leaves a window's thread: a function runs on a worker
// thread and what it hands back runs on the window thread afterwards. A
// failure it raises goes to the failure policy there; it never ends the
// process. One job at a time: starting another stops the one before, and
// the runner's end stops and waits for its job.
class Runner : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Done, Failed, Stopped };
    // What runs on the window thread once the work is over (may be empty).
    using Then = std::function<void()>;
    using Work = std::function<Then(Job&)>;

    explicit Runner(QObject* parent = nullptr);
    ~Runner() override;
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Starts work, after stopping the job before. What it returns runs on
    // this object's thread inside the handler guard, unless the job was
    // stopped meanwhile.
    void start(Work work);
    // Asks the job to stop and waits for it to end; what it returns is
    // dropped. Jobs look at their stop token often, so this is short. True
    // when a job was running.
    bool stop();
    bool running() const { return run_ != nullptr; }

    // For handlers that must have the result before they go on: runs work
    // on a worker and returns when it is over, the window painting and
    // taking clicks meanwhile (the one nested event loop of the program).
    // Raises what the work raised. A stop() meanwhile (a "Cancelar") asks
    // the work to stop and the wait ends when it has.
    void wait(const std::function<void(Job&)>& work);

signals:
    void progress(double share);
    void ended(ui::Runner::Outcome outcome);

private:
    struct Run;
    std::shared_ptr<Run> begin(std::function<void(Job&)> body);
    void finish(const std::shared_ptr<Run>& run);

    std::shared_ptr<Run> run_;
};

} // namespace ui
