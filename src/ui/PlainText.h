#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace ui {

// Text that did not come from the program itself (database rows, server
// answers and fault strings, file names and contents, exception messages)
// is shown as it stands. Qt renders anything that looks like HTML as rich
// text, and loads the images it names, unless told otherwise: every such
// text goes through one of these.

// A label that never reads its text as markup.
QLabel* plainLabel(QWidget* parent, const QString& text = {});
void makePlain(QLabel* label);

// For what takes rich text or guesses (tooltips, chart titles): the text
// escaped and marked as rich text, so "A&B" reads "A&B" and "<b>" reads
// "<b>". Line breaks are kept.
QString richTextOf(const QString& plain);

// A desktop notification's body: escaped when the notification service
// reads markup in bodies, as it is otherwise.
QString notificationBody(const QString& plain, bool serviceReadsMarkup);

} // namespace ui
