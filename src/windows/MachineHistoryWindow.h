#pragma once

#include "app/History.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

class QChartView;
class QRadioButton;

namespace windows {

// One machine's history over the last 24 hours or 7 days: the three queues
// and the ages of the last receive and send, as a chart.
class MachineHistoryWindow : public QDialog {
public:
    MachineHistoryWindow(app::History& history, std::string filial, std::string maquina,
                         const QString& name, std::function<std::int64_t()> now,
                         QWidget* parent = nullptr);

    // Reads the samples of the chosen span and draws them again.
    void load();
    // Samples drawn by the last load.
    int samplesShown() const { return shown_; }

    QRadioButton* ultimas24h = nullptr;
    QRadioButton* ultimos7d = nullptr;
    QChartView* grafico = nullptr;

private:
    app::History& history_;
    std::string filial_, maquina_;
    std::function<std::int64_t()> now_;
    int shown_ = 0;
};

} // namespace windows
