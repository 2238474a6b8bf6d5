#include "cycle/source_simulation.h"

#include <algorithm>

#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "cycle/acquisitionloop.h"
#include "cycle/simulator.h"
#include "platform/system/clock.h"

void SimulationSource::tick(MeasurementCycle& cycle, VRELDAQType* pS, VRELDataType* pD) {
    cycle.AcquisitionLoop(pS, pD, *this);
}

void SimulationSource::collect(VRELDAQType* pS, VRELDataType* pD, double t0) {
    vrel::clock::Clock& clock = vrel::clock::current();
    const int lasers = static_cast<int>(pS->spectrumModels.size());
    const int nAvg = std::max(pS->rateManager != nullptr ? pS->rateManager->getNAvg() : 1, 1);
    const double budget = pS->simulationTimeBudget * 0.001;
    // The count is one laser's sweeps: the cycle has its spectra when the
    // lasers together have made the rate's count. The budget is an interval:
    // monotonic clock.
    while (nAvg > lasers * pS->cycleSpectra && clock.monotonicSeconds() - t0 < budget) {
        const int before = pS->cycleSpectra;
        for (int k = 0; k < lasers; ++k) simulator_.SimulationLoop(pS, pD, k);
        if (pS->cycleSpectra == before) {
            faults_.report("simnothing", "Simulation made no sweep; the cycle cannot complete.");
            break;
        }
    }
}
