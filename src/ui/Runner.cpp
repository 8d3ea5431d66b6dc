#include "Runner.h"

#include "FailurePolicy.h"

#include <QEventLoop>
#include <QMetaObject>

#include <thread>

namespace ui {

struct Runner::Run {
    std::stop_source source;
    std::thread thread;
    Then then;
    std::exception_ptr failure;
};

Runner::Runner(QObject* parent) : QObject(parent) {}

Runner::~Runner() {
    // Nothing is reported any more: the window is going.
    const QSignalBlocker quiet(this);
    stop();
}

std::shared_ptr<Runner::Run> Runner::begin(std::function<void(Job&)> body) {
    stop();
    auto run = std::make_shared<Run>();
    run_ = run;
    const std::weak_ptr<Run> weak = run;
    // Progress and the end are posted to this object: once it is gone (its
    // destructor waits for the worker first), Qt drops them.
    auto report = [this, weak](double share) {
        QMetaObject::invokeMethod(
            this,
            [this, weak, share] {
                if (const auto r = weak.lock(); r && r == run_)
                    emit progress(share);
            },
            Qt::QueuedConnection);
    };
    run->thread = std::thread(
        [body = std::move(body), job = Job(run->source.get_token(), std::move(report))]() mutable {
            body(job);
        });
    return run;
}

void Runner::start(Work work) {
    // The run is reached through a weak pointer: the worker never keeps it
    // alive, and a run replaced meanwhile is known by no longer being run_.
    auto holder = std::make_shared<std::weak_ptr<Run>>();
    const auto run = begin([this, work = std::move(work), holder](Job& job) {
        Then then;
        std::exception_ptr failure;
        try {
            then = work(job);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this,
            [this, holder, then = std::move(then), failure] {
                const auto r = holder->lock();
                if (!r || r != run_)
                    return; // stopped or replaced since
                r->then = then;
                r->failure = failure;
                finish(r);
            },
            Qt::QueuedConnection);
    });
    *holder = run;
}

void Runner::finish(const std::shared_ptr<Run>& run) {
    if (run->thread.joinable())
        run->thread.join();
    run_ = nullptr;
    if (run->source.stop_requested()) {
        emit ended(Outcome::Stopped);
        return;
    }
    if (run->failure) {
        guarded([&] { std::rethrow_exception(run->failure); });
        emit ended(Outcome::Failed);
        return;
    }
    guarded([&] {
        if (run->then)
            run->then();
    });
    emit ended(Outcome::Done);
}

bool Runner::stop() {
    const std::shared_ptr<Run> run = std::move(run_);
    run_ = nullptr;
    if (!run)
        return false;
    run->source.request_stop();
    if (run->thread.joinable())
        run->thread.join();
    emit ended(Outcome::Stopped);
    return true;
}

void Runner::wait(const std::function<void(Job&)>& work) {
    QEventLoop loop;
    std::exception_ptr failure;
    std::atomic<bool> over{false};
    const auto run = begin([&](Job& job) {
        try {
            work(job);
        } catch (...) {
            failure = std::current_exception();
        }
        over = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // A stop() from a handler meanwhile takes the run away and waits for it.
    const auto stopped = connect(this, &Runner::ended, &loop, &QEventLoop::quit);
    if (!over)
        loop.exec();
    disconnect(stopped);
    // The loop also ends when the application quits under it: the work
    // stops then.
    run->source.request_stop();
    if (run->thread.joinable())
        run->thread.join();
    if (run_ == run)
        run_ = nullptr;
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace ui
