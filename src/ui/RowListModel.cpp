/*
 * Serves a RowList's cells to Qt views, one column per column definition, each cell found by its
 * column's field name. data lets the window's hooks (cellRole, displayText, rowBackground) answer
 * first, then gives display text, the stored value under RawValueRole, alignment and background.
 * headerData gives bold titles aligned like their values. The list is held by reference, so it
 * must outlive the model, and each change must be bracketed by beginReset/endReset or announced
 * through rowChanged.
 */
#include "RowListModel.h"

#include "app/Formats.h"
#include "ui/Grids.h"

#include <QDateTime>

#include <QFont>

namespace ui {

RowListModel::RowListModel(const app::RowList& list, std::vector<app::ColumnDef> columns,
                           QObject* parent)
    : QAbstractTableModel(parent), list_(list), columns_(std::move(columns)) {}

void RowListModel::rowChanged(int row) {
    // The range spans every column of the row, so views repaint it whole.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

int RowListModel::columnOf(const QString& field) const {
    // Field names match without regard to letter case; with duplicate names the first one wins; -1
    // when no column matches.
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].field.compare(field, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

int RowListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(list_.size());
}

int RowListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant RowListModel::rawValue(const db::Value& v) {
    if (v.isNull())
        return {};
    if (v.isInteger())
        return QVariant::fromValue<qlonglong>(v.toInt());
    if (const db::Timestamp* t = v.timestamp()) {
        const QTime time(t->hour, t->minute, t->second, t->fraction / 10);
        // A timestamp without a date sorts as a QTime, not as a QDateTime.
        if (!t->hasDate)
            return time;
        return QDateTime(QDate(t->year, t->month, t->day), time);
    }
    if (v.isText())
        return QString::fromStdString(v.toText());
    if (const double* d = std::get_if<double>(&v.data()))
        return *d;
    // Any other kind of stored value gives an invalid QVariant.
    return {};
}

QVariant RowListModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes that lie outside the current list, for example an index kept from before a
    // reset.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    const app::ColumnDef& col = columns_[static_cast<std::size_t>(index.column())];
    // cellRole is never asked for DisplayRole, which displayText overrides instead. An invalid
    // answer falls through to the model's own.
    if (cellRole && role != Qt::DisplayRole)
        if (QVariant extra = cellRole(row, col.field, role); extra.isValid())
            return extra;
    switch (role) {
    case Qt::DisplayRole: {
        if (displayText)
            if (auto text = displayText(row, col.field))
                return *text;
        // A column whose field is missing from the list shows nothing, so value() is only ever
        // asked for fields that exist.
        if (list_.indexOf(col.field.toStdString()) < 0)
            return {};
        const db::Value& v = list_.value(row, col.field.toStdString());
        if (v.isTimestamp())
            return QString::fromStdString(app::formatGridDate(v));
        return QString::fromStdString(v.toText());
    }
    case RawValueRole: {
        if (list_.indexOf(col.field.toStdString()) < 0)
            return {};
        return rawValue(list_.value(row, col.field.toStdString()));
    }
    case Qt::ToolTipRole:
        // The tooltip repeats the display text, including any displayText override.
        return tooltips ? data(index, Qt::DisplayRole) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(col.alignment | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        if (rowBackground)
            if (auto color = rowBackground(row))
                return *color;
        return {};
    default:
        return {};
    }
}

QVariant RowListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and sections out of range get the base class's answer.
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    const app::ColumnDef& col = columns_[static_cast<std::size_t>(section)];
    if (role == Qt::DisplayRole)
        return col.title;
    // A title sits where its values start, so a wide column's title is in
    // view with them.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(col.alignment | Qt::AlignVCenter);
    if (role == Qt::FontRole) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    return {};
}

} // namespace ui
