// Drives the time-chart page: reads the page file once (the quantities of
// the data rows and selectors, one or two charts) and on every display tick
// clears the charts, shows the valve-state message or the data rows, and
// loads the chosen quantities' newest recorded run with its averages.
#pragma once

#include "displays/pagefile.h"

#include <set>
#include <string>
#include <vector>

class TTimeChartForm;
struct VRELDAQType;
struct VRELDataType;

class TimeChartFormController {
public:
    // The page file is iniDir + "/" + fileName (the bootstrap key
    // "timeChartFormController"). Neither the form nor the records are owned.
    TimeChartFormController(std::string iniDir, std::string fileName, TTimeChartForm* form, VRELDAQType* pS,
                            VRELDataType* pD);

    // The display tick, in this order: clearCharts, updatePanel with
    // showSymbol true, updateCharts.
    void clearCharts();
    void updatePanel(bool batch, bool recordSignal, bool showSymbol, const std::string& description, int nFits);
    void updateCharts(bool batch);

    const std::vector<std::string>& getRowLabels() const { return rowLabels; }
    const std::vector<std::string>& getRowValues() const { return rowValues; }
    int getNumCharts() const { return numCharts; }
    int getChoice0() const { return choice0; }
    int getChoice1() const { return choice1; }

    // Newest points of a chart, and the window of the moving average drawn
    // through them outside batch mode.
    static constexpr int kSeriesPoints = 1000;
    static constexpr int kMovingAverageWindow = 10;

private:
    void readData_();
    void loadChart_(int chart, int entry, bool batch);

    std::string iniDir;
    std::string fileName;
    TTimeChartForm* form;
    VRELDAQType* pS;
    VRELDataType* pD;
    std::vector<std::string> rowLabels;
    std::vector<std::string> rowValues;
    // One entry per PANEL line: the data rows and the selectors' choices.
    std::vector<vrel::pages::PageRow> panelRows;
    int choice0 = 0;
    int choice1 = 0;
    int numCharts = 1;
    vrel::pages::RowBuilder rowBuilder_;
    std::set<std::string> reportedKeys_;  // charted keys without a variable-rate logger
    RunningSymbol runningSymbol_;
};
