// The controller of the numeric page: reads the page file once and, once a
// second, writes either the valve-state message or the rows of the
// recorded-signal statistics of its quantities to the form.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "displays/pagefile.h"

class TNumForm;
struct VRELDAQType;

class NumericFormController {
public:
    // Announces itself, reads dir/fileName and hands the panel layout to the form.
    NumericFormController(std::string dir, std::string fileName, TNumForm* form, VRELDAQType* pS);

    // One refresh. batch: a batch flow mode; recordSignal: the valve state
    // records the signal; showSymbol: frame the message with running dots;
    // description: the valve state's text; hasDryer and spargeText: the
    // dryer's line; nFits: fits averaged per logged value.
    void updatePanel(bool batch, bool recordSignal, bool showSymbol, std::string description, bool hasDryer,
                     std::string spargeText, int nFits);

    const std::vector<std::string>& getRowLabels() const { return rowLabels; }
    const std::vector<std::string>& getRowValues() const { return rowValues; }
    int getFormat() const { return format; }
    int getPanelConfig() const { return panelConfig; }
    const std::vector<vrel::pages::PageRow>& getRows() const { return rows; }

private:
    void readData_();
    static std::string getMsg_(std::istream& words) { return vrel::pages::getMsg(words); }
    // The texts of one row outside batch mode, by `format`.
    void formatRow_(const vrel::pages::PageRow& row, const vrel::pages::RowStatistics& stats,
                    std::vector<std::string>& labels, std::vector<std::string>& values) const;

    std::string iniDir;
    std::string fileName;
    TNumForm* form;
    VRELDAQType* pS;
    int format = 0;
    std::vector<std::string> rowLabels;
    std::vector<std::string> rowValues;
    // One entry per DISPLAY line: key, units, scientific flag, precision,
    // standard-error switch and label.
    std::vector<vrel::pages::PageRow> rows;
    int panelConfig = 1;
    vrel::pages::RowBuilder rowBuilder;
    RunningSymbol runningSymbol_;
};
