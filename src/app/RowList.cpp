#include "RowList.h"

namespace app {

void RowList::setValue(std::size_t row, std::string_view field, db::Value v) {
    const int i = result_.indexOf(field);
    result_.at(row, field); // raises for an unknown field
    result_.rows.at(row).at(static_cast<std::size_t>(i)) = std::move(v);
}

} // namespace app
