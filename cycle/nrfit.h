// The per-cycle fit driver: once per measurement cycle it fits every laser's
// spectrum, measures the signal levels, corrects the ring-down time, collects
// the concentrations, runs the instrument model's line-lock rule, and hands
// results, conditions, hardware readings and fit parameters to the loggers.
//
// The lock-rule counter and the time of the previous call belong to the
// driver object (one per program), never to the function.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/statenotice.h"
#include "logging/datalogger.h"

struct VRELDAQType;
struct VRELDataType;

class FitDriver {
public:
    // The three snapshot switches of the fit (initial estimate, estimate and
    // fit curves), set only while the spectrum page is shown. The displays
    // sit above this layer and set it; without them all three are off.
    using SnapshotSwitches = std::function<std::array<bool, 3>()>;

    void nrFit(VRELDAQType* pS, VRELDataType* pD);

    void setSnapshotSwitches(SnapshotSwitches switches) { snapshotSwitches_ = std::move(switches); }

    int lockCounter() const { return lockCounter_; }
    void setLockCounter(int value) { lockCounter_ = value; }
    double lastFitTime() const { return lastFitTime_; }
    // The data flag of the last call (after the over-range rule).
    dataFlag lastFlag() const { return lastFlag_; }
    // Whether a laser's detector signal was over range in the last call.
    bool detectorOverRange() const;
    // The hardware and conditions maps of the last call.
    const std::map<std::string, double>& lastHardware() const { return hardware_; }
    const std::map<std::string, double>& lastConditions() const { return conditions_; }

    // Every KEY the driver hands to the loggers' setPrimaryData under this
    // configuration (its spectrum models, instrument model, lasers and
    // switched-on devices, which stay as the start-up built them): the
    // conditions and hardware keys and each laser's reported concentrations.
    // Known once the spectrum models are built.
    static std::set<std::string> primaryKeys(VRELDAQType* pS);

    // A KEY whose logger the driver reads back every cycle, and what for.
    struct ReadBack {
        std::string key;
        std::string use;  // "is fed back to laser 0's fitter", ...
    };
    // The loggers the driver reads back under this configuration and whose
    // absence would change what it measures: the concentrations fed back to
    // the first fitter that a fit of this configuration hands in (without a
    // logger 0 would be fed back in their place), and the quantities the
    // instrument model's lock rule reads where a line lock steps (without a
    // logger the lock would never step).
    static std::vector<ReadBack> loggersReadBack(VRELDAQType* pS);

    // The noise of a window about the straight line through the means of its
    // two halves; NaN for fewer than two points.
    static double windowNoise(const std::vector<double>& s, int start, int length);

private:
    void lockRule_(VRELDAQType* pS, int laser, const std::string& model, dataFlag flag);
    void signalStatistics_(VRELDAQType* pS, VRELDataType* pD, int laser);
    template <class Put>
    void primaryEntries_(VRELDAQType* pS, VRELDataType* pD, const std::string& model, double now, Put&& put);
    void resultsToLoggers_(VRELDAQType* pS, VRELDataType* pD, const std::string& model, dataFlag flag,
                           const std::vector<std::map<std::string, double>>& results);
    void reportOnce_(const std::string& kind, const std::string& text);
    // Says when a laser's detector goes over range and when it is back.
    void detectorRange_(VRELDAQType* pS, VRELDataType* pD, int laser, bool over);

    SnapshotSwitches snapshotSwitches_;
    int lockCounter_ = 0;
    double lastFitTime_ = 0.0;
    dataFlag lastFlag_ = NORMAL;
    std::map<std::string, double> conditions_;
    std::map<std::string, double> hardware_;
    // The concentrations last fed back to the first fitter, by logger key.
    std::map<std::string, double> fedBack_;
    std::string reported_;
    // Per laser: its detector was over range in the last call, and what the
    // operator was told of it.
    std::vector<char> overRange_;
    std::vector<StateNotice> overRangeNotice_;
};
