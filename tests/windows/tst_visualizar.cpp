/*
 * Tests the error viewer. It lists one branch's IntegErro rows newest first, filters them by
 * reviewed mark and by search text, switches a row's mark on double-click, marks every listed row
 * at once and deletes every error of the branch. Write failures reach the dialogs, and the marks
 * shown afterwards are read again from the database. The Fixture loads four errors for branch 02
 * and one for branch 01, gives the window a connection with the database's settings and a
 * TransactionGuards over it, and shows the window for branch 02. stored() reads marks by id
 * straight from the database, while shownMarks() reads the window's list, so a test can compare
 * what was written with what is displayed. Every write test ends by checking that the window's
 * connection holds no open transaction.
 */
#include "app/Database.h"
#include "platform/Cp1252.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"
#include "windows/TFMensagem.h"
#include "windows/TFVisualizar.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <thread>

using testing_support::ScriptedDialogs;
using testing_support::TestDatabase;

namespace {

// 300 characters, so the grid's first 250 can be told apart from the whole message shown on
// double-click.
const std::string kLong = std::string(250, 'a') + std::string(50, 'b');

// Branch 02: four errors, newest first 4, 2, 3, 1; branch 01 has its own.
const std::string kErrors =
    "insert into IntegErro values ('02', 1, '2026-01-01 10:00:00', 'primeiro', 'N', '0001');"
    "insert into IntegErro values ('02', 2, '2026-01-03 10:00:00', '" +
    kLong +
    "', 'N', '0001');"
    "insert into IntegErro values ('02', 3, '2026-01-02 10:00:00', 'conferido', 'S', '0001');"
    "insert into IntegErro values ('02', 4, '2026-01-04 10:00:00', '', 'X', '0001');"
    "insert into IntegErro values ('01', 1, '2026-01-05 10:00:00', 'outra filial', 'N', '0001');";

} // namespace

class TstVisualizar : public QObject {
    Q_OBJECT

    struct Fixture {
        ScriptedDialogs dialogs;
        TestDatabase database;
        db::Connection cn; // the panel's connection, as the window gets it
        // Built over `cn`, which is declared above it and so already constructed.
        app::TransactionGuards guards{cn};
        std::unique_ptr<windows::TFVisualizar> janela;

        // `remote`: the database through the Firebird server scripts/test
        // starts (host:path), as branches run it.
        explicit Fixture(bool remote = false, const std::string& message = "") {
            // Branch 02 gets error 1 (N, oldest), 2 (N, long message), 3 (S) and 4 (X, empty
            // message). Newest first, that is 4, 2, 3, 1.
            database.run(kErrors);
            // An optional message replaces error 1's text through a bound parameter.
            if (!message.empty())
                database.connection().execute(
                    "update IntegErro set MsgErro = :M where CodEmpresa = '02' and IdIntegErro = 1",
                    {{"M", message}});
            if (remote) {
                db::Connection& checker = database.connection();
                // The local connection is closed so that the server process can open the file. The
                // folder is opened to all users, and the checker reconnects through host:path, so
                // stored() also reads through the server.
                checker.close(); // the server opens the file on its own
                ::chmod(database.dir().path().c_str(), 0777);
                checker.setSettings({testing_support::remoteServer() + ":" + database.path(),
                                     "SYSDBA", testing_support::remotePassword()});
            }
            // Copied after any switch to the server, so the window takes the same route as the
            // checker.
            cn.setSettings(database.connection().settings());
            janela = std::make_unique<windows::TFVisualizar>(cn, guards);
            janela->CodigoFilial = "02";
            janela->lblNomeEmpresa->setText("02 - Campinas");
            janela->show();
        }
        QStringList ids() const {
            QStringList out;
            for (std::size_t r = 0; r < janela->cdsIntegErro().size(); ++r)
                out << QString::fromStdString(janela->cdsIntegErro().text(r, "IDINTEGERRO"));
            return out;
        }
        // Marks as the database holds them, by id, for branch 02.
        QString stored() {
            QString out;
            for (const auto& row :
                 database.connection()
                     .query("select Conferido from IntegErro where CodEmpresa = '02' "
                            "order by IdIntegErro")
                     .rows)
                out += QString::fromStdString(row[0].toText());
            return out;
        }
        QString shownMarks() const {
            QString out;
            for (std::size_t r = 0; r < janela->cdsIntegErro().size(); ++r)
                out += QString::fromStdString(janela->cdsIntegErro().text(r, "CONFERIDO"));
            return out;
        }
        void doubleClick(int row, int column) {
            QTableView* grid = janela->GridVisualizar;
            const QRect rect = grid->visualRect(grid->model()->index(row, column));
            // A real double-click: press and release, then the second press.
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
        }
        // A trigger that refuses writes to one error makes the table read-only there.
        void refuseWritesTo(int id, const char* when = "update") {
            // The trigger raises SO_LEITURA when the old row has the given id. SET TERM lets the
            // semicolons inside the trigger body through the script.
            database.run("create exception SO_LEITURA 'IntegErro somente leitura';"
                         "SET TERM ^ ;"
                         "create trigger TRAVA for IntegErro before " +
                         std::string(when) +
                         " as begin if (old.IdIntegErro = " + std::to_string(id) +
                         ") then exception SO_LEITURA; end^"
                         "SET TERM ; ^");
        }
    };

private slots:
    void listsTheBranchErrorsByFilter() {
        Fixture f;
        QAbstractItemModelTester tester(f.janela->model());
        QCOMPARE(f.janela->windowTitle(), QStringLiteral("Visualizar Erros"));
        // 901 by 423, plus 34 pixels for the search row.
        QCOMPARE(f.janela->size(), QSize(901, 423 + 34)); // and the search row
        // The default filter lists only N marks, so error 4 (X) and error 3 (S) are hidden.
        QCOMPARE(f.ids(), (QStringList{"2", "1"}));
        QVERIFY(f.janela->naoConferidos->isChecked());
        f.janela->todos->click();
        QCOMPARE(f.ids(), (QStringList{"4", "2", "3", "1"}));
        QCOMPARE(QString::fromStdString(f.janela->sqlIntegErro()),
                 QStringLiteral("Select * From IntegErro Where CodEmpresa = :PCodEmpresa\n"
                                "Order By DataErro Desc"));
        f.janela->naoConferidos->click();
        QCOMPARE(f.ids(), (QStringList{"2", "1"}));

        ui::RowListModel* m = f.janela->model();
        QCOMPARE(m->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Conferido?"));
        // Row 0 is error 2, its date shown as day/month/year and time, and its message cut to 250
        // characters.
        QCOMPARE(m->index(0, 1).data().toString(), QStringLiteral("03/01/2026 10:00:00"));
        QCOMPARE(m->index(0, 2).data().toString(), QString::fromStdString(kLong.substr(0, 250)));
        QCOMPARE(m->index(0, 0).data().toString(), QString()); // the mark is drawn, not written
    }

    void theMarkColumnDrawsTheCheckImageOnlyForS() {
        Fixture f;
        f.janela->todos->click(); // rows: 4 (X), 2 (N), 3 (S), 1 (N)
        QTableView* grid = f.janela->GridVisualizar;
        grid->setCurrentIndex(grid->model()->index(0, 1));
        const QImage image = grid->viewport()->grab().toImage();
        // Looks for a strongly green pixel in a 16×16 area starting 10 pixels into the mark cell.
        // The vertical bound stops at the row's bottom edge for short rows.
        auto greenIn = [&](int row) {
            const QRect r = grid->visualRect(grid->model()->index(row, 0));
            for (int x = r.left() + 10; x < r.left() + 26; ++x)
                for (int y = r.top() + 1; y < std::min(r.bottom(), r.top() + 17); ++y) {
                    const QColor c(image.pixel(x, y));
                    if (c.green() > 100 && c.red() < 80 && c.blue() < 80)
                        return true;
                }
            return false;
        };
        // Row 2 is error 3, the only S.
        QVERIFY(greenIn(2));
        QVERIFY(!greenIn(0));
        QVERIFY(!greenIn(1));
    }

    void doubleClickOnAMarkSwitchesItInTheDatabase() {
        Fixture f;
        f.janela->todos->click(); // rows: 4 (X), 2 (N), 3 (S), 1 (N)
        QCOMPARE(f.stored(), QStringLiteral("NNSX"));
        // X and N both switch to S, and S switches to N. Each switch commits on its own, so no
        // transaction remains.
        f.doubleClick(0, 0);                          // X -> S
        f.doubleClick(1, 0);                          // N -> S
        f.doubleClick(2, 0);                          // S -> N
        // The list order 4, 2, 3, 1 now shows S, S, N, N.
        QCOMPARE(f.stored(), QStringLiteral("NSNS")); // by id: 1 2 3 4
        QCOMPARE(f.shownMarks(), QStringLiteral("SSNN"));
        QVERIFY(!f.cn.inTransaction());
        QVERIFY(f.dialogs.shown.isEmpty());
        // The filter is not applied again: marked rows stay listed.
        f.janela->naoConferidos->click();
        // After the switches only errors 1 and 3 are N, listed as 3 then 1. Marking row 0 turns
        // error 3 into S, but it stays listed.
        f.doubleClick(0, 0);
        QCOMPARE(f.ids(), (QStringList{"3", "1"}));
        QCOMPARE(f.shownMarks(), QStringLiteral("SN"));
    }

    void doubleClickOnAMessageShowsItWhole() {
        Fixture f;
        QString shownText;
        // Armed before the double-click because the message window is modal. The lambda runs
        // inside its loop, reads the text and closes it with BitBtn1.
        QTimer::singleShot(0, [&] {
            auto* w = dynamic_cast<windows::TFMensagem*>(QApplication::activeModalWidget());
            QVERIFY(w);
            QCOMPARE(w->windowTitle(), QStringLiteral("Informação"));
            shownText = w->Memo->toPlainText();
            w->BitBtn1->click();
        });
        // Under the default filter row 0 is error 2, whose whole 300-character message must
        // appear.
        f.doubleClick(0, 2);
        QCOMPARE(shownText, QString::fromStdString(kLong));

        // An empty message opens nothing; a date column does nothing.
        f.janela->todos->click();
        // With all rows listed, row 0 is error 4, whose message is empty; column 1 is its date.
        f.doubleClick(0, 2);
        f.doubleClick(0, 1);
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(f.stored(), QStringLiteral("NNSX"));
    }

    void marcarTodosMarksEveryUncheckedRowInOneTransaction() {
        Fixture f;
        f.janela->todos->click();
        // Only N rows are marked: errors 1 and 2 become S, and X stays. The current row ends on
        // the last listed row, 3.
        QTest::mouseClick(f.janela->MarcarTodos, Qt::LeftButton, {},
                          QPoint(5, f.janela->MarcarTodos->height() / 2));
        QVERIFY(f.janela->MarcarTodos->isChecked());
        QCOMPARE(f.stored(), QStringLiteral("SSSX")); // only "N" rows are marked
        QCOMPARE(f.shownMarks(), QStringLiteral("XSSS"));
        QCOMPARE(f.janela->GridVisualizar->currentIndex().row(), 3);
        QVERIFY(!f.cn.inTransaction());
        // Clearing the box removes nothing; with nothing left to mark a pass
        // still runs cleanly.
        f.janela->MarcarTodos->click();
        QCOMPARE(f.stored(), QStringLiteral("SSSX"));
        f.janela->MarcarTodos->click();
        QCOMPARE(f.stored(), QStringLiteral("SSSX"));
        QVERIFY(!f.cn.inTransaction());
        QVERIFY(f.dialogs.shown.isEmpty());
    }

    // Bulk actions with and without a search: "Marcar todos" reaches only
    // the listed errors; "Excluir Erros" reaches every error of the branch
    // and its question says how many.
    void bulkActionsReachWhatTheySay_data() {
        // Under the default filter a search for "PRIMEIRO" matches only error 1, so marking gives
        // S, N, S, X by id. "zzz" matches nothing and leaves all four unchanged. "Sim" deletes all
        // four whatever the search, and "Não" keeps them.
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("stored");
        const QString all = QStringLiteral("NNSX");
        struct Search {
            const char* name;
            QString text, marked;
        };
        for (const Search& s :
             {Search{"no search", QString(), QStringLiteral("SSSX")},
              Search{"search matching one", QStringLiteral("PRIMEIRO"), QStringLiteral("SNSX")},
              Search{"search matching none", QStringLiteral("zzz"), all}}) {
            QTest::addRow("%s, Marcar todos", s.name) << s.text << "marcar" << s.marked;
            QTest::addRow("%s, Excluir answered Sim", s.name) << s.text << "sim" << QString();
            QTest::addRow("%s, Excluir answered Não", s.name) << s.text << "nao" << all;
        }
    }
    void bulkActionsReachWhatTheySay() {
        QFETCH(QString, search);
        QFETCH(QString, action);
        QFETCH(QString, stored);
        Fixture f;
        f.janela->edtPesquisa->setText(search);
        if (action == QLatin1String("marcar")) {
            f.janela->MarcarTodos->click();
            QVERIFY(f.dialogs.shown.isEmpty());
        } else {
            if (action == QLatin1String("nao"))
                f.dialogs.answers = {ui::Dialogs::Answer::No};
            f.janela->btExcluir->click();
            // value(0) yields an empty entry when nothing was shown, so the comparison fails
            // instead of reading past the end.
            QCOMPARE(f.dialogs.shown.value(0).title, QStringLiteral("Confirmação"));
            QCOMPARE(f.dialogs.shown.value(0).text,
                     QStringLiteral("Deseja realmente excluir erros?"));
            QCOMPARE(f.dialogs.shown.value(0).informative,
                     QStringLiteral("Erros da filial a excluir: 4, inclusive os que o filtro ou a "
                                    "busca não mostram."));
        }
        QCOMPARE(f.stored(), stored);
        // The other branch is never touched.
        QCOMPARE(f.database.connection()
                     .query("select Conferido from IntegErro where CodEmpresa = '01'")
                     .rows.at(0)
                     .at(0)
                     .toText(),
                 std::string("N"));
        QVERIFY(!f.cn.inTransaction());
    }

    void aFailedPassStoresNothingAndShowsTheStoredMarksAgain() {
        Fixture f;
        // The pass visits error 2, then 1. Error 2's write is rolled back together with error 1's
        // failure, and the list is reloaded from the database.
        f.refuseWritesTo(1); // the last row of the pass
        f.janela->MarcarTodos->click();
        QCOMPARE(f.dialogs.shown.size(), 1);
        const auto& box = f.dialogs.shown[0];
        QCOMPARE(box.title, QStringLiteral("Erro"));
        QCOMPARE(box.buttons, ui::Dialogs::Buttons::Ok);
        QVERIFY(
            box.text.startsWith(QStringLiteral("Erro ao gravar alteração na tabela. Motivo: ")));
        QVERIFY(box.text.contains(QStringLiteral("IntegErro somente leitura")));
        QCOMPARE(f.stored(), QStringLiteral("NNSX")); // row 2 was written, then rolled back
        QCOMPARE(f.shownMarks(), QStringLiteral("NN"));
        QVERIFY(!f.cn.inTransaction());
    }

    void aMarkBlockedByAnotherConnectionIsReportedAndShownAsStored() {
        Fixture f;
        db::Connection other;
        other.setSettings(f.database.connection().settings());
        // The other connection holds an uncommitted change to error 2, which is row 0 of the
        // default list.
        other.startTransaction();
        other.execute("update IntegErro set MsgErro = 'editado' where CodEmpresa = '02' and "
                      "IdIntegErro = 2");
        // Commits after 300 ms so that the window's waiting update ends, in the conflict that the
        // test expects.
        std::thread commitLater([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            other.commit();
        });
        f.doubleClick(0, 0); // waits for the other writer, then conflicts with it
        commitLater.join();
        QCOMPARE(f.dialogs.shown.size(), 1);
        QVERIFY(f.dialogs.shown[0].text.startsWith(
            QStringLiteral("Erro ao gravar alteração na tabela. Motivo: ")));
        QVERIFY(f.dialogs.shown[0].text.contains(QStringLiteral("update conflicts")));
        QCOMPARE(f.stored(), QStringLiteral("NNSX"));
        QCOMPARE(f.shownMarks(), QStringLiteral("NN"));
        // The current row stays on the row that failed.
        QCOMPARE(f.janela->GridVisualizar->currentIndex().row(), 0);
        QVERIFY(!f.cn.inTransaction());
    }

    void deleteAsksThenRemovesEveryErrorOfTheBranch() {
        Fixture f;
        // The first question is answered No. With the queue empty, the second is answered Yes.
        f.dialogs.answers = {ui::Dialogs::Answer::No};
        f.janela->btExcluir->click();
        QCOMPARE(f.dialogs.texts(QStringLiteral("Confirmação")),
                 QStringList{"Deseja realmente excluir erros?"});
        QCOMPARE(f.stored(), QStringLiteral("NNSX"));
        QVERIFY(f.janela->isVisible());

        f.janela->btExcluir->click();    // Yes
        // Every error of branch 02 is deleted, including the S and X ones that the filter hides.
        // The window then closes as accepted.
        QCOMPARE(f.stored(), QString()); // the hidden reviewed ones too
        QCOMPARE(f.dialogs.texts(QStringLiteral("Informação")),
                 QStringList{"Exclusão finalizada com sucesso."});
        QVERIFY(!f.janela->isVisible());
        QCOMPARE(f.janela->result(), int(QDialog::Accepted));
        QCOMPARE(f.database.connection()
                     .query("select count(*) from IntegErro where CodEmpresa = '01'")
                     .rows[0][0]
                     .toInt(),
                 1);
        QVERIFY(!f.cn.inTransaction());
    }

    void aFailedDeleteKeepsTheWindowOpen() {
        Fixture f;
        // Refusing to delete error 3 makes the whole deletion fail: the question is followed by a
        // warning, and no row of the branch is removed.
        f.refuseWritesTo(3, "delete");
        f.janela->btExcluir->click();
        QCOMPARE(f.dialogs.shown.size(), 2);
        const auto& box = f.dialogs.shown[1];
        QCOMPARE(box.icon, ui::Dialogs::Icon::Warning);
        QCOMPARE(box.title, QStringLiteral("Erro"));
        QVERIFY(box.text.startsWith(QStringLiteral("Erro ao excluir. Motivo: ")));
        QCOMPARE(f.stored(), QStringLiteral("NNSX"));
        QVERIFY(f.janela->isVisible());
        // The list is reloaded with the default filter, showing 2 and 1 again.
        QCOMPARE(f.ids(), (QStringList{"2", "1"}));
        QVERIFY(!f.cn.inTransaction());
    }

    // The database gone before the write's transaction could start: the box
    // gives that reason, not the guard's "Transação não aberta".
    void aConnectionLostBeforeTheTransactionShowsItsOwnReason_data() {
        QTest::addColumn<bool>("deleting");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("mark") << false
                              << QStringLiteral("Erro ao gravar alteração na tabela. Motivo: ");
        QTest::newRow("delete") << true << QStringLiteral("Erro ao excluir. Motivo: ");
    }
    void aConnectionLostBeforeTheTransactionShowsItsOwnReason() {
        QFETCH(bool, deleting);
        QFETCH(QString, prefix);
        Fixture f;
        // Dropped, and the database no longer where it was.
        f.cn.close();
        // Closed and pointed at a file that does not exist, so the write's transaction cannot
        // start and the database's own I/O error must reach the box.
        f.cn.setSettings({f.database.dir().file("sumiu.fdb"), "SYSDBA", "masterkey"});
        if (deleting)
            f.janela->btExcluir->click();
        else
            f.doubleClick(0, 0);
        QVERIFY(!f.dialogs.shown.isEmpty());
        // (the list's reopening may fail after it, with the same reason; a
        // deletion that cannot count the errors asks nothing)
        const auto& box = f.dialogs.shown[0];
        QVERIFY2(box.text.startsWith(prefix), qPrintable(box.text));
        QVERIFY2(box.text.contains(QStringLiteral("I/O error")), qPrintable(box.text));
        QVERIFY2(!box.text.contains(QStringLiteral("Transação")), qPrintable(box.text));
        QVERIFY(!f.cn.inTransaction());
        QCOMPARE(f.stored(), QStringLiteral("NNSX"));
    }

    // A branch database is Windows-1252: the server must read and write its
    // texts, and the writes keep their transaction.
    void marksAndDeletesThroughAServer() {
        if (testing_support::remoteServer().empty())
            QSKIP("no Firebird server (scripts/test starts one)");
        std::string letters;
        // Byte values converted from Windows-1252 to UTF-8; the message must come back from the
        // server unchanged.
        for (int c : {0x83, 0x8A, 0x8C, 0x8E, 0x9A, 0x9C, 0x9E, 0x9F})
            letters += static_cast<char>(c);
        for (int c = 0xC0; c <= 0xFF; ++c)
            if (c != 0xD7 && c != 0xF7)
                letters += static_cast<char>(c);
        const std::string message = "Falha na importação: " + platform::cp1252ToUtf8(letters);
        Fixture f(true, message);
        // A protocol name starting with "TCPv" shows that the window's connection goes through the
        // server, not the embedded engine.
        QCOMPARE(f.cn.query("select mon$remote_protocol from mon$attachments "
                            "where mon$attachment_id = current_connection")
                     .rows[0][0]
                     .toText()
                     .substr(0, 4),
                 std::string("TCPv"));
        QCOMPARE(f.ids(), (QStringList{"2", "1"}));
        QCOMPARE(f.janela->cdsIntegErro().text(1, "MSGERRO"), message);

        // Under the default filter row 1 is error 1.
        f.doubleClick(1, 0); // error 1: N -> S
        QCOMPARE(f.stored(), QStringLiteral("SNSX"));
        f.dialogs.answers = {ui::Dialogs::Answer::No};
        f.janela->btExcluir->click();
        QCOMPARE(f.stored(), QStringLiteral("SNSX"));
        f.janela->btExcluir->click(); // Yes
        QCOMPARE(f.stored(), QString());
        QCOMPARE(f.dialogs.texts(QStringLiteral("Informação")),
                 QStringList{"Exclusão finalizada com sucesso."});
        QVERIFY(!f.cn.inTransaction());
    }

    void aTransactionLeftOpenIsReportedAndEnded() {
        Fixture f;
        // A transaction started through the guards before the write. The write reports the guard's
        // failure, ends that transaction and leaves every mark as stored.
        f.guards.IniciarTransacao();
        f.doubleClick(0, 0);
        QCOMPARE(f.dialogs.shown.size(), 1);
        QCOMPARE(f.dialogs.shown[0].text,
                 QStringLiteral("Erro ao gravar alteração na tabela. Motivo: Detectada falha no "
                                "controle de inicia transação: Transação não fechada."));
        QVERIFY(!f.cn.inTransaction());
        QCOMPARE(f.stored(), QStringLiteral("NNSX"));
    }
};

QTEST_MAIN(TstVisualizar)
#include "tst_visualizar.moc"
