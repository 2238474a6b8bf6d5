// The spectrum page: the detector chart (raw detector trace in volts, the
// baseline over the fit window, the fitted ring-down decay) above the
// absorption chart (measured absorption over the fit window with the model
// curves, scaled residuals, line-centre cross-hairs, range boxes or the ramp
// targets), and below them the message panel with the laser selector and the
// manual laser-offset spinner.
//
// The form only draws what it is given: on every refresh its controller
// (SpectraFormController) clears every series and calls the Init and Plot
// operations. Axis ranges follow the data of the drawn series; they are
// recomputed once after a burst of Plot calls (at the next turn of the event
// loop) or at once with RescaleAxes.
#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "platform/clx/charts.h"
#include "platform/clx/clx.h"

class QChart;
class QChartView;
class QComboBox;
class QLineSeries;
class QPushButton;
class QSpinBox;
class QXYSeries;

struct VRELDAQType;
struct VRELDataType;

namespace spectform {
struct AxisPair;
}

class TSpectForm : public clx::TForm {
    Q_OBJECT
public:
    TSpectForm(QWidget* owner, VRELDAQType* pS, VRELDataType* pD);
    ~TSpectForm() override;
    // Hidden, the page keeps what it is handed and draws it when shown (the
    // main window's pages: only the one on screen is laid out each second).
    void SetDrawWhenShown(bool on) { stage_->setEnabled(on); }

    // ---- components ----
    QChartView* Chart1 = nullptr;  // "Transmitted Intensity"
    QChartView* Chart2 = nullptr;  // "Absorption"
    clx::TLabel* VoltsLabel = nullptr;
    clx::TLabel* AbsorptionTag = nullptr;
    clx::TLabel* ResidualScale = nullptr;
    clx::TLabel* BaseNoiseText = nullptr;
    clx::TLabel* RepRateWarning = nullptr;
    clx::TPanel* MsgPanel = nullptr;
    clx::TLabel* LineLockLabel = nullptr;
    QSpinBox* LineLockSE = nullptr;
    clx::TLabel* LineLockSELabel = nullptr;
    QComboBox* LaserSelComboBox = nullptr;
    QPushButton* calOnDemands = nullptr;

    // Detector chart series, in drawing order.
    QLineSeries* RDFit = nullptr;
    QLineSeries* BaseLine = nullptr;
    QLineSeries* RawVoltage = nullptr;
    QLineSeries* RDShow = nullptr;
    QLineSeries* SimSpec = nullptr;
    QLineSeries* EstBaseLine = nullptr;
    QLineSeries* C12PtsAlignment = nullptr;  // inactive: points kept, not drawn
    QLineSeries* C13PtsAlignment = nullptr;
    QLineSeries* NH3PtsAlignment = nullptr;

    // Absorption chart series (range boxes and cross-hairs are in rangeBoxes
    // and crossHairs).
    QLineSeries* ErrLine = nullptr;
    QLineSeries* Residual = nullptr;
    QLineSeries* DataPeaks = nullptr;  // measured absorption: hollow points, no line
    QLineSeries* initParams = nullptr;
    QLineSeries* estParams = nullptr;
    QLineSeries* PeakFits = nullptr;

    // ---- the form's own data ----
    double rawUnitConversion = 0.0;  // volts per A/D count
    std::vector<double> rawX, rawY;
    std::vector<double> baselineX, baselineY;
    std::vector<double> fitX;
    bool displayDAQPts = false;
    std::vector<double> fitY, initY, estY;
    int fitStart = 0, fitLength = 0, fitEnd = 0;
    double detBkgnd = 0.0;
    double rawMin = 0.0, rawMax = 0.0;
    double dataMin = 0.0, dataMax = 0.0;
    double fitMin = 0.0, fitMax = 0.0;
    std::vector<QLineSeries*> rangeBoxes;  // RangeTol0 .. RangeTol5
    std::vector<QLineSeries*> crossHairs;  // CrossHairs0 .. CrossHairs40

    // ---- operations ----
    void UpdateMsgPanel(std::string text);
    void UpdateDataPanel(std::vector<std::string> labels, std::vector<std::string> values);
    // Empties every series and hides the residual's scale caption until a
    // residual trace is drawn again.
    void ClearAllPlots();
    void SetRawUnitConversion(double voltsPerCount);
    void SetDetBkgnd(double background);
    void SetFitPtRange(int start, int length);
    void SetDisplayDAQPts(bool on);
    void SetDecorations(int n);

    void InitRawSpectraData(std::vector<double> data, int start, int count);
    void InitRawBaselineFit(std::vector<double> data, int start, int length);
    void InitFitXAxis();
    void InitFitXAxis(std::vector<double> axis);
    void InitFitYAxis(std::vector<double> fit, std::vector<double> init, std::vector<double> est);
    double getMinFitXAxis() const;
    double getMaxFitXAxis() const;

    void PlotRawSpectra(int start, int count, int stride);
    void PlotRawBaselineFit(int start, int length);
    void PlotSpectra(int stride);
    void PlotSpectraFit(int stride);
    void PlotInitSpectraFit(int stride);
    void PlotEstSpectraFit(int stride);
    void PlotResiduals(int stride);
    void PlotCrossHairs(QLineSeries* series, double center, double range);
    void PlotRangeBox(QLineSeries* series, double center, double range);
    void PlotPtsAlignment(int p0, int p1, int p2);
    void PlotRDFit(int laser);

    void SetManualLaserOffset(bool on);
    // The spinner holds thousandths of a volt: the offset is rounded to the
    // nearest millivolt (half away from zero) and kept within +/-10 V.
    void SetLaserOffset(double volts);
    double GetLaserOffset() const;

    // Sets both charts' axis ranges from the points of their drawn series now.
    void RescaleAxes();

    // ---- event handlers ----
    void LineLockSEChanged(QObject* sender, int value);
    void RepRateWarningClick(QObject* sender);
    void calOnDemandsClick(QObject* sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The absorption at point i of a model curve (or the data): (b - y) / b
    // with b the baseline, 0 where b is below 1e-10; false where the point is
    // not in every vector it needs.
    bool baselineAt_(int i, double& b) const;
    double xAt_(int i) const;
    double markHeight_() const;
    void scheduleRescale_();
    void fitPanel_();
    void appendPoints_(QXYSeries* series, const QList<QPointF>& points);

    VRELDAQType* pS = nullptr;
    VRELDataType* pD = nullptr;
    std::unique_ptr<spectform::AxisPair> axes1_, axes2_;  // detector and absorption chart
    bool rescalePending_ = false;
    clx::SeriesStage* stage_ = nullptr;
};
