#pragma once

class QWidget;

namespace ui {

// Enter never presses a button the operator did not put the focus on: the
// push buttons of `window` lose Qt's auto-default (which makes the first
// button of a dialog answer Enter from any control), and Enter on a focused
// button presses it. A button made default on purpose keeps that role.
void pressOnlyFocusedButtons(QWidget* window);

} // namespace ui
