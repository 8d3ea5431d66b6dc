#include "MachineHistoryWindow.h"

#include "ui/Grids.h"

#include "ui/Buttons.h"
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

namespace windows {

MachineHistoryWindow::MachineHistoryWindow(app::History& history, std::string filial,
                                           std::string maquina, const QString& name,
                                           std::function<std::int64_t()> now, QWidget* parent)
    : QDialog(parent), history_(history), filial_(std::move(filial)), maquina_(std::move(maquina)),
      now_(std::move(now)) {
    setWindowTitle(
        QStringLiteral("Histórico da máquina %1 - %2").arg(QString::fromStdString(maquina_), name));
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
    connect(ultimas24h, &QRadioButton::toggled, this, [this] { load(); });
    ui::pressOnlyFocusedButtons(this);
    ui::placeOnScreen(this);
    load();
}

void MachineHistoryWindow::load() {
    const std::int64_t to = now_();
    const std::int64_t from = to - (ultimos7d->isChecked() ? 7 * 86400 : 86400);
    const auto samples = history_.samples(filial_, maquina_, from, to);
    shown_ = static_cast<int>(samples.size());

    auto* chart = new QChart;
    chart->setTitle(ui::richTextOf(windowTitle()));
    struct Line {
        const char* name;
        bool age; // minutes, on the right axis
        std::optional<double> (*value)(const app::Sample&);
    };
    static const Line lines[] = {
        {"A serem recebidos", false,
         [](const app::Sample& s) -> std::optional<double> { return double(s.toReceive); }},
        {"A serem enviados", false,
         [](const app::Sample& s) -> std::optional<double> { return double(s.toSend); }},
        {"Aguardando Confirmação", false,
         [](const app::Sample& s) -> std::optional<double> {
             return double(s.awaitingConfirmation);
         }},
        {"Idade do último recebimento (min)", true,
         [](const app::Sample& s) -> std::optional<double> {
             if (!s.lastReceive)
                 return std::nullopt;
             return std::max<double>(0, double(s.at - *s.lastReceive) / 60);
         }},
        {"Idade do último envio (min)", true,
         [](const app::Sample& s) -> std::optional<double> {
             if (!s.lastSend)
                 return std::nullopt;
             return std::max<double>(0, double(s.at - *s.lastSend) / 60);
         }},
    };
    auto* time = new QDateTimeAxis;
    time->setFormat(ultimos7d->isChecked() ? QStringLiteral("dd/MM HH:mm")
                                           : QStringLiteral("HH:mm"));
    time->setRange(QDateTime::fromSecsSinceEpoch(from), QDateTime::fromSecsSinceEpoch(to));
    auto* counts = new QValueAxis;
    counts->setTitleText(QStringLiteral("Registros"));
    counts->setLabelFormat(QStringLiteral("%d"));
    auto* ages = new QValueAxis;
    ages->setTitleText(QStringLiteral("Minutos"));
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(counts, Qt::AlignLeft);
    chart->addAxis(ages, Qt::AlignRight);
    double maxCount = 1, maxAge = 1;
    for (const Line& line : lines) {
        auto* series = new QLineSeries;
        series->setName(QString::fromUtf8(line.name));
        for (const app::Sample& s : samples)
            if (const auto v = line.value(s)) {
                series->append(double(s.at) * 1000, *v);
                (line.age ? maxAge : maxCount) = std::max(line.age ? maxAge : maxCount, *v);
            }
        chart->addSeries(series);
        series->attachAxis(time);
        series->attachAxis(line.age ? ages : counts);
    }
    counts->setRange(0, maxCount * 1.1);
    ages->setRange(0, maxAge * 1.1);
    QChart* old = grafico->chart();
    grafico->setChart(chart);
    if (old)
        old->deleteLater();
}

} // namespace windows
