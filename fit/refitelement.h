// Where an element of a spectrum model sits, as the frequency-axis refit and
// the lock line read it: its current and reference centre (GHz), its range,
// whether its centre is fitted, and the displacement the line lock sums.
// Specialised per element type.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "lines/nr.h"
#include "lines/nrtypes.h"
#include "lines/peak.h"
#include "spectra/basis.h"

template <class T>
struct RefitElement;

template <>
struct RefitElement<peak> {
    static double centre(const peak& p) { return p.getCenter(); }
    static double refCentre(const peak& p) { return p.getOrigParam(0); }
    static double range(const peak& p) { return p.getRange(); }
    static bool centreFitted(const peak& p) {
        const std::vector<bool> flags = p.getFitFlags(0);
        return !flags.empty() && flags[0];
    }
    // The line lock's displacement: centre parameter minus reference centre.
    static double lockDisplacement(const peak& p) { return p.getParam(0) - p.getOrigParam(0); }
    // A line counts in the lock offset when its centre is held, or when it
    // stayed within its range.
    static bool countsInLock(const peak& p) {
        return !centreFitted(p) || std::fabs(lockDisplacement(p)) <= p.getRange();
    }
};

template <>
struct RefitElement<basis> {
    static double centre(const basis& b) { return b.getCenter(); }
    static double refCentre(const basis& b) { return b.getOrigCenter(); }
    static double range(const basis& b) { return b.range; }
    static bool centreFitted(const basis& b) {
        return b.fitFlags.size() > BASIS_SHIFT && b.fitFlags[BASIS_SHIFT];
    }
    // The line lock's displacement of a basis is its shift against the
    // reference shift, opposite in sign to the move of its centre.
    static double lockDisplacement(const basis& b) { return b.getParam(BASIS_SHIFT) - b.getOrigParam(BASIS_SHIFT); }
    static bool countsInLock(const basis& b) { return std::fabs(lockDisplacement(b)) <= b.range; }
};

// Work space of the frequency-axis refit, one per fitter: its own
// Levenberg-Marquardt state and vectors sized once per number of chosen
// elements, so that fitters of both lasers can refit interleaved.
template <class T>
struct EtalonRefitWork {
    LevenbergMarquardt lm;
    std::vector<T*> chosen, all;
    NRVec<double> x, y, sig, a;
    NRVec<bool> ia;
    NRMat<double> covar, alpha;
    // The line lock's ramp targets (point indices); unset means none.
    std::function<std::vector<int>()> rampTargets;
};
