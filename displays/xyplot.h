// The XY-plot page: one logged quantity against another as points, a fitted
// straight line across them, the two quantity selectors, the points spinner
// and a message panel for the valve-state message or the fit's figures.
#pragma once

#include "platform/clx/charts.h"
#include "platform/clx/clx.h"

#include <QChartView>
#include <QComboBox>
#include <QLineSeries>
#include <QSpinBox>
#include <QValueAxis>

#include <string>
#include <vector>

struct VRELDAQType;

class TXYPlotForm : public clx::TForm {
    Q_OBJECT
public:
    TXYPlotForm(QWidget* owner, VRELDAQType* daq);
    // Hidden, the page keeps what it is handed and draws it when shown (the
    // main window's pages: only the one on screen is laid out each second).
    void SetDrawWhenShown(bool on) { stage_->setEnabled(on); }

    void UpdateMsgPanel(const std::string& message);
    // All rows on one line.
    void UpdateDataPanel(const std::vector<std::string>& labels, const std::vector<std::string>& values);
    void XAxisTitle(const std::string& title);
    void YAxisTitle(const std::string& title);
    void ChartTitle(const std::string& title);
    // Adds the pairs (x[i], y[i]) that both lists hold; a pair with a value
    // that is not finite cannot be drawn and is left out.
    void AddData(const std::vector<double>& x, const std::vector<double>& y);
    // The line y = a + b x from x0 to x1.
    void LineParams(double a, double b, double x0, double x1);
    void ClearPlots();
    int GetNumPts() const;
    void SetNumPtsSpinner(int minimum, int maximum, int value);
    void InitXAxisCB(const std::vector<std::string>& names);
    void InitYAxisCB(const std::vector<std::string>& names);
    int GetXAxisCBIndex() const;
    int GetYAxisCBIndex() const;

    VRELDAQType* daq() const { return daq_; }

    // The components, as the form designer's fields.
    QChartView* Chart0;
    QLineSeries* DataPoints;  // points only, no line
    QLineSeries* Regression;
    clx::TPanel* MsgPanel;
    QSpinBox* NumPtsSE;
    clx::TLabel* Label1;
    clx::TLabel* Label2;
    clx::TLabel* Label3;
    QComboBox* XAxisCB;
    QComboBox* YAxisCB;

private:
    clx::SeriesStage* stage_;
    void rescale_();

    VRELDAQType* daq_;
    QValueAxis* xAxis_;
    QValueAxis* yAxis_;
};
