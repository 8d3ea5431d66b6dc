#pragma once

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>

class QAbstractItemModel;
class QTableView;
class QWidget;

namespace ui {

// The rows of `grid` with any selected cell, as tab-separated text for the
// clipboard: a line of the visible column titles, then one line per row with
// the visible columns' texts (a cell's whole stored text where the grid shows
// its beginning). A cell holding a tab, a line break or a quote is quoted as
// in CSV, so a spreadsheet pastes it as one cell. Empty when nothing is
// selected.
QString tsvOf(const QTableView* grid);
// The same for `rows` of `model` (its own row numbers).
QString tsvOf(const QAbstractItemModel* model, const QList<int>& rows,
              const QList<int>& hiddenColumns = {});

// Every row of `model` as a CSV file a spreadsheet opens as it is: a title
// line, `separator` between fields, CRLF line ends, fields holding the
// separator, a quote or a line break quoted (quotes doubled), UTF-8 with a
// byte order mark. Cells are whole; a text starting with = + - @, a tab or a
// carriage return gets an apostrophe before it so no spreadsheet runs it as
// a formula (numbers stay as they are). `hiddenColumns` (logical indexes)
// are left out.
QByteArray csvOf(const QAbstractItemModel* model, const QList<int>& hiddenColumns = {},
                 QChar separator = u',');

// Ctrl+C on `grid` copies its selected rows (tsvOf); its context menu offers
// "Copiar" and "Exportar CSV…", which asks a file name (`defaultFileName`
// proposed) and the separator (semicolon first under a Portuguese locale,
// comma otherwise), writes csvOf of the grid's visible columns and says how
// many rows went where. Prompts belong to `window`.
void enableCopyAndExport(QTableView* grid, QWidget* window, const QString& defaultFileName);

} // namespace ui
