// The DM7520 board as the source of spectra: DMA blocks of whole spectra,
// co-added into the cycle's sums. The timer tick reads the acquisition state
// that the board's completion notice moves:
//   0 -> arm the first block (installs the notice handler)
//   1 -> the block is awaited; one overdue is reported and armed again
//   2 -> a cycle, then state 0
//   3 -> a cycle (its co-adding takes the block and re-arms)
//   4 -> a cycle, the overflow's block, a cycle, then state 0
//   other -> state 0
#pragma once

#include "cycle/spectrumsource.h"

class BoardSource final : public SpectrumSource {
public:
    int mode() const override { return 0; }
    // The next tick arms afresh.
    void start(VRELDAQType* pS) override;
    // D/A 1 to 0 V, `settle`, then the board is closed.
    void stop(VRELDAQType* pS, const std::function<void()>& settle, const StepReport& step) override;
    // The completion notice may change the state at any moment, so the tick
    // changes it only from the state it read: a block that came in meanwhile
    // (3, or 4 after a re-arming) stays for the next tick.
    void tick(MeasurementCycle& cycle, VRELDAQType* pS, VRELDataType* pD) override;
    bool measures() const override { return true; }
    bool onBoard() const override { return true; }
    // Co-adds the block the board delivered and re-arms.
    void collect(VRELDAQType* pS, VRELDataType* pD, double t0) override;
};
