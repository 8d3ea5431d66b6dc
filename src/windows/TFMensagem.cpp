/*
 * Builds a fixed-size, read-only message dialog whose text the caller puts into Memo; OK accepts
 * it, and each showing logs a usage event.
 */
#include "TFMensagem.h"

#include "ui/FailurePolicy.h"
#include "ui/UsageEvent.h"

#include <QPlainTextEdit>
#include <QPushButton>

namespace windows {

TFMensagem::TFMensagem(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Informação"));
    // The title bar has no close button, so OK is the visible way out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(452, 144);
    Memo = new QPlainTextEdit(this);
    Memo->setAccessibleName(QStringLiteral("Mensagem"));
    Memo->setReadOnly(true);
    Memo->setGeometry(0, 0, 452, 105);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font = Memo->font();
    font.setPixelSize(13);
    Memo->setFont(font);
    QPalette palette = Memo->palette();
    // The base takes the button colour, so the read-only text does not look editable.
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    Memo->setPalette(palette);
    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    // Centred: (452 - 75) / 2 = 188.
    BitBtn1->setGeometry((452 - 75) / 2, 112, 75, 25);
    // As the default button, it is pressed by Enter.
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
}

void TFMensagem::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ui::usageEvent(windowTitle());
}

} // namespace windows
