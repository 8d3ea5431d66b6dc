#pragma once

#include "app/RowList.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace ui {

// A read-only table model over a RowList: dates by the grid date rule, text
// as it is, an optional per-row background and per-cell display override.
class RowListModel : public QAbstractTableModel {
public:
    RowListModel(const app::RowList& list, std::vector<app::ColumnDef> columns,
                 QObject* parent = nullptr);

    // Call around every change of the list.
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    void rowChanged(int row);

    const std::vector<app::ColumnDef>& columns() const { return columns_; }
    int columnOf(const QString& field) const;

    std::function<std::optional<QColor>(std::size_t row)> rowBackground;
    std::function<std::optional<QString>(std::size_t row, const QString& field)> displayText;
    bool tooltips = false; // a cell's tooltip shows its whole text
    // Any other role of a cell (tooltip, font, text colour) a window adds;
    // an invalid QVariant leaves the role to the model.
    std::function<QVariant(std::size_t row, const QString& field, int role)> cellRole;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A stored value as sorting compares it: numbers, dates, text.
    static QVariant rawValue(const db::Value& v);

private:
    const app::RowList& list_;
    std::vector<app::ColumnDef> columns_;
};

} // namespace ui
