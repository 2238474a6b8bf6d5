// The completion of a calibration run, once per tick: the model's averages
// go to the isotope table or the fitters, the flags are cleared, the
// sequencer goes on and the dashboard comes back.
#include "app/vrelwin.h"
#include "cycle/calibration.h"
#include "gas/valvecontroller.h"

namespace {

// Without a valve sequencer there is nothing to acknowledge and no cal
// sequence to wait for.
class NoSequencer : public PromptSequencer {
public:
    int promptUser() override { return 0; }
    std::string promptMessage() override { return {}; }
    double getPromptExpTime() override { return 0.0; }
    bool calRequested() override { return false; }
    void update(double, double, bool, int) override {}
    bool inCalSequence() override { return false; }
};

}  // namespace

void TMainForm::checkCalFinished(std::map<std::string, DataLogger*> loggers, std::string instName) {
    if (daqRecord.valveController != nullptr) {
        ValveControllerSequencer seq(*daqRecord.valveController);
        checkCalFinished(seq, std::move(loggers), std::move(instName));
    } else {
        NoSequencer none;
        checkCalFinished(none, std::move(loggers), std::move(instName));
    }
}

void TMainForm::checkCalFinished(PromptSequencer& seq, std::map<std::string, DataLogger*> loggers,
                                 std::string instName) {
    const CalCompletionTargets targets{daqRecord.fitFactories, daqRecord.isoCalTable};
    if (finishCalibration(instName, seq, [this] { return cellPressure_(0.0); }, loggers, calFlags, targets,
                          calFinishReported_))
        showDashboardGUI_(true);
    // Every model, with a completion or without, gets its dashboard back
    // once the cal sequence of the accepted calibration has ended.
    if (dashboardHiddenForCal_ && !seq.inCalSequence()) showDashboardGUI_(true);
}
