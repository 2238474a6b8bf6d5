// Where the measurement cycle's spectra come from: the DM7520 board's DMA
// blocks, the spectrum simulator, or recorded spectra played back. The main
// window chooses one source from the run mode at start-up, starts it, lets it
// run the cycle on every timer tick and stops it at the end; the cycle asks
// it for each call's spectra.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct VRELDAQType;
struct VRELDataType;
class MeasurementCycle;
class SpectrumSimulator;

// Reports a fault on standard error once per kind.
class OnceReporter {
public:
    void report(const std::string& kind, const std::string& text);

private:
    std::string reported_;  // kinds already reported, "|"-separated
};

class SpectrumSource {
public:
    // Names each step that touched the board, for the window's trace.
    using StepReport = std::function<void(const std::string&)>;

    virtual ~SpectrumSource() = default;

    // The run mode this source serves (0 board, 1 simulation, 2 play-back).
    virtual int mode() const = 0;

    // A run starts (at start-up and after every halt).
    virtual void start(VRELDAQType* pS);
    // A halt: a board transfer still in progress is waited for (bounded).
    // The board is opened in every run mode, so every source does this.
    // `meanwhile` runs between the looks (the screen keeps drawing).
    void halt(VRELDAQType* pS, const std::function<void()>& meanwhile = {});
    // The end of the program: the board's outputs go to rest and the board is
    // released; `settle` runs between the two (every source runs it).
    virtual void stop(VRELDAQType* pS, const std::function<void()>& settle, const StepReport& step);

    // One timer tick: runs the cycle as often as the spectra at hand call for.
    virtual void tick(MeasurementCycle& cycle, VRELDAQType* pS, VRELDataType* pD) = 0;

    // ---- one call of the cycle ----
    // True for spectra measured now (board, simulation): they are co-added
    // into sums that a cycle clears at its start, counts toward the rate's
    // number and divides at its end, their ring-down is fitted and they are
    // recorded to the spectra files. False for recorded spectra.
    virtual bool measures() const = 0;
    // True when the spectra come from the board (the detector lock follows
    // them, the cell pressure is measured).
    virtual bool onBoard() const { return false; }
    // Adds the spectra there are now to the sums; `t0` is the monotonic time
    // at which the call began.
    virtual void collect(VRELDAQType* pS, VRELDataType* pD, double t0);
    // Recorded spectra only: the cycle's averaged spectra, with their time
    // stamp in `elapsed`; false when there are none.
    virtual bool readRecorded(VRELDAQType* pS, VRELDataType* pD, double& elapsed);
};

// The source of a run mode: 0 the board, 2 play-back, any other the
// simulation (on `simulator`, which must outlive the source).
std::unique_ptr<SpectrumSource> makeSpectrumSource(int acquisitionMode, SpectrumSimulator& simulator);
