#pragma once

#include <QSortFilterProxyModel>
#include <QString>
#include <QVariant>

#include <functional>

class QFont;
class QTableView;
class QWidget;

namespace ui {

class RowListModel;

// A cell's stored value, for sorting (dates as dates, numbers as numbers)
// and for reading a cell whose display is drawn rather than written.
inline constexpr int RawValueRole = Qt::UserRole + 1;

// How many times wider the current font is than the small dialog font the
// windows' pixel widths were drawn for (average letter 6 pixels); never
// below 1.
double fontScale(const QFont& font);
int scaled(int pixels, const QFont& font);

// How a late machine's cells look, for Qt::ForegroundRole (dark red, which
// stays readable on the orange of rows with errors) and Qt::FontRole (bold);
// nothing for other roles.
QVariant lateCellLook(int role);

// What a grid shows of its list: every row in the list's own order until a
// column title is clicked, then sorted by that column's stored values; rows
// can be narrowed to those holding a text.
class GridProxy : public QSortFilterProxyModel {
public:
    explicit GridProxy(QObject* parent = nullptr);

    // Keeps the rows whose text (rowText, by default every column's display
    // text) holds `text`, case and accents as typed aside from letter case;
    // an empty text keeps every row.
    void setSearchText(const QString& text);
    std::function<QString(int sourceRow)> rowText;

    // The list row under a grid index; -1 for none.
    int sourceRow(const QModelIndex& index) const;
    // The grid index of a list row and column; invalid when filtered out.
    QModelIndex viewIndex(int sourceRow, int column) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QString search_;
};

// Puts `model` into `grid` through a GridProxy and makes it readable in any
// font: widths given in the model's columns are scaled by fontScale, no
// column is narrower than its title or than a date with its time it holds,
// a click on a title sorts (again reverses), and a cell whose text is cut
// shows it whole in a tooltip.
GridProxy* showReadable(QTableView* grid, RowListModel* model);

// Widens the columns of `grid` that are narrower than their title or than
// the dates they hold. showReadable calls it and again after every reload;
// call it after setting widths of one's own.
void fitColumns(QTableView* grid);

// Keeps the first `count` columns of `grid` (those not hidden) in view while it
// scrolls sideways: a second view of the same rows (same model, same
// current row) lies over the grid's left edge while the grid is scrolled.
// Returns it, so a window connects its clicks and menu as it does the grid's.
QTableView* keepLeadingColumnsInView(QTableView* grid, int count);

// Back to the list's own order, as when the grid was first shown.
void restoreListOrder(QTableView* grid);

// Keeps a window inside the available area of its screen: a drawn size too
// small for the font's captions grows to what its layout needs, a size
// larger than the screen is reduced to it (its grids scroll), and the
// window is centred there. Call it once the window's controls exist.
void placeOnScreen(QWidget* window);

} // namespace ui
