#include "displays/numericformcontroller.h"

#include <iostream>

#include "core/vreltypes.h"
#include "displays/vrelnum.h"

using vrel::pages::PageKey;
using vrel::pages::PageRow;
using vrel::pages::PageValues;
using vrel::pages::RowStatistics;
using vrel::pages::ValueKind;

NumericFormController::NumericFormController(std::string dir, std::string fileName_, TNumForm* form_,
                                             VRELDAQType* pS_)
    : iniDir(std::move(dir)),
      fileName(std::move(fileName_)),
      form(form_),
      pS(pS_),
      rowBuilder("NumericFormController", vrel::pages::BatchSource::FixedRate) {
    std::cout << "Initializing numeric display controller." << std::endl;
    panelConfig = 1;
    format = 0;
    rowLabels.clear();
    rowValues.clear();
    rows.clear();
    readData_();
    if (form != nullptr) form->panelCount = panelConfig;
}

void NumericFormController::readData_() {
    const std::vector<PageKey> keys = {
        {"DISPLAY",
         {ValueKind::Word, ValueKind::Word, ValueKind::Flag, ValueKind::Int, ValueKind::Flag, ValueKind::Text},
         [this](const PageValues& v) {
             PageRow row;
             row.key = v[0].word;
             row.units = v[1].word;
             row.scientific = v[2].flag;
             row.precision = v[3].integer;
             row.stdErr = v[4].flag;
             row.label = v[5].word;
             rows.push_back(row);
         },
         ""},
        {"PANEL_CONFIG", {ValueKind::Int}, [this](const PageValues& v) { panelConfig = v[0].integer; }, "1"},
        {"FORMAT", {ValueKind::Int}, [this](const PageValues& v) { format = v[0].integer; }, "0"},
    };
    vrel::pages::readPageFile(iniDir + "/" + fileName, keys);
}

void NumericFormController::formatRow_(const PageRow& row, const RowStatistics& stats,
                                       std::vector<std::string>& labels, std::vector<std::string>& values) const {
    if (format == 0) {
        if (row.stdErr) {
            vrel::pages::RowBuilder::addMeanStdErrRow(row, stats, labels, values);
        } else {
            vrel::pages::RowBuilder::addMeanRow(row, stats, labels, values);
        }
    } else if (format == 1) {
        // The numbers in the left column, the names with units in the right one.
        labels.push_back(stats.meanText + "  : ");
        values.push_back(row.label + " " + row.units);
        if (row.stdErr) {
            labels.push_back(stats.stdErrText + "  : ");
            values.push_back(row.label + " stderr " + row.units);
        }
    }
    // any other format: no row
}

void NumericFormController::updatePanel(bool batch, bool recordSignal, bool showSymbol, std::string description,
                                        bool hasDryer, std::string spargeText, int nFits) {
    if (!recordSignal) {
        if (form != nullptr)
            form->UpdateMsgPanel(vrel::pages::valveStateMessage(description, showSymbol, runningSymbol_));
    } else if (pS != nullptr) {
        rowBuilder.build(*pS, rows, batch, nFits, rowLabels, rowValues,
                         [this](const PageRow& row, const RowStatistics& stats, std::vector<std::string>& labels,
                                std::vector<std::string>& values) { formatRow_(row, stats, labels, values); });
        if (form != nullptr) form->UpdatePanels(rowLabels, rowValues);
    }
    if (hasDryer && form != nullptr) form->setSpargeLabel(spargeText);
}
