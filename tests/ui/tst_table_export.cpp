// Copying and exporting a list: the clipboard text after Ctrl+C, the CSV file
// as a spreadsheet reader (Python's csv module) reads it back, and the wiring
// in a real window.
#include "app/Database.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"
#include "ui/Grids.h"
#include "ui/TableExport.h"
#include "windows/TFVisualizar.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QProcess>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using testing_support::ScriptedDialogs;
using Cells = QList<QStringList>;

namespace {

// The third column "Oculta" is hidden by Grid, so copies and exports must leave it out.
const QStringList kTitles{"Nome", "Obs, nota", "Oculta"};
// Every cell a naive writer gets wrong, plus the hidden third column.
const Cells kRows{
    {"a,b", "diz \"oi\"", "x1"},
    {"linha1\nlinha2", "cr\rsó", "x2"},
    {"ação", "", "x3"},
    {"tab\taqui", "fim\r\n", "x4"},
};

// One QStandardItem per cell of kRows, appended row by row, and the model owns them.
std::unique_ptr<QStandardItemModel> sampleModel() {
    auto model = std::make_unique<QStandardItemModel>(0, static_cast<int>(kTitles.size()));
    model->setHorizontalHeaderLabels(kTitles);
    for (const QStringList& row : kRows) {
        QList<QStandardItem*> items;
        for (const QString& cell : row)
            items << new QStandardItem(cell);
        model->appendRow(items);
    }
    return model;
}

// A grid as the windows build theirs, with copy and export on.
struct Grid {
    // The window parents and deletes view, while model is owned here and set on view by the
    // constructor.
    QWidget window;
    QTableView* view = new QTableView(&window);
    std::unique_ptr<QStandardItemModel> model = sampleModel();

    // Rows are selected whole by default, and the Ctrl+C test also uses SelectItems.
    explicit Grid(QAbstractItemView::SelectionBehavior behaviour = QAbstractItemView::SelectRows) {
        view->setModel(model.get());
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setSelectionBehavior(behaviour);
        view->setColumnHidden(2, true);
        // Adds copy and the "Exportar CSV…" action to the view, with "lista.csv" as the suggested
        // file name shown in saveRequests.
        ui::enableCopyAndExport(view, &window, QStringLiteral("lista.csv"));
        // Shown, activated and focused so that key sequences sent to the view are handled.
        window.show();
        window.activateWindow();
        view->setFocus();
    }
    // Looks the action up by its text among the view's actions and gives null when none matches.
    QAction* action(const QString& text) const {
        for (QAction* a : view->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
};

// The file as Python's csv module reads it (BOM stripped, newline='' as the
// module asks), one list of cells per record.
Cells readWithPython(const QString& path) {
    // csv.reader with strict=True raises on bad quoting, so a malformed file makes python3 exit
    // non-zero.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, json, sys\n"
                                 "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                                 "    print(json.dumps(list(csv.reader(f, strict=True))))\n"),
                  path});
    // On a timeout or an error the stderr is logged and an empty list comes back, which fails any
    // comparison.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return {};
    }
    Cells out;
    for (const QJsonValue& record :
         QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList cells;
        for (const QJsonValue& cell : record.toArray())
            cells << cell.toString();
        out << cells;
    }
    return out;
}

// Drops the hidden third cell, leaving what the grid shows.
QStringList visible(const QStringList& row) {
    return row.mid(0, 2);
}

const QString kSemicolon = QStringLiteral("Arquivos CSV separados por ponto e vírgula (*.csv)");
const QString kComma = QStringLiteral("Arquivos CSV separados por vírgula (*.csv)");
// The filter list in the order used when the locale is not Portuguese, joined by ";;" as the save
// chooser takes it.
const QString kCommaFirst = kComma + QStringLiteral(";;") + kSemicolon;

// The file as Python's csv module reads it with `separator`.
Cells readWithPython(const QString& path, QChar separator) {
    QProcess python;
    // Same as the other reader, but with the delimiter passed as argv[2] and the csv field size
    // limit raised to 10**7.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, json, sys\n"
                                 "csv.field_size_limit(10**7)\n"
                                 "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                                 "    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2], "
                                 "strict=True))))\n"),
                  path, QString(separator)});
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return {};
    }
    Cells out;
    for (const QJsonValue& record :
         QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList cells;
        for (const QJsonValue& cell : record.toArray())
            cells << cell.toString();
        out << cells;
    }
    return out;
}

} // namespace

class TstTableExport : public QObject {
    Q_OBJECT

private slots:
    // behaviour is passed as int and cast back to QAbstractItemView::SelectionBehavior in the
    // test.
    void ctrlCCopiesTheSelectedRowsAsTabSeparatedText_data() {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QString>("expected");
        const QString title = QStringLiteral("Nome\tObs, nota\n");
        // In tab-separated text a comma needs no quotes, but a quote makes the cell quoted, with
        // each inner quote doubled.
        QTest::newRow("one row: commas as they are, a quote makes a quoted cell")
            << int(QAbstractItemView::SelectRows) << QList<int>{0}
            << title + QStringLiteral("a,b\t\"diz \"\"oi\"\"\"\n");
        // Rows selected as 3 then 1 come out as 1 then 3: the copy follows model order, and cells
        // with \n, \r or \t are quoted.
        QTest::newRow("rows apart: line breaks and tabs stay inside quoted cells")
            << int(QAbstractItemView::SelectRows) << QList<int>{3, 1}
            << title +
                   QStringLiteral("\"linha1\nlinha2\"\t\"cr\rsó\"\n\"tab\taqui\"\t\"fim\r\n\"\n");
        // Selecting only cell (2, 1) copies row 2, whose empty second cell leaves "ação\t".
        QTest::newRow("one cell of a cell-selecting grid copies its row")
            << int(QAbstractItemView::SelectItems) << QList<int>{2}
            << title + QStringLiteral("ação\t\n");
    }
    void ctrlCCopiesTheSelectedRowsAsTabSeparatedText() {
        QFETCH(int, behaviour);
        QFETCH(QList<int>, rows);
        QFETCH(QString, expected);
        Grid g(static_cast<QAbstractItemView::SelectionBehavior>(behaviour));
        QVERIFY(QTest::qWaitForWindowActive(&g.window));
        // Column 1 of each listed row is selected, and with SelectRows that covers the whole row.
        for (int r : rows)
            g.view->selectionModel()->select(g.model->index(r, 1), QItemSelectionModel::Select);
        // Set beforehand so that a copy which writes nothing is caught by the comparison.
        QApplication::clipboard()->setText(QStringLiteral("antes"));
        QTest::keySequence(g.view, QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(), expected);
    }

    // With no selection, Ctrl+C must leave the clipboard as "antes".
    void nothingSelectedLeavesTheClipboardAlone() {
        Grid g;
        QVERIFY(QTest::qWaitForWindowActive(&g.window));
        g.view->clearSelection();
        QApplication::clipboard()->setText(QStringLiteral("antes"));
        QTest::keySequence(g.view, QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("antes"));
    }

    void exportWritesEveryRowAsASpreadsheetReadsIt() {
        ScriptedDialogs dialogs;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("saída.csv"));
        dialogs.saveAnswers.push_back(path);
        Grid g;
        // Only row 0 is selected, yet all 4 rows are exported.
        g.view->selectRow(0); // the selection does not limit the export
        g.action(QStringLiteral("Exportar CSV…"))->trigger();

        // Each request is logged as "title|suggested name|filters".
        QCOMPARE(dialogs.saveRequests,
                 QStringList{QStringLiteral("Exportar CSV|lista.csv|") + kCommaFirst});
        // The count is of data rows, 4, not counting the title row.
        QCOMPARE(dialogs.texts(QStringLiteral("Informação")),
                 QStringList{QStringLiteral("4 linhas exportadas para \"%1\".").arg(path)});
        Cells expected{visible(kTitles)};
        for (const QStringList& row : kRows)
            expected << visible(row);
        QCOMPARE(readWithPython(path), expected);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The file starts with the UTF-8 byte order mark, then uses comma separators, quoted cells
        // where needed and CRLF after each record.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QVERIFY(bytes.mid(3).startsWith("Nome,\"Obs, nota\"\r\n\"a,b\",\"diz \"\"oi\"\"\"\r\n"));
        // The last cell keeps its own "\r\n" inside quotes, then the record's CRLF follows.
        QVERIFY(bytes.endsWith("\"fim\r\n\"\r\n"));
    }

    // What a cell holds is exported whole, and nothing a spreadsheet would
    // run as a formula: texts starting with = + - @, a tab or a carriage
    // return get an apostrophe; numbers stay numbers. The copy keeps the
    // text as it is.
    void exportedCellsAreWholeAndNeverFormulas_data() {
        // stored goes into ui::RawValueRole and shown is the display text, so export and copy can
        // be checked against each.
        QTest::addColumn<QVariant>("stored"); // the cell's stored value
        QTest::addColumn<QString>("shown");   // what the grid shows
        QTest::addColumn<QString>("exported");
        QTest::addColumn<QString>("copied");
        const QString link = QStringLiteral("=HYPERLINK(\"http://x.invalid\"&B3;\"clique\")");
        // The export adds an apostrophe, while the copy keeps the text and only quotes it because
        // it holds quotes, doubled.
        QTest::newRow("=") << QVariant(link) << link << "'" + link
                           << "\"" + QString(link).replace("\"", "\"\"") + "\"";
        QTest::newRow("+") << QVariant("+1+2") << "+1+2"
                           << "'+1+2"
                           << "+1+2";
        QTest::newRow("- in a text") << QVariant("-5") << "-5"
                                     << "'-5"
                                     << "-5";
        QTest::newRow("@") << QVariant("@SUM(A1)") << "@SUM(A1)"
                           << "'@SUM(A1)"
                           << "@SUM(A1)";
        // A leading tab gets the apostrophe on export, and the copy quotes the cell since the tab
        // is its separator.
        QTest::newRow("tab") << QVariant("\tx") << "\tx"
                             << "'\tx"
                             << "\"\tx\"";
        QTest::newRow("carriage return") << QVariant("\rx") << "\rx"
                                         << "'\rx"
                                         << "\"\rx\"";
        // A stored qlonglong -5 is a number: no apostrophe, unlike the text "-5" above.
        QTest::newRow("a negative number") << QVariant(qlonglong(-5)) << "-5"
                                           << "-5"
                                           << "-5";
        // Numbers are written as shown, "-1,5", with no apostrophe. The comma inside is kept by
        // quoting, as the read-back shows.
        QTest::newRow("a decimal number") << QVariant(-1.5) << "-1,5"
                                          << "-1,5"
                                          << "-1,5";
        QTest::newRow("ordinary text") << QVariant("ação") << "ação"
                                       << "ação"
                                       << "ação";
        const QString message =
            QStringLiteral("<b>") + QString(75000, u'm') + QStringLiteral("</b>");
        // The grid shows only the first 250 characters, but export and copy use the stored 75,005
        // whole.
        QTest::newRow("a 75,005-character message shown cut")
            << QVariant(message) << message.left(250) << message << message;
    }
    void exportedCellsAreWholeAndNeverFormulas() {
        QFETCH(QVariant, stored);
        QFETCH(QString, shown);
        QFETCH(QString, exported);
        QFETCH(QString, copied);
        ScriptedDialogs dialogs;
        Grid g;
        // The sample rows are removed so that the only row holds the cell under test.
        g.model->removeRows(0, g.model->rowCount());
        auto* cell = new QStandardItem(shown);
        cell->setData(stored, ui::RawValueRole);
        g.model->appendRow(
            {cell, new QStandardItem(QStringLiteral("b")), new QStandardItem(QStringLiteral("c"))});

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lista.csv"));
        dialogs.saveAnswers.push_back(path);
        g.action(QStringLiteral("Exportar CSV…"))->trigger();
        // Only column 0 is under test, while column 1 "b" shows the row's other cells pass through
        // and column 2 stays hidden.
        QCOMPARE(readWithPython(path), (Cells{visible(kTitles), {exported, "b"}}));

        g.view->selectRow(0);
        // Calls ui::tsvOf on the selected row directly: the title row, then the copied cell and
        // "b".
        QCOMPARE(ui::tsvOf(g.view), QStringLiteral("Nome\tObs, nota\n") + copied + "\tb\n");
    }

    // Semicolons are what spreadsheets in Portuguese read (the comma is
    // their decimal mark): offered first under a Portuguese locale, the
    // comma beside them, and the one chosen is used.
    void theSeparatorIsOfferedAndChosen_data() {
        QTest::addColumn<bool>("portuguese");
        // An empty choice queues no filter answer, so the first filter offered is used.
        QTest::addColumn<QString>("chosen"); // empty: the one offered first
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("separator");
        const QString semicolonFirst = kSemicolon + QStringLiteral(";;") + kComma;
        QTest::newRow("português, o primeiro") << true << QString() << semicolonFirst << ";";
        QTest::newRow("português, vírgula") << true << kComma << semicolonFirst << ",";
        QTest::newRow("outra língua, o primeiro") << false << QString() << kCommaFirst << ",";
        QTest::newRow("outra língua, ponto e vírgula") << false << kSemicolon << kCommaFirst << ";";
    }
    void theSeparatorIsOfferedAndChosen() {
        QFETCH(bool, portuguese);
        QFETCH(QString, chosen);
        QFETCH(QString, offered);
        QFETCH(QString, separator);
        // The default locale is saved and restored by the scope guard, even when a QCOMPARE
        // returns early.
        const QLocale before;
        QLocale::setDefault(portuguese ? QLocale(QLocale::Portuguese, QLocale::Brazil)
                                       : QLocale(QLocale::English, QLocale::UnitedStates));
        const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        ScriptedDialogs dialogs;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lista.csv"));
        dialogs.saveAnswers.push_back(path);
        if (!chosen.isEmpty())
            dialogs.saveFilterAnswers.push_back(chosen);
        Grid g;
        g.action(QStringLiteral("Exportar CSV…"))->trigger();
        QCOMPARE(dialogs.saveRequests, QStringList{"Exportar CSV|lista.csv|" + offered});
        Cells expected{visible(kTitles)};
        for (const QStringList& row : kRows)
            expected << visible(row);
        // Read back with the chosen separator, the cells are the same whichever separator was
        // used.
        QCOMPARE(readWithPython(path, separator.front()), expected);
    }

    void exportOverAnExistingFileReplacesIt() {
        ScriptedDialogs dialogs;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lista.csv"));
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // 100,000 bytes of 'z' beforehand. Reading back exactly the title and one row shows
            // the file was replaced, with no old bytes left after the new content.
            old.write(QByteArray(100000, 'z'));
        }
        dialogs.saveAnswers.push_back(path);
        Grid g;
        // Removes rows 1 to 3, leaving row 0 only.
        g.model->removeRows(1, 3);
        g.action(QStringLiteral("Exportar CSV…"))->trigger();
        QCOMPARE(readWithPython(path), (Cells{visible(kTitles), visible(kRows[0])}));
    }

    void cancellingTheChooserWritesNothing() {
        // With no saveAnswers queued, the chooser returns as cancelled: one request, no box and an
        // empty folder.
        ScriptedDialogs dialogs; // no answer: cancelled
        QTemporaryDir dir;
        Grid g;
        g.action(QStringLiteral("Exportar CSV…"))->trigger();
        QCOMPARE(dialogs.saveRequests.size(), 1);
        QVERIFY(dialogs.shown.isEmpty());
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void anUnwritablePathShowsTheReason() {
        ScriptedDialogs dialogs;
        QTemporaryDir dir;
        // The parent folder "não-existe" does not exist, so writing fails.
        const QString path = dir.filePath(QStringLiteral("não-existe/lista.csv"));
        dialogs.saveAnswers.push_back(path);
        Grid g;
        g.action(QStringLiteral("Exportar CSV…"))->trigger();
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown[0].title, QStringLiteral("Erro"));
        const QString prefix =
            QStringLiteral("Não foi possível gravar o arquivo \"%1\": ").arg(path);
        QVERIFY2(dialogs.shown[0].text.startsWith(prefix), qPrintable(dialogs.shown[0].text));
        // Something after the prefix is required: the reason for the failure.
        QVERIFY(dialogs.shown[0].text.size() > prefix.size()); // the reason follows
        // A failed write leaves no file behind.
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    // The error viewer: Ctrl+C on its grid, and "Exportar CSV…" picked from
    // the grid's context menu, while a double-click still toggles a mark.
    void theErrorViewerCopiesAndExportsItsList() {
        ScriptedDialogs dialogs;
        testing_support::TestDatabase database;
        // Two error rows for branch '02': the first, unchecked 'N', has a comma and quotes in its
        // message, and the second, checked 'S', has accents.
        database.run(
            "insert into IntegErro values ('02', 1, '2026-01-01 10:00:00', 'falha, \"grave\"', "
            "'N', '0001');"
            "insert into IntegErro values ('02', 2, '2026-01-02 10:00:00', 'ação', 'S', '0001');");
        db::Connection cn;
        app::TransactionGuards guards{cn};
        cn.setSettings(database.connection().settings());
        windows::TFVisualizar janela(cn, guards);
        janela.CodigoFilial = "02";
        janela.show();
        QVERIFY(QTest::qWaitForWindowActive(&janela));
        // Shows all rows, newest first, so grid row 0 is record 2.
        janela.todos->click(); // rows: 2, 1
        QTableView* grid = janela.GridVisualizar;

        grid->setFocus();
        // Selects all of grid row 0, the 'S' row.
        grid->selectionModel()->select(grid->model()->index(0, 0),
                                       QItemSelectionModel::ClearAndSelect |
                                           QItemSelectionModel::Rows);
        QTest::keySequence(grid, QKeySequence::Copy);
        // Only the visible columns are copied, with the date shown as dd/MM/yyyy.
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("Conferido?\tData\tMensagem\nS\t02/01/2026 10:00:00\tação\n"));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("erros.csv"));
        dialogs.saveAnswers.push_back(path);
        QStringList offered;
        // Queued before the signal is emitted, so it runs once the menu is the active popup. It
        // records the entries and triggers the last one, "Exportar CSV…".
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction* a : menu->actions())
                offered << a->text();
            menu->actions().last()->trigger();
            menu->close();
        });
        // Emitted directly with a point inside row 0, column 2, as a right-click there would.
        emit grid->customContextMenuRequested(
            grid->visualRect(grid->model()->index(0, 2)).center());
        QCOMPARE(offered, (QStringList{"Copiar", "Exportar CSV…"}));
        QCOMPARE(dialogs.saveRequests,
                 QStringList{QStringLiteral("Exportar CSV|erros.csv|") + kCommaFirst});
        // Both rows are exported in grid order, whatever is selected, and the comma and quotes in
        // the message read back unchanged.
        QCOMPARE(readWithPython(path), (Cells{{"Conferido?", "Data", "Mensagem"},
                                              {"S", "02/01/2026 10:00:00", "ação"},
                                              {"N", "01/01/2026 10:00:00", "falha, \"grave\""}}));

        // The mark column's double-click is untouched.
        const QRect mark = grid->visualRect(grid->model()->index(1, 0));
        // A click then a double-click on row 1's mark cell, the 'N' row. Record 1's CONFERIDO must
        // then be "S".
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, mark.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, mark.center());
        QCOMPARE(QString::fromStdString(janela.cdsIntegErro().text(1, "CONFERIDO")),
                 QStringLiteral("S"));
        // The export's information box is the only box in the whole test, so the double-click
        // raised none.
        QCOMPARE(dialogs.texts(QStringLiteral("Informação")),
                 QStringList{QStringLiteral("2 linhas exportadas para \"%1\".").arg(path)});
        QCOMPARE(dialogs.shown.size(), 1);
    }
};

QTEST_MAIN(TstTableExport)
#include "tst_table_export.moc"
