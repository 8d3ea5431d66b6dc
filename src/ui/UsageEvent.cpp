/*
 * Reports a window's caption as a used routine to analytics, together with app::VersaoSistema.
 */
#include "UsageEvent.h"

#include "analytics/Analytics.h"
#include "app/Database.h"

namespace ui {

void usageEvent(const QString& caption) {
    analytics::TThreadDataAnalyticsRest::enviarRotina(caption.toStdString(), app::VersaoSistema);
}

} // namespace ui
