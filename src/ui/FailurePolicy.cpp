#include "FailurePolicy.h"

#include "app/Database.h"
#include "app/Failures.h"
#include "app/Formats.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QMetaObject>
#include <QWidget>

namespace ui {
namespace {
bool ending = false;
}

bool processEnding() {
    return ending;
}

void reportFailure(const std::string& message) {
    if (ending)
        return;
    if (app::isEndingFailure(message)) {
        ending = true;
        // exit() ends the loops running now; the queued call covers a failure
        // raised before the main loop started (during start-up).
        QCoreApplication::exit(kExitEndedByFailure);
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(kExitEndedByFailure); }, Qt::QueuedConnection);
        return;
    }
    ui::dialogs().message(QApplication::activeWindow(), ui::Dialogs::Icon::Error,
                          QStringLiteral("Erro"), QString::fromStdString(message),
                          ui::Dialogs::Buttons::OkCancel);
}

} // namespace ui
