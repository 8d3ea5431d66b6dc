/*
 * Makes Return and Enter click only the push button that has focus. Each non-default button in the
 * window loses autoDefault and gets one shared event filter that clicks it on those keys.
 */
#include "Buttons.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace ui {
namespace {

class EnterPressesFocused : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* press = static_cast<QKeyEvent*>(event);
        const int key = press->key();
        auto* button = qobject_cast<QPushButton*>(watched);
        // Other keys, and presses on a button without focus, pass on unchanged.
        if (!button || (key != Qt::Key_Return && key != Qt::Key_Enter) || !button->hasFocus())
            return false;
        if (button->isEnabled() && !press->isAutoRepeat()) // a held key presses once
            button->click();
        // The key is consumed even when no click happens, so it never reaches the window's default
        // handling.
        return true;
    }
};

} // namespace

void pressOnlyFocusedButtons(QWidget* window) {
    // The filter's parent is the window, so it is deleted along with it.
    auto* filter = new EnterPressesFocused(window);
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        // The default button keeps Qt's own Return handling.
        if (button->isDefault())
            continue;
        button->setAutoDefault(false);
        button->installEventFilter(filter);
    }
}

} // namespace ui
