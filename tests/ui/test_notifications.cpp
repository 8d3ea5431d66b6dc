// Machine state changes become desktop notifications on a real session bus
// (ctest runs this under dbus-run-session); the notification service is a
// small one of the test's own, on a connection of its own.
#include "app/Transitions.h"
#include "ui/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QtTest>

#include <string>
#include <vector>

namespace {

// These are the standard freedesktop notification name and object path, which the notifier under
// test calls on the session bus.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Its exported slots stand in for a desktop's notification service: each call is recorded instead
// of shown, and GetCapabilities answers with whatever a case has set.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList received; // "summary | body | urgency"
    QStringList apps;
    QList<int> timeouts;
    // Stays true only while every Notify carries its urgency hint typed as a byte; a hint of any
    // other type, or none at all, clears it for good.
    bool urgencyAlwaysByte = true;
    QStringList capabilities;

public slots:
    QStringList GetCapabilities() { return capabilities; }

    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        const QVariant urgency = hints.value("urgency");
        if (urgency.metaType() != QMetaType::fromType<uchar>())
            urgencyAlwaysByte = false;
        // Stored in the form the steps' expectations use; a missing urgency shows as 0.
        received << summary + " | " + body + " | " + QString::number(urgency.toInt());
        apps << app;
        timeouts << timeout;
        // The call count serves as the id, so each notification gets a distinct non-zero id.
        return uint(received.size());
    }
};

// A fixed clock makes every age, and the durations printed from it, exact.
constexpr std::int64_t T0 = 1'700'000'000;

struct Seen {
    app::MachineStatus status;
};

// A machine that exchanged a minute before `now`.
Seen ok(std::int64_t now, std::string filial, std::string nome, std::string maquina) {
    // Both ages are 60 s against a 600 s limit, so the machine is fresh; its state is left at the
    // default.
    Seen s;
    s.status.filial = std::move(filial);
    s.status.filialNome = std::move(nome);
    s.status.maquina = std::move(maquina);
    s.status.lastReceive = now - 60;
    s.status.lastSend = now - 60;
    s.status.secondsSinceReceive = 60;
    s.status.secondsSinceSend = 60;
    s.status.lateAfterSeconds = 600;
    return s;
}

Seen withErrors(Seen s, std::int64_t errors) {
    s.status.unreviewedErrors = errors;
    s.status.state = app::MachineState::Erro;
    return s;
}

// Only an Ok state becomes Atrasado, so a machine already in Erro stays in Erro while also late.
// Example: late(t, c(t), 7500, 60) gives a last send 7500 s ago, printed as "2 h 5 min".
Seen late(std::int64_t now, Seen s, std::int64_t sendAge, std::int64_t receiveAge) {
    s.status.lastSend = now - sendAge;
    s.status.lastReceive = now - receiveAge;
    s.status.secondsSinceSend = sendAge;
    s.status.secondsSinceReceive = receiveAge;
    s.status.late = true;
    if (s.status.state == app::MachineState::Ok)
        s.status.state = app::MachineState::Atrasado;
    return s;
}

// No timestamps at all; in the first step this machine produces nothing.
Seen noData(std::string filial, std::string nome, std::string maquina) {
    Seen s;
    s.status.filial = std::move(filial);
    s.status.filialNome = std::move(nome);
    s.status.maquina = std::move(maquina);
    s.status.state = app::MachineState::SemDados;
    return s;
}

// The machines of the table: two of Campinas (the second's code with the
// blanks of a CHAR column), one of Santos, one of Itu without a code.
Seen a(std::int64_t now) {
    return ok(now, "02", "Campinas", "0001");
}
Seen b(std::int64_t now) {
    // The padded codes have to come out trimmed in the text ("Filial 02", "máquina 0002") while
    // still counting as a different machine from a.
    return ok(now, "02 ", "Campinas", "0002  ");
}
Seen c(std::int64_t now) {
    return ok(now, "05", "Santos", "0001");
}
Seen d(std::int64_t now) {
    // With an empty code the text leaves out the machine part ("Filial 07 - Itu").
    return ok(now, "07", "Itu", "");
}

// expected holds the texts that must arrive for this refresh; an empty list means nothing may
// arrive.
struct Step {
    const char* what;
    std::int64_t now;
    std::vector<Seen> machines;
    QStringList expected;
};

// Steps run in order against one Transitions, so each expectation depends on what the earlier
// steps left it remembering.
std::vector<Step> steps() {
    std::vector<Step> out;
    std::int64_t t = T0;
    // Two problems found at start-up make one grouped notification; urgency 2 is the standard
    // critical level.
    out.push_back({"início: o que já está com problema é avisado uma vez",
                   t,
                   {a(t), withErrors(b(t), 3), late(t, c(t), 7500, 60), noData("07", "Itu", "")},
                   {"2 mudanças na integração | Filial 02 - Campinas, máquina 0002: 3 erros não "
                    "conferidos\nFilial 05 - Santos, máquina 0001: atrasada: último "
                    "envio há 2 h 5 min | 2"}});
    t = T0 + 300;
    out.push_back({"nada novo: mais erros e mais atraso não são outro motivo",
                   t,
                   {a(t), withErrors(b(t), 4), late(t, c(t), 7800, 60), noData("07", "Itu", "")},
                   {}});
    t = T0 + 600;
    out.push_back({"nada novo de novo",
                   t,
                   {a(t), withErrors(b(t), 4), late(t, c(t), 8100, 60), noData("07", "Itu", "")},
                   {}});
    t = T0 + 900;
    // b falling to 1 error is still Erro and c is still late, so only d's new error is reported,
    // under the single-change title.
    out.push_back({"erro numa máquina sem código",
                   t,
                   {a(t), withErrors(b(t), 1), late(t, c(t), 8400, 60), withErrors(d(t), 2)},
                   {"Erros de integração | Filial 07 - Itu: 2 erros não conferidos | 2"}});
    t = T0 + 1200;
    // All three recoveries are grouped with normal urgency 1; a was never in trouble, so it is not
    // listed.
    out.push_back({"normalizadas, cada uma uma vez, numa notificação",
                   t,
                   {a(t), b(t), c(t), d(t)},
                   {"3 mudanças na integração | Filial 02 - Campinas, máquina 0002: normalizada\n"
                    "Filial 05 - Santos, máquina 0001: normalizada\n"
                    "Filial 07 - Itu: normalizada | 1"}});
    t = T0 + 1500;
    // 10860 s is printed as "3 h 1 min"; c is both late and in error and is reported by its error,
    // the graver state.
    out.push_back(
        {"atrasada; erro: a mais grave dá a urgência",
         t,
         {late(t, a(t), 60, 10860), b(t), withErrors(late(t, c(t), 900, 60), 1), d(t)},
         {"2 mudanças na integração | Filial 02 - Campinas, máquina 0001: atrasada: último "
          "recebimento há 3 h 1 min\nFilial 05 - Santos, máquina 0001: 1 erro não conferido | 2"}});
    t = T0 + 1800;
    // The absent machine c produces nothing; a's recovery is the only change and gets the
    // single-recovery title.
    out.push_back(
        {"uma máquina some: nada dela",
         t,
         {a(t), b(t), d(t)},
         {"Integração normalizada | Filial 02 - Campinas, máquina 0001: normalizada | 1"}});
    t = T0 + 2100;
    // c was in error before it vanished, yet it is reported again because its absence made it
    // forgotten.
    out.push_back({"e volta: foi esquecida, então é avisada de novo",
                   t,
                   {a(t), b(t), withErrors(c(t), 1), d(t)},
                   {"Erros de integração | Filial 05 - Santos, máquina 0001: 1 erro não "
                    "conferido | 2"}});
    return out;
}

} // namespace

class TestNotifications : public QObject {
    Q_OBJECT

    QDBusConnection serviceBus{QString()};
    FakeNotifications service;

    // The fake service on a bus connection of its own, as a desktop's would be.
    bool startService() {
        // A named connection is separate from sessionBus(), so the notifier's calls really cross
        // the bus to another peer.
        serviceBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "servico-teste");
        // The service name is registered last, so it appears only once the object is already
        // exported.
        return serviceBus.isConnected() &&
               serviceBus.registerObject(kPath, &service, QDBusConnection::ExportAllSlots) &&
               serviceBus.registerService(kService);
    }

private slots:
    // A failed case must not leave the service behind for the next.
    void cleanup() {
        // Runs after every test function; the service is only connected in cases that started it.
        if (serviceBus.isConnected()) {
            serviceBus.unregisterService(kService);
            serviceBus.unregisterObject(kPath);
        }
    }

    void transitionsBecomeNotifications() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("sem barramento de sessão (ctest roda sob dbus-run-session)");
        // The fake could not take the name while another service holds it.
        if (QDBusConnection::sessionBus().interface()->isServiceRegistered(kService))
            QSKIP("outro serviço de notificações no barramento: rode sob dbus-run-session");
        QVERIFY(startService());

        app::Transitions transitions;
        ui::DesktopNotifier notifier;
        QSignalSpy finished(&notifier, &ui::DesktopNotifier::finished);
        int sent = 0;
        for (const Step& step : steps()) {
            std::vector<app::MachineStatus> machines;
            for (const Seen& s : step.machines)
                machines.push_back(s.status);
            // Cleared each step, so only what this refresh sent is compared.
            service.received.clear();
            // One notification per refresh, however many changed.
            if (const auto events = transitions.update(step.now, machines); !events.empty()) {
                const app::TransitionEvent e = app::groupedEvent(events);
                QVERIFY(notifier.notify(e));
                QCOMPARE(e.at, step.now);
                ++sent;
            }
            // A step that sends nothing passes this at once, because the count does not change;
            // the comparison after it then checks that nothing arrived.
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), sent, 10000);
            QVERIFY2(service.received == step.expected,
                     qPrintable(QString("%1:\n  recebido: %2\n  esperado: %3")
                                    .arg(step.what, service.received.join("\n            "),
                                         step.expected.join("\n            "))));
        }
        // Each finished signal carries a success flag, and every call must have succeeded.
        for (const QList<QVariant>& call : finished)
            QVERIFY(call.at(0).toBool());
        QVERIFY(service.urgencyAlwaysByte);
        QCOMPARE(service.apps.size(), sent);
        for (const QString& app : service.apps)
            QCOMPARE(app, QStringLiteral("Painel de Integração"));
        // -1 is the standard value for the server's own default timeout.
        for (int timeout : service.timeouts)
            QCOMPARE(timeout, -1);
    }

    // A body is outside text (branch names, reasons): escaped for a service
    // that reads markup in bodies, as it stands for one that does not.
    void bodiesAreMarkupOnlyWhereTheServiceReadsIt_data() {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("expected");
        const QString body = "Filial <img src=/tmp/f> & <b>x</b>";
        QTest::newRow("sem body-markup") << QStringList{"body", "actions"} << body;
        QTest::newRow("com body-markup")
            << QStringList{"body", "body-markup"}
            << QString("Filial &lt;img src=/tmp/f&gt; &amp; &lt;b&gt;x&lt;/b&gt;");
    }
    void bodiesAreMarkupOnlyWhereTheServiceReadsIt() {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, expected);
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("sem barramento de sessão (ctest roda sob dbus-run-session)");
        // The previous row's cleanup released the name, but the release may take a moment to show
        // on the bus.
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kService));
        QVERIFY(startService());
        service.received.clear();
        // Set before the notifier exists, so the answer it gets reflects this row.
        service.capabilities = capabilities;
        ui::DesktopNotifier notifier;
        QSignalSpy finished(&notifier, &ui::DesktopNotifier::finished);
        // The second goes once the service's answer is known.
        for (int i = 1; i <= 2; ++i) {
            QVERIFY(notifier.notify("Erros de <b>integração</b>",
                                    "Filial <img src=/tmp/f> & <b>x</b>",
                                    ui::DesktopNotifier::Urgency::Critical));
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), i, 10000);
        }
        QCOMPARE(service.received.size(), 2);
        for (const QString& r : service.received)
            QCOMPARE(r, "Erros de <b>integração</b> | " + expected + " | 2");
    }

    // Without a service the call comes back refused, quietly and soon.
    void noServiceIsNotAFailure() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("sem barramento de sessão (ctest roda sob dbus-run-session)");
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kService));
        ui::DesktopNotifier notifier;
        QSignalSpy finished(&notifier, &ui::DesktopNotifier::finished);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(notifier.notify("Erros de integração", "Filial 02: 1 erro não conferido",
                                ui::DesktopNotifier::Urgency::Critical));
        // Checks that notify returned after sending rather than waiting for a reply.
        QVERIFY(clock.elapsed() < 1000); // sent, not waited for
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        // The refusal arrives as a finished signal with a false flag, not as a test failure.
        QCOMPARE(finished.at(0).at(0).toBool(), false);
    }

    // Without a bus at all nothing is sent and nothing is waited for.
    void noBusIsNotAFailure() {
        // An address that does not exist gives a connection that never connects.
        const QDBusConnection none =
            QDBusConnection::connectToBus("unix:path=/nonexistent/painel-bus", "sem-barramento");
        QVERIFY(!none.isConnected());
        ui::DesktopNotifier notifier(none);
        QSignalSpy finished(&notifier, &ui::DesktopNotifier::finished);
        // notify returns false at once, and even after 100 ms no finished signal follows.
        QVERIFY(!notifier.notify("Integração parada", "x", ui::DesktopNotifier::Urgency::Normal));
        QTest::qWait(100);
        QCOMPARE(finished.count(), 0);
        // The named connection is removed so that it does not outlive the case.
        QDBusConnection::disconnectFromBus("sem-barramento");
    }
};

// Runs with a core application and no GUI; its event loop is what delivers the D-Bus replies that
// the QTRY macros wait for.
QTEST_GUILESS_MAIN(TestNotifications)
#include "test_notifications.moc"
