// The time-chart page: one or two charts of logged quantities against their
// times, each value series with a heavy average line through it, two quantity
// selectors and a message panel for the valve-state message or the data rows.
// The form knows nothing of loggers; its controller hands it the series.
#pragma once

#include "platform/clx/charts.h"
#include "platform/clx/clx.h"

#include <QChartView>
#include <QComboBox>
#include <QLineSeries>
#include <QValueAxis>

#include <string>
#include <vector>

struct VRELDAQType;

class TTimeChartForm : public clx::TForm {
    Q_OBJECT
public:
    TTimeChartForm(QWidget* owner, VRELDAQType* daq);
    // Hidden, the page keeps what it is handed and draws it when shown (the
    // main window's pages: only the one on screen is laid out each second).
    void SetDrawWhenShown(bool on) { stage_->setEnabled(on); }

    // The valve-state message (or any text) in place of the data rows.
    void UpdateMsgPanel(const std::string& message);
    // The data rows: the first two on the first line, the rest on the second.
    void UpdateDataPanel(const std::vector<std::string>& labels, const std::vector<std::string>& values);
    // One tall chart with its selector under it, or two charts.
    void show1Chart();
    void show2Charts();
    void LeftAxisCaptions(const std::string& caption0, const std::string& caption1);
    // Loads the times, values and averages of chart 0 or 1; values and
    // averages are converted to the display unit, times are not.
    void InitData(int chart, const std::vector<double>& times, const std::vector<double>& values,
                  const std::vector<double>& averages, const std::string& units);
    void ClearTimeCharts();
    // Draws what InitData loaded.
    void PlotTimeCharts();
    void RepRateWarningClick(QObject* sender);

    int chartCount() const { return chartCount_; }
    VRELDAQType* daq() const { return daq_; }

    // The components, reached by the controller and the tests as the form
    // designer's fields.
    QChartView* Chart0;
    QLineSeries* Chart0Data;
    QLineSeries* Chart0Avg;
    QLineSeries* Gas0ConcAvg;  // moving average of period 5 over Chart0Data
    QLineSeries* Gas0Conc;     // never filled
    QChartView* Chart1;
    QLineSeries* Chart1Data;
    QLineSeries* Chart1Avg;
    QLineSeries* Gas1Conc;  // never filled
    QLineSeries* Gas2Conc;  // never filled
    clx::TPanel* MsgPanel;
    QComboBox* PlotSelComboBox0;
    QComboBox* PlotSelComboBox1;
    clx::TLabel* RepRateWarning;

    // Period of the chart's own moving average over Chart0Data.
    static constexpr int kChartAveragePeriod = 5;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ChartParts {
        QChartView* view;
        QValueAxis* x;
        QValueAxis* y;
    };
    ChartParts makeChart_(int top, const char* leftTitle, const char* bottomTitle, double leftIncrement);
    void rescale_(const ChartParts& chart, double leftIncrement);
    void fitPanel_();

    // Each chart's values, averages and times in display units, as last
    // loaded by InitData. Every chart keeps its own time list, so each
    // quantity is drawn at the times it was measured.
    std::vector<double> chart0Values, chart0Averages, chart0Times;
    std::vector<double> chart1Values, chart1Averages, chart1Times;
    int chartCount_ = 1;
    clx::SeriesStage* stage_;
    VRELDAQType* daq_;
    ChartParts parts0_{};
    ChartParts parts1_{};
};
