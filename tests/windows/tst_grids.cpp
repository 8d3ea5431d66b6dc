// Every grid in any font: titles and dates whole, sorting by a title click,
// the error viewer's search, cut cells' tooltips, windows inside the screen.
#include "app/Decifra.h"
#include "integrity/IntegrityCheck.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"
#include "ui/Grids.h"
#include "windows/FleetWindow.h"
#include "windows/MachineHistoryWindow.h"
#include "windows/TFListaDivergencias.h"
#include "windows/TFMensagem.h"
#include "windows/TFPainel.h"
#include "windows/TFUltRegSincro.h"
#include "windows/TFVisualizar.h"
#include "windows/TFVisualizarLog.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

using testing_support::ScriptedDialogs;
using testing_support::TempDir;
using testing_support::TestDatabase;

namespace {

// 300 characters: 250 'a' then 50 'b'. Grids are expected to show only the first 250, the 'a's. A
// search for "abbb" still finds it, because that text spans positions 249 to 252 and matches only
// against the whole stored message.
const std::string kLong = std::string(250, 'a') + std::string(50, 'b');

// Branch 02: errors newest first 4, 2, 3, 1; its machines, one of them late;
// queue rows whose order numbers sort differently as text.
const std::string kRows =
    "insert into Filiais values ('01', 'Matriz');"
    "insert into Filiais values ('02', 'Campinas');"
    "insert into IgfMaquina values ('01', '0001', '00:05', 4, '2026-03-07 09:05:01', "
    "'2026-03-07 10:11:12', 10);"
    "insert into IgfMaquina values ('02', '0001', '00:10', 0, '2026-12-11 07:00:00', "
    "'2026-12-11 07:01:00', 100);"
    "insert into IntegErro values ('02', 1, '2026-01-01 10:00:00', 'primeiro', 'N', '0001');"
    "insert into IntegErro values ('02', 2, '2026-01-03 10:00:00', '" +
    kLong +
    "', 'N', '0001');"
    "insert into IntegErro values ('02', 3, '2026-01-02 10:00:00', 'conferido', 'S', '0001');"
    "insert into IntegErro values ('02', 4, '2026-01-04 10:00:00', '', 'X', '0001');"
    "create table K1 (A integer not null, constraint PK_K1 primary key (A));"
    "insert into MvIntegGeral (Ordem, Tabela, CHAVE0) values (200, 'K1', '1');"
    "insert into MvIntegGeral (Ordem, Tabela, CHAVE0) values (1000, 'K1', '2');"
    "insert into MvIntegGeral (Ordem, Tabela, CHAVE0) values (30000, 'K1', '3');";

// Reads one column's display text in the model's current row order, which is what the sorting
// tests compare before and after each title click.
QStringList columnOf(const QTableView* grid, int column) {
    QStringList out;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        out << grid->model()->index(r, column).data().toString();
    return out;
}

// Every window with a grid, over one database, in the current font.
struct Windows {
    ScriptedDialogs dialogs;
    TestDatabase database;
    // Holds the Caminho.ini that the constructor writes and the panel is opened on.
    TempDir dir;
    db::Connection cn;
    app::TransactionGuards guards{cn};
    std::unique_ptr<windows::TFPainel> painel;
    std::unique_ptr<windows::TFVisualizar> erros;
    std::unique_ptr<windows::TFUltRegSincro> registros;
    std::unique_ptr<windows::TFListaDivergencias> divergencias;

    Windows() {
        database.run(kRows);
        // Writes the INI with the test database path and the user and password passed through
        // app::Cifra, so the panel opens the same database as the other windows.
        testing_support::writeFile(dir.file("Caminho.ini"),
                                   "[DATABASEESTOQUE]\nCAMINHO=" + database.path() +
                                       "\nUSUARIO=" + app::Cifra("SYSDBA") +
                                       "\nSENHA=" + app::Cifra("masterkey") + "\n");
        cn.setSettings(database.connection().settings());
    }
    windows::TFPainel& openPainel() {
        // A fixed clock keeps whatever the panel derives from "now" independent of the real date.
        painel = std::make_unique<windows::TFPainel>(QString::fromStdString(dir.path()));
        painel->setClock([] { return QDateTime(QDate(2026, 12, 11), QTime(7, 8, 9)); });
        painel->show();
        // QTRY_VERIFY returns void on failure, which cannot compile inside a function returning a
        // reference, so it runs inside a lambda. It waits until lblAtualizado leaves its initial
        // caption, meaning the first load has finished.
        [&] { QTRY_VERIFY(painel->lblAtualizado->text() != QStringLiteral("Atualizado em:")); }();
        return *painel;
    }
    windows::TFVisualizar& openErros() {
        erros = std::make_unique<windows::TFVisualizar>(cn, guards);
        erros->CodigoFilial = "02";
        erros->show();
        return *erros;
    }
    windows::TFUltRegSincro& openRegistros() {
        registros = std::make_unique<windows::TFUltRegSincro>(cn);
        registros->CodigoFilial = "02";
        registros->show();
        return *registros;
    }
    windows::TFListaDivergencias& openDivergencias() {
        divergencias =
            std::make_unique<windows::TFListaDivergencias>(std::vector<integrity::Divergence>{
                {"CLIENTE", "O Campo NOME não foi encontrado no servidor."},
                {"PRODUTOS_COM_UM_NOME_LONGO", "Quantidade de campos diferentes."}});
        divergencias->show();
        return *divergencias;
    }
    // The grids of the window named `name`.
    QList<QTableView*> grids(const QString& name) {
        // Each call builds a fresh window, and assigning the unique_ptr destroys any window that
        // an earlier call opened.
        if (name == QLatin1String("painel"))
            return {openPainel().GridPainel};
        if (name == QLatin1String("erros")) {
            windows::TFVisualizar& w = openErros();
            w.todos->click();
            return {w.GridVisualizar};
        }
        if (name == QLatin1String("registros")) {
            windows::TFUltRegSincro& w = openRegistros();
            return {w.GridReceb, w.GridEnv, w.GridPrx};
        }
        return {openDivergencias().DBGrid1};
    }
};

// What the grid's own delegate asks for to show a cell whole.
int neededWidth(QTableView* grid, const QModelIndex& index) {
    // Builds a style option the way the view would, with only HasDisplay set, and asks the cell's
    // delegate for its size hint. A width above columnWidth means the text would be cut.
    QStyleOptionViewItem option;
    option.initFrom(grid);
    option.font = grid->font();
    option.features = QStyleOptionViewItem::HasDisplay;
    return grid->itemDelegateForIndex(index)->sizeHint(option, index).width();
}

} // namespace

class TstGrids : public QObject {
    Q_OBJECT

private slots:
    // QStandardPaths test mode sends writable locations to test-only directories, so the windows'
    // files stay out of the user's real ones.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void titlesAndDatesAreWhole_data() {
        QTest::addColumn<QString>("window");
        // The growth multiplies the application font's point size, e.g. a 9 pt font becomes 14.4
        // pt at 1.6.
        QTest::addColumn<double>("fontGrowth");
        for (const char* w : {"painel", "erros", "registros", "divergencias"}) {
            QTest::addRow("%s, fonte padrão", w) << QString::fromLatin1(w) << 1.0;
            QTest::addRow("%s, fonte grande", w) << QString::fromLatin1(w) << 1.6;
        }
    }
    void titlesAndDatesAreWhole() {
        QFETCH(QString, window);
        QFETCH(double, fontGrowth);
        const QFont original = QApplication::font();
        QFont font = original;
        font.setPointSizeF(original.pointSizeF() * fontGrowth);
        QApplication::setFont(font);
        // The scope guard restores the application font on every exit, including a failed QVERIFY,
        // so later rows start at the default font.
        const auto restore = qScopeGuard([&] { QApplication::setFont(original); });

        Windows w;
        int dates = 0;
        for (QTableView* grid : w.grids(window)) {
            QVERIFY(!grid->verticalHeader()->isVisible()); // no indicator too narrow for numbers
            const QAbstractItemModel* m = grid->model();
            for (int c = 0; c < m->columnCount(); ++c) {
                if (grid->isColumnHidden(c))
                    continue;
                const QString title = m->headerData(c, Qt::Horizontal).toString();
                // sectionSizeHint is the width the header needs for its title, so any narrower
                // column would cut the title.
                QVERIFY2(grid->horizontalHeader()->sectionSizeHint(c) <= grid->columnWidth(c),
                         qPrintable(title));
                for (int r = 0; r < m->rowCount(); ++r) {
                    const QModelIndex index = m->index(r, c);
                    // Only cells whose raw value is a QDateTime count as dates; their display text
                    // must fit whole.
                    if (index.data(ui::RawValueRole).typeId() != QMetaType::QDateTime)
                        continue;
                    ++dates;
                    QVERIFY2(neededWidth(grid, index) <= grid->columnWidth(c),
                             qPrintable(title + ": " + index.data().toString()));
                }
            }
        }
        // The panel and the error viewer must contain at least one date cell, so their check
        // cannot pass with nothing tested. The other two windows may have none.
        if (window == QLatin1String("painel") || window == QLatin1String("erros"))
            QVERIFY(dates > 0);
        // The window holds its captions (grown past the drawn size if the
        // font needs it and the screen has room).
        QWidget* top = w.grids(window).first()->window();
        const QSize least = top->minimumSizeHint();
        // Skipped when the size hint is invalid or wider than the screen less 8 pixels, e.g. a
        // least width of 1020 on a 1024-pixel screen exceeds 1016 and is not checked.
        if (least.isValid() && least.width() <= top->screen()->availableGeometry().width() - 8)
            QVERIFY2(top->width() >= least.width(),
                     qPrintable(QStringLiteral("%1 < %2").arg(top->width()).arg(least.width())));
        // Every button caption whole (a tab not shown is laid out when shown).
        for (const QPushButton* b : top->findChildren<QPushButton*>())
            if (!b->text().isEmpty() && b->isVisible())
                QVERIFY2(
                    b->width() >= b->sizeHint().width(),
                    qPrintable(
                        b->text() +
                        QStringLiteral(": %1 < %2").arg(b->width()).arg(b->sizeHint().width())));
        if (window == QLatin1String("registros")) {
            // The key column is wider than the window: its title starts with its keys, in view.
            QHeaderView* header = w.registros->GridReceb->horizontalHeader();
            // The key column overflows the viewport, so a centred title would sit out of view. It
            // must be left-aligned, with the start of "Chave" inside the viewport.
            QVERIFY(header->sectionSize(2) > header->viewport()->width());
            QCOMPARE(header->model()
                             ->headerData(2, Qt::Horizontal, Qt::TextAlignmentRole)
                             .value<Qt::Alignment>() &
                         Qt::AlignHorizontal_Mask,
                     Qt::AlignLeft);
            QVERIFY(header->sectionViewportPosition(2) +
                        header->fontMetrics().horizontalAdvance(QStringLiteral("Chave")) <
                    header->viewport()->width());
        }
    }

    // A title click sorts by the stored values; again reverses; reopening
    // brings the list's own order back.
    void aTitleClickSorts_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("initial");
        QTest::addColumn<QStringList>("firstClick");
        QTest::addColumn<QStringList>("secondClick");
        // Shown as dd/MM/yyyy but sorted by the stored date, so ascending runs 01/01 to 04/01
        // chronologically. The initial order is newest first.
        QTest::newRow("datas como datas")
            << "erros" << 1
            << QStringList{"04/01/2026 10:00:00", "03/01/2026 10:00:00", "02/01/2026 10:00:00",
                           "01/01/2026 10:00:00"}
            << QStringList{"01/01/2026 10:00:00", "02/01/2026 10:00:00", "03/01/2026 10:00:00",
                           "04/01/2026 10:00:00"}
            << QStringList{"04/01/2026 10:00:00", "03/01/2026 10:00:00", "02/01/2026 10:00:00",
                           "01/01/2026 10:00:00"};
        // The date order (errors 4, 2, 3, 1) already gives "", the 250 'a's, "conferido",
        // "primeiro", which is ascending text. So the first click changes nothing and the second
        // reverses it.
        QTest::newRow("texto, vazio primeiro")
            << "erros" << 2
            << QStringList{"", kLong.substr(0, 250).c_str(), "conferido", "primeiro"}
            << QStringList{"", kLong.substr(0, 250).c_str(), "conferido", "primeiro"}
            << QStringList{"primeiro", "conferido", kLong.substr(0, 250).c_str(), ""};
        // As text "1000" sorts before "200", so the ascending 200, 1000, 30000 holds only if the
        // values are compared as numbers.
        QTest::newRow("números como números")
            << "registros" << 0 << QStringList{"200", "1000", "30000"}
            << QStringList{"200", "1000", "30000"} << QStringList{"30000", "1000", "200"};
        QTest::newRow("painel por filial")
            << "painel" << 0 << QStringList{"02 - Campinas", "01 - Matriz"}
            << QStringList{"01 - Matriz", "02 - Campinas"}
            << QStringList{"02 - Campinas", "01 - Matriz"};
    }
    void aTitleClickSorts() {
        QFETCH(QString, window);
        QFETCH(int, column);
        QFETCH(QStringList, initial);
        QFETCH(QStringList, firstClick);
        QFETCH(QStringList, secondClick);
        Windows w;
        QTableView* grid =
            window == QLatin1String("registros") ? w.grids(window).last() : w.grids(window).first();
        QCOMPARE(columnOf(grid, column), initial);
        QHeaderView* header = grid->horizontalHeader();
        // Clicks 5 pixels inside the section's left edge, at mid-height, so the click lands on
        // that column's title.
        const QPoint title(header->sectionViewportPosition(column) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
        QCOMPARE(columnOf(grid, column), firstClick);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
        QCOMPARE(columnOf(grid, column), secondClick);
        // Reopened (or refreshed, for the main window): the same list order.
        QWidget* top = grid->window();
        // After the second click the order is 02, 01. A refresh must keep it, and row 1 is "01 -
        // Matriz", so the current branch must be read from the sorted row, giving "01".
        if (window == QLatin1String("painel")) {
            // The main window is never reopened; a refresh keeps the operator's order
            // and the current row still names its own branch.
            w.painel->btAtualizarClick();
            QCOMPARE(columnOf(grid, column), secondClick);
            grid->setCurrentIndex(grid->model()->index(1, 0));
            QCOMPARE(w.painel->codigoFilialAtual(), QStringLiteral("01"));
            return;
        }
        top->hide();
        top->show();
        if (window == QLatin1String("erros"))
            w.erros->todos->click();
        QCOMPARE(columnOf(grid, column), initial);
    }

    // The search narrows the errors listed by either mode, by the date or
    // the whole message, letter case aside; the count follows.
    void theErrorSearchFilters_data() {
        QTest::addColumn<bool>("todos");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("dates");
        QTest::addColumn<QString>("count");
        QTest::newRow("nada digitado")
            << false << "" << QStringList{"03/01", "01/01"} << "2 erros, 2 não conferidos";
        QTest::newRow("mensagem") << false << "primeiro" << QStringList{"01/01"}
                                  << "1 erro, 1 não conferido";
        QTest::newRow("maiúsculas")
            << false << "PRIMEIRO" << QStringList{"01/01"} << "1 erro, 1 não conferido";
        // Matches only because the search covers the whole stored message, past the 250 characters
        // the cell shows.
        QTest::newRow("além dos 250 mostrados")
            << false << "abbb" << QStringList{"03/01"} << "1 erro, 1 não conferido";
        QTest::newRow("data") << false << "03/01/2026" << QStringList{"03/01"}
                              << "1 erro, 1 não conferido";
        QTest::newRow("nenhum") << false << "inexistente" << QStringList{}
                                << "0 erros, 0 não conferidos";
        QTest::newRow("todos") << true << "" << QStringList{"04/01", "03/01", "02/01", "01/01"}
                               << "4 erros, 3 não conferidos";
        QTest::newRow("todos e texto")
            << true << "conferido" << QStringList{"02/01"} << "1 erro, 0 não conferidos";
    }
    void theErrorSearchFilters() {
        QFETCH(bool, todos);
        QFETCH(QString, text);
        QFETCH(QStringList, dates);
        QFETCH(QString, count);
        Windows w;
        windows::TFVisualizar& janela = w.openErros();
        if (todos)
            janela.todos->click();
        // No Enter is sent, so the list must follow the text as typed. An empty string types
        // nothing.
        QTest::keyClicks(janela.edtPesquisa, text);
        QStringList shown;
        for (const QString& d : columnOf(janela.GridVisualizar, 1))
            shown << d.left(5);
        QCOMPARE(shown, dates);
        QCOMPARE(janela.lblContagem->text(), count);
        // Switching the mode keeps the search; reopening clears it.
        janela.naoConferidos->click();
        janela.todos->click();
        QCOMPARE(janela.edtPesquisa->text(), text);
        janela.hide();
        janela.show();
        QVERIFY(janela.edtPesquisa->text().isEmpty());
        // With the search cleared, the grid must show every row of cdsIntegErro(), so no filter is
        // left over.
        QCOMPARE(janela.GridVisualizar->model()->rowCount(),
                 static_cast<int>(janela.cdsIntegErro().size()));
    }

    // A cut cell shows its whole text in a tooltip; a whole one shows none.
    void aCutCellShowsItsTextInATooltip() {
        Windows w;
        windows::TFVisualizar& janela = w.openErros();
        QVERIFY(QTest::qWaitForWindowExposed(&janela));
        QTableView* grid = janela.GridVisualizar;
        // At 200 pixels the 250 shown 'a's do not fit but "primeiro" does, giving one cut cell and
        // one whole cell.
        grid->setColumnWidth(2, 200);
        const auto tipAt = [&](int row, int column) {
            QToolTip::hideText();
            (void)QTest::qWaitFor([] { return !QToolTip::isVisible(); });
            const QPoint at = grid->visualRect(grid->model()->index(row, column)).center();
            // A ToolTip help event at the cell's centre, sent straight to the viewport as a hover
            // would produce.
            QHelpEvent event(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
            QApplication::sendEvent(grid->viewport(), &event);
            if (!QToolTip::isVisible())
                return QString();
            // As the operator reads it: tooltips of outside text are escaped rich text.
            QTextDocument read;
            read.setHtml(QToolTip::text());
            return read.toPlainText();
        };
        // In unchecked mode row 0 is error 2 (03/01, the long message) and row 1 is error 1
        // ("primeiro"). The tip holds the 250 shown characters, not all 300.
        QCOMPARE(tipAt(0, 2), QString::fromStdString(kLong.substr(0, 250)));
        QCOMPARE(tipAt(0, 1), QString());
        QCOMPARE(tipAt(1, 2), QString()); // "primeiro" fits
    }

    // The main window at any font on any screen (the suite runs this on a
    // desktop screen, 1280 x 800 and 1024 x 600): every caption whole, no
    // button over another, the window inside the screen; at the default font
    // on a 1280-pixel screen every column in view; when the grid must scroll
    // sideways, "Filial" and "Maq. ECF" stay in view.
    void captionsAreWhole_data() {
        QTest::addColumn<double>("fontGrowth");
        QTest::newRow("fonte padrão") << 1.0;
        // 1.5 is 144 dpi over the 96 dpi default.
        QTest::newRow("fonte de 144 ppp") << 1.5;
    }
    void captionsAreWhole() {
        QFETCH(double, fontGrowth);
        const QFont original = QApplication::font();
        QFont font = original;
        font.setPointSizeF(original.pointSizeF() * fontGrowth);
        QApplication::setFont(font);
        const auto restore = qScopeGuard([&] { QApplication::setFont(original); });
        Windows w;
        windows::TFPainel& p = w.openPainel();
        // Only the primary screen's available area is used; the panel's whole frame must lie
        // inside it.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(area.contains(p.frameGeometry()),
                 qPrintable(QStringLiteral("%1x%2").arg(p.width()).arg(p.height())));
        const QList<QPushButton*> buttons{p.btIntegridade, p.btConexao,    p.btAtualizar,
                                          p.btUltReg,      p.btVisualizar, p.btFechar};
        for (QPushButton* b : buttons) {
            QVERIFY2(
                b->width() >= b->sizeHint().width(),
                qPrintable(b->text() +
                           QStringLiteral(": %1 < %2").arg(b->width()).arg(b->sizeHint().width())));
            // A floor of 142 by 28 pixels for every button, on top of the size-hint check.
            QVERIFY(b->width() >= 142 && b->height() >= 28);
            QVERIFY2(p.rect().contains(QRect(b->mapTo(&p, QPoint(0, 0)), b->size())),
                     qPrintable(b->text()));
            // Each button's rectangle, mapped into panel coordinates, must not intersect any other
            // button's.
            for (QPushButton* other : buttons)
                if (other != b)
                    QVERIFY2(!QRect(b->mapTo(&p, QPoint(0, 0)), b->size())
                                  .intersects(QRect(other->mapTo(&p, QPoint(0, 0)), other->size())),
                             qPrintable(b->text() + QStringLiteral(" / ") + other->text()));
        }
        QTableView* grid = p.GridPainel;
        QScrollBar* sideways = grid->horizontalScrollBar();
        // Prints the measured sizes to the test log for each font and screen; it does not affect
        // the result.
        std::printf("%.1fx font on %dx%d: window %dx%d, grid scrolls %d px sideways\n", fontGrowth,
                    area.width(), area.height(), p.width(), p.height(), sideways->maximum());
        // At the default font on a screen at least 1280 wide, the grid must have nothing to scroll
        // sideways.
        if (fontGrowth == 1.0 && area.width() >= 1280)
            QCOMPARE(sideways->maximum(), 0);
        if (sideways->maximum() > 0) {
            sideways->setValue(sideways->maximum());
            // When the grid does scroll, the child view named colunasFixas must stay visible and
            // show NOME, plus MAQUINAECF if the grid shows it. Its width must equal exactly those
            // columns' widths, and its row 0 must match the grid's.
            auto* fixed = grid->findChild<QTableView*>(QStringLiteral("colunasFixas"));
            QVERIFY(fixed && fixed->isVisible());
            const int nome = p.model()->columnOf("NOME");
            const int maquina = p.model()->columnOf("MAQUINAECF");
            QVERIFY(!fixed->isColumnHidden(nome));
            QCOMPARE(fixed->isColumnHidden(maquina), grid->isColumnHidden(maquina));
            QCOMPARE(fixed->width(),
                     grid->columnWidth(nome) +
                         (grid->isColumnHidden(maquina) ? 0 : grid->columnWidth(maquina)));
            QCOMPARE(fixed->model()->index(0, nome).data(), grid->model()->index(0, nome).data());
        }
    }

    // Every window lies inside the screen's available area, whatever the
    // screen (the suite runs this on a desktop screen and on 1024 x 600).
    void windowsFitTheScreen() {
        Windows w;
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The message and log windows have no opener in Windows, so they are built here on the
        // stack.
        windows::TFMensagem mensagem;
        mensagem.show();
        windows::TFVisualizarLog log;
        log.show();
        QList<QWidget*> all{&w.openPainel(),       &w.openErros(), &w.openRegistros(),
                            &w.openDivergencias(), &mensagem,      &log};
        for (QWidget* window : all) {
            QVERIFY2(area.contains(window->frameGeometry()),
                     qPrintable(window->windowTitle() + QStringLiteral(": ") +
                                QString::number(window->frameGeometry().width()) + "x" +
                                QString::number(window->frameGeometry().height())));
            // On screens at least 1280 wide, every window but the panel must keep its maximum
            // width as its drawn width.
            if (area.width() >= 1280 && window != w.painel.get())
                QCOMPARE(window->size().width(), window->maximumWidth()); // drawn size kept
        }
        // The chain's view (not refreshed here) fits as well.
        fleet::FleetSettings settings;
        // FleetWindow needs settings to be built; only its frame geometry is checked here.
        settings.prometheus.url = "http://127.0.0.1:1";
        windows::FleetWindow rede(settings, [] { return QDateTime::currentDateTime(); });
        rede.show();
        QVERIFY2(area.contains(rede.frameGeometry()),
                 qPrintable(QString::number(rede.frameGeometry().width()) + "x" +
                            QString::number(rede.frameGeometry().height())));
        // The main window's grid still reaches every column by scrolling.
        QTableView* grid = w.painel->GridPainel;
        // Scrolls to column 8 of row 0; the check passes only if part of that cell then lies
        // inside the viewport.
        grid->scrollTo(grid->model()->index(0, 8));
        QVERIFY(grid->viewport()->rect().intersects(grid->visualRect(grid->model()->index(0, 8))));
    }
};

// QTEST_MAIN creates the QApplication and runs the private slots, with initTestCase first.
QTEST_MAIN(TstGrids)
#include "tst_grids.moc"
