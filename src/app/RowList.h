#pragma once

#include "db/Connection.h"

#include <QString>

#include <vector>

namespace app {

// An in-memory result list (the windows' cds...): the rows of one statement,
// held whole, editable in memory only. Writes to the database never go
// through it.
class RowList {
public:
    void load(db::Result result) { result_ = std::move(result); }
    void clear() { result_.rows.clear(); }

    std::size_t size() const { return result_.rows.size(); }
    bool empty() const { return result_.rows.empty(); }
    int indexOf(std::string_view field) const { return result_.indexOf(field); }
    const db::Value& value(std::size_t row, std::string_view field) const {
        return result_.at(row, field);
    }
    std::string text(std::size_t row, std::string_view field) const {
        return value(row, field).toText();
    }
    void setValue(std::size_t row, std::string_view field, db::Value v);
    const db::Result& result() const { return result_; }

private:
    db::Result result_;
};

// How a grid shows one field of a list.
struct ColumnDef {
    QString field;
    QString title;
    int width = -1; // -1: the toolkit's width for the field
    Qt::Alignment alignment = Qt::AlignLeft;
    bool visible = true;
};

} // namespace app
