#include "ui/DesktopNotifier.h"

#include "ui/PlainText.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace ui {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kAppName = QStringLiteral("Painel de Integração");
} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent)
    : DesktopNotifier(QDBusConnection::sessionBus(), kDefaultTimeoutMs, parent) {}

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, int timeoutMs, QObject* parent)
    : QObject(parent), bus_(bus), timeoutMs_(timeoutMs) {}

bool DesktopNotifier::notify(const QString& summary, const QString& body, Urgency urgency) {
    if (!bus_.isConnected())
        return false;
    pending_.push_back({summary, body, urgency});
    // A body goes escaped only to a service that reads markup in it, so the
    // service is asked first; its answer is kept once it gave one.
    if (bodyMarkup_)
        sendPending();
    else if (!asking_)
        askCapabilities();
    return true;
}

void DesktopNotifier::askCapabilities() {
    asking_ = true;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, timeoutMs_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> reply = *w;
        w->deleteLater();
        asking_ = false;
        // No answer (no service yet, or one without the call): asked again
        // next time, and the body goes as it is.
        if (!reply.isError())
            bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
        sendPending();
    });
}

void DesktopNotifier::sendPending() {
    const bool markup = bodyMarkup_.value_or(false);
    for (const Pending& p : std::exchange(pending_, {})) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
        QVariantMap hints;
        // The service reads urgency only as a byte.
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(p.urgency)));
        call << kAppName << uint(0) << QString() << p.summary << notificationBody(p.body, markup)
             << QStringList() << hints << int(-1); // the service's own expiry
        // Never a blocking call: a slow or hung service must not freeze the window.
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, timeoutMs_), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* w) {
                    const QDBusPendingReply<uint> reply = *w;
                    w->deleteLater();
                    emit finished(!reply.isError(), reply.isError() ? 0u : reply.value());
                });
    }
}

DesktopNotifier::Urgency DesktopNotifier::urgencyOf(const app::TransitionEvent& event) {
    return event.kind == app::TransitionEvent::Kind::Erro ? Urgency::Critical : Urgency::Normal;
}

bool DesktopNotifier::notify(const app::TransitionEvent& event) {
    return notify(QString::fromStdString(event.title()), QString::fromStdString(event.text()),
                  urgencyOf(event));
}

} // namespace ui
