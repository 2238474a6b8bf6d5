/*
 * Drives the XY-plot page. The constructor reads the page file once through a table of keys with
 * handlers and defaults. It then sets the chart title and the spinner range, and fills both
 * selectors with the PLOT labels. On each display tick, updateData either shows the valve-state
 * message or builds a run-mode row. It then fetches the selected X and Y quantities from their
 * variable-rate loggers, passes the pairs to the form and fits a line. Finally it fills the panel
 * rows "a", "num" and "time" from the fit and the fetched data.
 */
#include "displays/xyplotformcontroller.h"

#include "core/vreltypes.h"
#include "displays/xyplot.h"
#include "lines/nr.h"
#include "logging/datalogger.h"
#include "logging/dataloggermanager.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

using vrel::pages::PageValues;
using vrel::pages::ValueKind;

namespace {

// A value whose magnitude is below this becomes NaN instead of its reciprocal. The form then drops
// that point and the regression skips it.
constexpr double kReciprocalGuard = 1e-10;

}  // namespace

XYPlotFormController::XYPlotFormController(std::string iniDir_, std::string fileName_, TXYPlotForm* form_,
                                           VRELDAQType* pS_, VRELDataType* pD_)
    : iniDir(std::move(iniDir_)), fileName(std::move(fileName_)), form(form_), pS(pS_), pD(pD_) {
    std::cout << "Initializing XY Plot display controller." << std::endl;
    readData_();
    form->ChartTitle(chartTitle);
    form->SetNumPtsSpinner(pointsMin, pointsMax, pointsDefault);
    initAxisSelectors_(plotLabels);
}

void XYPlotFormController::readData_() {
    // Each entry gives a key, the kinds of its values, a handler and a default text. DATA_RANGE
    // falls back to the spinner defaults "1 10000 100" when the file does not give it.
    const std::vector<vrel::pages::PageKey> keys = {
        {"PANEL",
         {ValueKind::Word, ValueKind::Word, ValueKind::Flag, ValueKind::Int, ValueKind::Text},
         [this](const PageValues& v) {
             panelRows.push_back({v[0].word, v[1].word, v[2].flag, v[3].integer, false, v[4].word});
         },
         ""},
        {"PLOT",
         {ValueKind::Word, ValueKind::Word, ValueKind::Int, ValueKind::Text},
         [this](const PageValues& v) {
             // The four PLOT vectors are always pushed together, so a selector index j means the
             // same entry in each of them.
             plotLabels.push_back(v[3].word);
             plotKeys.push_back(v[0].word);
             plotUnits.push_back(v[1].word);
             plotReciprocal.push_back(v[2].integer);
         },
         ""},
        {"TITLE", {ValueKind::Text}, [this](const PageValues& v) { chartTitle = v[0].word; }, "empty"},
        {"DATA_RANGE",
         {ValueKind::Int, ValueKind::Int, ValueKind::Int},
         [this](const PageValues& v) {
             pointsMin = v[0].integer;
             pointsMax = v[1].integer;
             pointsDefault = v[2].integer;
         },
         std::to_string(kDefaultPointsMin) + " " + std::to_string(kDefaultPointsMax) + " " +
             std::to_string(kDefaultPoints)},
    };
    vrel::pages::readPageFile(iniDir + "/" + fileName, keys);
}

void XYPlotFormController::initAxisSelectors_(const std::vector<std::string>& names) {
    form->InitXAxisCB(names);
    form->InitYAxisCB(names);
}

void XYPlotFormController::clearPlots() { form->ClearPlots(); }

std::string XYPlotFormController::fetch_(int j, int n, std::vector<double>& values, std::vector<double>& times) {
    values.clear();
    times.clear();
    // An empty selector reports index -1, which lands here: the result is no label and two empty
    // vectors.
    if (j < 0 || j >= static_cast<int>(plotKeys.size())) return "";
    const std::size_t k = static_cast<std::size_t>(j);
    DataLogger* logger = pS->dataLoggerManager != nullptr ? pS->dataLoggerManager->dlvr(plotKeys[k]) : nullptr;
    if (logger == nullptr) {
        // The set lets each missing key be reported once instead of on every tick.
        if (reportedKeys_.insert(plotKeys[k]).second) {
            std::cerr << "Map key " << plotKeys[k] << " in XYPlotFormController has no variable-rate logger to plot."
                      << std::endl;
        }
        return plotLabels[k];
    }
    // An empty history reads as the single value 0 at time 0: no point to plot.
    if (logger->getHistoryCount() == 0) return plotLabels[k];
    values = logger->getData(REC_SIG, n);
    // For example, 0.25 becomes 4, and 1e-12 becomes NaN.
    if (plotReciprocal[k] == 1) {
        for (double& v : values)
            v = std::fabs(v) >= kReciprocalGuard ? 1.0 / v : std::numeric_limits<double>::quiet_NaN();
    }
    times = logger->getTime(REC_SIG, false, n);
    return plotLabels[k];
}

void XYPlotFormController::updateData(bool /*batch*/, bool recordSignal, bool showSymbol,
                                      const std::string& description) {
    // When not recording, only the message panel changes. The plots stay as the preceding
    // clearPlots left them.
    if (!recordSignal) {
        form->UpdateMsgPanel(vrel::pages::valveStateMessage(description, showSymbol, runningSymbol_));
        return;
    }
    rowLabels.clear();
    rowValues.clear();
    vrel::pages::RowBuilder::addRunModeRow(pS->acquisitionMode, rowLabels, rowValues);

    const int n = form->GetNumPts();
    std::vector<double> x, y, times;
    form->XAxisTitle(fetch_(form->GetXAxisCBIndex(), n, x, times));
    // Only the Y quantity's times remain for the time span.
    form->YAxisTitle(fetch_(form->GetYAxisCBIndex(), n, y, times));
    // AddData pairs only up to the shorter list and drops pairs that are not finite.
    form->AddData(x, y);

    // With three X values or more the line is fitted and drawn across the
    // plotted X range.
    double a = std::numeric_limits<double>::quiet_NaN(), b = a, chi2 = a;
    bool line = false;
    // This counts every X value, NaN included. linearRegression_ itself still needs two pairs at
    // different x.
    if (x.size() > 2) {
        linearRegression_(x, y, a, b, chi2);
        double x0 = HUGE_VAL, x1 = -HUGE_VAL;
        for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
            if (std::isnan(x[i]) || std::isnan(y[i])) continue;
            x0 = std::min(x0, x[i]);
            x1 = std::max(x1, x[i]);
        }
        // The line is drawn only when the fit succeeded and at least one pair without NaN set x0
        // and x1.
        line = std::isfinite(a) && std::isfinite(b) && x0 <= x1;
        if (line) form->LineParams(a, b, x0, x1);
    }

    // Rows that cannot be computed this refresh say so rather than keep an
    // older figure.
    for (const vrel::pages::PageRow& row : panelRows) {
        std::string value;
        if (row.key == "a") {
            value = line ? DataLogger::toString(a, row.scientific, row.precision, 0) : kNotComputed;
        } else if (row.key == "num") {
            // This counts the X values fetched, including any that the form dropped as not finite.
            value = DataLogger::toString(static_cast<int>(x.size()), 0);
        } else if (row.key == "time") {
            // The span is the difference between the first and last Y times, because only the Y
            // fetch's times remain.
            value = times.empty() ? kNotComputed
                                  : DataLogger::toString(times.front() - times.back(), row.scientific,
                                                         row.precision, 0);
        } else {
            // Any other key gives no row at all.
            continue;
        }
        rowLabels.push_back(row.label + " =");
        rowValues.push_back(value);
    }
    form->UpdateDataPanel(rowLabels, rowValues);
}

void XYPlotFormController::linearRegression_(const std::vector<double>& x, const std::vector<double>& y, double& a,
                                             double& b, double& chi2) {
    std::vector<double> px, py;
    const std::size_t n = std::min(x.size(), y.size());
    px.reserve(n);
    py.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(x[i]) || std::isnan(y[i])) continue;
        px.push_back(x[i]);
        py.push_back(y[i]);
    }
    // These are preset to NaN so that the early return below leaves all three not finite, as the
    // header promises.
    a = b = chi2 = std::numeric_limits<double>::quiet_NaN();
    // Pairs at a single x fix no line (the numerics would give their mean
    // as a flat one, with a message on every refresh).
    if (px.size() < 2 || std::all_of(px.begin(), px.end(), [&](double v) { return v == px.front(); })) return;
    const int m = static_cast<int>(px.size());
    // A sigma of 1 for every point gives each point the same weight.
    const NRVec<double> vx(px.data(), m), vy(py.data(), m), sig(1.0, m);
    double siga = 0.0, sigb = 0.0, q = 0.0;
    // The parameter errors and the goodness-of-fit value are computed but not returned.
    fit(vx, vy, sig, false, a, b, siga, sigb, chi2, q);
}
