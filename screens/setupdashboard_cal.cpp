// The setup screen's calibration panel: the last calibration times by
// instrument model, and the calibration request the valve sequence answers
// after the operator has left the screen.
#include <map>
#include <string>

#include "core/instrumentmodels.h"
#include "core/vreltypes.h"
#include "fit/isocaltable.h"
#include "gas/valvecontroller.h"
#include "lines/spectraabstractclass.h"
#include "screens/setupdashboard.h"
#include "screens/setupdashboard_widgets.h"

void TSetupDashboardForm::buildCalibrationPanels_() {
    ZantorCalPanel = makePanel_("Calibration Status", 450, 217);
    statusLabel = new clx::TLabel(ZantorCalPanel, "");
    statusLabel->SetBounds(0, 48, 449, 65);
    statusLabel->SetAlignment(clx::Align::Center);
    // One line per calibrated gas: with many gases the font is made smaller
    // so that no calibration time is cut off at the label's edge.
    statusLabel->SetFitCaption(true);
    auto* question = new clx::TLabel(ZantorCalPanel, "Do you wish to calibrate this instrument?");
    question->SetBounds(0, 117, 449, 18);
    question->SetAlignment(clx::Align::Center);
    ZantorCalOKButton = makePanelButton_(ZantorCalPanel, 295, 141, "Calibrate", 51, true);
    ZantorCalCancelButton = makePanelButton_(ZantorCalPanel, 367, 141, "Cancel", 34, false);

    CalInstructionsPanel = makePanel_("", 450, 217);
    setupui::label(CalInstructionsPanel, "Calibration will begin when you exit the setup menu.", 52, 51);
    setupui::label(CalInstructionsPanel, "Please follow the on screen prompts.", 52, 75);
    CalInstructionsOKButton = makePanelButton_(CalInstructionsPanel, 367, 141, "OK", 17, true);
}

std::string TSetupDashboardForm::calibrationStatusText_() const {
    // Line name to its last calibration time; the first model naming a line wins.
    std::map<std::string, std::string> times;
    if (daq_ != nullptr) {
        for (SpectraAbstractClass* model : daq_->spectrumModels) {
            if (model == nullptr) continue;
            for (const auto& [name, time] : model->getCalTime(0)) times.emplace(name, time);
        }
    }
    const std::string isoTime =
        daq_ != nullptr && daq_->isoCalTable != nullptr ? daq_->isoCalTable->getCalTimeStr(0) : std::string();
    auto line = [&](const std::string& name) {
        const auto it = times.find(name);
        return it != times.end() ? it->second : std::string();
    };

    const InstrumentModel& model = InstrumentModels::of(instName_);
    if (!model.calStatusText.empty()) return model.calStatusText;
    std::string text;
    for (const CalStatusLine& status : model.calStatusLines)
        text += "Last " + status.gas + " Cal: " + (status.logger.empty() ? isoTime : line(status.logger)) + "\n";
    if (!model.calStatusLines.empty()) return text;
    for (const auto& [name, time] : times) text += "Last " + name + " Cal: " + time + "\n";
    return text;
}

void TSetupDashboardForm::calibrateButtonHandler(QObject*) {
    if (!InstrumentModels::of(instName_).hasCalibratePanel) return;
    HidePanels(1);
    statusLabel->SetCaption(calibrationStatusText_());
    ZantorCalPanel->show();
    ZantorCalPanel->raise();
}

void TSetupDashboardForm::calibrationRequest_() {
    if (daq_ != nullptr && daq_->valveController != nullptr) daq_->valveController->requestCal();
    close_();
}
