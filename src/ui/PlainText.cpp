/*
 * Helpers that keep text from outside the program from being read as markup: labels fixed to plain
 * text, escaped rich text for widgets that guess, and escaping for notification bodies that read
 * markup.
 */
#include "ui/PlainText.h"

#include <QLabel>

namespace ui {

QLabel* plainLabel(QWidget* parent, const QString& text) {
    auto* label = new QLabel(parent);
    makePlain(label);
    label->setText(text);
    return label;
}

void makePlain(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
}

QString richTextOf(const QString& plain) {
    // "<qt>" is what Qt's own guess takes for rich text; the rest is escaped.
    QString escaped = plain.toHtmlEscaped();
    // Escaping runs first, so the inserted <br> tags are the only markup.
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<qt>") + escaped + QStringLiteral("</qt>");
}

QString notificationBody(const QString& plain, bool serviceReadsMarkup) {
    if (!serviceReadsMarkup)
        return plain;
    QString escaped = plain;
    // The ampersand must be replaced first; otherwise the &lt; and &gt; added next would become
    // &amp;lt; and &amp;gt;.
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return escaped;
}

} // namespace ui
