/*
 * Gives a grid a "Copiar" shortcut and a context menu with copy and CSV export. Both read cells
 * the same way: the display text, or the stored RawValueRole text when the display is empty or
 * only its beginning, over every column the grid does not hide. Copy puts the selected rows on the
 * clipboard as tab-separated text under a title line. Export writes every row of the grid's model
 * as CSV, with texts that look like formulas guarded, using the separator of the filter picked in
 * the save dialog. Both actions run inside guarded.
 */
#include "TableExport.h"

#include "platform/Text.h"
#include "ui/Dialogs.h"
#include "ui/FailurePolicy.h"
#include "ui/Grids.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMenu>
#include <QSaveFile>
#include <QTableView>

#include <set>

namespace ui {
namespace {

// A cell drawn rather than written (a check mark) gives its stored value;
// a cell the grid shows only the beginning of gives its whole stored text.
QString cellText(const QAbstractItemModel* model, int row, int column) {
    const QModelIndex index = model->index(row, column);
    const QString text = index.data(Qt::DisplayRole).toString();
    const QVariant raw = index.data(RawValueRole);
    if (raw.typeId() == QMetaType::QString) {
        const QString stored = raw.toString();
        // Only text values replace the display. For example, display "Obs. lon" with stored "Obs.
        // longa" gives "Obs. longa", and a check mark with empty display text gives its stored
        // text.
        if (text.isEmpty() || (stored.size() > text.size() && stored.startsWith(text)))
            return stored;
    }
    return text;
}

bool isNumber(const QAbstractItemModel* model, int row, int column) {
    const int type = model->index(row, column).data(RawValueRole).typeId();
    // These types count as numbers, so csvField leaves them without an apostrophe: -5 stays -5.
    return type == QMetaType::LongLong || type == QMetaType::Int || type == QMetaType::Double;
}

QString title(const QAbstractItemModel* model, int column) {
    return model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

bool needsQuotes(const QString& text, QChar separator) {
    // A quote or a line break also forces quoting, or the field would split or end early.
    return text.contains(separator) || text.contains(u'"') || text.contains(u'\r') ||
           text.contains(u'\n');
}

QString quoted(QString text) {
    // Inner quotes are doubled: a"b becomes "a""b".
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

// One field of a tab-separated paste: a cell holding a tab, a line break or
// a quote is quoted as in CSV, so a spreadsheet pastes it as one cell.
QString tsvField(const QString& text) {
    return needsQuotes(text, u'\t') ? quoted(text) : text;
}

// A text a spreadsheet would run as a formula is written with an apostrophe
// before it; numbers stay numbers.
QString csvField(QString text, QChar separator, bool number) {
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // A text cell "-abc" is written as '-abc, while a number cell -5 is written as it stands.
    if (!number && !text.isEmpty() && formulaStarts.contains(text.front()))
        text.prepend(u'\'');
    return needsQuotes(text, separator) ? quoted(text) : text;
}

QList<int> hiddenColumnsOf(const QTableView* grid) {
    QList<int> hidden;
    // The grid decides which columns are hidden, since the model knows nothing of it, so exported
    // columns match the screen.
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        if (grid->isColumnHidden(c))
            hidden << c;
    return hidden;
}

void copyRows(QTableView* grid) {
    const QString text = tsvOf(grid);
    // With nothing selected, the clipboard keeps what it held.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

const QString kSemicolonFilter =
    QStringLiteral("Arquivos CSV separados por ponto e vírgula (*.csv)");
const QString kCommaFilter = QStringLiteral("Arquivos CSV separados por vírgula (*.csv)");

void exportRows(QTableView* grid, QWidget* window, const QString& defaultFileName) {
    // Spreadsheets in Portuguese read semicolons: the comma is their decimal mark.
    const bool portuguese = QLocale().language() == QLocale::Portuguese;
    // This pre-selects the filter and receives the one the operator picks.
    QString filter = portuguese ? kSemicolonFilter : kCommaFilter;
    const QString path =
        dialogs().saveFile(window, QStringLiteral("Exportar CSV"), defaultFileName,
                           portuguese ? kSemicolonFilter + QStringLiteral(";;") + kCommaFilter
                                      : kCommaFilter + QStringLiteral(";;") + kSemicolonFilter,
                           &filter);
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    // Both filters match *.csv, so the chosen filter, not the file name, decides the separator.
    const QChar separator = filter == kSemicolonFilter ? u';' : u',';
    // QSaveFile: a failed write leaves any earlier file of that name whole.
    QSaveFile file(path);
    const QByteArray csv = csvOf(grid->model(), hiddenColumnsOf(grid), separator);
    // A short write counts as a failure like the others; errorString is read before cancelWriting.
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        dialogs().error(
            window,
            QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2").arg(path, reason));
        return;
    }
    // All model rows, the same count csvOf wrote.
    const int rows = grid->model()->rowCount();
    dialogs().information(window, QStringLiteral("%1 para \"%2\".")
                                      .arg(QString::fromStdString(platform::counted(
                                               rows, "linha exportada", "linhas exportadas")),
                                           QDir::toNativeSeparators(path)));
}

} // namespace

QString tsvOf(const QTableView* grid) {
    const QAbstractItemModel* model = grid->model();
    // A grid with no model or no selection model copies nothing.
    if (model == nullptr || grid->selectionModel() == nullptr)
        return {};
    // A grid that selects single cells still copies whole rows.
    std::set<int> rows;
    // The std::set drops rows selected in several cells and sorts them, so rows paste in grid
    // order whatever order they were selected in.
    for (const QModelIndex& index : grid->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    if (rows.empty())
        return {};
    return tsvOf(model, QList<int>(rows.begin(), rows.end()), hiddenColumnsOf(grid));
}

QString tsvOf(const QAbstractItemModel* model, const QList<int>& rows,
              const QList<int>& hiddenColumns) {
    QList<int> columns;
    for (int c = 0; c < model->columnCount(); ++c)
        if (!hiddenColumns.contains(c))
            columns << c;

    QStringList fields;
    for (int c : columns)
        fields << tsvField(title(model, c));
    // The title line goes first; every line, the last included, ends with a newline.
    QString out = fields.join(u'\t') + u'\n';
    for (int r : rows) {
        fields.clear();
        for (int c : columns)
            fields << tsvField(cellText(model, r, c));
        out += fields.join(u'\t') + u'\n';
    }
    return out;
}

QByteArray csvOf(const QAbstractItemModel* model, const QList<int>& hiddenColumns,
                 QChar separator) {
    QList<int> columns;
    for (int c = 0; c < model->columnCount(); ++c)
        if (!hiddenColumns.contains(c))
            columns << c;

    QStringList fields;
    for (int c : columns)
        fields << csvField(title(model, c), separator, false);
    // Lines end with CR LF, as CSV files commonly do.
    QString out = fields.join(separator) + QStringLiteral("\r\n");
    // Every row of the model is exported, not only the selected ones.
    for (int r = 0; r < model->rowCount(); ++r) {
        fields.clear();
        for (int c : columns)
            fields << csvField(cellText(model, r, c), separator, isNumber(model, r, c));
        out += fields.join(separator) + QStringLiteral("\r\n");
    }
    // The byte order mark makes spreadsheets read the accents as UTF-8.
    return QByteArray("\xEF\xBB\xBF") + out.toUtf8();
}

void enableCopyAndExport(QTableView* grid, QWidget* window, const QString& defaultFileName) {
    auto* copy = new QAction(QStringLiteral("Copiar"), grid);
    copy->setShortcut(QKeySequence::Copy);
    // WidgetShortcut: Ctrl+C copies only while this grid has focus, so several grids in one window
    // do not claim the same shortcut.
    copy->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(copy, &QAction::triggered, grid,
                     [grid] { guarded([grid] { copyRows(grid); }); });
    grid->addAction(copy);

    auto* exportCsv = new QAction(QStringLiteral("Exportar CSV…"), grid);
    // defaultFileName is captured by value, so the caller's string need not outlive the grid.
    QObject::connect(exportCsv, &QAction::triggered, grid, [grid, window, defaultFileName] {
        guarded([&] { exportRows(grid, window, defaultFileName); });
    });
    grid->addAction(exportCsv);

    // The menu is built here instead of from the grid's actions list, so it holds exactly these
    // two entries.
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(grid, &QWidget::customContextMenuRequested, grid,
                     [grid, copy, exportCsv](const QPoint& pos) {
                         // The menu lives only while exec runs; the actions belong to the grid and
                         // survive it.
                         QMenu menu(grid);
                         menu.addAction(copy);
                         menu.addAction(exportCsv);
                         menu.exec(grid->viewport()->mapToGlobal(pos));
                     });
}

} // namespace ui
