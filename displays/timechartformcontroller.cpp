/*
 * Drives the time-chart form from a page file and the logger records. The constructor reads the
 * PANEL rows and NUM_CHARTS once and fills the selectors from the row labels. Each tick then calls
 * clearCharts to lay out the charts and clamp the selectors' indices into choice0 and choice1,
 * updatePanel to show the valve-state message or the built data rows, and updateCharts to load
 * each chosen row's logger history into the form and plot it. Since updateCharts and loadChart_
 * index panelRows with the clamped choices, clearCharts must run first.
 */
#include "displays/timechartformcontroller.h"

#include "core/vreltypes.h"
#include "displays/vrelchart.h"
#include "logging/datalogger.h"
#include "logging/dataloggermanager.h"

#include <iostream>

using vrel::pages::PageValues;
using vrel::pages::ValueKind;

TimeChartFormController::TimeChartFormController(std::string iniDir_, std::string fileName_, TTimeChartForm* form_,
                                                 VRELDAQType* pS_, VRELDataType* pD_)
    : iniDir(std::move(iniDir_)),
      fileName(std::move(fileName_)),
      form(form_),
      pS(pS_),
      pD(pD_),
      rowBuilder_("TimeChartFormController", vrel::pages::BatchSource::VariableRate) {
    std::cout << "Initializing time chart display controller." << std::endl;
    // The page file must be read before the selectors are filled, since their items are the PANEL
    // labels.
    readData_();
    // With fewer than two rows there is nothing to choose between, so both selectors stay hidden
    // and clearCharts keeps both choices at 0.
    if (panelRows.size() < 2) {
        form->PlotSelComboBox0->hide();
        form->PlotSelComboBox1->hide();
        return;
    }
    form->PlotSelComboBox0->show();
    for (const vrel::pages::PageRow& row : panelRows) form->PlotSelComboBox0->addItem(QString::fromStdString(row.label));
    form->PlotSelComboBox0->setCurrentIndex(0);
    // The second selector is filled only for exactly two charts and starts on the second row, so
    // two charts open on rows 0 and 1.
    if (numCharts == 2) {
        form->PlotSelComboBox1->show();
        for (const vrel::pages::PageRow& row : panelRows)
            form->PlotSelComboBox1->addItem(QString::fromStdString(row.label));
        form->PlotSelComboBox1->setCurrentIndex(1);
    }
}

void TimeChartFormController::readData_() {
    const std::vector<vrel::pages::PageKey> keys = {
        {"PANEL",
         {ValueKind::Word, ValueKind::Word, ValueKind::Flag, ValueKind::Int, ValueKind::Text},
         [this](const PageValues& v) {
             panelRows.push_back({v[0].word, v[1].word, v[2].flag, v[3].integer, false, v[4].word});
         },
         ""},
        {"NUM_CHARTS", {ValueKind::Int}, [this](const PageValues& v) { numCharts = v[0].integer; }, "1"},
    };
    // The reader's result is not used here, and updateCharts handles an empty panelRows on its
    // own.
    vrel::pages::readPageFile(iniDir + "/" + fileName, keys);
}

void TimeChartFormController::clearCharts() {
    form->ClearTimeCharts();
    // Any NUM_CHARTS other than 1, such as 0 or 3, takes the two-chart layout.
    if (numCharts == 1) form->show1Chart();
    else form->show2Charts();
    if (panelRows.size() < 2) {
        choice0 = 0;
        choice1 = 0;
        return;
    }
    // A selector without a choice charts the first entry.
    auto valid = [this](int index) { return index >= 0 && index < static_cast<int>(panelRows.size()) ? index : 0; };
    choice0 = valid(form->PlotSelComboBox0->currentIndex());
    // With one chart, choice1 keeps its previous value.
    if (numCharts == 2) choice1 = valid(form->PlotSelComboBox1->currentIndex());
}

void TimeChartFormController::updatePanel(bool batch, bool recordSignal, bool showSymbol,
                                          const std::string& description, int nFits) {
    // Without a recording signal, the panel shows the valve-state message built from the
    // description, with the running symbol when showSymbol is set, and the data rows are not
    // rebuilt.
    if (!recordSignal) {
        form->UpdateMsgPanel(vrel::pages::valveStateMessage(description, showSymbol, runningSymbol_));
        return;
    }
    // The builder fills rowLabels and rowValues from the DAQ record, one entry per PANEL row.
    // These are what getRowLabels and getRowValues return after the tick.
    rowBuilder_.build(*pS, panelRows, batch, nFits, rowLabels, rowValues);
    form->UpdateDataPanel(rowLabels, rowValues);
}

void TimeChartFormController::updateCharts(bool batch) {
    if (panelRows.empty()) {
        // Nothing to chart: the charts stay empty.
        form->InitData(0, {}, {}, {}, "");
        form->InitData(1, {}, {}, {}, "");
        form->PlotTimeCharts();
        return;
    }
    // choice0 and choice1 were clamped to the bounds of panelRows by clearCharts earlier in the
    // same tick.
    if (numCharts == 1) {
        form->LeftAxisCaptions(panelRows[static_cast<std::size_t>(choice0)].units, "");
        loadChart_(0, choice0, batch);
    } else {
        form->LeftAxisCaptions(panelRows[static_cast<std::size_t>(choice0)].units,
                               panelRows[static_cast<std::size_t>(choice1)].units);
        loadChart_(0, choice0, batch);
        loadChart_(1, choice1, batch);
    }
    form->PlotTimeCharts();
}

void TimeChartFormController::loadChart_(int chart, int entry, bool batch) {
    const vrel::pages::PageRow& row = panelRows[static_cast<std::size_t>(entry)];
    // The logger is looked up by the row's key among the variable-rate loggers, and a missing
    // manager counts as no logger.
    DataLogger* logger = pS->dataLoggerManager != nullptr ? pS->dataLoggerManager->dlvr(row.key) : nullptr;
    if (logger == nullptr) {
        // Each key is reported once per controller, because insert returns false for a key already
        // in reportedKeys_.
        if (reportedKeys_.insert(row.key).second) {
            std::cerr << "Map key " << row.key << " in TimeChartFormController has no variable-rate logger to chart."
                      << std::endl;
        }
        form->InitData(chart, {}, {}, {}, row.units);
        return;
    }
    if (logger->getHistoryCount() == 0) {
        // An empty history reads as the single value 0 at time 0: no point to draw.
        form->InitData(chart, {}, {}, {}, row.units);
        return;
    }
    // Batch mode takes the logger's running-average data. Other modes take its moving average with
    // a window of kMovingAverageWindow, which is 10.
    const std::vector<double> averages =
        batch ? logger->getRunningAvgData(REC_SIG) : logger->getMovingAvgData(kMovingAverageWindow, REC_SIG);
    // Values and times are each limited to the newest kSeriesPoints, which is 1000. The form pairs
    // them by index and draws only as many points as its shortest list holds.
    const std::vector<double> values = logger->getData(REC_SIG, kSeriesPoints);
    const std::vector<double> times = logger->getTime(REC_SIG, false, kSeriesPoints);
    form->InitData(chart, times, values, averages, row.units);
}
