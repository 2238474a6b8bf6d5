// The controller of the spectrum page: reads the page file once, and on every
// display refresh fills the page's data rows (or the valve-state message),
// plots the selected laser's detector trace with its baseline window and
// ring-down curve, and the absorption over the fit window with the model
// curves, residuals, line-centre marks or the ramp targets. It also carries
// the manual laser-offset mode and hands the ramp targets to the fitters'
// line lock.
//
// The main window's display tick calls, in this order: (with line locks)
// setManualLaserOffset, clearCharts, updatePanel, updateDetectorPlot,
// updateFitPlot. The fit driver asks snapshotSwitches (with the spectrum page
// current) which model curves to keep for plotting.
#pragma once

#include <array>
#include <set>
#include <string>
#include <vector>

#include "displays/pagefile.h"

class TSpectForm;
class fitFactoryAbstractClass;
class SpectraAbstractClass;
struct VRELDAQType;
struct VRELDataType;

class SpectraFormController {
public:
    // The page has this many cross-hair and range-box series.
    static constexpr int kCrossHairs = 41;
    static constexpr int kRangeBoxes = 6;

    // Without a form (a run without a display) the page file is read and the
    // rows are built, and nothing is drawn.
    SpectraFormController(std::string iniDir, std::string fileName, TSpectForm* form, VRELDAQType* pS,
                          VRELDataType* pD);

    // The laser whose traces the page shows: the selector's item with two
    // lasers, else 0.
    int getDisplayNum() const;
    void setManualLaserOffset(bool manual, double offset);
    double getLaserOffset() const;
    std::vector<int> getRampTargets() const;

    void clearCharts();
    void updatePanel(bool batch, bool recordSignal, bool showSymbol, std::string description, int nFits);
    void updateDetectorPlot();
    void updateFitPlot(bool recordSignal);

    // The model curves the fit driver keeps for the page: baseline estimate,
    // line estimate, fit (in the order the fitter takes them).
    std::array<bool, 3> snapshotSwitches() const { return {plotInit, plotEst, plotFit}; }

    // Page switches, read by the fit driver.
    bool plotInit = true;
    bool plotEst = true;
    bool plotFit = true;
    bool plotResiduals = true;

    // Settings as read (for the page's tests and the start-up summary).
    const std::vector<vrel::pages::PageRow>& panelRows() const { return panelRows_; }
    bool isDualLaser() const { return dualLaser; }
    const std::string& getLaserName(int laser) const { return laser == 0 ? laserName0 : laserName1; }
    int getPlotCenters() const { return plotCenters; }
    bool getPlotRampTargets() const { return plotRampTargets; }
    int getDetectorPlotStride() const { return detectorPlotStride; }
    int getFittedDataStride() const { return fittedDataStride; }
    int getSpectraStride() const { return spectraStride; }
    const std::vector<std::string>& getRowLabels() const { return rowLabels; }
    const std::vector<std::string>& getRowValues() const { return rowValues; }

private:
    void readData_();
    // The selected laser's fitter, model and per-laser records; null (and
    // one message per laser and kind) when one is missing.
    fitFactoryAbstractClass* fitterOf_(int laser);
    SpectraAbstractClass* modelOf_(int laser);
    bool hasLaserData_(int laser);
    void reportOnce_(const std::string& what, const std::string& text);
    // Whether the fitter fitted its latest spectrum, and whether the fit
    // driver handed the page a fit curve of the laser to draw.
    static bool fitterFitted_(fitFactoryAbstractClass* fitter);
    bool fitCurveHandedOver_(int laser, fitFactoryAbstractClass* fitter) const;
    void plotCenters_(int laser, fitFactoryAbstractClass* fitter);

    std::string iniDir, fileName;
    TSpectForm* form;
    VRELDAQType* pS;
    VRELDataType* pD;

    std::vector<std::string> rowLabels, rowValues;
    std::vector<vrel::pages::PageRow> panelRows_;  // PANEL lines: key, units, scientific, precision, label
    vrel::pages::RowBuilder rows_;

    int selectedLaser = 0;
    bool dualLaser = false;
    std::string laserName0 = "LASER 0";
    std::string laserName1 = "LASER 1";
    bool plotRampTargets = false;
    bool plotRampTargetsConfigured = false;
    int plotCenters = 1;
    std::vector<int> rampTargets;
    // A stride below 1 would not advance the plotting loops: the file's
    // value is refused and 1 is used.
    int detectorPlotStride = 1;
    int fittedDataStride = 1;
    int spectraStride = 1;
    bool manualOffset = false;

    std::set<std::string> reported_;
    RunningSymbol runningSymbol_;
};
