#include "ui/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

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
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    QVariantMap hints;
    // The service reads urgency only as a byte.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(urgency)));
    call << kAppName << uint(0) << QString() << summary << body << QStringList() << hints
         << int(-1); // the service's own expiry
    // Never a blocking call: a slow or hung service must not freeze the window.
    QDBusPendingCallWatcher* watcher =
        new QDBusPendingCallWatcher(bus_.asyncCall(call, timeoutMs_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        emit finished(!reply.isError(), reply.isError() ? 0u : reply.value());
    });
    return true;
}

DesktopNotifier::Urgency DesktopNotifier::urgencyOf(const app::TransitionEvent& event) {
    return event.kind == app::TransitionEvent::Kind::Erro ? Urgency::Critical : Urgency::Normal;
}

bool DesktopNotifier::notify(const app::TransitionEvent& event) {
    return notify(QString::fromStdString(event.title()), QString::fromStdString(event.text()),
                  urgencyOf(event));
}

} // namespace ui
