/*
 * Implements the dialog seam with real Qt widgets, plus the text cutting every box relies on. A
 * single QtDialogs object lives here as a file static. `current` points at it until setDialogs
 * installs another, and dialogs() hands out whichever is current. Each box runs modally through
 * exec(). Its text passes through shortenedText first, so Qt never lays out a huge message in one
 * label.
 */
#include "Dialogs.h"

#include "ui/PlainText.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {

// A limit of zero or less returns the text unchanged. Example: a 10-unit text of plain letters
// with limit 4 keeps "abcd" and appends "… (6 caracteres omitidos)".
QString shortenedText(const QString& text, int limit) {
    if (text.size() <= limit || limit <= 0)
        return text;
    qsizetype cut = limit;
    // Keeping a lone high surrogate would split a pair, so the cut steps back one unit and the
    // whole pair goes into the omitted part.
    if (text[cut - 1].isHighSurrogate())
        --cut;
    const QChar* rest = text.constData() + cut;
    // The omitted count is in characters, not UTF-16 units: each low surrogate in the rest is
    // subtracted. Example: a rest of "x" plus one surrogate pair is 3 units, so 3 - 1 = 2
    // characters.
    const qsizetype omitted =
        (text.size() - cut) - std::count_if(rest, text.constData() + text.size(),
                                            [](QChar c) { return c.isLowSurrogate(); });
    return text.left(cut) + QStringLiteral("… (%1 caracteres omitidos)").arg(omitted);
}

namespace {

class QtDialogs final : public Dialogs {
public:
    using Dialogs::question;
    Answer message(QWidget* parent, Icon icon, const QString& title, const QString& text,
                   Buttons buttons) override {
        return show(parent, icon, title, text, {}, buttons);
    }

    // Unlike the base version, which joins the texts with a blank line, this gives `informative`
    // its own line in the box.
    bool question(QWidget* parent, const QString& text, const QString& informative) override {
        return show(parent, Icon::Question, QStringLiteral("Confirmação"), text, informative,
                    Buttons::YesNo) == Answer::Yes;
    }

    Answer show(QWidget* parent, Icon icon, const QString& title, const QString& text,
                const QString& informative, Buttons buttons) {
        // Indexed by the Icon enum, so this order must stay Error, Warning, Information, Question.
        static const QMessageBox::Icon icons[] = {QMessageBox::Critical, QMessageBox::Warning,
                                                  QMessageBox::Information, QMessageBox::Question};
        // A label laid out over megabytes of text would freeze the window.
        QMessageBox box(icons[static_cast<int>(icon)], title, shortenedText(text, kBoxTextChars),
                        QMessageBox::NoButton, parent);
        // Plain text, so a message containing tags or entities shows them literally.
        box.setTextFormat(Qt::PlainText);
        if (!informative.isEmpty())
            box.setInformativeText(informative);
        // The details area appears only when the visible text was cut, and holds up to
        // kBoxDetailsChars of it.
        if (text.size() > kBoxTextChars)
            box.setDetailedText(shortenedText(text, kBoxDetailsChars));
        QAbstractButton* yes = nullptr;
        QAbstractButton* ok = nullptr;
        // "Não" is both escape and default, so Enter and Esc both answer No.
        if (buttons == Buttons::YesNo) {
            yes = box.addButton(QStringLiteral("&Sim"), QMessageBox::YesRole);
            QPushButton* no = box.addButton(QStringLiteral("&Não"), QMessageBox::NoRole);
            box.setEscapeButton(no);
            box.setDefaultButton(no);
        } else {
            // With OkCancel, Esc means Cancelar; with Ok alone, Esc means OK.
            ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
            if (buttons == Buttons::OkCancel)
                box.setEscapeButton(
                    box.addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole));
            else
                box.setEscapeButton(ok);
        }
        box.exec();
        // Any close other than the yes or ok button, including a null clickedButton, counts as No
        // or Cancel.
        const QAbstractButton* clicked = box.clickedButton();
        if (buttons == Buttons::YesNo)
            return clicked && clicked == yes ? Answer::Yes : Answer::No;
        return clicked && clicked == ok ? Answer::Ok : Answer::Cancel;
    }

    Answer messageWithDetails(QWidget* parent, Icon icon, const QString& title, const QString& text,
                              const QString& details, bool open) override {
        // Same enum-order indexing as `icons` above.
        static const QStyle::StandardPixmap pixmaps[] = {
            QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxWarning,
            QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxQuestion};
        QDialog box(parent);
        box.setWindowTitle(title);
        auto* layout = new QVBoxLayout(&box);
        auto* top = new QHBoxLayout;
        auto* iconLabel = new QLabel(&box);
        // The icon takes the style's own message-box icon size, so it matches QMessageBox.
        const int side = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        iconLabel->setPixmap(
            box.style()->standardIcon(pixmaps[static_cast<int>(icon)], nullptr, &box).pixmap(side));
        top->addWidget(iconLabel, 0, Qt::AlignTop);
        QLabel* label = plainLabel(&box, shortenedText(text, kBoxTextChars));
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        top->addWidget(label, 1);
        layout->addLayout(top);
        auto* area = new QPlainTextEdit(shortenedText(details, kBoxDetailsChars), &box);
        area->setObjectName(QStringLiteral("detalhes"));
        area->setReadOnly(true);
        area->setLineWrapMode(QPlainTextEdit::WidgetWidth); // a stage's sentence reads whole
        area->setMinimumSize(560, 180);
        // The area starts shown only when `open`; the checkable "Detalhes" button shows or hides
        // it from then on.
        area->setVisible(open);
        layout->addWidget(area);
        auto* buttons = new QDialogButtonBox(&box);
        QPushButton* more =
            buttons->addButton(QStringLiteral("&Detalhes"), QDialogButtonBox::ActionRole);
        more->setCheckable(true);
        more->setChecked(open);
        QObject::connect(more, &QPushButton::toggled, area, &QWidget::setVisible);
        QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
        // OK is the default, so Enter closes the box; "Detalhes" has ActionRole and never accepts
        // it.
        ok->setDefault(true);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
        layout->addWidget(buttons);
        box.exec();
        // The box has nothing to choose, so every way of closing it returns Ok.
        return Answer::Ok;
    }

    std::optional<std::pair<QString, QString>> login(QWidget* parent,
                                                     const QString& text) override {
        QDialog box(parent);
        box.setWindowTitle(QStringLiteral("Autenticação"));
        auto* layout = new QVBoxLayout(&box);
        layout->addWidget(plainLabel(&box, text));
        auto* form = new QFormLayout;
        auto* user = new QLineEdit(&box);
        auto* password = new QLineEdit(&box);
        password->setEchoMode(QLineEdit::Password);
        form->addRow(QStringLiteral("Usuário:"), user);
        form->addRow(QStringLiteral("Senha:"), password);
        layout->addLayout(form);
        auto* buttons = new QDialogButtonBox(&box);
        buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
        buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
        layout->addWidget(buttons);
        // Cancelar, Esc and closing the window all reject; only OK returns the pair, with both
        // fields as typed, even when empty.
        if (box.exec() != QDialog::Accepted)
            return std::nullopt;
        return std::make_pair(user->text(), password->text());
    }

    // Direct pass-throughs to Qt's static file dialogs, which return an empty string on cancel.
    QString openFile(QWidget* parent, const QString& caption, const QString& directory,
                     const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, caption, directory, filter);
    }
    QString saveFile(QWidget* parent, const QString& caption, const QString& directory,
                     const QString& filter, QString* selectedFilter) override {
        return QFileDialog::getSaveFileName(parent, caption, directory, filter, selectedFilter);
    }
};

QtDialogs realDialogs;
// Never null: setDialogs replaces a nullptr with &realDialogs.
Dialogs* current = &realDialogs;

} // namespace

Dialogs& dialogs() {
    return *current;
}

void setDialogs(Dialogs* replacement) {
    current = replacement ? replacement : &realDialogs;
}

} // namespace ui
