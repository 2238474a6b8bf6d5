// One measurement cycle: takes every laser's spectra from its spectrum
// source (co-added from the board, simulated, or played back), estimates the detector zero level and
// noise, obtains the ring-down times, runs the spectral fit, drives the
// model-specific outputs, and writes the data row, the serial row and the
// spectra records when they are due; rotates the data files when their
// period is over. The main window's timer tick calls it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cycle/simulator.h"
#include "cycle/spectrumsource.h"

struct VRELDAQType;
struct VRELDataType;

class MeasurementCycle {
public:
    // The fit step of a cycle (the per-cycle fit driver).
    using FitStep = std::function<void(VRELDAQType*, VRELDataType*)>;

    explicit MeasurementCycle(std::uint32_t simulationSeed = 1);

    // One call of the cycle on the spectra of `source`; always 0. With
    // measured spectra (board, simulation) a call that finds fewer spectra
    // than a cycle needs returns after adding them, and the next call goes
    // on co-adding.
    int AcquisitionLoop(VRELDAQType* pS, VRELDataType* pD, SpectrumSource& source);
    // The same on a source of the cycle's own for the record's run mode
    // (made anew when the mode changes), for callers without a window.
    int AcquisitionLoop(VRELDAQType* pS, VRELDataType* pD);

    void setFitStep(FitStep fit) { fit_ = std::move(fit); }
    SpectrumSimulator& simulator() { return simulator_; }

    // Recorded fits toward the next data row and the next spectra record.
    int fitsSinceRow() const { return fitsSinceRow_; }
    int fitsSinceSpectra() const { return fitsSinceSpectra_; }
    // Calls of AcquisitionLoop, and completed cycles (those that reached the fit).
    long calls() const { return calls_; }
    long completedCycles() const { return completedCycles_; }

private:
    void resetSums_(VRELDAQType* pS, VRELDataType* pD);
    // The zero level and its noise from laser 0's zero-level window; a window
    // that holds the light's decay measures none, unless the model takes the
    // ground through the decay.
    void zeroLevelAndNoise_(VRELDAQType* pS, VRELDataType* pD, bool groundThroughDecay);
    // The noise of y[first .. first+count-1] about its local trend; NaN for
    // fewer than five points.
    double trendFreeNoise_(const std::vector<double>& y, int first, int count);
    void ringDownTimes_(VRELDAQType* pS, VRELDataType* pD, const std::string& model, bool measured);
    void groundByExtrapolation_(VRELDAQType* pS, VRELDataType* pD);
    void analogOutputs_(VRELDAQType* pS, const std::string& model, bool recorded);
    void dilution_(VRELDAQType* pS, const std::string& model, bool recorded);
    void spectraRecords_(VRELDAQType* pS, VRELDataType* pD, double elapsed, bool measured);
    void rotate_(VRELDAQType* pS, VRELDataType* pD, double t1, bool measured);

    SpectrumSimulator simulator_;
    FitStep fit_;
    int fitsSinceRow_ = 0;
    int fitsSinceSpectra_ = 0;
    long completedCycles_ = 0;
    long calls_ = 0;
    OnceReporter faults_;
    std::unique_ptr<SpectrumSource> ownSource_;
    int ownSourceMode_ = 0;
    std::vector<double> secondDifferences_;  // work space of trendFreeNoise_
};
