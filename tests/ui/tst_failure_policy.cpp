/*
 * Checks the failure policy that ui::guarded applies. An ordinary failure becomes one "Erro" box
 * and the process goes on, while a failure whose text holds ending words ends the process with
 * ui::kExitEndedByFailure and shows no box. Cases that end the process rerun this same executable
 * as a child with a "--" mode and one argument. main routes that to childMain, which runs the
 * failure inside a real event loop and prints the box count and the caught message for the parent
 * to check. The database case needs a Firebird server and uses gfix to shut the database down and
 * later bring it back online.
 */
#include "db/Connection.h"
#include "platform/Error.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"
#include "ui/FailurePolicy.h"

#include <QProcess>
#include <QTimer>
#include <QtTest>

using testing_support::ScriptedDialogs;

// Each case ends the event loop its own way, so each runs in a process of
// its own: the test name is the first argument.
class TstFailurePolicy : public QObject {
    Q_OBJECT

private slots:
    // Both a platform::Error and a plain std::runtime_error reach the operator, one "Erro" box
    // each in throw order, and neither sets processEnding.
    void anOrdinaryFailureShowsOneErrorBoxAndGoesOn() {
        ScriptedDialogs dialogs;
        ui::guarded([] { throw platform::Error("Table unknown\nPARAWEB"); });
        ui::guarded([] { throw std::runtime_error("outra falha"); });
        QCOMPARE(dialogs.texts("Erro"),
                 (QStringList{QStringLiteral("Table unknown\nPARAWEB"), "outra falha"}));
        QVERIFY(!ui::processEnding());
    }

    // Ending words are matched anywhere in the text and in any case: "shutdown" in lower case
    // between other words, and "Connection Lost" in mixed case.
    void endingWordsEndTheProcessWithoutABox_data() {
        QTest::addColumn<QString>("message");
        QTest::newRow("shutdown lower case inside text") << "xx database shutdown yy";
        QTest::newRow("connection lost mixed case") << "Error: Connection Lost";
    }
    void endingWordsEndTheProcessWithoutABox() {
        QFETCH(QString, message);
        QProcess child;
        // The child is this executable in --end-with mode, which throws the message straight into
        // ui::guarded.
        child.start(QCoreApplication::applicationFilePath(), {"--end-with", message});
        QVERIFY(child.waitForFinished(20000));
        // Inside the child a 30 s timer exits with 99 if the policy never ends the loop, so only
        // the policy's own exit gives this code.
        QCOMPARE(child.exitCode(), ui::kExitEndedByFailure);
        QVERIFY(child.readAllStandardOutput().startsWith("boxes=0\n"));
    }

    // A database shut down under an open connection: the next statement fails
    // with the client's own message and the failure policy ends the process.
    void aDatabaseShutDownUnderTheConnectionEndsTheProcess() {
        // An empty server name means no server was started, and the test is skipped.
        const std::string server = testing_support::remoteServer();
        if (server.empty())
            QSKIP("no Firebird server (scripts/test starts one)");
        testing_support::TestDatabase database;
        // The fixture's own connection is closed first, and the child opens a connection of its
        // own to the same file.
        database.connection().close();
        // The child gets "server:path" as its connection location.
        const std::string location = server + ":" + database.path();
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {"--shutdown-under", QString::fromStdString(location)});
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QCOMPARE(child.exitCode(), ui::kExitEndedByFailure);
        QVERIFY2(out.contains("boxes=0"), qPrintable(out));
        // The child prints the caught client message, which must carry the ending word "shutdown".
        QVERIFY2(out.contains("shutdown", Qt::CaseInsensitive), qPrintable(out));
        qInfo("%s", qPrintable(out.trimmed()));
        // Puts the database back online with gfix after the forced shutdown in the child.
        QProcess::execute("gfix", {"-user", "SYSDBA", "-password",
                                   QString::fromStdString(testing_support::remotePassword()),
                                   "-online", QString::fromStdString(location)});
    }
};

// Child modes: run one failure through the policy inside a real event loop
// and report how the loop ended.
static int childMain(int argc, char** argv) {
    // argv[1] and argv[2] exist because main only calls this with argc equal to 3.
    QApplication application(argc, argv);
    ScriptedDialogs dialogs;
    const QString mode = argv[1];
    const QString arg = argv[2];
    std::string message;
    // Queued with zero delay so that ui::guarded runs inside application.exec() and the policy
    // ends a live event loop.
    QTimer::singleShot(0, [&] {
        ui::guarded([&] {
            // In --end-with mode the argument is the failure text itself, and in any other mode it
            // is a database location.
            if (mode == "--end-with")
                throw platform::Error(arg.toStdString());
            db::Connection cn;
            cn.setSettings({arg.toStdString(), "SYSDBA", testing_support::remotePassword()});
            // This first query must succeed, so the connection is open before the database is shut
            // down under it.
            cn.query("select count(*) from Filiais");
            // A full shutdown forced with no wait, while cn is still attached.
            QProcess::execute("gfix", {"-user", "SYSDBA", "-password",
                                       QString::fromStdString(testing_support::remotePassword()),
                                       "-shut", "full", "-force", "0", arg});
            // Only a platform::Error is caught here: its text is saved for the report, then
            // rethrown so the policy still handles it.
            try {
                cn.query("select count(*) from Filiais");
            } catch (const platform::Error& e) {
                message = e.what();
                throw;
            }
        });
    });
    // Safety net: if the policy never ends the loop, exit code 99 fails the parent's exit code
    // comparison.
    QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });
    const int rc = application.exec();
    // Reports "boxes=N" and "message=..." on stdout, and the parent checks for "boxes=0" and the
    // ending word.
    std::printf("boxes=%d\nmessage=%s\n", static_cast<int>(dialogs.shown.size()), message.c_str());
    return rc;
}

int main(int argc, char** argv) {
    // Child mode needs exactly two arguments and a first one starting with "--", such as
    // "--end-with".
    if (argc == 3 && argv[1][0] == '-' && argv[1][1] == '-')
        return childMain(argc, argv);
    // The test object runs under its own QApplication here because this custom main replaces
    // QTEST_MAIN.
    QApplication application(argc, argv);
    TstFailurePolicy test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_failure_policy.moc"
