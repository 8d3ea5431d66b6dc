// Enter in any window never presses a button the operator did not put the
// focus on: from a grid, a check box or a radio button it deletes nothing,
// closes nothing and opens no box.
#include "app/Database.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"
#include "windows/TFListaDivergencias.h"
#include "windows/TFUltRegSincro.h"
#include "windows/TFVisualizar.h"
#include "windows/TFVisualizarLog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

#include <functional>
#include <memory>

using testing_support::ScriptedDialogs;
using testing_support::TestDatabase;

namespace {

// Per-row fixture that seeds two unchecked errors for branch 02, so errors() reads 2 unless Enter
// deleted something. Members are built in declaration order, so guards is built from cn just above
// it. Members are destroyed in reverse order, so window goes first, before the connection and
// database it may use.
struct Windows {
    ScriptedDialogs dialogs;
    TestDatabase database;
    db::Connection cn;
    app::TransactionGuards guards{cn};
    std::unique_ptr<QDialog> window;

    Windows() {
        // These two rows are the baseline that errors() is compared against: a deletion caused by
        // Enter would drop the count below 2.
        database.run("insert into IntegErro values ('02', 1, '2026-01-01 10:00:00', 'um', 'N', "
                     "'0001');"
                     "insert into IntegErro values ('02', 2, '2026-01-02 10:00:00', 'dois', 'N', "
                     "'0001');");
        // Points the windows' connection at the same test database that the rows above were
        // written to.
        cn.setSettings(database.connection().settings());
    }
    // Counts through the test database's own connection rather than cn, so the check does not rely
    // on the window under test.
    int errors() {
        return static_cast<int>(
            database.connection().query("select count(*) from IntegErro").rows[0][0].toInt());
    }
    // Any name other than the first three opens the divergence list with a single entry.
    void open(const QString& name) {
        if (name == "TFVisualizar") {
            auto w = std::make_unique<windows::TFVisualizar>(cn, guards);
            // Branch "02" matches the seeded rows, so the grid has rows for Enter to act on.
            w->CodigoFilial = "02";
            window = std::move(w);
        } else if (name == "TFUltRegSincro") {
            auto w = std::make_unique<windows::TFUltRegSincro>(cn);
            w->CodigoFilial = "02";
            window = std::move(w);
        } else if (name == "TFVisualizarLog") {
            window = std::make_unique<windows::TFVisualizarLog>();
        } else {
            window = std::make_unique<windows::TFListaDivergencias>(
                std::vector<integrity::Divergence>{{"CLIENTE", "Campo NOME ausente"}});
        }
        window->show();
        // Activating the window lets hasFocus() become true below, because a widget in an inactive
        // window does not report focus.
        QApplication::setActiveWindow(window.get());
    }
    // Picks the window's type by dynamic_cast and maps the row's focus name to a widget in it. A
    // name not defined for that window returns nullptr, which QVERIFY(target) turns into a
    // failure.
    QWidget* target(const QString& name) {
        if (auto* w = dynamic_cast<windows::TFVisualizar*>(window.get())) {
            if (name == "grid")
                return w->GridVisualizar;
            if (name == "check box")
                return w->MarcarTodos;
            if (name == "radio")
                return w->todos;
            if (name == "close button")
                return w->btFechar;
        }
        if (auto* w = dynamic_cast<windows::TFUltRegSincro*>(window.get())) {
            if (name == "grid")
                return w->GridReceb;
            // The tab bar itself is returned, so Enter lands on the tabs rather than on a page
            // widget.
            if (name == "tabs")
                return w->abas->tabBar();
            if (name == "close button")
                return w->btFechar;
        }
        if (auto* w = dynamic_cast<windows::TFVisualizarLog*>(window.get())) {
            if (name == "file name")
                return w->Arquivo;
            if (name == "text")
                return w->Memo;
            if (name == "find field") { // Enter there finds, it closes nothing
                // Called before returning, so the field is shown and can take the focus that the
                // test waits for.
                w->openFind();
                return w->findText;
            }
            if (name == "close button")
                return w->btFechar;
        }
        if (auto* w = dynamic_cast<windows::TFListaDivergencias*>(window.get())) {
            if (name == "grid")
                return w->DBGrid1;
            if (name == "close button")
                return w->BtSair;
        }
        return nullptr;
    }
};

} // namespace

class TstEnter : public QObject {
    Q_OBJECT

    // One attachment held for the whole run, as the panel holds its own:
    // the embedded engine then stays loaded instead of being loaded and
    // unloaded with every row's database, which the leak checker's scan of
    // thread-local storage does not survive.
    std::unique_ptr<TestDatabase> engineKeeper_;
private slots:
    // Created before the first row and reset after the last, so it outlives every row's own
    // Windows fixture.
    void initTestCase() { engineKeeper_ = std::make_unique<TestDatabase>(); }
    void cleanupTestCase() { engineKeeper_.reset(); }

    void enterPressesOnlyTheFocusedButton_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("closes");
        // closes defaults to false, so only the close-button rows pass true. Each row is named
        // "window, focus", e.g. "TFVisualizar, grid".
        const auto row = [](const char* window, const char* focus, bool closes = false) {
            QTest::addRow("%s, %s", window, focus) << window << focus << closes;
        };
        row("TFVisualizar", "grid");
        row("TFVisualizar", "check box");
        row("TFVisualizar", "radio");
        row("TFVisualizar", "close button", true);
        row("TFUltRegSincro", "grid");
        row("TFUltRegSincro", "tabs");
        row("TFUltRegSincro", "close button", true);
        row("TFVisualizarLog", "file name");
        row("TFVisualizarLog", "text");
        row("TFVisualizarLog", "find field");
        row("TFVisualizarLog", "close button", true);
        row("TFListaDivergencias", "grid");
        row("TFListaDivergencias", "close button", true);
    }
    void enterPressesOnlyTheFocusedButton() {
        QFETCH(QString, window);
        QFETCH(QString, focus);
        QFETCH(bool, closes);
        Windows w;
        w.open(window);
        QWidget* target = w.target(focus);
        QVERIFY(target);
        target->setFocus();
        // Polled, because focus can arrive only after pending events are processed.
        QTRY_VERIFY(target->hasFocus());
        // Both the main Return key and keypad Enter (Key_Enter with KeypadModifier) are sent,
        // since they arrive as different key codes and a window could react to one and not the
        // other.
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
        // No dialog may have been recorded and both error rows must remain. The window stays
        // visible unless the close button had the focus: for "TFUltRegSincro, close button",
        // closes is true, so isVisible() must be false.
        QCOMPARE(w.dialogs.shown.size(), 0);
        QCOMPARE(w.errors(), 2);
        QCOMPARE(w.window->isVisible(), !closes);
    }
};

// QTEST_MAIN supplies main() with the QApplication that the windows need.
QTEST_MAIN(TstEnter)
#include "tst_enter.moc"
