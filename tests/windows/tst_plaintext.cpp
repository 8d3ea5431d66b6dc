// Text from outside the program is shown as it stands at every place the
// operator reads it. The fixture's branch names, machine and error message
// hold markup: an image naming a named pipe made by the test, bold, and a
// deeply nested table. Rendered as HTML, the image would open the pipe (and
// wait in open() for good) and the table would hold the window for a minute;
// a watcher checks all the while that nobody opens the pipe for reading.
#include "app/Decifra.h"
#include "support/TestDatabase.h"
#include "ui/Dialogs.h"
#include "windows/MachineHistoryWindow.h"
#include "windows/TFPainel.h"
#include "windows/TFUltRegSincro.h"
#include "windows/TFVisualizar.h"

#include <QChart>
#include <QChartView>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::TempDir;

namespace {

// What a reader sees of a text a widget was given: rich text as rendered
// (without laying it out), plain text as it is.
QString seen(const QString& text, Qt::TextFormat format = Qt::AutoText) {
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

QString seen(const QLabel* label) {
    return seen(label->text(), label->textFormat());
}

// The tooltip a grid shows over one cell.
QString tooltipAt(QTableView* grid, const QModelIndex& index) {
    QToolTip::hideText();
    const QPoint at = grid->visualRect(index).center();
    QHelpEvent event(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &event);
    return seen(QToolTip::text());
}

// Closes the next modal window that comes up, after `check` looked at it.
void closeNextModal(std::function<void(QWidget*)> check) {
    QTimer::singleShot(0, [check] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return closeNextModal(check);
        check(modal);
        modal->close();
    });
}

// Every label of a window, as read.
QStringList labelsOf(QWidget* window) {
    QStringList out;
    for (const QLabel* label : window->findChildren<QLabel*>())
        out << seen(label);
    return out;
}

// Watches a named pipe: opening it for writing without blocking succeeds
// only while somebody has it open for reading (ENXIO otherwise). Opening it
// also lets a reader stuck in open() go, so a fault fails the test instead
// of hanging it.
class PipeWatch {
public:
    explicit PipeWatch(std::string path) : path_(std::move(path)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    opened_ = true;
                    ::close(fd);
                } else if (errno != ENXIO) {
                    unexpected_ = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~PipeWatch() {
        stop_ = true;
        thread_.join();
    }
    bool opened() const { return opened_; }
    bool unexpected() const { return unexpected_; }

private:
    std::string path_;
    std::atomic<bool> stop_{false}, opened_{false}, unexpected_{false};
    std::thread thread_;
};

QString nestedTable(int depth) {
    QString out;
    for (int i = 0; i < depth; ++i)
        out += QStringLiteral("<table><tr><td>");
    return out + QStringLiteral("x");
}

} // namespace

class TstPlainText : public QObject {
    Q_OBJECT

    // A short folder: the branch name column holds 30 characters.
    char folder_[16] = "/tmp/pXXXXXX";
    QString pipe_, image_, bold_, table_, message_;

    // Where the operator reads a text, what is read there, and what must
    // be read there literally.
    struct Sink {
        QString where;
        QString shown;
        QString expected;
    };
    QList<Sink> sinks_;

    void expect(const QString& where, const QString& shown, const QString& expected) {
        sinks_.append({where, shown, expected});
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(::mkdtemp(folder_));
        pipe_ = QString::fromUtf8(folder_) + QStringLiteral("/f");
        QCOMPARE(::mkfifo(pipe_.toUtf8().constData(), 0600), 0);
        image_ = QStringLiteral("<img src=%1>").arg(pipe_);
        QVERIFY(image_.size() <= 25);
        bold_ = QStringLiteral("<b>x</b> & y");
        table_ = nestedTable(5000);
        message_ = image_ + QLatin1Char(' ') + bold_ + QLatin1Char(' ') + table_;
    }

    void cleanupTestCase() {
        ::unlink(pipe_.toUtf8().constData());
        ::rmdir(folder_);
    }

    void everySinkShowsTheTextAsItStands() {
        PipeWatch watch(pipe_.toStdString());
        testing_support::TestDatabase database;
        database.connection().execute("insert into Filiais values ('01', :N)",
                                      {{"N", image_.toStdString()}});
        database.connection().execute("insert into Filiais values ('02', :N)",
                                      {{"N", bold_.toStdString()}});
        database.run(
            "insert into IgfMaquina values ('01', '<b>', '00:05', 4, '2026-03-07 09:05:01', "
            "'2026-03-07', 10);"
            "insert into IgfMaquina values ('02', '0001', '00:10', 0, null, null, 10);");
        database.connection().execute(
            "insert into IntegErro values ('01', 1, '2026-01-01 10:00:00', :M, 'N', '<b>')",
            {{"M", message_.toStdString()}});
        TempDir dir;
        testing_support::writeFile(dir.file("Caminho.ini"),
                                   "[DATABASEESTOQUE]\nCAMINHO=" + database.path() +
                                       "\nUSUARIO=" + app::Cifra("SYSDBA") +
                                       "\nSENHA=" + app::Cifra("masterkey") + "\n");
        // A history folder whose name is markup: its problem goes to the summary.
        const std::string historyPath = dir.file("<b>h</b>") + "/h.sqlite";

        windows::TFPainel painel(QString::fromStdString(dir.path().string()));
        painel.setHistory(app::History::open(historyPath));
        painel.show();
        QTRY_VERIFY(painel.lblAtualizado->text() != QStringLiteral("Atualizado em:"));
        expect("resumo", seen(painel.lblResumo),
               QString::fromStdString(app::History::open(historyPath)->problem()));

        // The status grid: cut branch names and a date's age.
        QTableView* grid = painel.GridPainel;
        const int nameColumn = painel.model()->columnOf("NOME");
        grid->setColumnWidth(nameColumn, 20);
        const QString imageRow = QStringLiteral("01 - ") + image_;
        int imageIndex = -1;
        for (int r = 0; r < grid->model()->rowCount(); ++r) {
            const QString name = grid->model()->index(r, nameColumn).data().toString();
            if (name == imageRow)
                imageIndex = r;
            expect("dica da célula cortada (Filial)",
                   tooltipAt(grid, grid->model()->index(r, nameColumn)), name);
        }
        QVERIFY(imageIndex >= 0);
        const auto chooseImageRow = [&] {
            grid->setCurrentIndex(grid->model()->index(imageIndex, nameColumn));
            QCOMPARE(painel.nomeFilialAtual(), imageRow);
        };
        const QString age =
            tooltipAt(grid, grid->model()->index(imageIndex, painel.model()->columnOf("ULTRECEB")));
        expect("dica da idade", age, QStringLiteral("há "));

        // The error viewer of the current branch: its name, and the message's
        // cut cell.
        closeNextModal([&](QWidget* w) {
            auto* viewer = dynamic_cast<windows::TFVisualizar*>(w);
            QVERIFY(viewer);
            expect("Visualizar Erros: Filial", seen(viewer->lblNomeEmpresa), imageRow);
            QTableView* errors = viewer->GridVisualizar;
            const int column = viewer->model()->columnOf("Mensagem");
            QVERIFY(column >= 0);
            QTRY_COMPARE(errors->model()->rowCount(), 1);
            expect("Visualizar Erros: dica da mensagem",
                   tooltipAt(errors, errors->model()->index(0, column)), message_.left(250));
        });
        chooseImageRow();
        painel.VisualizarErros();

        closeNextModal([&](QWidget* w) {
            auto* records = dynamic_cast<windows::TFUltRegSincro*>(w);
            QVERIFY(records);
            expect("Reg. sincronizados: Filial", seen(records->lblNomeEmpresa), imageRow);
        });
        chooseImageRow();
        painel.btUltRegClick();

        closeNextModal([&](QWidget* w) {
            auto* history = dynamic_cast<windows::MachineHistoryWindow*>(w);
            QVERIFY(history);
            expect("histórico: título do gráfico", seen(history->grafico->chart()->title()),
                   history->windowTitle());
            QVERIFY(history->windowTitle().contains(image_));
        });
        painel.openHistory(imageIndex);

        // The boxes, as the real dialogs show them: text, details and the
        // login box's question.
        const QString longText =
            QStringLiteral("Erro ao conectar ao servidor central: ") + message_;
        for (const auto& [kind, open] :
             {std::pair{"erro",
                        std::function<void()>([&] { ui::dialogs().error(&painel, longText); })},
              std::pair{"pergunta",
                        std::function<void()>([&] { ui::dialogs().question(&painel, bold_); })},
              std::pair{"relatório da conexão", std::function<void()>([&] {
                            ui::dialogs().messageWithDetails(
                                &painel, ui::Dialogs::Icon::Warning, QStringLiteral("Alerta"),
                                bold_ + QLatin1Char('\n') + image_, message_, true);
                        })},
              std::pair{"usuário e senha", std::function<void()>([&] {
                            ui::dialogs().login(&painel, bold_ + QLatin1Char(' ') + image_);
                        })}}) {
            QStringList labels, details;
            closeNextModal([&](QWidget* w) {
                labels = labelsOf(w);
                for (const QPlainTextEdit* area : w->findChildren<QPlainTextEdit*>())
                    details << area->toPlainText();
                if (auto* box = qobject_cast<QMessageBox*>(w))
                    details << box->detailedText();
            });
            open();
            expect(QString::fromUtf8(kind) + ": texto", labels.join(QLatin1Char('\n')), bold_);
            if (QString(kind) == "erro" || QString(kind) == "relatório da conexão")
                expect(QString::fromUtf8(kind) + ": detalhes", details.join(QString()), message_);
        }

        QVERIFY(!watch.unexpected());
        QVERIFY2(!watch.opened(), "the named pipe was opened for reading");
        QCOMPARE(sinks_.size(), 14);
        for (const Sink& sink : sinks_)
            QVERIFY2(
                sink.shown.contains(sink.expected),
                qPrintable(QStringLiteral("%1:\n  mostrado: %2\n  esperado: %3")
                               .arg(sink.where, sink.shown.left(300), sink.expected.left(300))));
    }
};

QTEST_MAIN(TstPlainText)
#include "tst_plaintext.moc"
