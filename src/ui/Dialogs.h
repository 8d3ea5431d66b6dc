#pragma once

#include "platform/Text.h"

#include <QString>

#include <optional>
#include <utility>

class QWidget;

namespace ui {

// A message box shows at most this many characters of its text; the rest
// is replaced by "… (N caracteres omitidos)".
inline constexpr int kBoxTextChars = static_cast<int>(platform::kShownMessageChars);
// The box's details area holds the whole text up to this many characters.
inline constexpr int kBoxDetailsChars = static_cast<int>(platform::kWholeMessageChars);

// `text` cut to `limit` characters (a surrogate pair is never split), with
// the count of what was left out; unchanged when it fits.
QString shortenedText(const QString& text, int limit);

// The one seam for every prompt the panel shows: message boxes and the file
// chooser. Windows call dialogs(); tests install their own answers.
class Dialogs {
public:
    enum class Icon { Error, Warning, Information, Question };
    enum class Buttons { Ok, OkCancel, YesNo };
    enum class Answer { Ok, Cancel, Yes, No };

    virtual ~Dialogs() = default;

    // A modal message box; returns the button chosen (closing the box counts
    // as Cancel or No). A question opens with "Não" as its default, so Enter
    // never confirms a deletion. A long text shows its beginning, and the
    // whole of it (up to kBoxDetailsChars) in the details area.
    virtual Answer message(QWidget* parent, Icon icon, const QString& title, const QString& text,
                           Buttons buttons) = 0;
    // A message box with a "Detalhes" button that unfolds `details` (the
    // connection test's stages); unfolded from the start when `open`.
    // Without an override of its own, the plain box.
    virtual Answer messageWithDetails(QWidget* parent, Icon icon, const QString& title,
                                      const QString& text, const QString& details, bool open) {
        (void)details;
        (void)open;
        return message(parent, icon, title, text, Buttons::Ok);
    }
    // A question ("Confirmação", "Sim"/"Não", "Não" the default) with an
    // informative line under its text; true for "Sim".
    virtual bool question(QWidget* parent, const QString& text, const QString& informative) {
        return message(parent, Icon::Question, QStringLiteral("Confirmação"),
                       text + QStringLiteral("\n\n") + informative, Buttons::YesNo) == Answer::Yes;
    }
    // The small login box asked when a server or proxy refuses the
    // credentials: user name and password, or nullopt for "Cancelar".
    virtual std::optional<std::pair<QString, QString>> login(QWidget* parent,
                                                             const QString& text) = 0;
    // File-open chooser; an empty text when the operator cancels.
    virtual QString openFile(QWidget* parent, const QString& caption, const QString& directory,
                             const QString& filter) = 0;
    // File-save chooser (it asks before replacing a file); an empty text
    // when the operator cancels. `filter` may offer several types (";;"
    // between them); `selectedFilter`, when given, is the one offered first
    // and comes back as the one chosen.
    virtual QString saveFile(QWidget* parent, const QString& caption, const QString& directory,
                             const QString& filter, QString* selectedFilter = nullptr) = 0;

    // The standard boxes, with their Portuguese titles.
    void error(QWidget* parent, const QString& text) {
        message(parent, Icon::Error, QStringLiteral("Erro"), text, Buttons::Ok);
    }
    void warning(QWidget* parent, const QString& text,
                 const QString& title = QStringLiteral("Alerta")) {
        message(parent, Icon::Warning, title, text, Buttons::Ok);
    }
    void information(QWidget* parent, const QString& text) {
        message(parent, Icon::Information, QStringLiteral("Informação"), text, Buttons::Ok);
    }
    bool question(QWidget* parent, const QString& text) {
        return message(parent, Icon::Question, QStringLiteral("Confirmação"), text,
                       Buttons::YesNo) == Answer::Yes;
    }
};

// The seam in force: the real Qt dialogs unless a test installed others.
Dialogs& dialogs();
// Installs `replacement` (not owned); nullptr brings back the real dialogs.
void setDialogs(Dialogs* replacement);

} // namespace ui
