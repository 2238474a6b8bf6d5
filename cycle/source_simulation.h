// The spectrum simulator as the source of spectra: each cycle call simulates
// every laser's sweeps into the cycle's sums until the rate's count is made
// or the simulation's time budget of the call is spent.
#pragma once

#include "cycle/spectrumsource.h"

class SimulationSource final : public SpectrumSource {
public:
    explicit SimulationSource(SpectrumSimulator& simulator) : simulator_(simulator) {}
    int mode() const override { return 1; }
    // One cycle call per tick.
    void tick(MeasurementCycle& cycle, VRELDAQType* pS, VRELDataType* pD) override;
    bool measures() const override { return true; }
    void collect(VRELDAQType* pS, VRELDataType* pD, double t0) override;

private:
    SpectrumSimulator& simulator_;
    OnceReporter faults_;
};
