// The main window's answers to the valve sequencer's operator prompts: the
// notices (with and without a count-down), the start of a manifold batch
// and the calibration question with its calibration-gas entry. The batch
// end prompts are in vrelwin_batch.cpp.
#include <QPushButton>

#include <iostream>

#include "app/vrelwin.h"
#include "gas/gasmanifold.h"
#include "io/pressuretemperaturesensors.h"
#include "screens/yesnoquery_c.h"

namespace {

// A notice: the step's text with an OK button alone, moved to the middle.
void makeNotice(TYesNoQuery& notice, const std::string& text) {
    notice.Cancel->hide();
    notice.OK->move(350, notice.OK->y());
    notice.OK->setText("OK");
    notice.Label1->SetCaption(text);
}

}  // namespace

double TMainForm::cellPressure_(double fallback) {
    PressureTemperatureSensors* sensors = daqRecord.pressureTemperatureSensors;
    return sensors != nullptr ? sensors->getPressure(0) : fallback;
}

void TMainForm::showDashboardGUI_(bool on) {
    if (on) dashboardHiddenForCal_ = false;
    if (dashboardShowGUI) dashboardShowGUI(on);
}

void TMainForm::checkVCPrompt(valveController* vc, double pressure, std::string instName) {
    if (vc == nullptr) return;
    ValveControllerSequencer seq(*vc);
    checkVCPrompt(seq, pressure, std::move(instName));
}

void TMainForm::checkVCPrompt(PromptSequencer& seq, double pressure, std::string instName) {
    // A notice: shown until OK; the step then passes.
    if (seq.promptUser() == 1) {
        const std::string text = seq.promptMessage();
        int answer = 0;
        {
            TYesNoQuery notice(nullptr, &answer, TYesNoQuery::kNoTimeout);
            makeNotice(notice, text);
            notice.ShowModal();
        }
        seq.update(cellPressure_(pressure), kPromptSignal, true, -1);
    }

    // A notice with a count-down. OK after it expired restarts the cycle
    // with its flush sequence.
    if (seq.promptUser() == 2) {
        const std::string text = seq.promptMessage();
        const double timeout = seq.getPromptExpTime();
        int answer = 0;
        {
            TYesNoQuery notice(nullptr, &answer, timeout);
            makeNotice(notice, text);
            notice.SetCaption("test caption");
            notice.ShowModal();
        }
        if (answer == 2) {
            seq.update(cellPressure_(pressure), kPromptSignal, false, 0);
            showDashboardGUI_(true);
        } else {
            seq.update(cellPressure_(pressure), kPromptSignal, true, -1);
            daqRecord.promptPressure = cellPressure_(pressure);
        }
    }

    // A manifold batch starts: its current inlet opens once per batch.
    if (seq.promptUser() == 5) {
        if (daqRecord.gasManifold != nullptr && manifoldInBatch == 0) {
            daqRecord.gasManifold->updateInBatch(false);
            manifoldInBatch = 1;
        }
        seq.update(cellPressure_(pressure), kPromptSignal, true, -1);
    }

    // Calibration: asked only when one was requested since the last time.
    if (seq.promptUser() == 3) {
        if (!seq.calRequested()) {
            seq.update(pressure, kPromptSignal, true, -1);
        } else if (!showYesNoQuery(seq.promptMessage())) {
            seq.update(pressure, kPromptSignal, false, 1);
        } else {
            showDashboardGUI_(false);
            dashboardHiddenForCal_ = true;
            if (calEntryFamily(instName) != CalEntryFamily::None) runCalEntry_(instName);
            seq.update(pressure, kPromptSignal, false, 2);
        }
    }

    if (seq.promptUser() == 6) batchReport_(seq, 6, instName);
    if (seq.promptUser() == 4) batchReport_(seq, 4, instName);
}
