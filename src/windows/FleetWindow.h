#pragma once

#include "app/RowList.h"
#include "fleet/Fleet.h"
#include "fleet/FleetSettings.h"
#include "fleet/FleetWatch.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace ui {
class DesktopNotifier;
class GridProxy;
class RowListModel;
class Runner;
} // namespace ui

namespace windows {

// The head office's view: every machine of every branch of the chain, from
// the Prometheus that scrapes each branch's painel-status. Refreshes run off
// the window thread; a store that cannot be reached keeps the last good grid
// and says so, with its age, in the summary line.
class FleetWindow : public QWidget {
    Q_OBJECT

public:
    // Settings from painel-rede.ini beside `folder` (or the user's or the
    // system's), the URL replaced by `urlOverride` when given. A settings
    // problem is shown in the summary line; the window opens all the same.
    FleetWindow(const QString& folder, const QString& urlOverride, QWidget* parent = nullptr);
    // With the settings given and a clock of the test's.
    FleetWindow(fleet::FleetSettings settings, std::function<QDateTime()> clock,
                QWidget* parent = nullptr);
    ~FleetWindow() override;

    // Starts a refresh; false when one is already running (or no settings).
    bool btAtualizarClick();
    // Stops the refresh or history query under way.
    void btCancelarClick();
    bool busy() const;
    // Opens the history of the grid's list row `row` (a machine's): its
    // samples are queried off the window thread, then the chart opens.
    void abrirHistorico(int row);

    const fleet::FleetSnapshot& snapshot() const { return snapshot_; }
    // The snapshot row shown at list row `row`, or nullptr.
    const fleet::FleetRow* rowAt(int row) const;
    // The list row under the grid's current index; -1 for none.
    int currentRow() const;

    QLabel* lblResumo = nullptr;
    QLabel* lblAtualizado = nullptr;
    QComboBox* cbGrupo = nullptr;
    QLineEdit* edtPesquisa = nullptr;
    QTableView* GridRede = nullptr;
    QPushButton* btAtualizar = nullptr;
    QPushButton* btCancelar = nullptr;
    QPushButton* btFechar = nullptr;
    QTimer* Timer = nullptr;

    // Where notifications go; tests replace it.
    std::function<void(const fleet::FleetEvent&)> notify;
    // The history window's modal run; tests replace it to look at the
    // window instead of waiting on it.
    std::function<void(QDialog&)> showHistory;

signals:
    // A refresh ended: `ok` false when the store could not be read.
    void refreshed(bool ok);
    // A history query ended: its window was shown and closed (true), or it
    // failed or was cancelled.
    void historyDone(bool ok);

private:
    void buildWindow();
    void buildGrid(const std::string& groupBy); // FleetWindowGrid.cpp
    void applySnapshot(fleet::FleetSnapshot snapshot);
    void refreshFailed(const std::string& message, bool cancelled);
    // Lists the rows of `fresh` (taking it as the window's snapshot), or
    // again those of the snapshot held, under the group chosen.
    void fillGrid(fleet::FleetSnapshot* fresh = nullptr);
    void fillGroups(const fleet::FleetSnapshot& snapshot);
    void showSummary();
    QVariant cellRole(std::size_t row, const QString& field, int role) const;
    std::optional<QString> cellText(std::size_t row, const QString& field) const;

    std::optional<fleet::FleetSettings> settings_;
    QString settingsProblem_;
    std::function<QDateTime()> clock_;
    fleet::FleetSnapshot snapshot_;
    std::optional<QDateTime> lastGood_;
    QString failure_;
    std::vector<std::size_t> shown_; // snapshot rows listed, in list order
    app::RowList cdsRede_;
    ui::RowListModel* model_ = nullptr;
    ui::GridProxy* proxy_ = nullptr;
    ui::Runner* refresher_ = nullptr; // the refresh
    ui::Runner* historian_ = nullptr; // a history query
    ui::DesktopNotifier* notifier_ = nullptr;
    fleet::FleetWatch watch_;
};

} // namespace windows
