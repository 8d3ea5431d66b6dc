/*
 * Runs one piece of work at a time on its own std::thread and brings its outcome back to this
 * object's thread through a queued call. start refuses while busy_ is set, gives each job a fresh
 * cancel flag that the worker holds its own share of, and catches any exception so it returns as a
 * message. The queued call joins the worker, clears busy_ and then runs either the Finish the work
 * returned or the Failed callback.
 */
#include "BackgroundJob.h"

#include "ui/FailurePolicy.h"

namespace ui {

BackgroundJob::BackgroundJob(QObject* parent) : QObject(parent) {}

// Cancel comes first so that work watching its flag can return; join then waits for the thread to
// end.
BackgroundJob::~BackgroundJob() {
    cancel();
    join();
}

void BackgroundJob::join() {
    if (thread_.joinable())
        thread_.join();
}

void BackgroundJob::cancel() {
    if (cancel_)
        *cancel_ = true;
}

bool BackgroundJob::start(Work work, Failed failed) {
    if (busy_)
        return false;
    // Assigning a new std::thread over one that is still joinable would call std::terminate.
    join();
    busy_ = true;
    // Each job gets its own flag, so cancel() only ever reaches the newest job; the worker keeps
    // its copy alive through the captured shared_ptr.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    thread_ =
        std::thread([this, work = std::move(work), failed = std::move(failed), cancel = cancel_] {
            Finish finish;
            std::string error;
            bool failedHere = false;
            try {
                finish = work(*cancel);
            } catch (const std::exception& e) {
                error = e.what();
                failedHere = true;
            } catch (...) {
                // Exceptions not derived from std::exception have no message, so a fixed one is
                // used.
                error = "Erro desconhecido.";
                failedHere = true;
            }
            // Queued to this object: dropped by Qt if the job is destroyed first
            // (its destructor joins this thread before that).
            QMetaObject::invokeMethod(
                this,
                [this, finish = std::move(finish), failed, error, failedHere, cancel] {
                    // The worker has already posted this call, so joining here waits only for it
                    // to return; after that a new start can reuse thread_.
                    join();
                    busy_ = false;
                    guarded([&] {
                        if (failedHere) {
                            if (failed)
                                failed(error, cancel->load());
                        } else if (finish) {
                            finish();
                        }
                    });
                },
                Qt::QueuedConnection);
        });
    return true;
}

} // namespace ui
