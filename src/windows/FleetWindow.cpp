/*
 * Builds the chain-wide panel window and drives its two background jobs: refresher_ reads a fleet
 * snapshot and historian_ queries one machine's history. Each job runs on a ui::Runner and returns
 * a callable that applies its result (applySnapshot, refreshFailed or the history chart).
 * snapshot_, lastGood_ and failure_ are shared by those callables and showSummary, which rebuilds
 * the summary line from all three. Timer starts a refresh on each tick while neither job runs, and
 * btCancelar stays enabled only while a job is running. The settings-reading constructor also
 * queues a first refresh; the constructor that takes settings does not.
 */
#include "FleetWindow.h"

#include "windows/MachineHistoryWindow.h"

#include "server/Http.h"
#include "ui/Buttons.h"
#include "ui/ConnectGuarded.h"
#include "ui/DesktopNotifier.h"
#include "ui/FailurePolicy.h"
#include "ui/Grids.h"
#include "ui/PlainText.h"
#include "ui/RowListModel.h"
#include "ui/Runner.h"
#include "ui/TableExport.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <climits>
#include <stop_token>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <set>

namespace windows {
namespace {

// Enter on the grid does what a double-click does.
class EnterKey : public QObject {
public:
    // The filter is a child of `parent`; buildWindow makes the grid its parent, so it is destroyed
    // with the grid.
    EnterKey(QObject* parent, std::function<void()> pressed)
        : QObject(parent), pressed_(std::move(pressed)) {}

protected:
    // Return and Enter are consumed here: returning true keeps the grid from handling the key as
    // well. Every other event passes through.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        ui::guarded(pressed_);
        return true;
    }

private:
    std::function<void()> pressed_;
};

} // namespace

// When reading the settings throws, settings_ stays empty and the message is kept for the summary
// line, so btAtualizarClick refuses to run and buildWindow never starts Timer. The first refresh
// is queued with a zero delay, so it runs once the event loop runs, after the constructor has
// returned.
FleetWindow::FleetWindow(const QString& folder, const QString& urlOverride, QWidget* parent)
    : QWidget(parent), clock_([] { return QDateTime::currentDateTime(); }) {
    try {
        settings_ = fleet::readFleetSettings(folder.toStdString(), urlOverride.toStdString());
    } catch (const std::exception& e) {
        settingsProblem_ = QString::fromUtf8(e.what());
    }
    buildWindow();
    QTimer::singleShot(0, this, [this] { btAtualizarClick(); });
}

// Starts no refresh of its own. buildWindow still starts Timer, because settingsProblem_ is empty
// here.
FleetWindow::FleetWindow(fleet::FleetSettings settings, std::function<QDateTime()> clock,
                         QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), clock_(std::move(clock)) {
    buildWindow();
}

FleetWindow::~FleetWindow() {
    // The workers end first; then the grid and its model, which read the
    // rows held here, go before those rows do.
    delete refresher_;
    delete historian_;
    delete GridRede;
    delete model_;
}

// Shared by both constructors. It needs settings_ already set, since groupBy and the timer
// interval come from it. The runners are created before any connection to them. The default notify
// maps a critical event to Critical urgency and any other event to Normal; the default showHistory
// runs the dialog modally.
void FleetWindow::buildWindow() {
    setWindowTitle(QStringLiteral("Painel da Rede"));
    resize(1180, 620);
    refresher_ = new ui::Runner(this);
    historian_ = new ui::Runner(this);
    notifier_ = new ui::DesktopNotifier(this);
    notify = [this](const fleet::FleetEvent& e) {
        notifier_->notify(QString::fromStdString(e.title), QString::fromStdString(e.text),
                          e.critical ? ui::DesktopNotifier::Urgency::Critical
                                     : ui::DesktopNotifier::Urgency::Normal);
    };
    showHistory = [](QDialog& window) { window.exec(); };

    auto* root = new QVBoxLayout(this);
    lblAtualizado = ui::plainLabel(this, QStringLiteral("Atualizado em:"));
    root->addWidget(lblAtualizado);
    lblResumo = ui::plainLabel(this);
    lblResumo->setWordWrap(true);
    root->addWidget(lblResumo);

    auto* filters = new QHBoxLayout;
    // Without settings or a groupBy, the group label and combo are hidden and fleetColumns hides
    // the GRUPO column.
    const std::string groupBy = settings_ ? settings_->query.groupBy : std::string();
    // The label's name comes from painel-rede.ini: plain text, with an
    // accelerator of its own whatever the name.
    auto* lblGrupo =
        ui::plainLabel(this, QStringLiteral("&Grupo (%1):").arg(QString::fromStdString(groupBy)));
    cbGrupo = new QComboBox(this);
    cbGrupo->setAccessibleName(QStringLiteral("Grupo"));
    cbGrupo->addItem(QStringLiteral("(todos)"));
    cbGrupo->setMinimumContentsLength(16);
    lblGrupo->setBuddy(cbGrupo);
    lblGrupo->setVisible(!groupBy.empty());
    cbGrupo->setVisible(!groupBy.empty());
    filters->addWidget(lblGrupo);
    filters->addWidget(cbGrupo);
    auto* lblPesquisa = new QLabel(QStringLiteral("&Pesquisar:"), this);
    edtPesquisa = new QLineEdit(this);
    edtPesquisa->setAccessibleName(QStringLiteral("Pesquisar"));
    edtPesquisa->setClearButtonEnabled(true);
    lblPesquisa->setBuddy(edtPesquisa);
    filters->addWidget(lblPesquisa);
    filters->addWidget(edtPesquisa, 1);
    root->addLayout(filters);

    buildGrid(groupBy);
    root->addWidget(GridRede, 1);

    auto* buttons = new QHBoxLayout;
    btAtualizar = new QPushButton(QStringLiteral("&Atualizar agora"), this);
    btCancelar = new QPushButton(QStringLiteral("&Cancelar"), this);
    btCancelar->setEnabled(false);
    btFechar = new QPushButton(QStringLiteral("&Fechar"), this);
    buttons->addWidget(btAtualizar);
    buttons->addWidget(btCancelar);
    buttons->addStretch();
    buttons->addWidget(btFechar);
    root->addLayout(buttons);

    Timer = new QTimer(this);
    // The interval is given in seconds and converted to milliseconds, capped so the product can't
    // overflow: 60 gives 60000 ms, and 3,000,000 (more than INT_MAX / 1000 = 2,147,483) gives
    // INT_MAX ms.
    const int seconds = settings_ ? settings_->intervalSeconds : fleet::kDefaultIntervalSeconds;
    Timer->setInterval(seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000);

    ui::connectGuarded(btAtualizar, &QPushButton::clicked, this, [this] { btAtualizarClick(); });
    ui::connectGuarded(btCancelar, &QPushButton::clicked, this, [this] { btCancelarClick(); });
    connect(btFechar, &QPushButton::clicked, this, &QWidget::close);
    // While a refresh or a history query runs, the tick is skipped instead of queued.
    // btAtualizarClick by itself only checks the refresher.
    ui::connectGuarded(Timer, &QTimer::timeout, this, [this] {
        if (!busy())
            btAtualizarClick();
    });
    // A new group lists the rows again from the snapshot already held, with no new query, and then
    // the summary updates its row count.
    ui::connectGuarded(cbGrupo, &QComboBox::currentIndexChanged, this, [this] {
        fillGrid();
        showSummary();
    });
    ui::connectGuarded(edtPesquisa, &QLineEdit::textChanged, this,
                       [this](const QString& text) { proxy_->setSearchText(text); });
    // The view index goes through the proxy to the list row that rowAt understands, whatever the
    // sort order or search.
    ui::connectGuarded(
        GridRede, &QTableView::doubleClicked, this,
        [this](const QModelIndex& index) { abrirHistorico(proxy_->sourceRow(index)); });
    GridRede->installEventFilter(new EnterKey(GridRede, [this] { abrirHistorico(currentRow()); }));
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The same key cancels while a job runs and closes the window otherwise.
    ui::connectGuarded(escape, &QShortcut::activated, this, [this] {
        if (busy())
            btCancelarClick();
        else
            close();
    });
    // A refresh stopped by "Cancelar" ends with nothing to apply.
    ui::connectGuarded(refresher_, &ui::Runner::ended, this, [this](ui::Runner::Outcome outcome) {
        // Only a stopped run arrives here as a failure. A read error comes through the
        // continuation that the job returns instead.
        if (outcome == ui::Runner::Outcome::Stopped)
            refreshFailed({}, true);
    });
    ui::connectGuarded(historian_, &ui::Runner::ended, this, [this](ui::Runner::Outcome outcome) {
        // Cancel stays enabled if the refresh is still running. historyDone is true only when the
        // run's outcome is Done.
        btCancelar->setEnabled(refresher_->running());
        emit historyDone(outcome == ui::Runner::Outcome::Done);
    });

    // Timer starts only when the settings were read, so a broken settings file leaves the problem
    // on screen without retries.
    ui::pressOnlyFocusedButtons(this);
    ui::placeOnScreen(this);
    if (!settingsProblem_.isEmpty())
        lblResumo->setText(settingsProblem_);
    else
        Timer->start();
}

// Busy means either runner is working. The timer and Escape rely on this.
bool FleetWindow::busy() const {
    return refresher_->running() || historian_->running();
}

namespace {

// The runner's stop, as the HTTP layer's cancel flag.
struct CancelOnStop {
    // cancel is declared before onStop, so it already exists if the stop was requested before
    // construction and std::stop_callback runs the lambda at once. Destroying the object
    // unregisters the callback, so it must live as long as the client holds the pointer to cancel.
    explicit CancelOnStop(std::stop_token token)
        : onStop(std::move(token), [this] { cancel = true; }) {}
    std::atomic<bool> cancel{false};
    std::stop_callback<std::function<void()>> onStop;
};

} // namespace

// Settings and the instant `at` are copied on the window thread, so the worker never reads
// settings_. The returned callable holds the snapshot in a shared_ptr and moves it out when it
// applies it.
bool FleetWindow::btAtualizarClick() {
    if (!settings_ || refresher_->running())
        return false;
    const std::int64_t at = clock_().toSecsSinceEpoch();
    fleet::PrometheusSettings prometheus = settings_->prometheus;
    const fleet::FleetQuery query = settings_->query;
    btCancelar->setEnabled(true);
    lblAtualizado->setText(QStringLiteral("Atualizando…"));
    refresher_->start([this, prometheus, query, at](ui::Job& job) mutable -> ui::Runner::Then {
        // A store that cannot be read is the summary line's to say, not a box.
        try {
            CancelOnStop stop(job.stopToken());
            prometheus.cancel = &stop.cancel;
            fleet::PrometheusClient client(prometheus);
            auto snapshot =
                std::make_shared<fleet::FleetSnapshot>(fleet::readFleet(client, query, at));
            return [this, snapshot] { applySnapshot(std::move(*snapshot)); };
        } catch (const server::Cancelled&) {
            return {};
        } catch (const std::exception& e) {
            return [this, message = std::string(e.what())] { refreshFailed(message, false); };
        }
    });
    return true;
}

// Stops both jobs, so Cancel and Escape end whichever one is running.
void FleetWindow::btCancelarClick() {
    refresher_->stop();
    historian_->stop();
}

// The order matters here. fillGroups rebuilds the combo first, with its signals blocked, so
// fillGrid lists the group still chosen. fillGrid moves the snapshot into snapshot_, so everything
// after it reads snapshot_. showSummary then counts the new rows.
void FleetWindow::applySnapshot(fleet::FleetSnapshot snapshot) {
    btCancelar->setEnabled(historian_->running());
    lastGood_ = QDateTime::fromSecsSinceEpoch(snapshot.at);
    failure_.clear();
    fillGroups(snapshot);
    fillGrid(&snapshot);
    lblAtualizado->setText(QStringLiteral("Informações atualizadas em ") +
                           lastGood_->toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    showSummary();
    // watch_ is given snapshot_, not `snapshot`, which fillGrid has already moved from. Events go
    // out only when notify is set and the settings turn notifications on.
    for (const fleet::FleetEvent& e : fleet::grouped(watch_.update(snapshot_)))
        if (notify && settings_ && settings_->notifications)
            notify(e);
#ifdef __GLIBC__
    // A refresh parses megabytes of answers on the worker; the allocator
    // would keep them for the next one in the worker's arena, so the
    // window's resident memory would stand at several times its rows.
    malloc_trim(0);
#endif
    emit refreshed(true);
}

// The grid, snapshot_ and lastGood_ are left as they are, so the last good data stays on screen.
// The label now names the time of that data instead of claiming a fresh update.
void FleetWindow::refreshFailed(const std::string& message, bool cancelled) {
    btCancelar->setEnabled(historian_->running());
    // The message names the store and what went wrong ("Prometheus
    // inacessível (URL): ...", a refused password, a time limit).
    failure_ = cancelled ? QStringLiteral("atualização cancelada")
                         : QStringLiteral("atualização falhou às %1: %2")
                               .arg(clock_().toString(QStringLiteral("HH:mm")),
                                    QString::fromStdString(message));
    lblAtualizado->setText(lastGood_
                               ? QStringLiteral("Informações de ") +
                                     lastGood_->toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))
                               : QStringLiteral("Atualizado em:"));
    showSummary();
    emit refreshed(false);
}

// An example: with data, group "Sul" showing 12 rows and a failure, the text is "<counts> · 12
// linhas em Sul · atualização falhou às 10:05: <msg> · grade de <age>". Before any good refresh
// the counts are left out, and the failure then starts the line with no leading separator.
void FleetWindow::showSummary() {
    QString text;
    if (lastGood_)
        text = QString::fromStdString(fleet::summaryText(fleet::countsOf(snapshot_)));
    if (cbGrupo->currentIndex() > 0)
        text += QStringLiteral(" · %1 linhas em %2").arg(shown_.size()).arg(cbGrupo->currentText());
    if (!failure_.isEmpty()) {
        text += (text.isEmpty() ? QString() : QStringLiteral(" · ")) + failure_;
        if (lastGood_)
            text += QStringLiteral(" · grade de ") +
                    QString::fromStdString(app::ageText(lastGood_->secsTo(clock_())));
    }
    lblResumo->setText(text);
}

// `row` is a list row, so -1 (no current index) gives a null row and nothing happens. The key and
// names are copied before starting, because a refresh may replace snapshot_ while the query runs.
void FleetWindow::abrirHistorico(int row) {
    const fleet::FleetRow* r = rowAt(row);
    // One history query at a time: a second Enter while one runs is ignored.
    if (!r || r->kind != fleet::RowKind::Machine || !settings_ || historian_->running())
        return;
    const fleet::MachineKey key{r->instance, r->filial, r->maquina};
    const QString name = QString::fromStdString(r->filial + " - " + r->filialNome);
    const std::string maquina = r->maquina;
    const std::int64_t now = clock_().toSecsSinceEpoch();
    fleet::PrometheusSettings prometheus = settings_->prometheus;
    const fleet::FleetQuery query = settings_->query;
    btCancelar->setEnabled(true);
    // A failure goes to the failure policy: the operator asked for this one.
    historian_->start([=, this](ui::Job& job) mutable -> ui::Runner::Then {
        CancelOnStop stop(job.stopToken());
        prometheus.cancel = &stop.cancel;
        fleet::PrometheusClient client(prometheus);
        // A sample a minute over a day, one every ten minutes over a week.
        auto day = std::make_shared<std::vector<app::Sample>>(
            fleet::machineHistory(client, query, key, now - 86400, now, 60));
        auto week = std::make_shared<std::vector<app::Sample>>(
            fleet::machineHistory(client, query, key, now - 7 * 86400, now, 600));
        return [=, this] {
            // The chart's source serves a range of up to 86400 s from the day samples and any
            // longer range from the week samples, keeping samples within both bounds inclusive.
            // For example, from = now-3600 and to = now gives the day samples of the last hour.
            // The chart's clock stays fixed at `now`.
            MachineHistoryWindow janela(
                [day, week](std::int64_t from, std::int64_t to) {
                    std::vector<app::Sample> out;
                    for (const app::Sample& s : to - from <= 86400 ? *day : *week)
                        if (s.at >= from && s.at <= to)
                            out.push_back(s);
                    return out;
                },
                maquina, name, [now] { return now; }, this);
            // Cancel is set before the modal run, which blocks until the chart closes.
            btCancelar->setEnabled(refresher_->running());
            showHistory(janela);
        };
    });
}

} // namespace windows
