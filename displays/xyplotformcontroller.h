// Drives the XY-plot page: reads the page file once (the plottable
// quantities, the panel rows, the title and the points range) and on every
// display tick plots the chosen Y quantity against the chosen X quantity over
// their newest recorded runs, fits a straight line through the pairs and
// shows its intercept, the number of points and the time they span.
#pragma once

#include "displays/pagefile.h"

#include <set>
#include <string>
#include <vector>

class TXYPlotForm;
struct VRELDAQType;
struct VRELDataType;

class XYPlotFormController {
public:
    // The page file is iniDir + "/" + fileName (the bootstrap key
    // "xyPlotFormController"). Neither the form nor the records are owned.
    XYPlotFormController(std::string iniDir, std::string fileName, TXYPlotForm* form, VRELDAQType* pS,
                         VRELDataType* pD);

    // The display tick, in this order: clearPlots, updateData with
    // showSymbol true. The batch argument has no effect on this page.
    void clearPlots();
    void updateData(bool batch, bool recordSignal, bool showSymbol, const std::string& description);

    // The straight line y = a + b x through the pairs (x[i], y[i]) in which
    // neither value is NaN, by unweighted least squares; chi2 is the sum of
    // the squared residuals. Fewer than two such pairs, or all of them at
    // one x, give no line: a, b and chi2 are then not finite.
    static void linearRegression_(const std::vector<double>& x, const std::vector<double>& y, double& a, double& b,
                                  double& chi2);

    const std::vector<std::string>& getRowLabels() const { return rowLabels; }
    const std::vector<std::string>& getRowValues() const { return rowValues; }
    const std::string& getChartTitle() const { return chartTitle; }

    // The points range when the page file gives no DATA_RANGE.
    static constexpr int kDefaultPointsMin = 1;
    static constexpr int kDefaultPointsMax = 10000;
    static constexpr int kDefaultPoints = 100;
    // The value of a row that could not be computed this refresh.
    static constexpr const char* kNotComputed = "\u2013";

private:
    void readData_();
    void initAxisSelectors_(const std::vector<std::string>& names);
    // The values (reciprocal where the entry asks) and times of PLOT entry j;
    // its label, or empty when j is no entry.
    std::string fetch_(int j, int n, std::vector<double>& values, std::vector<double>& times);

    std::string iniDir;
    std::string fileName;
    TXYPlotForm* form;
    VRELDAQType* pS;
    VRELDataType* pD;
    std::string chartTitle;
    int pointsMin = kDefaultPointsMin;
    int pointsMax = kDefaultPointsMax;
    int pointsDefault = kDefaultPoints;
    std::vector<std::string> rowLabels;
    std::vector<std::string> rowValues;
    // One entry per PANEL line; only the pseudo-keys "a", "num" and "time" give rows.
    std::vector<vrel::pages::PageRow> panelRows;
    // One entry per PLOT line: the selectors' choices.
    std::vector<std::string> plotKeys;
    std::vector<std::string> plotUnits;
    std::vector<int> plotReciprocal;
    std::vector<std::string> plotLabels;
    std::set<std::string> reportedKeys_;  // plotted keys without a variable-rate logger
    RunningSymbol runningSymbol_;
};
