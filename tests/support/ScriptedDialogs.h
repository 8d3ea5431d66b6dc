#pragma once

#include "ui/Dialogs.h"

#include <QStringList>
#include <deque>
#include <functional>

namespace testing_support {

// Records every prompt instead of showing it and answers as scripted.
// Installs itself for its lifetime.
class ScriptedDialogs : public ui::Dialogs {
public:
    struct Shown {
        Icon icon;
        QString title;
        QString text;
        Buttons buttons;
        QString details; // a box with a "Detalhes" button: what it unfolds
        bool detailsOpen = false;
        QString informative; // a question's line under its text
    };

    using ui::Dialogs::question;
    ScriptedDialogs() { ui::setDialogs(this); }
    ~ScriptedDialogs() override { ui::setDialogs(nullptr); }

    std::deque<Answer> answers;            // default: Ok, or Yes for questions
    std::deque<QString> fileAnswers;       // default: cancelled
    std::deque<QString> saveAnswers;       // default: cancelled
    std::deque<QString> saveFilterAnswers; // the type chosen; default: the one offered first
    std::deque<std::optional<std::pair<QString, QString>>> loginAnswers; // default: cancel
    QStringList fileRequests; // caption|directory|filter of each open chooser
    QStringList saveRequests; // caption|directory|filter of each save chooser
    QList<Shown> shown;
    // Runs while a box is "open", before it answers (to let time pass under it).
    std::function<void(const Shown&)> whileOpen;

    QStringList texts(const QString& title) const {
        QStringList out;
        for (const auto& s : shown)
            if (s.title == title)
                out << s.text;
        return out;
    }

    Answer message(QWidget*, Icon icon, const QString& title, const QString& text,
                   Buttons buttons) override {
        shown.append({icon, title, text, buttons, {}, false, {}});
        if (whileOpen)
            whileOpen(shown.back());
        if (!answers.empty()) {
            const Answer a = answers.front();
            answers.pop_front();
            return a;
        }
        return buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok;
    }

    bool question(QWidget* parent, const QString& text, const QString& informative) override {
        const bool yes = message(parent, Icon::Question, QStringLiteral("Confirmação"), text,
                                 Buttons::YesNo) == Answer::Yes;
        shown.back().informative = informative;
        return yes;
    }

    Answer messageWithDetails(QWidget* parent, Icon icon, const QString& title, const QString& text,
                              const QString& details, bool open) override {
        Answer a = message(parent, icon, title, text, Buttons::Ok);
        shown.back().details = details;
        shown.back().detailsOpen = open;
        return a;
    }

    std::optional<std::pair<QString, QString>> login(QWidget*, const QString& text) override {
        shown.append({Icon::Question,
                      QStringLiteral("Autenticação"),
                      text,
                      Buttons::OkCancel,
                      {},
                      false,
                      {}});
        if (loginAnswers.empty() || !loginAnswers.front()) {
            if (!loginAnswers.empty())
                loginAnswers.pop_front();
            return std::nullopt;
        }
        // The pair is taken out whole: a copy of the optional itself makes
        // GCC's optimiser warn of a value it cannot see set.
        std::pair<QString, QString> answer = *loginAnswers.front();
        loginAnswers.pop_front();
        return answer;
    }

    QString openFile(QWidget*, const QString& caption, const QString& directory,
                     const QString& filter) override {
        fileRequests << caption + "|" + directory + "|" + filter;
        if (fileAnswers.empty())
            return {};
        QString a = fileAnswers.front();
        fileAnswers.pop_front();
        return a;
    }

    QString saveFile(QWidget*, const QString& caption, const QString& directory,
                     const QString& filter, QString* selectedFilter) override {
        saveRequests << caption + "|" + directory + "|" + filter;
        if (selectedFilter && !saveFilterAnswers.empty()) {
            *selectedFilter = saveFilterAnswers.front();
            saveFilterAnswers.pop_front();
        }
        if (saveAnswers.empty())
            return {};
        QString a = saveAnswers.front();
        saveAnswers.pop_front();
        return a;
    }
};

} // namespace testing_support
