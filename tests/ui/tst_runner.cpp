#include "platform/Error.h"
#include "support/ScriptedDialogs.h"
#include "ui/Runner.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <condition_variable>
#include <mutex>

using testing_support::ScriptedDialogs;

Q_DECLARE_METATYPE(ui::Runner::Outcome)

namespace {

// A job that reports halfway, then waits for a go (or its stop) and says
// whether it was let through.
struct Gate {
    std::mutex mutex;
    std::condition_variable_any cv;
    bool open = false;
    void release() {
        const std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    bool pass(const std::stop_token& stop) {
        std::unique_lock lock(mutex);
        return cv.wait(lock, stop, [&] { return open; });
    }
};

} // namespace

class TstRunner : public QObject {
    Q_OBJECT

private slots:
    // A job that throws: its failure reaches the operator through the
    // failure policy on the window thread, the window lives on, and the
    // runner takes the next job.
    void aFailingJobShowsItsFailureAndTheWindowLivesOn() {
        ScriptedDialogs dialogs;
        QPushButton window(QStringLiteral("janela"));
        window.show();
        ui::Runner runner(&window);
        QSignalSpy ended(&runner, &ui::Runner::ended);
        bool thenRan = false;
        runner.start(
            [&](ui::Job&) -> ui::Runner::Then { throw platform::Error("Falha no trabalho"); });
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(ended[0][0].value<ui::Runner::Outcome>(), ui::Runner::Outcome::Failed);
        QCOMPARE(dialogs.texts("Erro"), QStringList{"Falha no trabalho"});
        QVERIFY(window.isVisible());
        QVERIFY(!runner.running());

        runner.start([&](ui::Job&) -> ui::Runner::Then { return [&] { thenRan = true; }; });
        QTRY_VERIFY(thenRan);
        QCOMPARE(dialogs.shown.size(), 1);

        // Not only our own failure type: anything thrown is caught.
        runner.start([](ui::Job&) -> ui::Runner::Then { throw 42; });
        QTRY_COMPARE(dialogs.shown.size(), 2);
        QCOMPARE(dialogs.shown[1].title, QStringLiteral("Erro"));
        QVERIFY(window.isVisible());
    }

    // How a job ends decides what the window hears: progress as it goes,
    // then the job's own continuation, unless it was stopped or replaced.
    void progressAndStop_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("thenRuns");
        QTest::addColumn<ui::Runner::Outcome>("outcome");
        QTest::newRow("runs to its end") << "end" << true << ui::Runner::Outcome::Done;
        QTest::newRow("stopped") << "stop" << false << ui::Runner::Outcome::Stopped;
        QTest::newRow("replaced by another job")
            << "replace" << false << ui::Runner::Outcome::Stopped;
        QTest::newRow("runner destroyed") << "destroy" << false << ui::Runner::Outcome::Stopped;
    }
    void progressAndStop() {
        QFETCH(QString, how);
        QFETCH(bool, thenRuns);
        QFETCH(ui::Runner::Outcome, outcome);
        ScriptedDialogs dialogs;
        auto runner = std::make_unique<ui::Runner>();
        QSignalSpy progress(runner.get(), &ui::Runner::progress);
        QSignalSpy ended(runner.get(), &ui::Runner::ended);
        Gate gate;
        std::atomic<bool> halfway{false};
        bool thenRan = false;
        runner->start([&](ui::Job& job) -> ui::Runner::Then {
            job.progress(0.5);
            halfway = true;
            if (!gate.pass(job.stopToken()))
                return [&] { thenRan = true; }; // must never run: stopped
            job.progress(1.0);
            return [&] { thenRan = true; };
        });
        QVERIFY(runner->running());
        QTRY_COMPARE(progress.size(), 1);
        QCOMPARE(progress[0][0].toDouble(), 0.5);
        if (how == "end") {
            gate.release();
            QTRY_COMPARE(ended.size(), 1);
            QCOMPARE(progress.size(), 2);
            QCOMPARE(progress[1][0].toDouble(), 1.0);
        } else if (how == "stop") {
            QVERIFY(runner->stop()); // returns once the job saw its stop
            QCOMPARE(ended.size(), 1);
            QVERIFY(!runner->stop()); // nothing left to stop
        } else if (how == "replace") {
            runner->start([](ui::Job&) -> ui::Runner::Then { return {}; });
            QCOMPARE(ended.size(), 1); // the first, stopped
            QTRY_COMPARE(ended.size(), 2);
            QCOMPARE(ended[1][0].value<ui::Runner::Outcome>(), ui::Runner::Outcome::Done);
        } else {
            runner.reset(); // waits for the job: nothing it uses is gone under it
            QCOMPARE(ended.size(), 0);
        }
        QTest::qWait(50); // whatever the job had posted is dropped
        QCOMPARE(thenRan, thenRuns);
        if (!ended.isEmpty())
            QCOMPARE(ended[0][0].value<ui::Runner::Outcome>(), outcome);
        QCOMPARE(progress.size(), how == "end" ? 2 : 1);
        QVERIFY(dialogs.shown.isEmpty());
    }

    // A handler that must have the result waits for it with the window
    // painting; the wait hands back the failure, or ends on a stop.
    void aHandlerWaitsForItsJob_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("result") << "result";
        QTest::newRow("failure") << "failure";
        QTest::newRow("stopped by a click meanwhile") << "stop";
    }
    void aHandlerWaitsForItsJob() {
        QFETCH(QString, how);
        ui::Runner runner;
        Gate gate;
        bool timerFired = false;
        // Events run during the wait: the window goes on painting and
        // taking clicks.
        QTimer::singleShot(20, &runner, [&] {
            timerFired = true;
            if (how == "stop")
                runner.stop();
            else
                gate.release();
        });
        int result = 0;
        QString failure;
        try {
            runner.wait([&](ui::Job& job) {
                if (!gate.pass(job.stopToken()))
                    return;
                if (how == "failure")
                    throw platform::Error("sem servidor");
                result = 7;
            });
        } catch (const platform::Error& e) {
            failure = QString::fromUtf8(e.what());
        }
        QVERIFY(timerFired);
        QVERIFY(!runner.running());
        QCOMPARE(result, how == "result" ? 7 : 0);
        QCOMPARE(failure, how == "failure" ? QStringLiteral("sem servidor") : QString());
    }
};

QTEST_MAIN(TstRunner)
#include "tst_runner.moc"
