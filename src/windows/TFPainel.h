#pragma once

#include "app/BranchStatus.h"
#include "app/Database.h"
#include "app/History.h"
#include "app/RowList.h"
#include "app/StuckWatch.h"
#include "app/Transitions.h"
#include "db/Connection.h"
#include "server/ServidorOffLine.h"
#include "ui/DesktopNotifier.h"
#include "ui/Grids.h"
#include "ui/RowListModel.h"
#include "ui/ServerWait.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QFrame;
class QModelIndex;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;
class QSystemTrayIcon;

namespace windows {

// The main window: lives for the whole process, owns the one database
// connection, shows one status row per machine of each branch and reloads
// them on its timer. Closing it ends the process.
class TFPainel : public QWidget {
public:
    // `folder` holds Caminho.ini: the executable's folder in the panel.
    explicit TFPainel(const QString& folder, QWidget* parent = nullptr);
    ~TFPainel() override;

    db::Connection& cnTarvesk() { return cnTarvesk_; }
    app::TransactionGuards& transactions() { return transactions_; }
    const app::RowList& cdsPainel() const { return cdsPainel_; }
    // Each row's status (ages, lateness), and for how long the database's
    // send queue has not fallen when that makes it stuck, as of the last
    // refresh.
    const std::vector<app::MachineStatus>& statuses() const { return situacao_; }
    std::optional<std::int64_t> queueStuckFor() const { return queueStuckFor_; }
    // The panel's history of samples (in the user's data folder, or in
    // memory when that cannot be used); tests put their own.
    app::History& history() { return *history_; }
    void setHistory(std::unique_ptr<app::History> history) {
        history_ = std::move(history);
        historyProblemShown_ = 0;
    }
    ui::RowListModel* model() const { return model_; }
    int intervaloMs() const { return intervalMs_; }
    // The clock of "Informações atualizadas em"; tests fix it.
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

    // Reloads the status rows. Raises on failure (after tidying up).
    void AtualizarPainel();
    // Refresh with the timer discipline: stopped before, started after,
    // also when the refresh fails (after its error box closed).
    void TimerTimer();
    void btAtualizarClick();
    // Applies the typed interval (runs when the box loses focus).
    void edtIntervaloExit();
    void GridPainelCellClick(int row, int column);
    void VisualizarErros();
    void btUltRegClick();
    void btVisualizarClick();
    void HabilitarBotoes(bool enabled);
    // The grid's context menu: a machine's history chart, and its row as
    // tab-separated text on the clipboard.
    void openHistory(int row);
    void copyRow(int row);
    // The row's menu (errors, history, copy, support bundle) at a screen
    // position.
    void openRowMenu(const QModelIndex& index, const QPoint& at);
    // Asks where, then writes the support bundle there (ui::dialogs()'s
    // save chooser) and says what went in.
    void supportBundle();
    void btConexaoClick();
    void btIntegridadeClick();
    // Runs one exchange with the central server on a worker thread while the
    // window goes on painting, with the waiting panel counting seconds and
    // offering "Cancelar"; raises what the exchange raised, or
    // server::kCancelled when the operator cancelled it.
    void waitForServer(const std::function<void()>& exchange);
    server::ServidorOffLine& ServidorOffLine() { return servidor_; }

    // The current row's branch code and display name ("" with an empty grid).
    QString codigoFilialAtual() const;
    QString nomeFilialAtual() const;

    QLineEdit* edtIntervalo = nullptr;
    QLabel* lblAtualizado = nullptr;
    // One line under the header: machines, with errors, late, stuck; or
    // when the last refresh failed.
    QLabel* lblResumo = nullptr;
    QTableView* GridPainel = nullptr;
    QLabel* lblAtualizandoPainel = nullptr;
    QPushButton* btIntegridade = nullptr;
    QPushButton* btConexao = nullptr;
    QPushButton* btAtualizar = nullptr;
    QPushButton* btUltReg = nullptr;
    QPushButton* btVisualizar = nullptr;
    QPushButton* btFechar = nullptr;
    QLabel* statusBar = nullptr;
    QFrame* pnlProgresso = nullptr;
    QProgressBar* BarraProgresso = nullptr;
    QLabel* lblMensagem = nullptr;
    // Shown while a server call runs: "Aguardando o servidor… 3 s", "Cancelar".
    QFrame* waitPanel = nullptr;
    QLabel* waitLabel = nullptr;
    QPushButton* waitCancel = nullptr;
    QTimer* Timer = nullptr;
    // "Pacote de suporte…": in the grid's menu, Ctrl+Shift+S anywhere.
    QAction* supportBundleAction = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    // As wide and tall as the columns, captions and buttons need, never
    // below the drawn size, within the screen.
    void fitToContents();
    // Once rows are in, columns wider than they need narrow so that every
    // column is in view where the screen allows.
    void narrowColumnsToFit();
    bool columnsNarrowed_ = false;
    void FormCreate();
    void FormShow();
    bool FormKeyDown(int key);
    void btFecharClick();
    void startTimer();
    void refreshWithTimer();
    int currentRow() const;
    // A row is known by its branch code and machine ("" when unknown).
    std::pair<std::string, std::string> rowKey(std::size_t row) const;
    // Ages, lateness, errors and the send queue of the rows just loaded.
    void assessRows();
    QVariant statusCellRole(std::size_t row, const QString& field, int role) const;
    std::optional<server::Credentials> askLogin(const std::string& url, bool proxy);

    QString folder_;
    db::Connection cnTarvesk_;
    app::TransactionGuards transactions_{cnTarvesk_};
    server::ServidorOffLine servidor_;
    app::RowList cdsPainel_;
    ui::RowListModel* model_ = nullptr;
    ui::GridProxy* proxy_ = nullptr;
    QTableView* fixedColumns_ = nullptr;
    // The window as drawn: its least size.
    static constexpr QSize kDrawnSize{1114, 484};
    // The integrity check's progress panel lies over the grid where it was
    // drawn; the waiting panel under it when both show.
    static constexpr QRect kProgressPanel{224, 176, 385, 73};
    std::vector<app::MachineStatus> situacao_;
    std::optional<std::int64_t> queueStuckFor_;
    std::optional<std::pair<std::string, std::string>> chosen_; // the operator's row
    app::StuckWatch stuckWatch_;
    app::Transitions transitions_;
    ui::DesktopNotifier* notifier_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<app::History> history_;
    std::uint64_t historyProblemShown_ = 0; // the history problem last said in the summary
    int intervalMs_ = 15000;
    bool shown_ = false;
    bool closing_ = false;
    bool waiting_ = false; // a server call is under way: the timer stays off
    std::unique_ptr<ui::ServerWait> serverWait_;
    std::function<QDateTime()> clock_ = [] { return QDateTime::currentDateTime(); };
};

// Whole-number conversion of the interval box: blanks, a sign, then decimal
// digits, or hexadecimal after "$", "x" or "X". Raises "'%s' is not a valid
// integer value" otherwise.
int parseInterval(const QString& text);

} // namespace windows
