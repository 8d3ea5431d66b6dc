/*
 * Builds a dialog that charts one machine's samples over the last 24 hours or 7 days, read through
 * a SampleSource that either wraps the panel's History or comes from the caller. load asks now_
 * for the current time and fetches that span. It then builds a fresh chart with a time axis, a
 * left axis for the three counts and a right axis for the two ages, each value axis scaled by
 * roundAxis, and swaps the chart into grafico. The radio buttons rerun load, and samplesShown
 * reports how many samples the last load fetched.
 */
#include "MachineHistoryWindow.h"

#include "ui/Grids.h"

#include "ui/Buttons.h"
#include "ui/ConnectGuarded.h"
#include "ui/PlainText.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace windows {
namespace {

// A value axis from 0 in round steps: the first of `steps` that reaches top
// within six intervals, else the next power of ten times 1, 2 or 5.
void roundAxis(QValueAxis* axis, double top, std::initializer_list<double> steps) {
    // Clamping to 1 gives an empty or all-zero chart a nonzero step: a top of 0 becomes 1, takes
    // step 1 and ends as one interval, range 0..1.
    top = std::max(top, 1.0);
    double step = 0;
    for (const double s : steps)
        if (top / s <= 6) {
            step = s;
            break;
        }
    // Used only when no listed step fits: 1, 2 and 5 times 1, 10, 100 and so on, keeping the first
    // fit. Example: top 1000 with the count steps fails 50 (20 intervals), then 100 gives 10 and
    // 200 gives 5, so the step is 200.
    for (double power = 1; step == 0; power *= 10)
        for (const double s : {1.0, 2.0, 5.0})
            if (step == 0 && top / (s * power) <= 6)
                step = s * power;
    // The small epsilon keeps an exact multiple from gaining an interval. Top 137 with step 25
    // gives ceil(5.48) = 6, so the range is 0..150 with 7 ticks, while top 150 gives exactly 6.
    const int intervals = static_cast<int>(std::ceil(top / step - 1e-9));
    axis->setRange(0, intervals * step);
    axis->setTickCount(intervals + 1);
    axis->setLabelFormat(QStringLiteral("%d"));
}

} // namespace

// The lambda holds history by reference, so the History must outlive this dialog; filial and
// maquina are copied into it.
MachineHistoryWindow::MachineHistoryWindow(app::History& history, std::string filial,
                                           std::string maquina, const QString& name,
                                           std::function<std::int64_t()> now, QWidget* parent)
    : MachineHistoryWindow(
          [&history, filial, maquina](std::int64_t from, std::int64_t to) {
              return history.samples(filial, maquina, from, to);
          },
          maquina, name, std::move(now), parent) {}

MachineHistoryWindow::MachineHistoryWindow(SampleSource source, const std::string& maquina,
                                           const QString& name, std::function<std::int64_t()> now,
                                           QWidget* parent)
    : QDialog(parent), source_(std::move(source)), now_(std::move(now)) {
    setWindowTitle(
        QStringLiteral("Histórico da máquina %1 - %2").arg(QString::fromStdString(maquina), name));
    resize(900, 520);
    auto* root = new QVBoxLayout(this);
    auto* span = new QHBoxLayout;
    ultimas24h = new QRadioButton(QStringLiteral("Últimas &24 horas"), this);
    ultimos7d = new QRadioButton(QStringLiteral("Últimos &7 dias"), this);
    ultimas24h->setChecked(true);
    span->addWidget(ultimas24h);
    span->addWidget(ultimos7d);
    span->addStretch();
    root->addLayout(span);
    grafico = new QChartView(this);
    grafico->setAccessibleName(QStringLiteral("Gráfico do histórico"));
    grafico->setRenderHint(QPainter::Antialiasing);
    root->addWidget(grafico, 1);
    auto* fechar = new QPushButton(QStringLiteral("&Fechar"), this);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(fechar);
    root->addLayout(bottom);
    connect(fechar, &QPushButton::clicked, this, &QDialog::reject);
    // Both radio buttons share this parent and are auto-exclusive, so every switch toggles
    // ultimas24h once, in either direction, and load runs once per change.
    ui::connectGuarded(ultimas24h, &QRadioButton::toggled, this, [this] { load(); });
    ui::pressOnlyFocusedButtons(this);
    ui::placeOnScreen(this);
    load();
}

void MachineHistoryWindow::load() {
    const std::int64_t to = now_();
    // Times are seconds since the epoch: the span is 86400 s, or seven times that.
    const std::int64_t from = to - (ultimos7d->isChecked() ? 7 * 86400 : 86400);
    const auto samples = source_(from, to);
    // Counts every sample fetched, including those whose ages are unknown.
    shown_ = static_cast<int>(samples.size());

    // The ages read in minutes up to two hours, in hours beyond.
    double oldest = 0;
    // oldest is in minutes and starts at 0, so negative ages never raise it. An age of 3 hours
    // gives 180, which is above 120 and switches both the age series and the right axis to hours.
    for (const app::Sample& s : samples)
        for (const auto& last : {s.lastReceive, s.lastSend})
            if (last)
                oldest = std::max(oldest, double(s.at - *last) / 60);
    const bool hours = oldest > 120;
    const double unit = hours ? 3600 : 60;
    const QString suffix = hours ? QStringLiteral(" (h)") : QStringLiteral(" (min)");

    auto* chart = new QChart;
    chart->setTitle(ui::richTextOf(windowTitle()));
    struct Line {
        QString name;
        bool age; // on the right axis
        std::function<std::optional<double>(const app::Sample&)> value;
    };
    const auto age = [unit](std::optional<std::int64_t> last,
                            std::int64_t at) -> std::optional<double> {
        if (!last)
            return std::nullopt;
        // An age is clamped to 0 when the last event is stamped after the sample.
        return std::max<double>(0, double(at - *last) / unit);
    };
    const Line lines[] = {
        {QStringLiteral("A serem recebidos"), false,
         [](const app::Sample& s) -> std::optional<double> { return double(s.toReceive); }},
        {QStringLiteral("A serem enviados"), false,
         [](const app::Sample& s) -> std::optional<double> { return double(s.toSend); }},
        {QStringLiteral("Aguardando Confirmação"), false,
         [](const app::Sample& s) -> std::optional<double> {
             return double(s.awaitingConfirmation);
         }},
        {QStringLiteral("Idade do último recebimento") + suffix, true,
         [age](const app::Sample& s) { return age(s.lastReceive, s.at); }},
        {QStringLiteral("Idade do último envio") + suffix, true,
         [age](const app::Sample& s) { return age(s.lastSend, s.at); }},
    };
    // The time axis starts at the first sample: a panel that began a few
    // minutes ago fills the chart instead of its last pixels. Five minutes at
    // least, so that samples a refresh apart stay apart.
    std::int64_t start = samples.empty() ? from : std::max(from, samples.front().at);
    // Example: samples starting two minutes before to still give a range from to - 300 to to.
    start = std::min(start, to - 5 * 60);
    auto* time = new QDateTimeAxis;
    time->setFormat(to - start > 2 * 86400  ? QStringLiteral("dd/MM HH:mm")
                    : to - start <= 30 * 60 ? QStringLiteral("HH:mm:ss")
                                            : QStringLiteral("HH:mm"));
    time->setRange(QDateTime::fromSecsSinceEpoch(start), QDateTime::fromSecsSinceEpoch(to));
    auto* counts = new QValueAxis;
    counts->setTitleText(QStringLiteral("Registros"));
    auto* ages = new QValueAxis;
    ages->setTitleText(hours ? QStringLiteral("Horas") : QStringLiteral("Minutos"));
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(counts, Qt::AlignLeft);
    chart->addAxis(ages, Qt::AlignRight);
    double maxCount = 0;
    for (const Line& line : lines) {
        auto* series = new QLineSeries;
        series->setName(line.name);
        for (const app::Sample& s : samples)
            if (const auto v = line.value(s)) {
                // The time axis reads x as milliseconds since the epoch, hence the factor 1000.
                series->append(double(s.at) * 1000, *v);
                // Only the three counts set the left axis; the ages are scaled by oldest below.
                if (!line.age)
                    maxCount = std::max(maxCount, *v);
            }
        chart->addSeries(series);
        series->attachAxis(time);
        series->attachAxis(line.age ? ages : counts);
    }
    roundAxis(counts, maxCount, {1, 2, 5, 10, 20, 25, 50});
    if (hours)
        roundAxis(ages, oldest / 60, {1, 2, 3, 4, 6, 12, 24, 48, 72, 168, 336, 720});
    else
        roundAxis(ages, oldest, {1, 2, 5, 10, 15, 20, 30});
    // Beside the plot, one name a line: under it the five names share one
    // line and the long ones are cut.
    chart->legend()->setAlignment(Qt::AlignRight);
    // The chart gives its legend about a third of its width: the window is
    // never narrower than the longest name needs.
    const QFontMetrics metrics(chart->legend()->font());
    int widest = 0;
    for (const Line& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line.name));
    // Example: a widest name of 240 px gives (240 + 60) * 10 / 3 = 1000 px.
    setMinimumWidth((widest + 60) * 10 / 3);
    // The view lets go of the previous chart without deleting it; deleteLater frees it, with its
    // axes and series, once control returns to the event loop.
    QChart* old = grafico->chart();
    grafico->setChart(chart);
    if (old)
        old->deleteLater();
}

} // namespace windows
