// The real Qt boxes behind the dialog seam: long texts and the question's
// default answer.
#include "ui/Dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using ui::Dialogs;

// Each test drives a real modal box. A timer queued before the blocking call polls until the box
// is up, then reads and closes it so the call returns.
class TestDialogs : public QObject {
    Q_OBJECT

    // Runs `inspect` on the box as soon as it is up; returns the answer and
    // how long the box took to appear.
    static Dialogs::Answer withBox(Dialogs::Buttons buttons, const QString& text,
                                   const std::function<void(QMessageBox*)>& inspect,
                                   qint64* openedAfterMs = nullptr) {
        // The clock starts before the box is requested, so the time measured covers building the
        // box, including cutting its text.
        QElapsedTimer clock;
        clock.start();
        // The poll lives in a shared_ptr so the lambda can queue itself again through its own
        // copy. Its reference captures stay valid because message() blocks until the box closes.
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [&, poll] {
            // qobject_cast gives null while the active modal widget is missing or not a
            // QMessageBox, and then the poll retries every 5 ms until one is visible.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) {
                QTimer::singleShot(5, *poll);
                return;
            }
            if (openedAfterMs)
                *openedAfterMs = clock.elapsed();
            // The poll does not queue itself again after this, so closing the box is left to
            // inspect, or message() never returns.
            inspect(box);
        };
        // A zero delay makes the first poll run from inside the box's own event loop.
        QTimer::singleShot(0, *poll);
        // Blocks until the box is closed and returns the answer of the button that closed it.
        return ui::dialogs().message(nullptr, Dialogs::Icon::Error, QStringLiteral("Erro"), text,
                                     buttons);
    }

private slots:
    // Row "cut": 15 'a' with limit 10 keeps 10 and counts 15 - 10 = 5 omitted.
    void shortenedTextCutsAtACharacterAndCountsTheRest_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fits") << QString(10, u'a') << 10 << QString(10, u'a');
        QTest::newRow("cut") << QString(15, u'a') << 10
                             << QString(10, u'a') + QStringLiteral("… (5 caracteres omitidos)");
        // An emoji is two UTF-16 units: never split, counted as one character.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        // 9 'a', the emoji (2 units) and 3 'b' make 14 units. At limit 10 the emoji would be
        // split, so only 9 'a' stay and 4 characters are counted (the emoji and 3 'b'): the limit
        // is in units, the count in characters.
        QTest::newRow("pair at the cut")
            << QString(9, u'a') + emoji + QString(3, u'b') << 10
            << QString(9, u'a') + QStringLiteral("… (4 caracteres omitidos)");
        // "ação é útil" has 11 characters: limit 4 keeps "ação" and counts 11 - 4 = 7.
        QTest::newRow("accents") << QStringLiteral("ação é útil") << 4
                                 << QStringLiteral("ação… (7 caracteres omitidos)");
    }
    void shortenedTextCutsAtACharacterAndCountsTheRest() {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(ui::shortenedText(text, limit), expected);
    }

    // A fault text of megabytes once froze the window for minutes.
    void longMessagesOpenAtOnceWithTheWholeTextInTheDetails_data() {
        // Lengths from 200 up to 60 << 20 = 62,914,560 characters, which still fits in int.
        QTest::addColumn<int>("length");
        QTest::newRow("short") << 200;
        QTest::newRow("1 MB") << (1 << 20);
        QTest::newRow("8 MB") << (8 << 20);
        QTest::newRow("60 MB") << (60 << 20);
    }
    void longMessagesOpenAtOnceWithTheWholeTextInTheDetails() {
        QFETCH(int, length);
        QString text(length, u'x');
        // A space at index 80 and every 81 after it splits the text into 80-character words,
        // giving the box places to wrap.
        for (int i = 80; i < length; i += 81)
            text[i] = u' ';
        text[0] = u'<'; // the start of the text is what the operator reads
        qint64 openedAfter = -1;
        QString shown, details;
        const auto answer = withBox(
            Dialogs::Buttons::Ok, text,
            [&](QMessageBox* box) {
                shown = box->text();
                details = box->detailedText();
                box->escapeButton()->click(); // the single OK
            },
            &openedAfter);
        QCOMPARE(answer, Dialogs::Answer::Ok);
        qInfo("%d characters: box up after %lld ms", length, openedAfter);
        QVERIFY(shown.startsWith(u'<'));
        // Texts within kBoxTextChars are shown whole and leave the details empty.
        if (length <= ui::kBoxTextChars) {
            QCOMPARE(shown, text);
            QVERIFY(details.isEmpty());
            return;
        }
        // Longer texts show the first kBoxTextChars units plus a count of the rest. Every unit
        // here is one character, so the count is length - kBoxTextChars.
        QCOMPARE(shown, ui::shortenedText(text, ui::kBoxTextChars));
        QVERIFY(shown.endsWith(
            QStringLiteral("… (%1 caracteres omitidos)").arg(length - ui::kBoxTextChars)));
        // The details hold the text cut at kBoxDetailsChars, which leaves it whole when it fits,
        // as the "fits" row shows.
        QCOMPARE(details, ui::shortenedText(text, ui::kBoxDetailsChars));
        // Generous: without the cut an 8 MB text took over a minute.
        QVERIFY2(openedAfter < 5000, qPrintable(QString::number(openedAfter)));
    }

    // Enter on the delete question keeps the errors.
    void aQuestionDefaultsToNo() {
        // Return presses the default button, so its text and the answer must both be the No
        // choice.
        QString defaultText;
        const auto answer =
            withBox(Dialogs::Buttons::YesNo, QStringLiteral("Excluir?"), [&](QMessageBox* box) {
                defaultText = box->defaultButton()->text();
                QTest::keyClick(box, Qt::Key_Return);
            });
        QCOMPARE(defaultText, QStringLiteral("&Não"));
        QCOMPARE(answer, Dialogs::Answer::No);
    }

    // The connection test's box: its stages fold under "Detalhes" (or open
    // at once), and the button unfolds and folds them.
    void detailsUnfoldUnderTheirButton() {
        // Both starting states: folded, where the press unfolds, and open, where the press folds.
        for (const bool open : {false, true}) {
            // Both flags start at the opposite of what is expected, so a missing area or button
            // fails the checks.
            bool shownAtFirst = !open, shownAfterPress = open;
            QString text, details;
            auto poll = std::make_shared<std::function<void()>>();
            *poll = [&, poll] {
                QWidget* box = QApplication::activeModalWidget();
                if (!box || !box->isVisible()) {
                    QTimer::singleShot(5, *poll);
                    return;
                }
                // The details area is found by its object name and the button by its caption, and
                // the press happens only when both are there.
                auto* area = box->findChild<QPlainTextEdit*>(QStringLiteral("detalhes"));
                QPushButton* more = nullptr;
                for (auto* b : box->findChildren<QPushButton*>())
                    if (b->text() == QStringLiteral("&Detalhes"))
                        more = b;
                if (area && more) {
                    shownAtFirst = area->isVisible();
                    details = area->toPlainText();
                    QTest::mouseClick(more, Qt::LeftButton);
                    shownAfterPress = area->isVisible();
                }
                // The last non-empty label found is taken as the box's main text.
                for (auto* label : box->findChildren<QLabel*>())
                    if (!label->text().isEmpty())
                        text = label->text();
                // Closing ends the modal loop, so messageWithDetails returns.
                box->close();
            };
            QTimer::singleShot(0, *poll);
            ui::dialogs().messageWithDetails(
                nullptr, Dialogs::Icon::Information, QStringLiteral("Informação"),
                QStringLiteral("Conexão efetuada com sucesso."),
                QStringLiteral("[ok] Conexão TCP (1 ms): 127.0.0.1:80"), open);
            QCOMPARE(text, QStringLiteral("Conexão efetuada com sucesso."));
            QCOMPARE(details, QStringLiteral("[ok] Conexão TCP (1 ms): 127.0.0.1:80"));
            QCOMPARE(shownAtFirst, open);
            QCOMPARE(shownAfterPress, !open);
        }
    }
};

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
