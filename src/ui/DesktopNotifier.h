#pragma once

#include "app/Transitions.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace ui {

// Shows events as desktop notifications through the desktop's own
// notification service on the session bus. Calls are asynchronous, so a
// slow or absent service never holds the window; a missing bus or service
// is not a failure the operator needs to hear of: the notification is
// simply not shown.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    enum class Urgency : uchar { Low = 0, Normal = 1, Critical = 2 };

    static constexpr int kDefaultTimeoutMs = 2000;

    explicit DesktopNotifier(QObject* parent = nullptr);
    // On another connection (a test's bus, or one that is not connected).
    explicit DesktopNotifier(const QDBusConnection& bus, int timeoutMs = kDefaultTimeoutMs,
                             QObject* parent = nullptr);

    // Sends the call and returns at once; false when there is no bus to
    // send it on. finished() tells how it ended.
    bool notify(const QString& summary, const QString& body, Urgency urgency);
    // Errors are critical; the rest normal.
    bool notify(const app::TransitionEvent& event);

    static Urgency urgencyOf(const app::TransitionEvent& event);

signals:
    // `id` is the service's notification id when `shown`.
    void finished(bool shown, uint id);

private:
    struct Pending {
        QString summary, body;
        Urgency urgency;
    };
    void askCapabilities();
    void sendPending();

    QDBusConnection bus_;
    int timeoutMs_;
    std::vector<Pending> pending_;
    std::optional<bool> bodyMarkup_; // the service's answer, once it gave one
    bool asking_ = false;
};

} // namespace ui
