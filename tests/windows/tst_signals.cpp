// A logout, Ctrl+C or a closed terminal ends the panel at once, through its
// normal close path, even with the automatic refresh off.
#include "app/Database.h"
#include "app/Decifra.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"
#include "ui/PanelApplication.h"
#include "windows/TFPainel.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstring>

using testing_support::TempDir;
using testing_support::TestDatabase;

class TstSignals : public QObject {
    Q_OBJECT
private slots:
    void anEndingSignalClosesTheIdlePanelAndRollsBack_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void anEndingSignalClosesTheIdlePanelAndRollsBack() {
        QFETCH(int, signal);
        TestDatabase database;
        database.run("insert into IntegErro values ('02', 1, 'now', 'falha', 'N', '0001');");
        database.connection().close(); // the embedded engine: one process at a time
        TempDir folder;
        testing_support::writeFile(folder.file("Caminho.ini"),
                                   "[DATABASEESTOQUE]\nCAMINHO=" + database.path() +
                                       "\nUSUARIO=" + app::Cifra("SYSDBA") +
                                       "\nSENHA=" + app::Cifra("masterkey") + "\n");
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {"--painel", QString::fromStdString(folder.path().string())});
        QVERIFY(child.waitForReadyRead(30000));
        QCOMPARE(child.readLine(), QByteArray("pronto\n"));
        QTest::qWait(300); // idle: no timer, nothing pending

        QElapsedTimer clock;
        clock.start();
        ::kill(static_cast<pid_t>(child.processId()), signal);
        const bool ended = child.waitForFinished(5000);
        const qint64 took = clock.elapsed();
        if (!ended)
            child.kill();
        QVERIFY2(ended, "the panel did not end");
        qInfo("ended %lld ms after the signal", took);
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAll(), QByteArray("fechado\n"));
        // The transaction left open was rolled back by the close.
        QCOMPARE(
            QString::fromStdString(
                database.connection().query("select Conferido from IntegErro").rows[0][0].toText()),
            QStringLiteral("N"));
    }
};

// Child: the panel as main starts it, the refresh off, a write left open in
// an explicit transaction.
static int panelMain(int argc, char** argv) {
    ui::blockEndingSignals();
    ui::PanelApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true); // the history goes to a test folder
    testing_support::ScriptedDialogs dialogs;
    windows::TFPainel painel(QString::fromLocal8Bit(argv[2]));
    painel.edtIntervalo->setText(QStringLiteral("0")); // applied when the window shows
    painel.show();
    QTimer::singleShot(100, [&] {
        app::TransactionGuards guards(painel.cnTarvesk());
        guards.IniciarTransacao();
        painel.cnTarvesk().execute("update IntegErro set Conferido = 'S'");
        std::printf("pronto\n");
        std::fflush(stdout);
    });
    ui::closeOnEndingSignals(&painel);
    const int rc = application.exec();
    std::printf("fechado\n");
    return rc;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--painel") == 0)
        return panelMain(argc, argv);
    QApplication application(argc, argv);
    TstSignals test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signals.moc"
