#pragma once

#include <QApplication>

class QWidget;

namespace ui {

// A logout (SIGTERM), Ctrl+C (SIGINT) or a closed terminal (SIGHUP) closes
// the panel through its normal close path. The database client installs
// handlers of its own that would only mark the connection shut down, so the
// signals are blocked in every thread and read from a descriptor instead.
// Call blockEndingSignals first thing in main, before any thread exists.
void blockEndingSignals();
// From then on, each of those signals closes `window` from the event loop.
void closeOnEndingSignals(QWidget* window);

// The panel's application object: fixes the process-wide settings start-up
// needs and is the last net for failures that reach the event loop.
class PanelApplication : public QApplication {
public:
    PanelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace ui
