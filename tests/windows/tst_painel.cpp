/*
 * Drives the main control panel over a test database filled from kBranches, with a fixed clock and
 * a ScriptedDialogs that records every dialog the panel raises (title, text, buttons, details).
 * The Fixture builds the database, writes Caminho.ini, creates and shows the panel, and waits for
 * its first refresh. Actions that open a modal window or popup menu block in their own event loop,
 * so closeNextModal and chooseFromNextMenu schedule timers that act once the window appears. The
 * tests cover refreshes and their history samples, the summary line, interval parsing and the
 * refresh timer, and the connection test and integrity check against local servers, including
 * cancelled waits and keyboard paths.
 */
#include "analytics/Analytics.h"
#include "app/Decifra.h"
#include "central/CentralServer.h"
#include "platform/Error.h"
#include "server/Soap.h"
#include "server/Wsdl.h"
#include "support/RawHttpServer.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"
#include "ui/FailurePolicy.h"
#include "ui/Grids.h"
#include "windows/MachineHistoryWindow.h"
#include "windows/TFListaDivergencias.h"
#include "windows/TFPainel.h"
#include "windows/TFUltRegSincro.h"
#include "windows/TFVisualizar.h"
#include "windows/TFVisualizarLog.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <thread>

using testing_support::ScriptedDialogs;
using testing_support::TempDir;
using testing_support::TestDatabase;

namespace {

// Two branches and three machines: only Matriz 0001 has receive and send timestamps, the one
// unreviewed IntegErro row marks Campinas 0002, and one MvIntegGeral row for CLIENTE leaves
// something waiting to be sent.
const char* kBranches = R"(
insert into Filiais values ('01', 'Matriz');
insert into Filiais values ('02', 'Campinas');
insert into IgfMaquina values ('01', '0001', '00:05', 4, '2026-03-07 09:05:01', '2026-03-07', 10);
insert into IgfMaquina values ('02', '0001', '00:10', 0, null, null, 10);
insert into IgfMaquina values ('02', '0002', '00:10', 0, null, null, 10);
insert into IntegErro values ('02', 1, 'now', 'falha', 'N', '0002');
insert into MvIntegGeral (Ordem, Tabela) values (1, 'CLIENTE');
)";

// The temporary folder as a QString, the form the panel's constructor takes.
QString folderOf(const TempDir& dir) {
    return QString::fromStdString(dir.path());
}

// Writes the Caminho.ini the panel reads at start, pointing CAMINHO at the given database; user
// and password are stored through app::Cifra.
void writeIni(const TempDir& dir, const std::string& location) {
    testing_support::writeFile(dir.file("Caminho.ini"), "[DATABASEESTOQUE]\nCAMINHO=" + location +
                                                            "\nUSUARIO=" + app::Cifra("SYSDBA") +
                                                            "\nSENHA=" + app::Cifra("masterkey") +
                                                            "\n");
}

// Display text of one cell, found by field name through the model's columnOf.
QString cell(const windows::TFPainel& p, int row, const char* field) {
    return p.model()->index(row, p.model()->columnOf(field)).data().toString();
}

// Closes the next modal window that comes up, after `check` looked at it.
void closeNextModal(std::function<void(QWidget*)> check = {}) {
    // A zero-time single shot runs when an event loop next turns, which includes the loop of a
    // modal that has just opened; until a modal is active it reschedules itself, polling each
    // pass. A failing QVERIFY inside check returns only from check, so the modal is still closed
    // and the blocked call returns.
    QTimer::singleShot(0, [check] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return closeNextModal(check);
        if (check)
            check(modal);
        modal->close();
    });
}

// Picks the entry of the next popup menu that comes up by its accelerator.
void chooseFromNextMenu(char accelerator) {
    // Polls the same way for a popup QMenu, then types the accelerator letter into it.
    QTimer::singleShot(0, [accelerator] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return chooseFromNextMenu(accelerator);
        QTest::keyClick(menu, accelerator);
    });
}

// The branch the next modal window was opened for ("" for none).
void branchOfNextModal(QString* branch) {
    // Tags what opened: "erros " or "registros " plus the branch code for the two branch windows,
    // "janela " plus the title for any other.
    closeNextModal([branch](QWidget* w) {
        if (auto* v = dynamic_cast<windows::TFVisualizar*>(w))
            *branch = QStringLiteral("erros ") + v->CodigoFilial;
        else if (auto* u = dynamic_cast<windows::TFUltRegSincro*>(w))
            *branch = QStringLiteral("registros ") + u->CodigoFilial;
        else
            *branch = QStringLiteral("janela ") + w->windowTitle();
    });
}

} // namespace

class TstPainel : public QObject {
    Q_OBJECT

    // A panel over a fresh database holding kBranches, shown and refreshed.
    struct Fixture {
        // Declared first so it exists before the panel is built and outlives it; the panel,
        // declared last, is destroyed first.
        ScriptedDialogs dialogs;
        TestDatabase database;
        TempDir dir;
        std::unique_ptr<windows::TFPainel> painel;
        // Order matters: rows go in before the ini is written and the panel built, and the clock
        // is set before show() so the first refresh stamps the fixed time.
        explicit Fixture(const char* extra = "") {
            database.run(kBranches);
            database.run(extra);
            writeIni(dir, database.path());
            painel = std::make_unique<windows::TFPainel>(folderOf(dir));
            painel->setClock([] { return QDateTime(QDate(2026, 12, 11), QTime(7, 8, 9)); });
            painel->show();
            // The label leaves its initial text only when a refresh finishes, so the fixture
            // returns with the grid already filled.
            QTRY_VERIFY(painel->lblAtualizado->text() != QStringLiteral("Atualizado em:"));
        }
    };

private slots:
    void initTestCase() {
        // The panel's history goes to a test folder, not the user's.
        QStandardPaths::setTestModeEnabled(true);
    }

    // Each successful refresh leaves one sample per machine; a history that
    // cannot keep a file never stops the panel, and the summary says so once.
    void refreshesLeaveSamplesInTheHistory() {
        // A plain file named "arquivo" stands where the history wants a folder, so
        // "arquivo/h.sqlite" cannot be created and History falls back to memory.
        TempDir historyDir;
        testing_support::writeFile(historyDir.file("arquivo"), "x");
        Fixture f;
        f.painel->setHistory(app::History::open(historyDir.file("arquivo") + "/h.sqlite"));
        QVERIFY(!f.painel->history().persistent());
        f.painel->btAtualizarClick();
        QVERIFY2(
            f.painel->lblResumo->text().contains(QStringLiteral("Histórico mantido só na memória")),
            qPrintable(f.painel->lblResumo->text()));
        // The second refresh must not repeat the memory-only notice: the summary says it once.
        f.painel->btAtualizarClick();
        QVERIFY(!f.painel->lblResumo->text().contains(QStringLiteral("Histórico")));
        // Two refreshes since setHistory give two samples; the sample taken by the Fixture's first
        // refresh went to the earlier history.
        const auto samples = f.painel->history().samples("01", "0001", 0, INT64_MAX);
        QCOMPARE(samples.size(), std::size_t{2});
        QCOMPARE(samples[0].toSend, 1);

        // A fresh file history starts empty, so one refresh since the switch leaves exactly one
        // sample for 02/0002.
        f.painel->setHistory(app::History::open(historyDir.file("h.sqlite")));
        f.painel->btAtualizarClick();
        QVERIFY(f.painel->history().persistent());
        QCOMPARE(f.painel->history().samples("02", "0002", 0, INT64_MAX).size(), std::size_t{1});
    }

    // The row's context menu: its history as a chart, and the row as text.
    void historyChartAndRowCopy() {
        TempDir historyDir;
        Fixture f;
        f.painel->setHistory(app::History::open(historyDir.file("h.sqlite")));
        // Samples of machine 01/0001 over the last 3 days, every 6 hours.
        const std::int64_t now = QDateTime(QDate(2026, 12, 11), QTime(7, 8, 9)).toSecsSinceEpoch();
        // h = 72, 66, ... 6 gives 12 samples, each 6 hours apart, with toSend equal to its age in
        // hours and a last send 10 minutes older than the sample.
        for (int h = 72; h >= 6; h -= 6) {
            app::MachineStatus m;
            m.filial = "01";
            m.maquina = "0001";
            m.toSend = h;
            m.lastSend = now - h * 3600 - 600;
            f.painel->history().append(now - h * 3600, {m});
        }
        int row = -1;
        // Finds Matriz's row, the only one with branch 01.
        for (int r = 0; r < static_cast<int>(f.painel->cdsPainel().size()); ++r)
            if (f.painel->cdsPainel().text(static_cast<std::size_t>(r), "CODEMPRESA") == "01")
                row = r;
        int day = -1, week = -1;
        QString title;
        // The checks run inside the history window while it is open: its title, the day count,
        // then the same window switched to 7 days.
        closeNextModal([&](QWidget* w) {
            auto* janela = dynamic_cast<windows::MachineHistoryWindow*>(w);
            QVERIFY(janela);
            title = janela->windowTitle();
            day = janela->samplesShown();
            janela->ultimos7d->click();
            week = janela->samplesShown();
            // Five series, one per legend name of the history chart.
            QCOMPARE(janela->grafico->chart()->series().size(), 5);
        });
        f.painel->openHistory(row);
        QCOMPARE(title, QStringLiteral("Histórico da máquina 0001 - 01 - Matriz"));
        QCOMPARE(day, 4);   // 6, 12, 18 and 24 hours ago
        QCOMPARE(week, 12); // every sample of the 3 days

        // The copied row comes as tab-separated text: a header line of column titles, then the
        // row's display values.
        f.painel->copyRow(row);
        const QStringList lines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
        QVERIFY2(lines.value(0).startsWith(QStringLiteral("Filial\tErro?\tIntervalo\t")),
                 qPrintable(lines.value(0)));
        QVERIFY2(lines.value(1).startsWith(QStringLiteral("01 - Matriz\tNão\t00:05\t")),
                 qPrintable(lines.value(1)));
    }

    // Ages, lateness and stuck machines, added around the status grid.
    void summaryAgesAndStuckMachinesAfterEachRefresh() {
        Fixture f;
        windows::TFPainel& painel = *f.painel;
        QDateTime now(QDate(2026, 12, 11), QTime(7, 8, 9));
        // The clock lambda captures now by reference, so each addSecs below moves the panel's time
        // without calling setClock again.
        painel.setClock([&now] { return now; });
        // Records wait from the start, but nothing was watched yet: no stuck queue.
        QCOMPARE(painel.lblResumo->text(), QStringLiteral("3 máquinas · 1 com erros · 1 atrasada"));
        int matriz = -1, campinas = -1;
        // The ternary picks which variable receives r: matriz for branch 01, campinas for every
        // other row, so campinas ends as the last Campinas row.
        for (int r = 0; r < static_cast<int>(painel.cdsPainel().size()); ++r)
            (painel.cdsPainel().text(static_cast<std::size_t>(r), "CODEMPRESA") == "01"
                 ? matriz
                 : campinas) = r;
        const auto role = [&](int row, const char* field, int r) {
            return painel.model()->index(row, painel.model()->columnOf(field)).data(r);
        };
        const QString receive = role(matriz, "ULTRECEB", Qt::ToolTipRole).toString();
        // The receive timestamp in kBranches is 278 days before the fixed clock; the tooltip gives
        // that age and marks the machine late.
        QVERIFY2(receive.startsWith(QStringLiteral("há 278 d ")), qPrintable(receive));
        QVERIFY2(receive.contains(QStringLiteral("(atrasado)")), qPrintable(receive));
        QCOMPARE(role(matriz, "ULTRECEB", Qt::ForegroundRole).value<QColor>(),
                 QColor(0x8B, 0x00, 0x00));
        QVERIFY(role(matriz, "ULTRECEB", Qt::FontRole).value<QFont>().bold());
        // A Campinas machine has never sent: its tooltip says so and its cell gets no warning
        // colour.
        QVERIFY(role(campinas, "ULTENVIO", Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("nunca")));
        QVERIFY(!role(campinas, "ULTENVIO", Qt::ForegroundRole).isValid());
        // A late machine's name says why; one never exchanged is not late.
        const QString why = role(matriz, "NOME", Qt::ToolTipRole).toString();
        QVERIFY2(why.startsWith(QStringLiteral("sem recebimento há 278 d ")) &&
                     why.contains(QStringLiteral("; sem envio há 279 d ")),
                 qPrintable(why));
        // Campinas machines never exchanged anything, so they are not late and their names carry
        // no tooltip.
        QVERIFY(!role(campinas, "NOME", Qt::ToolTipRole).isValid());
        // The cell texts stay as they were.
        QCOMPARE(cell(painel, matriz, "ULTRECEB"), QStringLiteral("07/03/2026 09:05:01"));

        // Each machine's own count of unreviewed errors.
        f.database.run("insert into IntegErro values ('02', 2, 'now', 'outra', 'N', '0002');");
        painel.btAtualizarClick();
        for (const app::MachineStatus& m : painel.statuses())
            QCOMPARE(m.unreviewedErrors, m.filial == "02" && m.maquina == "0002" ? 2 : 0);

        // The database's queue, watched for 30 minutes without falling.
        now = now.addSecs(29 * 60);
        painel.btAtualizarClick();
        QVERIFY(!painel.queueStuckFor());
        now = now.addSecs(60);
        painel.btAtualizarClick();
        QCOMPARE(painel.lblResumo->text(),
                 QStringLiteral("3 máquinas · 1 com erros · 1 atrasada · fila de envio sem "
                                "diminuir há 30 min"));
        // queueStuckFor is in seconds: 30 minutes is 1800.
        QCOMPARE(painel.queueStuckFor(), std::optional<std::int64_t>(30 * 60));

        // Nothing waiting: the queue is not stuck.
        f.database.run("delete from MvIntegGeral;");
        painel.btAtualizarClick();
        QCOMPARE(painel.lblResumo->text(), QStringLiteral("3 máquinas · 1 com erros · 1 atrasada"));

        // A failed refresh says when.
        painel.cnTarvesk().close();
        // Pointing the panel's own connection at a file that does not exist makes the next refresh
        // fail.
        painel.cnTarvesk().setSettings({f.dir.file("sumiu.fdb"), "SYSDBA", "masterkey"});
        painel.btAtualizarClick();
        // 07:38 is the starting time plus the 30 minutes the clock was moved.
        QCOMPARE(painel.lblResumo->text(), QStringLiteral("última atualização falhou às 07:38"));
        QCOMPARE(f.dialogs.texts("Erro").size(), 1);
    }

    // Transitions of many machines at one refresh, and the stuck queue, are
    // one notification each time (the notifier's own test checks delivery).
    void aStuckQueueAndManyChangesAreOneNotificationEach() {
        // Built directly, with no window: the queue stuck 40 minutes with 12 records to send.
        const app::TransitionEvent queue = app::queueStuckEvent(0, 40 * 60, 12);
        QCOMPARE(QString::fromStdString(queue.title()), QStringLiteral("Integração parada"));
        QCOMPARE(QString::fromStdString(queue.text()),
                 QStringLiteral("Fila de envio do banco: sem diminuir há 40 min, 12 registros a "
                                "enviar"));
        app::MachineStatus m;
        m.filial = "02";
        m.filialNome = "Campinas";
        m.maquina = "0001";
        m.unreviewedErrors = 2;
        m.state = app::MachineState::Erro;
        app::Transitions transitions;
        // A machine first seen in Erro with 2 unreviewed errors yields one event, and the queue
        // event makes two.
        auto events = transitions.update(0, {m});
        events.push_back(queue);
        // groupedEvent joins the events into one: the title counts them and the text puts one line
        // per event, in order.
        const app::TransitionEvent one = app::groupedEvent(events);
        QCOMPARE(QString::fromStdString(one.title()), QStringLiteral("2 mudanças na integração"));
        QCOMPARE(QString::fromStdString(one.text()),
                 QStringLiteral("Filial 02 - Campinas, máquina 0001: 2 erros não conferidos\n"
                                "Fila de envio do banco: sem diminuir há 40 min, 12 registros a "
                                "enviar"));
        QCOMPARE(one.kind, app::TransitionEvent::Kind::Erro);
    }

    void startsConnectedWithTheExactCaption() {
        // PARAWEB set to 'S' makes the machine column visible, unlike the other tests.
        Fixture f("insert into PARAWEB values ('S');");
        windows::TFPainel& painel = *f.painel;
        QCOMPARE(
            painel.windowTitle(),
            QStringLiteral("Painel de Controle para Integração - Módulo Cliente - v.29.05ed0"));
        QVERIFY(f.dialogs.shown.isEmpty());
        QVERIFY(painel.cnTarvesk().isOpen());
        // The Maq. ECF column is shown here because PARAWEB holds 'S'.
        QVERIFY(!painel.GridPainel->isColumnHidden(painel.model()->columnOf("MAQUINAECF")));
        // The drawn size is the least; the operator may resize it.
        QVERIFY(painel.width() >= 1114 && painel.height() >= 484);
        QCOMPARE(painel.minimumSize(), QSize(1114, 484));
        // A maximum wider than the current width means the window can still grow.
        QVERIFY(painel.maximumWidth() > painel.width());
        QCOMPARE(painel.btFechar->text(), QStringLiteral("&Fechar"));
        // No branch is ever logged: showing the window sends no usage event.
        QCOMPARE(analytics::TThreadDataAnalyticsRest::workersStarted(), 0);
    }

    // The integration service upgrades its tables while the panel runs.
    void anotherAttachmentDropsAnIntegrationTableBetweenRefreshes() {
        Fixture f;
        // The panel holds prepared statements against the tables after its first refresh, which is
        // what the drop competes with.
        QVERIFY(f.painel->cnTarvesk().preparedCount() > 0);
        db::Connection other;
        other.setSettings(f.database.connection().settings());
        std::atomic<bool> dropped = false;
        std::string failure;
        // The drop runs on its own thread and connection because it may block while the panel's
        // statements are in use; any error is kept for the check below.
        std::thread drop([&] {
            try {
                other.executeDirect("drop table IntegErro");
            } catch (const std::exception& e) {
                failure = e.what();
            }
            dropped = true;
        });
        // Runs on every exit, even after a failed check: releasing the panel's statements lets the
        // drop finish, so join cannot hang.
        const auto unblock = qScopeGuard([&] {
            f.painel->cnTarvesk().releaseStatements(); // a failed check must not hang
            drop.join();
        });
        // A real wait, as between refreshes (QTest's waits never block).
        QEventLoop idle;
        // Polls every 20 ms for the drop to finish, and gives up after 10 s, so the wait ends
        // either way.
        QTimer poll;
        connect(&poll, &QTimer::timeout, &idle, [&] {
            if (dropped)
                idle.quit();
        });
        poll.start(20);
        QTimer::singleShot(10000, &idle, &QEventLoop::quit);
        // The panel runs its timers in this loop, as it would between refreshes, while the other
        // thread waits on the drop.
        idle.exec();
        QVERIFY(dropped);
        QCOMPARE(QString::fromStdString(failure), QString());
    }

    void aFailedStartShowsTheMessageAndOpensAnyway() {
        ScriptedDialogs dialogs;
        TempDir dir; // no Caminho.ini at all, nor in the user's folder
        // XDG_CONFIG_HOME is moved to an empty folder only while the panel is built, so no
        // Caminho.ini is found in the user's folder either; it is then restored, or unset if it
        // was empty before.
        const QByteArray config = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.file("config")));
        windows::TFPainel painel(folderOf(dir));
        config.isEmpty() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", config);
        QCOMPARE(dialogs.texts("Erro").size(), 1);
        // The message names the folder searched, so the operator sees where Caminho.ini was
        // expected.
        QVERIFY2(dialogs.texts("Erro")[0].startsWith(
                     QStringLiteral("Caminho do banco de dados não configurado no "
                                    "\"Caminho.Ini\".\r\nEntre em contato com o suporte "
                                    "técnico.\r\nCaminho.ini procurado em: ") +
                     folderOf(dir)),
                 qPrintable(dialogs.texts("Erro")[0]));
        QCOMPARE(dialogs.shown[0].buttons, ui::Dialogs::Buttons::OkCancel);
        QVERIFY(painel.windowTitle().endsWith(QStringLiteral("v.29.05ed0")));
        painel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&painel));
        // The first refresh tries the connection and reports its own failure.
        QTRY_COMPARE(dialogs.shown.size(), 2);
        QVERIFY(painel.isVisible());
        QVERIFY(!painel.cnTarvesk().isOpen());
        QCOMPARE(painel.lblAtualizado->text(), QStringLiteral("Atualizado em:"));
        // The timer keeps running after the failed start, so later refreshes can still try.
        QVERIFY(painel.Timer->isActive());
    }

    void showsTheStatusRowsWithTheirColumns() {
        Fixture f;
        windows::TFPainel& p = *f.painel;
        // The tester checks the model's consistency on every change it makes for as long as it
        // lives.
        QAbstractItemModelTester tester(p.model());
        QCOMPARE(p.lblAtualizado->text(),
                 QStringLiteral("Informações atualizadas em 11/12/2026 07:08:09"));
        QCOMPARE(p.model()->rowCount(), 3);
        QStringList titles, shown;
        for (int c = 0; c < p.model()->columnCount(); ++c) {
            titles << p.model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            // Only visible columns give a width; the machine column is hidden here because PARAWEB
            // holds no 'S'.
            if (!p.GridPainel->isColumnHidden(c))
                shown << QString::number(p.GridPainel->columnWidth(c));
        }
        QCOMPARE(titles, (QStringList{"Filial", "Maq. ECF", "Erro?", "Intervalo",
                                      "Último Recebimento", "Último Envio", "A serem recebidos",
                                      "A serem enviados", "Aguardando Confirmação"}));
        // The widths drawn for the small dialog font, scaled to the current
        // one, or wider where a title needs it.
        const QList<int> drawn{225, 40, 75, 135, 130, 125, 125, 160};
        QCOMPARE(shown.size(), drawn.size());
        for (int i = 0; i < drawn.size(); ++i)
            QVERIFY2(shown[i].toInt() >= ui::scaled(drawn[i], p.GridPainel->font()),
                     qPrintable(shown[i]));
        QVERIFY(p.GridPainel->isColumnHidden(1)); // PARAWEB has no "S"
        // Campinas rows come first and Matriz is row 2 in the grid's order.
        QCOMPARE(cell(p, 0, "NOME"), QStringLiteral("02 - Campinas"));
        QCOMPARE(cell(p, 2, "NOME"), QStringLiteral("01 - Matriz"));
        QCOMPARE(cell(p, 2, "ULTRECEB"), QStringLiteral("07/03/2026 09:05:01"));
        QCOMPARE(cell(p, 2, "ULTENVIO"), QStringLiteral("07/03/2026"));
        // Campinas never sent, so its send cell is empty.
        QCOMPARE(cell(p, 0, "ULTENVIO"), QString());
        QCOMPARE(cell(p, 2, "QTDREGENVIAR"), QStringLiteral("1"));
        // Only the horizontal part of the alignment is compared, so the column must be centred.
        QCOMPARE(p.model()->index(0, 3).data(Qt::TextAlignmentRole).value<Qt::Alignment>() &
                     Qt::AlignHorizontal_Mask,
                 Qt::AlignHCenter);
        // The first row is current after the first refresh, so the branch acted on is Campinas.
        QCOMPARE(p.GridPainel->currentIndex().row(), 0);
        QCOMPARE(p.codigoFilialAtual(), QStringLiteral("02"));
    }

    void rowsWithUnreviewedErrorsAreOrangeInEveryCell() {
        Fixture f;
        windows::TFPainel& p = *f.painel;
        int simRow = -1;
        for (int r = 0; r < 3; ++r)
            if (cell(p, r, "STATUSERRO") == QStringLiteral("Sim"))
                simRow = r;
        QVERIFY(simRow >= 0);
        const QColor orange(0xF1, 0x96, 0x0E);
        // The current cell too: paint it and look.
        p.GridPainel->setCurrentIndex(p.GridPainel->model()->index(simRow, 0));
        const QImage image = p.GridPainel->viewport()->grab().toImage();
        for (int c : {0, 2, 3}) {
            const QRect rect = p.GridPainel->visualRect(p.GridPainel->model()->index(simRow, c));
            // The pixel 3 px in from the cell's right edge at mid-height sits clear of
            // left-aligned text.
            QCOMPARE(QColor(image.pixel(rect.right() - 3, rect.center().y())), orange);
        }
        // The last column, scrolled into view.
        const QModelIndex last = p.GridPainel->model()->index(simRow, 8);
        p.GridPainel->scrollTo(last);
        const QRect rect = p.GridPainel->visualRect(last);
        QCOMPARE(QColor(p.GridPainel->viewport()->grab().toImage().pixel(rect.right() - 3,
                                                                         rect.center().y())),
                 orange);
        // Every other row has no background of its own.
        for (int r = 0; r < 3; ++r)
            if (r != simRow)
                QVERIFY(!p.model()->index(r, 0).data(Qt::BackgroundRole).isValid());
    }

    void intervalParsing_data() {
        QTest::addColumn<QString>("text");
        // -999 marks a text that must be rejected.
        QTest::addColumn<int>("seconds"); // -999: invalid
        QTest::newRow("decimal") << "15" << 15;
        QTest::newRow("leading blanks") << "  5" << 5;
        QTest::newRow("plus") << "+7" << 7;
        QTest::newRow("minus") << "-3" << -3;
        QTest::newRow("zero") << "0" << 0;
        // $ and x/X are hex prefixes, also after a sign: "$1A" is 26, "-X10" is -16.
        QTest::newRow("dollar hex") << "$1A" << 26;
        QTest::newRow("x hex") << "x1f" << 31;
        QTest::newRow("X hex after sign") << "-X10" << -16;
        QTest::newRow("letters") << "ab" << -999;
        QTest::newRow("empty") << "" << -999;
        // Leading blanks are accepted but trailing ones are not.
        QTest::newRow("trailing blank") << "5 " << -999;
        QTest::newRow("only a sign") << "-" << -999;
        QTest::newRow("only a prefix") << "$" << -999;
        QTest::newRow("hex digit in decimal") << "1f" << -999;
        // "0x10" is rejected: 0 is read as a decimal digit and x is not allowed after it.
        QTest::newRow("0x is not a prefix") << "0x10" << -999;
        // A value beyond the int range is rejected rather than wrapped.
        QTest::newRow("too large") << "99999999999" << -999;
    }
    void intervalParsing() {
        QFETCH(QString, text);
        QFETCH(int, seconds);
        if (seconds != -999) {
            QCOMPARE(windows::parseInterval(text), seconds);
            return;
        }
        try {
            windows::parseInterval(text);
            QFAIL("accepted");
        } catch (const platform::Error& e) {
            // The rejection message quotes the text as it was typed.
            QCOMPARE(QString::fromStdString(e.what()),
                     "'" + text + "' is not a valid integer value");
        }
    }

    void theIntervalBoxDrivesTheTimer() {
        Fixture f;
        windows::TFPainel& p = *f.painel;
        // The default interval is 15 seconds, held in milliseconds.
        QCOMPARE(p.intervaloMs(), 15000);
        p.edtIntervalo->setText("5");
        p.edtIntervaloExit();
        QCOMPARE(p.Timer->interval(), 5000);
        QVERIFY(p.Timer->isActive());

        p.edtIntervalo->setText("ab");
        // guarded shows the thrown error as a dialog; the previous interval stays, the typed text
        // is left in the box, and the timer keeps running.
        ui::guarded([&] { p.edtIntervaloExit(); });
        QCOMPARE(f.dialogs.texts("Erro"), QStringList{"'ab' is not a valid integer value"});
        QCOMPARE(p.intervaloMs(), 5000);
        QCOMPARE(p.edtIntervalo->text(), QStringLiteral("ab"));
        QVERIFY(p.Timer->isActive());

        // Zero and negative values both turn the timer off rather than firing at once.
        for (const char* off : {"0", "-1"}) {
            p.edtIntervalo->setText(off);
            p.edtIntervaloExit();
            QVERIFY(!p.Timer->isActive());
            // Refreshing on demand still works and leaves the timer off.
            p.setClock([] { return QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5)); });
            // A click on the button still refreshes while the timer is off, and does not turn it
            // back on.
            QTest::mouseClick(p.btAtualizar, Qt::LeftButton);
            QCOMPARE(p.lblAtualizado->text(),
                     QStringLiteral("Informações atualizadas em 02/01/2027 03:04:05"));
            QVERIFY(!p.Timer->isActive());
            p.setClock([] { return QDateTime(QDate(2026, 12, 11), QTime(7, 8, 9)); });
        }

        // Leaving the box for another control applies it.
        p.edtIntervalo->setText("7");
        p.activateWindow();
        p.edtIntervalo->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(p.edtIntervalo->hasFocus());
        // Moving focus to another control applies the box as edtIntervaloExit does, without a
        // direct call.
        p.btAtualizar->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(p.intervaloMs(), 7000);
        QVERIFY(p.Timer->isActive());
    }

    void theTimerRefreshesAndARefreshRestartsIt() {
        Fixture f;
        windows::TFPainel& p = *f.painel;
        // A 30 ms interval lets a timer-driven refresh happen quickly without any click.
        p.Timer->setInterval(30);
        p.setClock([] { return QDateTime(QDate(2030, 1, 1), QTime(1, 1, 1)); });
        f.database.run("insert into Filiais values ('03', 'Santos');"
                       "insert into IgfMaquina values ('03', '0001', '1', 0, null, null, 0);");
        // The Santos branch appears only once a refresh driven by the timer has run.
        QTRY_COMPARE(p.model()->rowCount(), 4);
        QVERIFY(p.lblAtualizado->text().endsWith(QStringLiteral("01/01/2030 01:01:01")));
        // The busy label and wait cursor are gone once the refresh ends.
        QVERIFY(!p.lblAtualizandoPainel->isVisible());
        QVERIFY(!QApplication::overrideCursor());
    }

    void aDatabaseThatStaysDownShowsOneBoxAtATime() {
        Fixture f;
        windows::TFPainel& p = *f.painel;
        const QString before = p.lblAtualizado->text();
        // The database goes away under the panel.
        p.cnTarvesk().close();
        f.database.connection().close();
        std::filesystem::rename(f.database.path(), f.database.path() + ".moved");
        int open = 0, most = 0;
        // Runs while each dialog is up: counts how many are open at once, checks the timer is
        // stopped, and holds the box for 200 ms, ten 20 ms intervals.
        f.dialogs.whileOpen = [&](const ScriptedDialogs::Shown&) {
            most = std::max(most, ++open);
            QVERIFY(!p.Timer->isActive());
            QTest::qWait(200); // many intervals pass while the box is open
            --open;
        };
        p.Timer->setInterval(20);
        p.Timer->start();
        QTRY_VERIFY(f.dialogs.shown.size() >= 3);
        p.Timer->stop();
        // At most one box at a time: ticks that fall while a box is open start no second failing
        // refresh.
        QCOMPARE(most, 1);
        // About one box per 200 ms spent open, not one per 20 ms tick.
        QVERIFY(f.dialogs.shown.size() <= 5); // ~one box per 200 ms, not one per tick
        QCOMPARE(p.model()->rowCount(), 0);
        // The grid empties but the label keeps the time of the last good refresh.
        QCOMPARE(p.lblAtualizado->text(), before);
        QVERIFY(f.dialogs.shown[0].text.contains(QStringLiteral("I/O error")));
        QVERIFY(!p.lblAtualizandoPainel->isVisible());
        QVERIFY(!QApplication::overrideCursor());

        // After a failed refresh by hand, the timer runs again.
        f.dialogs.whileOpen = nullptr;
        p.Timer->setInterval(60000);
        // Even a failed refresh by hand leaves the timer running.
        p.btAtualizarClick();
        QVERIFY(p.Timer->isActive());
        std::filesystem::rename(f.database.path() + ".moved", f.database.path());
        // With the file back, the same panel reconnects and shows all three rows.
        p.btAtualizarClick();
        QCOMPARE(p.model()->rowCount(), 3);
    }

    void aClickOnErroOpensTheBranchErrorsAndComesBackToThatColumn() {
        Fixture f;
        windows::TFPainel& p = *f.painel;
        // The Erro? column is the only one whose click opens the branch errors.
        const int erro = p.model()->columnOf("STATUSERRO");
        const QRect rect = p.GridPainel->visualRect(p.GridPainel->model()->index(1, erro));
        QString branch, name;
        bool timerWasStopped = false;
        // Records, while the errors window is open, its branch, caption and whether the refresh
        // timer was stopped for it.
        closeNextModal([&](QWidget* modal) {
            auto* w = qobject_cast<QDialog*>(modal);
            QVERIFY(w);
            auto* janela = static_cast<windows::TFVisualizar*>(w);
            branch = janela->CodigoFilial;
            name = janela->lblNomeEmpresa->text();
            timerWasStopped = !p.Timer->isActive();
        });
        QTest::mouseClick(p.GridPainel->viewport(), Qt::LeftButton, {}, rect.center());
        QTRY_VERIFY(!branch.isEmpty());
        QCOMPARE(branch, QStringLiteral("02"));
        QCOMPARE(name, QStringLiteral("02 - Campinas"));
        QVERIFY(timerWasStopped);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        // Once the window closes, a refresh runs and the current cell stays on the clicked row and
        // column.
        QCOMPARE(p.GridPainel->currentIndex().column(), erro);
        QCOMPARE(p.GridPainel->currentIndex().row(), 1); // the refresh kept the clicked row
        QVERIFY(p.Timer->isActive());

        // Clicks elsewhere open nothing.
        const QRect other = p.GridPainel->visualRect(p.GridPainel->model()->index(1, 0));
        QTest::mouseClick(p.GridPainel->viewport(), Qt::LeftButton, {}, other.center());
        // Leaves time for any queued open; none must appear.
        QTest::qWait(50);
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(p.codigoFilialAtual(), QStringLiteral("02"));
    }

    void syncedRecordsRefreshAndRestartTheTimer() {
        Fixture f;
        windows::TFPainel& p = *f.painel;
        p.setClock([] { return QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9)); });
        // Stopped on purpose: closing the window must start it again anyway.
        p.Timer->stop();
        QString branch, caption;
        bool timerWasStopped = false;
        closeNextModal([&](QWidget* modal) {
            auto* janela = dynamic_cast<windows::TFUltRegSincro*>(modal);
            QVERIFY(janela);
            branch = janela->CodigoFilial;
            caption = janela->lblNomeEmpresa->text();
            timerWasStopped = !p.Timer->isActive();
        });
        QTest::mouseClick(p.btUltReg, Qt::LeftButton);
        QCOMPARE(branch, QStringLiteral("02"));
        QCOMPARE(caption, QStringLiteral("02 - Campinas"));
        QVERIFY(timerWasStopped);
        // The label carries the new clock, so a refresh ran after the window closed.
        QVERIFY(p.lblAtualizado->text().endsWith(QStringLiteral("06/05/2031 07:08:09")));
        QVERIFY(p.Timer->isActive());

        // A double-click on the grid opens it too; the log window leaves the timer alone.
        bool opened = false;
        closeNextModal(
            [&](QWidget* modal) { opened = dynamic_cast<windows::TFUltRegSincro*>(modal); });
        const QRect rect = p.GridPainel->visualRect(p.GridPainel->model()->index(2, 0));
        // The single click makes row 2 current before the double-click opens the window for it.
        QTest::mouseClick(p.GridPainel->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(p.GridPainel->viewport(), Qt::LeftButton, {}, rect.center());
        QTRY_VERIFY(opened);
        bool logTimer = false;
        // Unlike the branch windows, the log window does not stop the refresh timer.
        closeNextModal([&](QWidget* modal) {
            QVERIFY(dynamic_cast<windows::TFVisualizarLog*>(modal));
            logTimer = p.Timer->isActive();
        });
        QTest::mouseClick(p.btVisualizar, Qt::LeftButton);
        QVERIFY(logTimer);
    }

    void theConnectionTestReportsSuccessOrTheReason() {
        Fixture f;
        // A local central server over the same test database; ParaOffLine gets its description URL
        // so the panel's connection test reaches it.
        auto central = std::make_unique<central::CentralServer>(
            central::CentralServer::Options{f.database.path(), "", "", false});
        central->start();
        f.database.connection().execute("insert into ParaOffLine (WSDLServ) values (:W)",
                                        {{"W", central->descriptionUrl()}});
        QTest::mouseClick(f.painel->btConexao, Qt::LeftButton);
        QCOMPARE(f.dialogs.texts(QStringLiteral("Informação")),
                 QStringList{"Conexão efetuada com sucesso."});
        const std::string url = central->descriptionUrl();
        // Destroying the server makes the second test fail to load the WSDL.
        central.reset(); // the server goes away
        QTest::mouseClick(f.painel->btConexao, Qt::LeftButton);
        const QStringList alerts = f.dialogs.texts(QStringLiteral("Alerta"));
        QCOMPARE(alerts.size(), 1);
        // Under the failing stage's plain sentence, the message as it stands.
        QVERIFY(alerts[0]
                    .section(QStringLiteral("\n\n"), -1)
                    .startsWith(QString::fromStdString(
                        "Erro ao conectar ao servidor central: Unable to load WSDL "
                        "File/Location: " +
                        url + ".  Error [")));
    }

    // The result box carries the stages: unfolded at once on failure, under
    // "Detalhes" on success; the login box of a server asking for
    // credentials still opens on the window thread.
    void theConnectionTestShowsItsStagesAndAsksForCredentials() {
        Fixture f;
        auto central = std::make_unique<central::CentralServer>(
            central::CentralServer::Options{f.database.path(), "integra", "s3nha", false});
        central->start();
        f.database.connection().execute(
            "insert into ParaOffLine (WSDLServ, UsuarioProxy, SenhaProxy) values (:W, 'integra', "
            "'errada')",
            {{"W", central->descriptionUrl()}});
        // Records on which thread the login box was asked.
        struct ThreadCheckingDialogs : ScriptedDialogs {
            bool offThread = false;
            std::optional<std::pair<QString, QString>> login(QWidget* parent,
                                                             const QString& text) override {
                // Records if any login prompt ran off the application's main thread.
                offThread = offThread || QThread::currentThread() != qApp->thread();
                return ScriptedDialogs::login(parent, text);
            }
        } dialogs;
        // Two answers are queued because the test expects the prompt twice.
        dialogs.loginAnswers.push_back(
            std::make_pair(QStringLiteral("integra"), QStringLiteral("s3nha")));
        dialogs.loginAnswers.push_back(
            std::make_pair(QStringLiteral("integra"), QStringLiteral("s3nha")));
        QTest::mouseClick(f.painel->btConexao, Qt::LeftButton);
        QVERIFY(!dialogs.offThread);
        QCOMPARE(dialogs.texts(QStringLiteral("Autenticação")).size(), 2);
        QCOMPARE(dialogs.shown.last().title, QStringLiteral("Informação"));
        QCOMPARE(dialogs.shown.last().text, QStringLiteral("Conexão efetuada com sucesso."));
        // On success the stage list is in the details, folded.
        QVERIFY(!dialogs.shown.last().detailsOpen);
        QVERIFY2(
            dialogs.shown.last().details.contains(QStringLiteral("[ok] Chamada FTestaConexao")),
            qPrintable(dialogs.shown.last().details));
        QVERIFY(!f.painel->waitPanel->isVisible());
        QVERIFY(f.painel->btConexao->isEnabled());

        const int port = central->port();
        central.reset();
        // With the server gone the connection is refused; the alert leads with the refusal and its
        // port, and the details open at once.
        QTest::mouseClick(f.painel->btConexao, Qt::LeftButton);
        QCOMPARE(dialogs.shown.last().title, QStringLiteral("Alerta"));
        QVERIFY2(dialogs.shown.last().text.startsWith(
                     QStringLiteral("Conexão recusada em 127.0.0.1:%1\n\nErro ao conectar ao "
                                    "servidor central: Unable to load WSDL")
                         .arg(port)),
                 qPrintable(dialogs.shown.last().text));
        QVERIFY(dialogs.shown.last().detailsOpen);
        QVERIFY2(
            dialogs.shown.last().details.contains(
                QStringLiteral("[FALHA] Conexão TCP: Conexão recusada em 127.0.0.1:%1").arg(port)),
            qPrintable(dialogs.shown.last().details));
    }

    // A server that accepts the connection and never answers: the window
    // keeps running (its timers tick, the seconds count) and "Cancelar" ends
    // the wait at once with its own box; the next test starts afresh.
    void aSilentServerCanBeCancelledWhileTheWindowRuns() {
        Fixture f;
        std::atomic<bool> silent{true};
        // Accepts connections but answers nothing while silent is set; when released it answers a
        // GET with 404, and it also stops when the server shuts down.
        testing_support::RawHttpServer server([&](int fd, const std::string& request,
                                                  const std::atomic<bool>& stopping) {
            while (silent && !stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (request.rfind("GET", 0) == 0)
                testing_support::sendAll(
                    fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        });
        f.database.connection().execute("insert into ParaOffLine (WSDLServ) values (:W)",
                                        {{"W", server.url("/wsdl")}});
        windows::TFPainel& p = *f.painel;
        // A 50 ms ticker on the window thread counts ticks and the longest gap between them,
        // showing whether the event loop keeps running during the blocking call.
        int ticks = 0;
        qint64 longestGap = 0; // the longest the window thread went without a tick
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            ++ticks;
            longestGap = std::max(longestGap, sinceTick.restart());
        });
        ticker.start(50);
        QString waiting;
        bool buttonsOff = false, quietMeanwhile = false;
        QVERIFY(p.Timer->isActive());
        std::chrono::steady_clock::time_point pressed;
        double cancelSeconds = -1;
        // Measures how long after the cancel click the cancellation box appears.
        f.dialogs.whileOpen = [&](const ScriptedDialogs::Shown& shown) {
            if (shown.text == QStringLiteral("Operação cancelada pelo operador."))
                cancelSeconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed)
                        .count();
        };
        // At 2.3 s into the wait: read the seconds counter, check that buttons, refresh timer and
        // grid are off, then press Cancelar.
        QTimer::singleShot(2300, [&] {
            waiting = p.waitLabel->text();
            buttonsOff = !p.btConexao->isEnabled() && !p.btFechar->isEnabled();
            // No refresh and no grid click may use the database mid-call.
            quietMeanwhile = !p.Timer->isActive() && !p.GridPainel->isEnabled();
            pressed = std::chrono::steady_clock::now();
            QTest::mouseClick(p.waitCancel, Qt::LeftButton);
        });
        const int before = ticks;
        // This click returns only once the connection test has ended, here by the cancel.
        QTest::mouseClick(p.btConexao, Qt::LeftButton);
        const int during = ticks - before;
        ticker.stop();
        std::printf("cancel took %.3f s; %d ticks of 50 ms while waiting, none more than %lld ms "
                    "apart\n",
                    cancelSeconds, during, static_cast<long long>(longestGap));
        QVERIFY(cancelSeconds >= 0);
        QVERIFY2(cancelSeconds < 1.0, qPrintable(QString::number(cancelSeconds)));
        // 2.3 s of 50 ms ticks is about 46; at least 20 must arrive.
        QVERIFY2(during >= 20, qPrintable(QString::number(during)));          // about 46 in 2.3 s
        QVERIFY2(longestGap < 2000, qPrintable(QString::number(longestGap))); // no freeze
        // The counter shows whole seconds: 2.3 s reads "2 s".
        QCOMPARE(waiting, QStringLiteral("Aguardando o servidor… 2 s"));
        QVERIFY(buttonsOff);
        QVERIFY(quietMeanwhile);
        // Timer and grid come back once the wait is over.
        QVERIFY(p.Timer->isActive() && p.GridPainel->isEnabled());
        QCOMPARE(f.dialogs.shown.last().title, QStringLiteral("Alerta"));
        QCOMPARE(f.dialogs.shown.last().icon, ui::Dialogs::Icon::Warning);
        QCOMPARE(f.dialogs.shown.last().text, QStringLiteral("Operação cancelada pelo operador."));
        QVERIFY(!p.waitPanel->isVisible());
        QVERIFY(p.btConexao->isEnabled() && p.btFechar->isEnabled());

        // The next test runs from the start and tells what the server said.
        silent = false;
        QTest::mouseClick(p.btConexao, Qt::LeftButton);
        QCOMPARE(f.dialogs.shown.last().text.section(QStringLiteral("\n\n"), -1),
                 QString::fromStdString("Erro ao conectar ao servidor central: Unable to load WSDL "
                                        "File/Location: " +
                                        server.url("/wsdl") + ".  Error [Not Found (404) - '" +
                                        server.url("/wsdl") + "']"));

        // The integrity check waits the same way, and cancels the same way.
        silent = true;
        // Same silent server, now cancelled from the integrity check after 500 ms.
        QTimer::singleShot(500, [&] {
            pressed = std::chrono::steady_clock::now();
            QTest::mouseClick(p.waitCancel, Qt::LeftButton);
        });
        cancelSeconds = -1;
        QTest::mouseClick(p.btIntegridade, Qt::LeftButton);
        QVERIFY(cancelSeconds >= 0 && cancelSeconds < 1.0);
        QCOMPARE(f.dialogs.shown.last().text, QStringLiteral("Operação cancelada pelo operador."));
        QVERIFY(p.btIntegridade->isEnabled() && !p.pnlProgresso->isVisible());
        silent = false;
    }

    // The metadata request waits under the progress panel; cancelled, the
    // check tidies up as after any failure.
    void theIntegrityCheckWaitsUnderItsProgressPanel() {
        Fixture f;
        // Set after the server is built, since the handler needs the port to describe its own
        // /soap address.
        std::atomic<int> port{0};
        testing_support::RawHttpServer server([&](int fd, const std::string& request,
                                                  const std::atomic<bool>& stopping) {
            const auto reply = [&](const std::string& body) {
                testing_support::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: "
                                             "text/xml\r\nConnection: close\r\n"
                                             "Content-Length: " +
                                                 std::to_string(body.size()) + "\r\n\r\n" + body);
            };
            if (request.rfind("GET", 0) == 0)
                return reply(
                    server::describeService("http://127.0.0.1:" + std::to_string(port) + "/soap"));
            // The connection test call succeeds, so the check gets past it and then waits on the
            // metadata request.
            if (request.find("FTestaConexao") != std::string::npos)
                return reply(server::encodeResponse(server::operation("FTestaConexao"), true,
                                                    server::kInterfaceNamespace));
            // Any other request, the metadata one, blocks until the server shuts down.
            while (!stopping) // the metadata never come
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
        port = server.port();
        f.database.connection().execute("insert into ParaOffLine (WSDLServ) values (:W)",
                                        {{"W", server.url("/wsdl")}});
        windows::TFPainel& p = *f.painel;
        QString label;
        bool progressShown = false, waitShown = false;
        QPoint waitAt;
        std::chrono::steady_clock::time_point pressed;
        double cancelSeconds = -1;
        f.dialogs.whileOpen = [&](const ScriptedDialogs::Shown&) {
            cancelSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
        };
        // At 1.5 s the check is waiting on the metadata: record the progress label and both
        // panels, then cancel.
        QTimer::singleShot(1500, [&] {
            label = p.lblMensagem->text();
            progressShown = p.pnlProgresso->isVisible();
            waitShown = p.waitPanel->isVisible();
            waitAt = p.waitPanel->pos();
            pressed = std::chrono::steady_clock::now();
            QTest::mouseClick(p.waitCancel, Qt::LeftButton);
        });
        QTest::mouseClick(p.btIntegridade, Qt::LeftButton);
        std::printf("cancel of the metadata request took %.3f s\n", cancelSeconds);
        QCOMPARE(label, QStringLiteral("Obtendo metadados das tabelas de integração"));
        QVERIFY(progressShown && waitShown);
        // The wait panel sits at the progress panel's left edge (224) and below its top (176).
        QCOMPARE(waitAt, QPoint(224, 176 + 73 + 8));
        // The cancellation box is the only dialog of the whole check.
        QCOMPARE(f.dialogs.shown.size(), 1);
        QCOMPARE(f.dialogs.shown.last().title, QStringLiteral("Alerta"));
        QCOMPARE(f.dialogs.shown.last().text, QStringLiteral("Operação cancelada pelo operador."));
        QVERIFY2(cancelSeconds >= 0 && cancelSeconds < 1.0,
                 qPrintable(QString::number(cancelSeconds)));
        QVERIFY(!p.pnlProgresso->isVisible() && !p.waitPanel->isVisible());
        // The tidy-up after a cancel resets the bar, hides both panels and enables the buttons.
        QCOMPARE(p.BarraProgresso->value(), 0);
        QVERIFY(p.btIntegridade->isEnabled() && p.btFechar->isEnabled());
    }

    void theIntegrityCheckShowsItsResultAndTidiesUp() {
        // Locally CLIENTE.B is varchar(60); on the central database it is varchar(80), and
        // MvIntegGeral from kBranches lists CLIENTE.
        Fixture f("create table CLIENTE (A integer not null primary key, B varchar(60));"
                  "SET TERM ^ ;"
                  "create trigger CLIENTE_INC for CLIENTE after insert as begin end^"
                  "SET TERM ; ^");
        TestDatabase centralDb;
        centralDb.run("create table CLIENTE (A integer not null primary key, B varchar(80));");
        auto central = std::make_unique<central::CentralServer>(
            central::CentralServer::Options{centralDb.path(), "", "", false});
        central->start();
        f.database.connection().execute("insert into ParaOffLine (WSDLServ) values (:W)",
                                        {{"W", central->descriptionUrl()}});
        windows::TFPainel& p = *f.painel;
        bool panelShown = false, buttonsOff = false;
        QStringList rows;
        QString caption;
        // While the divergence list is open the progress panel is still up at its place and the
        // buttons are off.
        closeNextModal([&](QWidget* modal) {
            auto* janela = dynamic_cast<windows::TFListaDivergencias*>(modal);
            QVERIFY(janela);
            caption = janela->windowTitle();
            panelShown = p.pnlProgresso->isVisible() && p.pnlProgresso->pos() == QPoint(224, 176);
            buttonsOff = !p.btIntegridade->isEnabled() && !p.btFechar->isEnabled();
            // One line per divergence: table name in column 0, the detail from column 1's tooltip.
            for (int r = 0; r < janela->DBGrid1->model()->rowCount(); ++r)
                rows << janela->DBGrid1->model()->index(r, 0).data().toString() + "|" +
                            janela->DBGrid1->model()->index(r, 1).data(Qt::ToolTipRole).toString();
        });
        QTest::mouseClick(p.btIntegridade, Qt::LeftButton);
        QCOMPARE(caption, QStringLiteral("Listagem de divergências encontradas"));
        QVERIFY(panelShown);
        QVERIFY(buttonsOff);
        // The single divergence is the size of B: 60 locally against 80 on the server.
        QCOMPARE(rows, QStringList{"CLIENTE|Campo: B, Tipo: VARCHAR, Tamanho no banco local: 60, "
                                   "Tamanho no servidor: 80"});
        QVERIFY(!p.pnlProgresso->isVisible());
        QVERIFY(p.btIntegridade->isEnabled() && p.btFechar->isEnabled());
        QCOMPARE(p.BarraProgresso->value(), 0);

        // With the server gone the check fails with one alert and still tidies up.
        central.reset();
        QTest::mouseClick(p.btIntegridade, Qt::LeftButton);
        const QStringList alerts = f.dialogs.texts(QStringLiteral("Alerta"));
        QCOMPARE(alerts.size(), 1);
        QVERIFY(alerts[0]
                    .section(QStringLiteral("\n\n"), -1)
                    .startsWith(QStringLiteral("Erro ao conectar ao servidor central: ")));
        QVERIFY(!p.pnlProgresso->isVisible());
        QVERIFY(p.btIntegridade->isEnabled());
    }

    void anEmptyGridHandsOnAnEmptyBranch() {
        ScriptedDialogs dialogs;
        TestDatabase database;
        TempDir dir;
        writeIni(dir, database.path());
        // An empty database and no show(): the refresh is called directly.
        windows::TFPainel p(folderOf(dir));
        p.AtualizarPainel();
        QCOMPARE(p.model()->rowCount(), 0);
        // With no rows, the current branch code and name are both empty.
        QCOMPARE(p.codigoFilialAtual(), QString());
        QCOMPARE(p.nomeFilialAtual(), QString());
        QVERIFY(p.lblAtualizado->text().startsWith(QStringLiteral("Informações atualizadas em ")));
    }

    // A refresh keeps the operator's row on the same branch and machine,
    // whatever the order; only when that machine is gone does the first row
    // become current. Every action of a row then acts on it.
    void theChosenRowStaysChosenAcrossRefreshes_data() {
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<bool>("gone");
        struct Row {
            const char* name;
            const char* branch;
            const char* machine;
        };
        // In the list's own order: Campinas 0001, Campinas 0002, Curitiba, Matriz.
        for (const Row& r :
             {Row{"first", "02", "0001"}, Row{"middle", "02", "0002"}, Row{"last", "01", "0001"}})
            for (const bool sorted : {false, true})
                QTest::addRow("%s row, %s", r.name, sorted ? "sorted" : "unsorted")
                    << r.branch << r.machine << sorted << false;
        // A Curitiba machine chosen and then deleted before the refresh.
        QTest::addRow("row gone after the refresh") << "03"
                                                    << "0001" << false << true;
        QTest::addRow("row gone after the refresh, sorted") << "03"
                                                            << "0001" << true << true;
    }
    void theChosenRowStaysChosenAcrossRefreshes() {
        QFETCH(QString, branch);
        QFETCH(QString, machine);
        QFETCH(bool, sorted);
        QFETCH(bool, gone);
        TempDir historyDir;
        Fixture f("insert into Filiais values ('03', 'Curitiba');"
                  "insert into IgfMaquina values ('03', '0001', '00:05', 0, null, null, 10);");
        windows::TFPainel& p = *f.painel;
        p.setHistory(app::History::open(historyDir.file("h.sqlite")));
        QTableView* grid = p.GridPainel;
        if (sorted)
            grid->sortByColumn(p.model()->columnOf("NOME"), Qt::DescendingOrder);
        // The operator clicks the branch's name.
        int view = -1;
        for (int r = 0; r < grid->model()->rowCount(); ++r) {
            // The grid sorts through a proxy, so each view row is mapped to its source row before
            // its branch and machine are compared.
            const int source =
                static_cast<ui::GridProxy*>(grid->model())->sourceRow(grid->model()->index(r, 0));
            const auto at = static_cast<std::size_t>(source);
            if (p.cdsPainel().text(at, "CODEMPRESA") == branch.toStdString() &&
                p.cdsPainel().text(at, "MAQUINAECF") == machine.toStdString())
                view = r;
        }
        QVERIFY(view >= 0);
        const QModelIndex name = grid->model()->index(view, p.model()->columnOf("NOME"));
        // Clicking the name cell makes the row current, as an operator would.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(name).center());
        QCOMPARE(p.codigoFilialAtual(), branch);
        if (gone)
            f.database.connection().execute("delete from IgfMaquina where Maquina = '03'");
        // Two refreshes in a row: the choice must hold across more than one rebuild.
        p.btAtualizarClick();
        p.btAtualizarClick();

        // Gone: the first row shown is the one acted on.
        const QString expected =
            gone ? QString::fromStdString(p.cdsPainel().text(
                       static_cast<std::size_t>(static_cast<ui::GridProxy*>(grid->model())
                                                    ->sourceRow(grid->model()->index(0, 0))),
                       "CODEMPRESA"))
                 : branch;
        QCOMPARE(p.codigoFilialAtual(), expected);
        // The current column stays on the name the operator clicked.
        QCOMPARE(grid->currentIndex().column(), p.model()->columnOf("NOME"));
        QString opened;
        branchOfNextModal(&opened);
        p.btUltReg->click();
        QCOMPARE(opened, QStringLiteral("registros ") + expected);
        // The row's menu from the keyboard: errors, history, copy.
        grid->setFocus();
        // Both timers are armed before the key press that opens the menu: the menu timer picks the
        // entry, then the modal timer records and closes the window it opened.
        branchOfNextModal(&opened);
        chooseFromNextMenu('e');
        QTest::keyClick(grid, Qt::Key_F10, Qt::ShiftModifier);
        QCOMPARE(opened, QStringLiteral("erros ") + expected);
        branchOfNextModal(&opened);
        chooseFromNextMenu('h');
        QTest::keyClick(grid, Qt::Key_Menu);
        // The history title ends in "<branch> - <name>", so " - <branch> - " finds the branch
        // inside it.
        QVERIFY2(opened.contains(QStringLiteral(" - ") + expected + QStringLiteral(" - ")),
                 qPrintable(opened));
        chooseFromNextMenu('c');
        QTest::keyClick(grid, Qt::Key_Menu);
        QVERIFY2(QGuiApplication::clipboard()
                     ->text()
                     .section(QLatin1Char('\n'), 1, 1)
                     .startsWith(expected + QStringLiteral(" - ")),
                 qPrintable(QGuiApplication::clipboard()->text()));
        QCOMPARE(p.codigoFilialAtual(), expected);
    }

    // A failed refresh empties the grid; the next one brings the chosen row back.
    void theChosenRowComesBackAfterAFailedRefresh() {
        Fixture f;
        windows::TFPainel& p = *f.painel;
        QTableView* grid = p.GridPainel;
        const int last = grid->model()->rowCount() - 1;
        // The last row is chosen, so bringing it back is not the same as falling back to the first
        // row.
        grid->setCurrentIndex(grid->model()->index(last, 0));
        const QString chosen = p.codigoFilialAtual();
        p.cnTarvesk().close();
        f.database.connection().close();
        std::filesystem::rename(f.database.path(), f.database.path() + ".moved");
        p.btAtualizarClick();
        QCOMPARE(p.model()->rowCount(), 0);
        // With the grid empty, no branch is current.
        QCOMPARE(p.codigoFilialAtual(), QString());
        std::filesystem::rename(f.database.path() + ".moved", f.database.path());
        p.btAtualizarClick();
        QCOMPARE(p.codigoFilialAtual(), chosen);
        // The same branch and row come back once the database returns.
        QCOMPARE(grid->currentIndex().row(), last);
    }

    // Esc during a wait for the server cancels the wait; the window stays.
    void escapeDuringAWaitCancelsIt() {
        Fixture f;
        std::atomic<bool> silent{true};
        // This server never answers at all, so the only way out is the cancel.
        testing_support::RawHttpServer server(
            [&](int, const std::string&, const std::atomic<bool>& stopping) {
                while (silent && !stopping)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            });
        f.database.connection().execute("insert into ParaOffLine (WSDLServ) values (:W)",
                                        {{"W", server.url("/wsdl")}});
        windows::TFPainel& p = *f.painel;
        bool wasWaiting = false, bundleOff = false;
        // At 800 ms the wait is running: record it and the support bundle action, then press Esc.
        QTimer::singleShot(800, [&] {
            wasWaiting = p.waitPanel->isVisible();
            // No second server call (the bundle's) can start inside this one.
            bundleOff = !p.supportBundleAction->isEnabled();
            QTest::keyClick(p.btConexao, Qt::Key_Escape);
        });
        QTest::mouseClick(p.btConexao, Qt::LeftButton);
        silent = false;
        QVERIFY(wasWaiting);
        QVERIFY(bundleOff);
        // Once the wait ends, the bundle action is enabled again.
        QVERIFY(p.supportBundleAction->isEnabled());
        QVERIFY(p.isVisible());
        QCOMPARE(f.dialogs.shown.last().text, QStringLiteral("Operação cancelada pelo operador."));
        // Esc at any other time closes the window.
        p.edtIntervalo->setFocus();
        // With no wait running, Esc closes the panel.
        QTest::keyClick(p.edtIntervalo, Qt::Key_Escape);
        QVERIFY(!p.isVisible());
    }

    // Each action of the main window from the keyboard alone: Tab reaches the
    // grid, the arrows choose a row, accelerators press the buttons.
    void everyActionHasAKeyboardPath_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("opens");
        // Keys as written: the first is pressed on the grid; a second one, if any, is the
        // accelerator of the menu entry it opens.
        QTest::newRow("Alt+R") << "alt+r"
                               << "registros 02";
        QTest::newRow("grid menu, errors") << "shift+f10 e"
                                           << "erros 02";
        QTest::newRow("grid menu, history") << "menu h"
                                            << "janela Histórico da máquina 0002 - 02 - Campinas";
        QTest::newRow("Alt+V") << "alt+v"
                               << "janela Visualizar Log";
    }
    void everyActionHasAKeyboardPath() {
        QFETCH(QString, keys);
        QFETCH(QString, opens);
        TempDir historyDir;
        Fixture f;
        windows::TFPainel& p = *f.painel;
        p.setHistory(app::History::open(historyDir.file("h.sqlite")));
        // Key focus works only in the active window, so it is made active before focusing the box.
        QApplication::setActiveWindow(&p);
        p.edtIntervalo->setFocus();
        QTRY_VERIFY(p.edtIntervalo->hasFocus());
        // Tab from the interval box lands in the grid; Down chooses the second row.
        QTest::keyClick(p.edtIntervalo, Qt::Key_Tab);
        QTRY_VERIFY(p.GridPainel->hasFocus());
        QTest::keyClick(p.GridPainel, Qt::Key_Down);
        // Down moves from row 0 to row 1, Campinas 0002.
        QCOMPARE(p.GridPainel->currentIndex().row(), 1);
        QString opened;
        branchOfNextModal(&opened);
        const QStringList steps = keys.split(u' ');
        // The menu timer is armed before the key that opens the menu, since that key blocks until
        // the menu closes.
        if (steps.size() > 1)
            chooseFromNextMenu(steps[1].at(0).toLatin1());
        const QString first = steps[0];
        if (first == "alt+r")
            QTest::keyClick(p.GridPainel, Qt::Key_R, Qt::AltModifier);
        else if (first == "alt+v")
            QTest::keyClick(p.GridPainel, Qt::Key_V, Qt::AltModifier);
        else if (first == "shift+f10")
            QTest::keyClick(p.GridPainel, Qt::Key_F10, Qt::ShiftModifier);
        else
            QTest::keyClick(p.GridPainel, Qt::Key_Menu);
        QTRY_VERIFY(!opened.isEmpty());
        // startsWith, because the history title may be followed by more text.
        QVERIFY2(opened.startsWith(opens), qPrintable(opened));
    }

    void escapeAndFecharCloseTheWindow() {
        ScriptedDialogs dialogs;
        TempDir dir;
        {
            // Each panel lives in its own scope, so the second starts afresh after the first is
            // destroyed.
            windows::TFPainel painel(folderOf(dir));
            painel.show();
            QVERIFY(QTest::qWaitForWindowExposed(&painel));
            painel.edtIntervalo->setFocus();
            QTest::keyClick(painel.edtIntervalo, Qt::Key_Escape);
            QVERIFY(!painel.isVisible());
        }
        {
            windows::TFPainel painel(folderOf(dir));
            painel.show();
            QVERIFY(QTest::qWaitForWindowExposed(&painel));
            QTest::mouseClick(painel.btFechar, Qt::LeftButton);
            QVERIFY(!painel.isVisible());
        }
        // Neither way of closing asks for confirmation.
        QCOMPARE(dialogs.texts(QStringLiteral("Confirmação")).size(), 0);
    }

    void enterMovesFocusToTheNextControl() {
        ScriptedDialogs dialogs;
        TempDir dir;
        windows::TFPainel painel(folderOf(dir));
        painel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&painel));
        painel.activateWindow();
        painel.edtIntervalo->setFocus();
        QTRY_VERIFY(painel.edtIntervalo->hasFocus());
        // Return moves focus on like Tab, instead of closing the window or changing the box.
        QTest::keyClick(painel.edtIntervalo, Qt::Key_Return);
        QTRY_VERIFY(!painel.edtIntervalo->hasFocus());
        QVERIFY(painel.isVisible());
        // The box keeps its default of 15.
        QCOMPARE(painel.edtIntervalo->text(), QStringLiteral("15"));
    }
};

QTEST_MAIN(TstPainel)
#include "tst_painel.moc"
