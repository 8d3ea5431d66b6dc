#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QAbstractItemModel;
class QTableView;
class QWidget;

namespace ui {

// The rows of `grid` with any selected cell, as tab-separated text for the
// clipboard: a line of the visible column titles, then one line per row with
// the visible columns' display texts. Tabs and line breaks inside a cell
// become spaces so a spreadsheet keeps the grid's shape. Empty when nothing
// is selected.
QString tsvOf(const QTableView* grid);

// Every row of `model` as a CSV file a spreadsheet opens as it is: a title
// line, comma separators, CRLF line ends, fields holding a comma, a quote or
// a line break quoted (quotes doubled), UTF-8 with a byte order mark.
// `hiddenColumns` (logical indexes) are left out.
QByteArray csvOf(const QAbstractItemModel* model, const QList<int>& hiddenColumns = {});

// Ctrl+C on `grid` copies its selected rows (tsvOf); its context menu offers
// "Copiar" and "Exportar CSV…", which asks a file name (`defaultFileName`
// proposed) and writes csvOf of the grid's visible columns. Prompts belong
// to `window`.
void enableCopyAndExport(QTableView* grid, QWidget* window, const QString& defaultFileName);

} // namespace ui
