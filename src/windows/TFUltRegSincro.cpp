#include "TFUltRegSincro.h"

#include "app/SyncRecords.h"
#include "db/Statements.h"
#include "ui/Buttons.h"
#include "ui/ConnectGuarded.h"
#include "ui/FailurePolicy.h"
#include "ui/Grids.h"
#include "ui/PlainText.h"
#include "ui/TableExport.h"
#include "ui/UsageEvent.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace windows {

TFUltRegSincro::TFUltRegSincro(db::Connection& connection, QWidget* parent)
    : QDialog(parent), connection_(connection), sqlPrxReg_(db::sql::PrxReg) {
    setWindowTitle(QStringLiteral("Últimos/Próximos registros sincronizados"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // The size is fixed, so the layouts below share 838 x 466 pixels and the grids take whatever
    // the label row and close button leave.
    setFixedSize(838, 466);

    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* filial = new QLabel(QStringLiteral("Filial:"), this);
    QFont bold = filial->font();
    bold.setBold(true);
    filial->setFont(bold);
    top->addWidget(filial);
    lblNomeEmpresa = ui::plainLabel(this);
    top->addWidget(lblNomeEmpresa, 1);
    root->addLayout(top);

    abas = new QTabWidget(this);
    // Received and next grids give the key column 1400 pixels, wider than the dialog, so long keys
    // scroll sideways instead of being cut; the sent grid passes -1 to the model as its key width.
    GridReceb = makeGrid(receb_, recebModel_, 1400);
    GridReceb->setAccessibleName(QStringLiteral("Últimos registros recebidos"));
    ui::enableCopyAndExport(GridReceb, this, QStringLiteral("recebidos.csv"));
    abas->addTab(GridReceb, QStringLiteral("15 Últimos registros recebidos"));
    GridEnv = makeGrid(enviado_, enviadoModel_, -1);
    GridEnv->setAccessibleName(QStringLiteral("Últimos registros enviados"));
    ui::enableCopyAndExport(GridEnv, this, QStringLiteral("enviados.csv"));
    abas->addTab(GridEnv, QStringLiteral("15 Últimos registros enviados"));
    auto* prxPage = new QWidget(abas);
    auto* prxLayout = new QVBoxLayout(prxPage);
    btTodos = new QPushButton(QStringLiteral("&Todos os registros"), prxPage);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(btTodos);
    buttonRow->addStretch();
    prxLayout->addLayout(buttonRow);
    GridPrx = makeGrid(prx_, prxModel_, 1400);
    GridPrx->setAccessibleName(QStringLiteral("Próximos registros a enviar"));
    ui::enableCopyAndExport(GridPrx, this, QStringLiteral("proximos.csv"));
    prxLayout->addWidget(GridPrx);
    abas->addTab(prxPage, QStringLiteral("15 Próximos registros que serão enviados"));
    root->addWidget(abas, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    btFechar = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton),
                               QStringLiteral("&Fechar"), this);
    bottom->addWidget(btFechar);
    root->addLayout(bottom);

    ui::placeOnScreen(this);

    // Only this button goes through connectGuarded, since its handler runs a query; closing just
    // rejects the dialog.
    ui::connectGuarded(btTodos, &QPushButton::clicked, this, [this] { btTodosClick(); });
    connect(btFechar, &QPushButton::clicked, this, &QDialog::reject);
    ui::pressOnlyFocusedButtons(this);
}

// Creates the model over the given list and writes it back through the reference, so the caller's
// model pointer is set as a side effect. Every grid gets the same ORDEM, TABELA and CHAVE columns,
// differing only in key width.
QTableView* TFUltRegSincro::makeGrid(app::RowList& list, ui::RowListModel*& model, int keyWidth) {
    auto* grid = new QTableView(this);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setShowGrid(false);
    grid->setWordWrap(false);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(20);
    model = new ui::RowListModel(list,
                                 {{"ORDEM", "ID", 75, Qt::AlignHCenter, true},
                                  {"TABELA", "Nome Tabela", 160, Qt::AlignLeft, true},
                                  {"CHAVE", "Chave", keyWidth, Qt::AlignLeft, true}},
                                 this);
    ui::showReadable(grid, model);
    return grid;
}

// Brackets the load between beginReset and endReset so any view on the model drops its old rows
// before the list changes. Passing an empty Result, as the callers do with {}, leaves the list
// with no rows.
void TFUltRegSincro::reload(app::RowList& list, ui::RowListModel* model, db::Result result) {
    model->beginReset();
    list.load(std::move(result));
    model->endReset();
}

// The base handler runs first, then FormShow inside ui::guarded, so each time the dialog appears
// its lists are read again.
void TFUltRegSincro::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ui::guarded([this] { FormShow(); });
}

void TFUltRegSincro::FormShow() {
    ui::usageEvent(windowTitle());
    const std::string branch = CodigoFilial.toStdString();
    // Closed lists stay empty when a later one fails.
    for (auto [list, model] : {std::pair{&enviado_, enviadoModel_}, std::pair{&prx_, prxModel_},
                               std::pair{&receb_, recebModel_}})
        reload(*list, model, {});
    // Each show starts on the received tab, whatever tab was open last time.
    abas->setCurrentIndex(0);
    for (QTableView* grid : {GridReceb, GridEnv, GridPrx})
        ui::restoreListOrder(grid);
    // Loads run sent, next, received; because of the clearing above, a failure leaves the lists
    // after it empty rather than showing another branch's old rows.
    reload(enviado_, enviadoModel_, app::openQueueList(connection_, db::sql::RegEnviado, branch));
    AbrirProximosRegistros();
    // Received records come from a plain query with the PCodEmpresa parameter, not from
    // openQueueList like the two queue lists.
    reload(receb_, recebModel_, connection_.query(db::sql::RegReceb, {{"PCodEmpresa", branch}}));
}

// Clears first, so if the query throws, the next-records list stays empty instead of keeping its
// previous rows.
void TFUltRegSincro::AbrirProximosRegistros() {
    reload(prx_, prxModel_, {});
    reload(prx_, prxModel_,
           app::openQueueList(connection_, sqlPrxReg_, CodigoFilial.toStdString()));
}

// Replaces sqlPrxReg_ for good: later calls to AbrirProximosRegistros, including those on later
// shows, use the all-records query.
void TFUltRegSincro::btTodosClick() {
    reload(prx_, prxModel_, {});
    sqlPrxReg_ = db::sql::PrxRegTodos();
    AbrirProximosRegistros();
}

} // namespace windows
