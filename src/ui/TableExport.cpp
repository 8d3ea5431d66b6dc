#include "TableExport.h"

#include "ui/Dialogs.h"
#include "ui/FailurePolicy.h"
#include "ui/Grids.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSaveFile>
#include <QTableView>

#include <set>

namespace ui {
namespace {

// A cell drawn rather than written (a check mark) gives its stored value.
QString cellText(const QAbstractItemModel* model, int row, int column) {
    const QModelIndex index = model->index(row, column);
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty())
        if (const QVariant raw = index.data(RawValueRole); raw.typeId() == QMetaType::QString)
            return raw.toString();
    return text;
}

QString title(const QAbstractItemModel* model, int column) {
    return model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

// One line of a tab-separated paste: a cell's own tabs and line breaks would
// split it into other columns or rows.
QString tsvField(QString text) {
    for (QChar& c : text)
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    return text;
}

QString csvField(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\r') &&
        !text.contains(u'\n'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QList<int> hiddenColumnsOf(const QTableView* grid) {
    QList<int> hidden;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        if (grid->isColumnHidden(c))
            hidden << c;
    return hidden;
}

void copyRows(QTableView* grid) {
    const QString text = tsvOf(grid);
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void exportRows(QTableView* grid, QWidget* window, const QString& defaultFileName) {
    const QString path = dialogs().saveFile(window, QStringLiteral("Exportar CSV"), defaultFileName,
                                            QStringLiteral("Arquivos CSV (*.csv)"));
    if (path.isEmpty())
        return;
    // QSaveFile: a failed write leaves any earlier file of that name whole.
    QSaveFile file(path);
    const QByteArray csv = csvOf(grid->model(), hiddenColumnsOf(grid));
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        dialogs().error(
            window,
            QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2").arg(path, reason));
    }
}

} // namespace

QString tsvOf(const QTableView* grid) {
    const QAbstractItemModel* model = grid->model();
    if (model == nullptr || grid->selectionModel() == nullptr)
        return {};
    // A grid that selects single cells still copies whole rows.
    std::set<int> rows;
    for (const QModelIndex& index : grid->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    if (rows.empty())
        return {};
    QList<int> columns;
    for (int c = 0; c < model->columnCount(); ++c)
        if (!grid->isColumnHidden(c))
            columns << c;

    QStringList fields;
    for (int c : columns)
        fields << tsvField(title(model, c));
    QString out = fields.join(u'\t') + u'\n';
    for (int r : rows) {
        fields.clear();
        for (int c : columns)
            fields << tsvField(cellText(model, r, c));
        out += fields.join(u'\t') + u'\n';
    }
    return out;
}

QByteArray csvOf(const QAbstractItemModel* model, const QList<int>& hiddenColumns) {
    QList<int> columns;
    for (int c = 0; c < model->columnCount(); ++c)
        if (!hiddenColumns.contains(c))
            columns << c;

    QStringList fields;
    for (int c : columns)
        fields << csvField(title(model, c));
    QString out = fields.join(u',') + QStringLiteral("\r\n");
    for (int r = 0; r < model->rowCount(); ++r) {
        fields.clear();
        for (int c : columns)
            fields << csvField(cellText(model, r, c));
        out += fields.join(u',') + QStringLiteral("\r\n");
    }
    // The byte order mark makes spreadsheets read the accents as UTF-8.
    return QByteArray("\xEF\xBB\xBF") + out.toUtf8();
}

void enableCopyAndExport(QTableView* grid, QWidget* window, const QString& defaultFileName) {
    auto* copy = new QAction(QStringLiteral("Copiar"), grid);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(copy, &QAction::triggered, grid,
                     [grid] { guarded([grid] { copyRows(grid); }); });
    grid->addAction(copy);

    auto* exportCsv = new QAction(QStringLiteral("Exportar CSV…"), grid);
    QObject::connect(exportCsv, &QAction::triggered, grid, [grid, window, defaultFileName] {
        guarded([&] { exportRows(grid, window, defaultFileName); });
    });
    grid->addAction(exportCsv);

    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(grid, &QWidget::customContextMenuRequested, grid,
                     [grid, copy, exportCsv](const QPoint& pos) {
                         QMenu menu(grid);
                         menu.addAction(copy);
                         menu.addAction(exportCsv);
                         menu.exec(grid->viewport()->mapToGlobal(pos));
                     });
}

} // namespace ui
