#pragma once

#include <QString>

namespace ui {

// The usage event of a shown window (its caption names the routine).
void usageEvent(const QString& caption);

} // namespace ui
