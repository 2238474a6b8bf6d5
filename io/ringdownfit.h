// Ring-down decay fit.
//
// After each laser sweep the laser is switched off and the light stored in
// the cavity decays; the acquisition co-adds these tails per laser in groups
// (ringDownSums / ringDownCounts). RingDownFit averages each group into a
// decay curve, finds where the decay starts and how far it is usable,
// estimates y = A exp(-i / tau) + B and refines it by three damped
// Levenberg-Marquardt steps, then averages the accepted groups into the
// laser's ring-down time (microseconds), amplitude, offset and start point.
//
// The three-parameter least-squares routines live in namespace `ringdown`
// so they never clash with the general fit numerics.
#pragma once

#include <array>
#include <span>

struct VRELDAQType;
struct VRELDataType;

// Results of RingDownFit.
inline constexpr int kRingDownFitOk = 0;
// No group gave an accepted fit: "Ringdown fit failed." was written, the
// amplitude, offset and start point are 0 and the ring-down time keeps its
// previous value (see RingDownFit).
inline constexpr int kRingDownFitFailed = -1;
// The laser index or the record's ring-down arrays cannot serve a fit
// (message on standard error); nothing outside the laser's range is touched.
inline constexpr int kRingDownFitBadInput = -2;

// Fits every ring-down group of one laser and stores the averaged results in
// data->ringDownAmplitude, ringDownTime, ringDownOffset and
// ringDownStartPoint of that laser. Returns kRingDownFitOk when at least one
// group was fitted.
//
// A failed fit never leaves a made-up ring-down time behind: ringDownTime of
// the laser keeps the value it had (the last fitted time, the fixed time the
// cycle put there, or -1.0 before any fit), and the result code tells the
// caller that this cycle has no fresh ring-down time.
int RingDownFit(VRELDAQType* daq, VRELDataType* data, int laser);

// Indexes of the search settings handed to ExpPreProcess.
enum RingDownSetting {
    kRdFirstSample = 0,   // first sample examined for the decay start
    kRdStartLevel = 1,    // window mean within this many counts of the baseline marks the start
    kRdWindow = 2,        // window length in samples (also its divisor)
    kRdDecayTimes = 3,    // at most this many decay times (decimated points) are fitted
    kRdBaseline = 4,      // samples at the end of the curve giving the baseline and noise
};
using RingDownSettings = std::array<double, 5>;

// Pre-processing codes of ExpPreProcess (a usable decay returns its
// decimation factor, 1 or more).
inline constexpr int kExpNoStart = -7;         // no decay start before the end of the curve
inline constexpr int kExpTooShort = -1;        // fewer than 10 decimated points
inline constexpr int kExpZeroHalfSum = -2;     // the later half-sum is zero
inline constexpr int kExpRatioTooLarge = -3;   // |S1 / S2| above 1000
inline constexpr int kExpRatioTooSmall = -4;   // S1 / S2 below 1.1
inline constexpr int kExpBelowNoise = -5;      // amplitude below snr x noise
inline constexpr int kExpBadGeometry = -6;     // windows longer than the curve, or output too small

// Finds the usable part of the decay y[0 .. n-1] and decimates it into yd so
// that about ten points cover the 1/e time. On success m is the number of
// decimated points to fit (at most settings[kRdDecayTimes] decay times), a
// holds the estimate (A, tau in decimated points, B), start the first sample
// of the decay; returns the decimation factor. Otherwise returns one of the
// negative codes above. y must hold n values; yd must have room for n values.
int ExpPreProcess(int n, std::span<const double> y, const RingDownSettings& settings, double snr, int& m,
                  std::span<double> yd, std::array<double, 3>& a, int& start);

// Copies the n decimated points into work (which must hold n values), runs
// three damped Levenberg-Marquardt steps from the estimate in a and returns
// the chi-square; a holds the fitted (A, tau, B).
double ExpLMFit(int n, std::span<double> work, std::span<const double> yd, std::array<double, 3>& a);

// Population standard deviation of the first n values about mean; 0 for
// n < 2 or when the mean square is not above 0.
double stdev(std::span<const double> values, double mean, int n);

namespace ringdown {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<std::array<double, 3>, 3>;

// Step state of the three-parameter Levenberg-Marquardt fit, kept from the
// set-up call (alamda < 0) to the final call (alamda = 0).
struct StepState {
    double ochisq{};
    Vec3 atry{};
    Vec3 beta{};
    Vec3 da{};
};

// Curvature matrix, gradient and chi-square of the model A exp(-i/tau) + B
// over y[0 .. n-1] with unit weights. Keeps a inside its guards first
// (tau in [0.1, 2000], |A| in [1e-4, 1e5], |B| <= 1e5), in place.
void mrqcof(std::span<const double> y, Vec3& a, Mat3& alpha, Vec3& beta, double& chisq, int n);

// One damped step; alamda < 0 sets up, alamda = 0 finishes.
void mrqmin(std::span<const double> y, Vec3& a, Mat3& covar, Mat3& alpha, double& chisq, double& alamda, int n,
            StepState& state);

// Gauss-Jordan elimination with full pivoting of a 3 x 3 matrix (replaced by
// its inverse) and one right-hand side (replaced by the solution). Pivots
// smaller than 1e-6 in size are floored at +-1e-6.
void gaussj(Mat3& a, Vec3& b);

}  // namespace ringdown
