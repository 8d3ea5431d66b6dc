#pragma once

#include "app/History.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QChartView;
class QRadioButton;

namespace windows {

// One machine's history over the last 24 hours or 7 days: the three queues
// and the ages of the last receive and send, as a chart.
class MachineHistoryWindow : public QDialog {
public:
    // The samples with from <= at <= to, oldest first.
    using SampleSource =
        std::function<std::vector<app::Sample>(std::int64_t from, std::int64_t to)>;

    // From the panel's own history.
    MachineHistoryWindow(app::History& history, std::string filial, std::string maquina,
                         const QString& name, std::function<std::int64_t()> now,
                         QWidget* parent = nullptr);
    // From any source (the chain's store).
    MachineHistoryWindow(SampleSource source, const std::string& maquina, const QString& name,
                         std::function<std::int64_t()> now, QWidget* parent = nullptr);

    // Reads the samples of the chosen span and draws them again.
    void load();
    // Samples drawn by the last load.
    int samplesShown() const { return shown_; }

    QRadioButton* ultimas24h = nullptr;
    QRadioButton* ultimos7d = nullptr;
    QChartView* grafico = nullptr;

private:
    SampleSource source_;
    std::function<std::int64_t()> now_;
    int shown_ = 0;
};

} // namespace windows
