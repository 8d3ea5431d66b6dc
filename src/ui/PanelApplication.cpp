/*
 * Blocks SIGTERM, SIGINT and SIGHUP and reads them from a signalfd, whose notifier closes a window
 * from the event loop. The constructor sets a process-wide default locale and installs Qt's own
 * translations for it. notify passes every event through guarded, so a failure in a handler goes
 * to the failure policy. blockEndingSignals must run before closeOnEndingSignals, because a
 * signalfd only receives signals that are blocked.
 */
#include "PanelApplication.h"

#include "ui/FailurePolicy.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QSocketNotifier>
#include <QTranslator>
#include <QWidget>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace ui {
namespace {

// Both functions build the mask here, so the signals blocked and the signals read are always the
// same three.
sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void blockEndingSignals() {
    const sigset_t set = endingSignals();
    // The mask is per thread and new threads inherit it, which is why this must run before any
    // thread is created.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void closeOnEndingSignals(QWidget* window) {
    const sigset_t set = endingSignals();
    // Non-blocking, so the drain loop below stops once the queue is empty instead of waiting.
    const int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0)
        return; // the signals stay blocked: the process still ends with the session's SIGKILL
    // Parented to the window, so the notifier goes when the window does, and its destroyed signal
    // then closes the descriptor.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [fd, w = QPointer(window)] {
        signalfd_siginfo info;
        // Draining every queued signal keeps the notifier from firing again at once; several
        // signals arriving together close the window once.
        while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        if (w)
            w->close();
    });
    QObject::connect(notifier, &QObject::destroyed, [fd] { ::close(fd); });
}

PanelApplication::PanelApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Dates show as dd/mm/yyyy whatever the machine's regional settings say.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    auto* translator = new QTranslator(this);
    // When the file is not found, the translator is never installed and Qt's built-in texts stay
    // untranslated.
    if (translator->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
}

bool PanelApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    // handled stays false when guarded catches a failure.
    guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace ui
