// Recorded spectra as the source: each cycle call averages the next records
// of every laser's spectra file (the run mode's count), starting the file
// over at its end, and imposes their cell temperature, pressure and
// ring-down time.
#pragma once

#include "cycle/spectrumsource.h"

class PlayBackSource final : public SpectrumSource {
public:
    int mode() const override { return 2; }
    // One cycle call per tick.
    void tick(MeasurementCycle& cycle, VRELDAQType* pS, VRELDataType* pD) override;
    bool measures() const override { return false; }
    bool readRecorded(VRELDAQType* pS, VRELDataType* pD, double& elapsed) override;

private:
    OnceReporter faults_;
};
