#include "cycle/source_board.h"

#include "core/vreltypes.h"
#include "cycle/acquisitionloop.h"
#include "io/preprocess.h"
#include "io/rtdacquisition.h"
#include "io/rtddma.h"

void BoardSource::start(VRELDAQType* pS) { pS->acquisitionState = 0; }

void BoardSource::stop(VRELDAQType* pS, const std::function<void()>& settle, const StepReport& step) {
    SetAO(pS, 0, 0.0);
    if (step) step("SetAO 0 0.0");
    if (settle) settle();
    CloseDM7520(pS);
    if (step) step("CloseDM7520");
}

void BoardSource::tick(MeasurementCycle& cycle, VRELDAQType* pS, VRELDataType* pD) {
    const int state = GetAcquisitionState(pS);
    switch (state) {
        case 0: StartupAI(pS, pD); break;
        case 1:
            // A block whose notice never came (a failed or lost transfer)
            // would hold the run in this state for good: once overdue it is
            // reported and the next tick arms again.
            CheckDMATimeout(pS);
            break;
        case 2:
            cycle.AcquisitionLoop(pS, pD, *this);
            ChangeAcquisitionState(pS, 2, 0);
            break;
        case 3: cycle.AcquisitionLoop(pS, pD, *this); break;
        case 4:
            cycle.AcquisitionLoop(pS, pD, *this);
            HandleOverflow(pS, pD);
            cycle.AcquisitionLoop(pS, pD, *this);
            ChangeAcquisitionState(pS, 4, 0);
            break;
        default: ChangeAcquisitionState(pS, state, 0); break;
    }
}

void BoardSource::collect(VRELDAQType* pS, VRELDataType* pD, double) { PreProcessData(pS, pD); }
