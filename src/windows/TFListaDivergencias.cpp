/*
 * Shows a fixed-size dialog listing integrity divergences, one row each with the table and the
 * error text. The constructor copies them into list_, which a RowListModel reads by the column
 * names TABELA and ERRO. The grid gets tooltips, copy and CSV export, and each showing logs a
 * usage event.
 */
#include "TFListaDivergencias.h"

#include "ui/Buttons.h"
#include "ui/FailurePolicy.h"
#include "ui/Grids.h"
#include "ui/TableExport.h"
#include "ui/UsageEvent.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableView>

namespace windows {

TFListaDivergencias::TFListaDivergencias(const std::vector<integrity::Divergence>& divergences,
                                         QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Listagem de divergências encontradas"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(865, 463);

    // The model below finds its columns by these names, so both lists change together.
    db::Result rows;
    rows.columns = {"TABELA", "ERRO"};
    for (const integrity::Divergence& d : divergences)
        rows.rows.push_back({d.Tabela, d.Erro});
    list_.load(std::move(rows));

    DBGrid1 = new QTableView(this);
    DBGrid1->setAccessibleName(QStringLiteral("Divergências encontradas"));
    DBGrid1->setGeometry(8, 16, 849, 393);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setWordWrap(false);
    DBGrid1->verticalHeader()->setDefaultSectionSize(20);
    DBGrid1->verticalHeader()->hide(); // the highlight marks the current row
    auto* model = new ui::RowListModel(list_,
                                       {{"TABELA", "Tabela", -1, Qt::AlignLeft, true},
                                        {"ERRO", "Problema Encontrado", -1, Qt::AlignLeft, true}},
                                       this);
    // Tooltips give the whole text of a cell that the column width clips.
    model->tooltips = true;
    ui::showReadable(DBGrid1, model);
    // Widths of 30 and 100 average characters follow the grid's font rather than fixed pixels.
    const int character = DBGrid1->fontMetrics().averageCharWidth();
    DBGrid1->setColumnWidth(0, 30 * character);
    DBGrid1->setColumnWidth(1, 100 * character);
    ui::fitColumns(DBGrid1);
    ui::enableCopyAndExport(DBGrid1, this, QStringLiteral("divergencias.csv"));
    // An empty list leaves no current index rather than one pointing into a missing row.
    if (model->rowCount() > 0)
        DBGrid1->setCurrentIndex(DBGrid1->model()->index(0, 0));

    BtSair = new QPushButton(QStringLiteral("&Sair"), this);
    BtSair->setGeometry(405, 424, 110, 25);
    connect(BtSair, &QPushButton::clicked, this, &QDialog::reject);
    ui::placeOnScreen(this);
    ui::pressOnlyFocusedButtons(this);
}

void TFListaDivergencias::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ui::usageEvent(windowTitle());
}

} // namespace windows
