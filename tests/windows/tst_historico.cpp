/*
 * Checks that the machine history chart stays readable for several sample patterns. Each data row
 * fills a temporary history for one machine and opens the history window on a fixed clock,
 * sometimes switching it to the 7-day view. It then reads back what the chart paints through
 * painted() and axis(). The checks cover whole legend names at two widths, an age axis from zero
 * in round steps that just covers the oldest age, and a time axis that the samples mostly fill.
 */
#include "app/History.h"
#include "support/TestDatabase.h"
#include "windows/MachineHistoryWindow.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QGraphicsTextItem>
#include <QLineSeries>
#include <QRadioButton>
#include <QValueAxis>
#include <QtTest>

#include <cmath>

using testing_support::TempDir;

namespace {

// Fixed "now" in epoch seconds, handed to the window as its clock, so every age and time range
// comes out the same on each run.
const std::int64_t kNow = QDateTime(QDate(2026, 12, 11), QTime(7, 8, 9)).toSecsSinceEpoch();

// The texts the chart paints (title, legend, axis labels), as painted: a
// name cut short reads "…" or "...".
QStringList painted(windows::MachineHistoryWindow& w) {
    // grab() renders the view first, so the scene holds text items laid out for the current size
    // before they are read.
    w.grafico->grab();
    QStringList out;
    for (QGraphicsItem* item : w.grafico->scene()->items())
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible())
            out << text->toPlainText();
    return out;
}

// The chart's value axis on one side.
QValueAxis* axis(windows::MachineHistoryWindow& w, Qt::Alignment side) {
    const auto axes = w.grafico->chart()->axes(Qt::Vertical);
    for (QAbstractAxis* a : axes)
        if (a->alignment() == side)
            return qobject_cast<QValueAxis*>(a);
    // Null when no vertical axis has that alignment or when it is not a value axis; callers
    // QVERIFY the result before using it.
    return nullptr;
}

} // namespace

class TstHistorico : public QObject {
    Q_OBJECT

private slots:
    // Samples of one machine: `count` of them, `every` minutes apart up to
    // a minute ago, each with its last send `sendAge` minutes before it.
    void chartIsReadable_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("every");
        QTest::addColumn<int>("sendAge");
        QTest::addColumn<bool>("week");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QList<double>>("steps");
        // The round tick steps the age axis may use, in the unit of that row: minutes for short
        // ages, hours for long ones.
        const QList<double> minutes{1, 2, 5, 10, 15, 20, 30};
        const QList<double> hours{1, 2, 3, 4, 6, 12, 24, 48, 72, 168, 336, 720};
        // Values follow the addColumn order: count, every (minutes), sendAge (minutes, -1 for
        // never sent), week, unit, steps.
        QTest::newRow("panel started 20 min ago, ages in minutes")
            << 20 << 1 << 7 << false << "Minutos" << minutes;
        QTest::newRow("a day hourly, last send 2 days old")
            << 24 << 60 << 2900 << false << "Horas" << hours;
        QTest::newRow("3 days every 6 h, 7 days chosen, ages just past 2 h")
            << 12 << 360 << 121 << true << "Horas" << hours;
        QTest::newRow("one sample, never sent") << 1 << 1 << -1 << false << "Minutos" << minutes;
    }
    void chartIsReadable() {
        QFETCH(int, count);
        QFETCH(int, every);
        QFETCH(int, sendAge);
        QFETCH(bool, week);
        QFETCH(QString, unit);
        QFETCH(QList<double>, steps);
        TempDir dir;
        auto history = app::History::open(dir.file("h.sqlite"));
        std::int64_t first = 0;
        std::int64_t last = 0;
        for (int i = count - 1; i >= 0; --i) {
            app::MachineStatus s;
            s.filial = "01";
            s.maquina = "0001";
            s.toSend = 3 * i;
            // i runs from count-1 down to 0, so samples go in oldest first and the newest sits one
            // minute before kNow; e.g. count 20, every 1 puts the first at kNow-1200 and the last
            // at kNow-60.
            const std::int64_t at = kNow - 60 - std::int64_t(i) * every * 60;
            if (sendAge >= 0)
                s.lastSend = at - std::int64_t(sendAge) * 60;
            // The receive age is always one minute, so the oldest age drawn is the send age, or
            // one minute when nothing was sent.
            s.lastReceive = at - 60;
            history->append(at, {s});
            // first keeps the oldest timestamp, set on the first pass only; last ends as the
            // newest.
            first = first == 0 ? at : first;
            last = at;
        }
        windows::MachineHistoryWindow w(*history, "01", "0001", "01 - Matriz", [] { return kNow; });
        w.show();
        if (week)
            w.ultimos7d->click();
        QCOMPARE(w.samplesShown(), count);

        // Every name of the legend whole, at the opening size and the smallest.
        const QStringList names{
            "A serem recebidos", "A serem enviados", "Aguardando Confirmação",
            QStringLiteral("Idade do último recebimento (%1)").arg(unit == "Horas" ? "h" : "min"),
            QStringLiteral("Idade do último envio (%1)").arg(unit == "Horas" ? "h" : "min")};
        // Checked at the size the window opens with and again at its minimum width, keeping the
        // height.
        for (const QSize size : {w.size(), QSize(w.minimumWidth(), w.height())}) {
            w.resize(size);
            const QStringList texts = painted(w);
            for (const QString& name : names)
                QVERIFY2(texts.contains(name), qPrintable(QStringLiteral("%1 at %2 px: %3")
                                                              .arg(name)
                                                              .arg(w.width())
                                                              .arg(texts.join(" | "))));
        }

        // The ages in round steps of minutes or hours, from 0 to just past
        // the oldest age drawn.
        QValueAxis* ages = axis(w, Qt::AlignRight);
        QVERIFY(ages);
        QCOMPARE(ages->titleText(), unit);
        QCOMPARE(ages->min(), 0.0);
        QVERIFY(ages->tickCount() >= 2 && ages->tickCount() <= 7);
        // The axis starts at 0, so max divided by the number of tick gaps is the step; e.g. max 60
        // with 6 ticks is a 12 h step.
        const double step = ages->max() / (ages->tickCount() - 1);
        QVERIFY2(steps.contains(step), qPrintable(QString::number(step)));
        // Oldest age in the axis unit; e.g. sendAge 2900 is 48.33 h, so with a 12 h step the max
        // must be 60: 48 falls short and 72 leaves a whole empty step.
        const double oldest = std::max(sendAge, 1) / (unit == "Horas" ? 60.0 : 1.0);
        QVERIFY2(ages->max() >= oldest && ages->max() - step < oldest,
                 qPrintable(QStringLiteral("%1 up to %2").arg(oldest).arg(ages->max())));
        // No painted text may hold a dot: tick labels stay whole numbers and no name is cut to
        // "...".
        for (const QString& text : painted(w))
            QVERIFY2(!text.contains(QLatin1Char('.')), qPrintable(text));

        // The samples span most of the time axis, ending near its right end.
        const auto* time =
            qobject_cast<QDateTimeAxis*>(w.grafico->chart()->axes(Qt::Horizontal).value(0));
        QVERIFY(time);
        const double from = double(time->min().toSecsSinceEpoch());
        const double to = double(time->max().toSecsSinceEpoch());
        QVERIFY(from <= double(first) && to >= double(last));
        // The samples must cover over 80% of the axis. In the week row they span 66 h, so a 7-day
        // axis of 168 h would give 0.39 and fail, which means the axis follows the data rather
        // than the chosen period.
        if (count > 1)
            QVERIFY2(
                (last - first) / (to - from) > 0.8,
                qPrintable(
                    QStringLiteral("%1 s of samples on %2 s").arg(last - first).arg(to - from)));
        // The newest sample must lie within the last 5% of the axis, unless the whole axis spans
        // 10 minutes or less.
        QVERIFY(to - double(last) <= 0.05 * (to - from) || to - from <= 600);
    }
};

QTEST_MAIN(TstHistorico)
#include "tst_historico.moc"
