// The valve sequencer's operator prompts as the answers see them: what they
// need of the sequencer, the calibration flags that tie a calibration-gas
// entry to the completion of its run, and which entry each instrument model
// gets.
#pragma once

#include <string>

#include "core/instrumentmodels.h"

class valveController;

// The sequencer as the prompt answers and the calibration completion see it.
// The main window works on the valve controller through ValveControllerSequencer;
// tests put a scripted sequencer in its place.
class PromptSequencer {
public:
    virtual ~PromptSequencer() = default;
    // Prompt code of the current step (0 none ... 6), its text and, for a
    // prompt with a count-down, its time-out in seconds.
    virtual int promptUser() = 0;
    virtual std::string promptMessage() = 0;
    virtual double getPromptExpTime() = 0;
    // The one-shot calibration request; reading it clears it.
    virtual bool calRequested() = 0;
    // One sequencer step: acknowledge lets the current step pass, jump 0, 1
    // or 2 starts the flush, measure or cal sequence of the active cycle.
    virtual void update(double pressure, double signal, bool acknowledge, int jump) = 0;
    // True while the current sequence is the active cycle's cal sequence.
    virtual bool inCalSequence() = 0;
};

class ValveControllerSequencer : public PromptSequencer {
public:
    explicit ValveControllerSequencer(valveController& vc) : vc_(vc) {}
    int promptUser() override;
    std::string promptMessage() override;
    double getPromptExpTime() override;
    bool calRequested() override;
    void update(double pressure, double signal, bool acknowledge, int jump) override;
    bool inCalSequence() override;

private:
    valveController& vc_;
};

// Which gases' calibration values the operator entered for the calibration
// that runs now; the entry sets them, the completion applies and clears them.
struct CalFlags {
    bool calCH4 = false;
    bool calH2O = false;
    bool calCO2 = false;
    bool calN2O = false;
    bool calCO = false;

    // The flag of a gas; null for CalGas::None, which has none.
    bool* flag(CalGas gas);
    const bool* flag(CalGas gas) const;
};

// The calibration-gas entry of an instrument model (compared exactly, with
// case); None for every model without one.
CalEntryFamily calEntryFamily(const std::string& model);

// The signal level every answer hands to the sequencer.
constexpr double kPromptSignal = 100.0;
