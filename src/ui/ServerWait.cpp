/*
 * Runs a server exchange on a Runner worker through Runner::wait, showing a waiting panel whose
 * seconds a timer rewrites and whose "Cancelar" stops the runner. Stopping triggers a
 * stop_callback that sets cancel_, the flag the HTTP settings point at during the exchange. token_
 * lets askOnWindowThread, called from the worker, give up waiting for a login box once the
 * exchange is cancelled. run restores the timer, the settings and the panel on every way out.
 */
#include "ServerWait.h"

#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>
#include <QWidget>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace ui {
namespace {

// How often the waiting panel's seconds are written again.
constexpr int kTickMs = 200;

} // namespace

ServerWait::ServerWait(QWidget* window, Panel panel, server::HttpSettings& http)
    : window_(window), panel_(panel), http_(http) {
    tick_.setInterval(kTickMs);
    QObject::connect(&tick_, &QTimer::timeout, window_, [this] { showElapsed(); });
    QObject::connect(panel_.cancel, &QPushButton::clicked, window_, [this] {
        // Clicks after the exchange has ended do nothing; disabling the button keeps a second
        // click from stopping the runner again.
        if (!waiting_)
            return;
        panel_.cancel->setEnabled(false);
        runner_.stop();
    });
}

void ServerWait::showElapsed() {
    // Integer division gives whole seconds: 1999 ms shows "1 s".
    panel_.label->setText(
        QStringLiteral("Aguardando o servidor… %1 s").arg(elapsed_.elapsed() / 1000));
}

void ServerWait::run(const std::function<void()>& exchange) {
    // Cleared here so a cancel from an earlier exchange does not carry over.
    cancel_ = false;
    waiting_ = true;
    elapsed_.start();
    showElapsed();
    panel_.cancel->setEnabled(true);
    panel_.frame->show();
    panel_.frame->raise();
    http_.cancel = &cancel_;
    tick_.start();
    // The guard runs both when run returns and when it throws.
    const auto after = qScopeGuard([this] {
        tick_.stop();
        http_.cancel = nullptr;
        panel_.frame->hide();
        waiting_ = false;
    });
    try {
        runner_.wait([&](Job& job) {
            // The callback runs on whichever thread requests the stop (here the window thread,
            // through runner_.stop()) and is unregistered when this lambda returns.
            const std::stop_callback stop(job.stopToken(), [this] { cancel_ = true; });
            token_ = job.stopToken();
            const auto forget = qScopeGuard([this] { token_ = {}; });
            exchange();
        });
    } catch (...) {
        // Once cancelled, whatever the exchange raised is dropped in favour of server::Cancelled
        // below.
        if (!cancel_)
            throw;
    }
    if (cancel_)
        throw server::Cancelled();
}

std::optional<server::Credentials> ServerWait::askOnWindowThread(const Ask& ask) {
    // On the window thread, ask runs directly; queuing it there and waiting would block the thread
    // that has to run it.
    if (QThread::currentThread() == window_->thread())
        return ask();
    struct Pending {
        std::mutex mutex;
        std::condition_variable_any answered;
        bool ready = false, abandoned = false;
        std::optional<server::Credentials> answer;
    };
    // Shared, so the queued call can still use it after the worker has stopped waiting.
    const auto pending = std::make_shared<Pending>();
    QMetaObject::invokeMethod(
        window_,
        [this, pending, ask] {
            {
                const std::lock_guard lock(pending->mutex);
                // The worker has already given up, so no box is shown.
                if (pending->abandoned)
                    return;
            }
            // Cancelled before the box came up: no box for a call that is over.
            std::optional<server::Credentials> answer;
            if (!cancel_) {
                try {
                    answer = ask();
                } catch (...) {
                    // No answer: the worker goes on without credentials.
                }
            }
            const std::lock_guard lock(pending->mutex);
            pending->answer = std::move(answer);
            pending->ready = true;
            pending->answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(pending->mutex);
    // The wait returns false when the exchange's token asks to stop before an answer arrives.
    // Setting abandoned under the lock makes a queued call that has not yet run skip its box; the
    // answer of a box already open is dropped.
    if (!pending->answered.wait(lock, token_, [&] { return pending->ready; })) {
        pending->abandoned = true;
        return std::nullopt;
    }
    return pending->answer;
}

} // namespace ui
