#pragma once

#include "Runner.h"

#include "server/Http.h"

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>

class QLabel;
class QPushButton;
class QWidget;

namespace ui {

// Exchanges with a server run on a worker while the window goes on painting,
// its waiting panel counting the seconds and offering "Cancelar". A server
// that asks for credentials meanwhile gets its login box on the window
// thread, the worker waiting for the answer.
class ServerWait {
public:
    struct Panel {
        QWidget* frame = nullptr;
        QLabel* label = nullptr;
        QPushButton* cancel = nullptr;
    };
    // The panel is the window's; http is the settings the exchanges use
    // (their cancel flag is set here while an exchange runs).
    ServerWait(QWidget* window, Panel panel, server::HttpSettings& http);
    ServerWait(const ServerWait&) = delete;
    ServerWait& operator=(const ServerWait&) = delete;

    // Runs exchange and returns when it is over. Raises what it raised, or
    // server::Cancelled when the operator pressed "Cancelar" (even when the
    // call ended just then: the next step must not start).
    void run(const std::function<void()>& exchange);
    bool waiting() const { return waiting_; }

    // From any thread: what ask answers, asked on the window thread. A
    // worker waits for the answer, and has none (nullopt) once its
    // exchange is cancelled; ask is then not called at all.
    using Ask = std::function<std::optional<server::Credentials>()>;
    std::optional<server::Credentials> askOnWindowThread(const Ask& ask);

private:
    void showElapsed();

    QWidget* window_;
    Panel panel_;
    server::HttpSettings& http_;
    Runner runner_;
    QTimer tick_;
    QElapsedTimer elapsed_;
    std::atomic<bool> cancel_{false};
    bool waiting_ = false;
    // The running exchange's token, read on its own worker.
    std::stop_token token_;
};

} // namespace ui
