/*
 * Tests the panel's support bundle, reached both by a keyboard shortcut and by the grid's context
 * menu. Each test builds a Fixture, which loads a fresh test database with one branch, one machine
 * and an offline server address on port 1 of the loopback. It then writes a Caminho.ini pointing
 * at that database, opens the panel over that folder and waits until its window is active.
 * ScriptedDialogs records each save request and message box and returns the queued save answers,
 * so the tests read what the panel asked and showed, and tar lists what the archive holds.
 * initTestCase has to run before any fixture so that the panel's data folder lies inside a test
 * folder.
 */
#include "app/Decifra.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"
#include "windows/TFPainel.h"
#include "windows/TFVisualizarLog.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <memory>

using testing_support::runProgram;
using testing_support::ScriptedDialogs;
using testing_support::TempDir;
using testing_support::TestDatabase;
using testing_support::writeFile;

namespace {

// The texts of the next popup menu, and the one chosen among them (none
// chosen: the menu is closed).
void answerNextMenu(QStringList* texts, const QString& choose) {
    // Posted with zero delay so that it runs from the menu's own event loop once the menu is up.
    // While no popup is active it posts itself again, so it has to be armed before the menu is
    // opened.
    QTimer::singleShot(0, [=] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return answerNextMenu(texts, choose);
        QAction* chosen = nullptr;
        // Collects every action's text in menu order. If several texts equal `choose`, the last of
        // them is picked.
        for (QAction* a : menu->actions()) {
            *texts << a->text();
            if (a->text() == choose)
                chosen = a;
        }
        if (chosen) {
            // Making the action active and pressing Return triggers it through the menu's own
            // path, as a user's pick would; closing the menu triggers nothing.
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
    });
}

} // namespace

class TstSuporte : public QObject {
    Q_OBJECT

    TempDir dataHome_;

    // A panel over a branch whose central server does not answer.
    struct Fixture {
        // Declared first, so it is built before the panel and destroyed after it. `painel`,
        // declared last, is destroyed first.
        ScriptedDialogs dialogs;
        TestDatabase database;
        TempDir dir, logs, out;
        std::unique_ptr<windows::TFPainel> painel;
        Fixture() {
            // The loopback address on port 1 leaves the central server unreachable, so the panel
            // works only from the branch database.
            database.run("insert into Filiais values ('01', 'Matriz');\n"
                         "insert into IgfMaquina values ('01', '0001', '00:05', 4, null, null, "
                         "10);\n"
                         "insert into ParaOffLine (WSDLServ) values "
                         "('http://127.0.0.1:1/wsdl/IServidorOffLine');\n");
            // The panel finds the database through this file in the folder passed to its
            // constructor; the user and password are stored ciphered by app::Cifra.
            writeFile(dir.file("Caminho.ini"), "[DATABASEESTOQUE]\nCAMINHO=" + database.path() +
                                                   "\nUSUARIO=" + app::Cifra("SYSDBA") +
                                                   "\nSENHA=" + app::Cifra("masterkey") + "\n");
            painel = std::make_unique<windows::TFPainel>(QString::fromStdString(dir.path()));
            painel->show();
            // The window must be active before the tests send key clicks, or the shortcut would
            // not reach the panel.
            QVERIFY(QTest::qWaitForWindowActive(painel.get()));
        }
        QStringList archived(const std::string& path) const {
            // Lists the archive's member names through tar, one per line, with empty lines
            // dropped.
            return QString::fromStdString(runProgram("tar tzf " + path).out)
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        }
    };

private slots:
    // Runs once before any test, so every fixture's panel and log viewer use this data folder.
    void initTestCase() {
        // The panel's data folder (where the log viewer leaves the log's
        // folder and the bundle looks for it) in a test folder.
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataHome_.path().string()));
        // The application name becomes part of the data path that Qt builds under XDG_DATA_HOME.
        QCoreApplication::setApplicationName(QStringLiteral("painel"));
    }

    // Ctrl+Shift+S asks where through the seam, writes the bundle there with
    // the log last opened in the viewer, and says what went in.
    void keyboardPathWritesTheBundle() {
        Fixture f;
        writeFile(f.logs.file("integracao.txt"), "linha 1\nlinha 2\n");
        {
            // The viewer lives only inside this block. The bundle still gets the log after the
            // viewer is gone, because, as initTestCase notes, the log's folder is kept in the data
            // folder.
            windows::TFVisualizarLog viewer(f.painel.get());
            viewer.Arquivo->setText(QString::fromStdString(f.logs.file("integracao.txt")));
            viewer.carregar();
        }
        const QString path = QString::fromStdString(f.out.file("pacote.tar.gz"));
        // The queued answer is the path that the save chooser returns.
        f.dialogs.saveAnswers.push_back(path);
        QTest::keyClick(f.painel.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);

        QCOMPARE(f.dialogs.saveRequests.size(), 1);
        // A save request is recorded as title, suggested path and filter, joined by '|'.
        const QStringList request = f.dialogs.saveRequests[0].split(QLatin1Char('|'));
        QCOMPARE(request[0], QStringLiteral("Pacote de suporte"));
        // The suggested name sits in the current directory and carries a stamp of eight digits, a
        // dash and six digits.
        QVERIFY2(QRegularExpression(QRegularExpression::escape(QDir::currentPath()) +
                                    "/painel-suporte-\\d{8}-\\d{6}\\.tar\\.gz")
                     .match(request[1])
                     .hasMatch(),
                 qPrintable(request[1]));
        QCOMPARE(request[2], QStringLiteral("Pacote de suporte (*.tar.gz)"));

        const QStringList boxes = f.dialogs.texts(QStringLiteral("Informação"));
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].startsWith(QStringLiteral("Pacote de suporte gravado em ") + path),
                 qPrintable(boxes[0]));
        QVERIFY(f.dialogs.texts(QStringLiteral("Erro")).isEmpty());
        const QStringList files = f.archived(path.toStdString());
        // Each expected member must match exactly one archive name. Matching is by substring, so
        // the bundle's leading folder name does not matter.
        for (const char* part : {"/estado/status.json", "/estado/conexao.json", "/banco/saude.json",
                                 "/log/arquivos.txt", "/log/integracao.txt"})
            QVERIFY2(files.filter(QString::fromLatin1(part)).size() == 1,
                     qPrintable(part + QStringLiteral(" in ") + files.join(' ')));
        // The panel carries on with its own connection.
        QVERIFY(f.painel->cnTarvesk().isOpen());
    }

    // The grid's menu offers it over a row, beside the row's entries, and
    // over an empty grid (the database may be down); a chooser cancelled
    // writes nothing.
    void contextMenuOffersTheBundle() {
        Fixture f;
        QTableView* grid = f.painel->GridPainel;
        // QTRY polls until the grid is filled.
        QTRY_VERIFY(grid->model()->rowCount() > 0);
        const auto openMenuAt = [&](QPoint at) {
            QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                    grid->viewport()->mapToGlobal(at));
            QApplication::sendEvent(grid->viewport(), &event);
        };
        QStringList texts;
        answerNextMenu(&texts, {});
        // The centre of row 0, column 1 lies on a data row, so the row's three entries come before
        // the bundle entry.
        openMenuAt(grid->visualRect(grid->model()->index(0, 1)).center());
        QCOMPARE(texts,
                 QStringList(
                     {QStringLiteral("&Erros da filial"), QStringLiteral("&Histórico da máquina"),
                      QStringLiteral("&Copiar linha"), QStringLiteral("Pacote de &suporte…")}));
        QCOMPARE(f.painel->supportBundleAction->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));

        texts.clear();
        answerNextMenu(&texts, QStringLiteral("Pacote de &suporte…"));
        // Five pixels above the viewport's bottom edge is below the single machine row, so only
        // the bundle entry is offered.
        openMenuAt(QPoint(10, grid->viewport()->height() - 5));
        QCOMPARE(texts, QStringList({QStringLiteral("Pacote de &suporte…")}));
        // With no save answer queued, the chooser comes back cancelled. No box follows, and the
        // output folder stays empty.
        QTRY_COMPARE(f.dialogs.saveRequests.size(), 1);
        QVERIFY(f.dialogs.shown.isEmpty());
        QVERIFY(QDir(QString::fromStdString(f.out.path().string())).isEmpty());
    }
};

QTEST_MAIN(TstSuporte)
#include "tst_suporte.moc"
