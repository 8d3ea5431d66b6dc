// Every window can be worked from the keyboard and read by a screen reader:
// each button, check box and radio button whose caption is a word has an
// accelerator unique in its window, and each input and grid has a name.
#include "app/Database.h"
#include "app/History.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"
#include "windows/MachineHistoryWindow.h"
#include "windows/TFListaDivergencias.h"
#include "windows/TFMensagem.h"
#include "windows/TFPainel.h"
#include "windows/TFUltRegSincro.h"
#include "windows/TFVisualizar.h"
#include "windows/TFVisualizarLog.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QtTest>

#include <memory>

using testing_support::ScriptedDialogs;
using testing_support::TempDir;
using testing_support::TestDatabase;

// Each data row builds one window by name and checks that its worded buttons, check boxes, radio
// buttons and buddied labels have distinct accelerators, and that its inputs and grids carry
// accessible names.
class TstKeyboard : public QObject {
    Q_OBJECT

    struct Windows {
        // Members are built in declaration order, so the dialogs, database, folder and connection
        // exist before the window that uses them; the window, declared last, is destroyed first.
        ScriptedDialogs dialogs;
        TestDatabase database;
        TempDir dir;
        db::Connection cn;
        // Built from cn, which is declared above it and is therefore already constructed.
        app::TransactionGuards guards{cn};
        std::unique_ptr<app::History> history = app::History::open("");
        std::unique_ptr<QWidget> window;

        explicit Windows(const QString& name) {
            // The window's connection takes the test database's settings.
            cn.setSettings(database.connection().settings());
            // A name matched by none of these branches falls through to the machine history
            // window, built over history with a clock that returns 0.
            if (name == "TFPainel")
                window = std::make_unique<windows::TFPainel>(QString::fromStdString(dir.path()));
            else if (name == "TFVisualizar")
                window = std::make_unique<windows::TFVisualizar>(cn, guards);
            else if (name == "TFUltRegSincro")
                window = std::make_unique<windows::TFUltRegSincro>(cn);
            else if (name == "TFVisualizarLog")
                window = std::make_unique<windows::TFVisualizarLog>();
            else if (name == "TFListaDivergencias")
                window = std::make_unique<windows::TFListaDivergencias>(
                    std::vector<integrity::Divergence>{{"CLIENTE", "Campo NOME ausente"}});
            else if (name == "TFMensagem")
                window = std::make_unique<windows::TFMensagem>();
            else
                window = std::make_unique<windows::MachineHistoryWindow>(
                    *history, "01", "0001", QStringLiteral("01 - Matriz"), [] { return 0; });
        }
    };

private slots:
    // Test mode points QStandardPaths at test locations, so windows that write there leave the
    // user's own folders alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void everyControlHasAnAcceleratorAndAName_data() {
        QTest::addColumn<QString>("window");
        for (const char* name : {"TFPainel", "TFVisualizar", "TFUltRegSincro", "TFVisualizarLog",
                                 "TFListaDivergencias", "TFMensagem", "MachineHistoryWindow"})
            QTest::newRow(name) << name;
    }
    void everyControlHasAnAcceleratorAndAName() {
        QFETCH(QString, window);
        Windows w(window);
        QStringList keys, missing;
        // Records the accelerator of a caption, or records the caption as missing when it has
        // none; e.g. "&Fechar" gives Alt+F, stored as "alt+f" so the uniqueness check ignores
        // case.
        const auto take = [&](const QString& caption) {
            const QKeySequence key = QKeySequence::mnemonic(caption);
            if (key.isEmpty())
                missing << caption;
            else
                keys << key.toString().toLower();
        };
        // Check boxes and radio buttons are QAbstractButtons too, so this one pass covers all
        // three kinds of control.
        for (const QAbstractButton* b : w.window->findChildren<QAbstractButton*>()) {
            // Captions that are no word ("OK", "...") and icon-only buttons keep theirs.
            if (b->text().isEmpty() || b->text() == "OK" || b->text() == "...")
                continue;
            take(b->text());
        }
        // A label's & letter moves focus to its buddy, so it competes with the buttons for the
        // same keys.
        for (const QLabel* l : w.window->findChildren<QLabel*>())
            if (l->buddy() && l->text().contains(u'&'))
                take(l->text());
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
        // The two sizes differ only when two controls share a key.
        QStringList unique = keys;
        unique.removeDuplicates();
        QCOMPARE(keys.size(), unique.size());

        QStringList unnamed;
        // Only line edits, plain text edits and grids need a name, and each is queried through its
        // accessibility interface, as a screen reader would query it.
        for (QWidget* input : w.window->findChildren<QWidget*>()) {
            if (!qobject_cast<QLineEdit*>(input) && !qobject_cast<QPlainTextEdit*>(input) &&
                !qobject_cast<QTableView*>(input))
                continue;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(input);
            // A name made only of blanks counts as none; the failure message lists the class and
            // object name of each offender.
            if (!a || a->text(QAccessible::Name).trimmed().isEmpty())
                unnamed << input->metaObject()->className() + QStringLiteral(" ") +
                               input->objectName();
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
    }

    // What a screen reader says of the main window's interval box and grid.
    void theMainWindowsInputsAreNamed() {
        Windows w("TFPainel");
        auto* painel = static_cast<windows::TFPainel*>(w.window.get());
        // These exact names are what a screen reader announces for the interval box and the status
        // grid.
        QCOMPARE(
            QAccessible::queryAccessibleInterface(painel->edtIntervalo)->text(QAccessible::Name),
            QStringLiteral("Atualizar a cada"));
        QCOMPARE(QAccessible::queryAccessibleInterface(painel->GridPainel)->text(QAccessible::Name),
                 QStringLiteral("Situação das máquinas"));
    }

    // The log's path cannot be typed into, looks so, and is still reached by
    // Tab and named.
    void theLogPathLooksReadOnlyAndIsNamed() {
        Windows w("TFVisualizarLog");
        auto* log = static_cast<windows::TFVisualizarLog*>(w.window.get());
        // Read-only yet reachable by Tab, with its base colour equal to the window colour, so it
        // does not look like a box that takes typing.
        QVERIFY(log->Arquivo->isReadOnly());
        QVERIFY(log->Arquivo->focusPolicy() & Qt::TabFocus);
        QCOMPARE(log->Arquivo->palette().color(QPalette::Base),
                 log->Arquivo->palette().color(QPalette::Window));
        QCOMPARE(QAccessible::queryAccessibleInterface(log->Arquivo)->text(QAccessible::Name),
                 QStringLiteral("Arquivo"));
    }
};

QTEST_MAIN(TstKeyboard)
#include "tst_keyboard.moc"
