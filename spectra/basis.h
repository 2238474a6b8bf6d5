// One measured reference spectrum of a basis-set spectrum model.
//
// A basis holds a fractional-absorption spectrum tabulated on an x grid (the
// model's relative frequency axis, GHz) at one or more gas temperatures,
// read from its basis-function file. Each cycle it is brought to the gas
// temperature by linear interpolation between the columns and may be passed
// through the cavity's exponential response (the skew smoothing). In the fit
// it is amplitude x curve(stretch x + shift); shift and stretch can follow
// the first basis of the model.
//
// The last basis of a model is its smoothing basis: its curve is the shape of
// the transmitted intensity, used to smooth every other basis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// Index of a basis parameter in the parameter vectors.
enum basisParam { BASIS_AMPLITUDE = 0, BASIS_SHIFT = 1, BASIS_STRETCH = 2 };

class basis {
public:
    // Arguments in order: basis-function file path; amplitude, shift,
    // stretch, reference centre, range, reference concentration (ppm),
    // scale, time step per grid point at the reference ring-down time and at
    // zero ring-down time, concentration factor; report flag; name; label of
    // the parameter names; fit flags [amplitude, shift, stretch] (missing
    // flags are false). No file is read here (loadBasisFunc).
    basis(std::string filePath, double amplitude, double shift, double stretch, double center, double range,
          double refConc, double scale, double stepAtRefTau, double stepAtZeroTau, double concFactor,
          bool wantConc, std::string name, std::string paramLabel, std::vector<bool> fitFlags);

    // Reads the basis-function file at filePath into title, temperatures,
    // grid and curves (appending). A data row that is short, holds a field
    // that is no finite number or a value above 4095 (no measured spectrum
    // holds one) is refused with its line and left out; a value below 0 is
    // named and becomes 0; a row whose x does not go on the way the grid runs
    // is named and kept as written. False, after a message on standard
    // error, when the file cannot be opened or holds no usable table: no
    // temperature line, a temperature below absolute zero, an offset that is
    // not a number, a second row at the first row's x (no grid step), fewer
    // than two data rows, or a column without any value above 0.
    bool loadBasisFunc();
    void setf2pts(std::vector<double> coefficients) { f2pts = std::move(coefficients); }

    // Pressure, temperature (degrees C), an unused value, ring-down time and
    // the reference ring-down time: resets the parameters, interpolates the
    // curve to the temperature and sets up the smoothing kernel.
    void setPTTT(double torr, double celsiusArg, double unused, double tauArg, double tauReferenceArg);
    // On the smoothing basis: smooths its own curve.
    void skewBaseline();
    // On an element: its absorption as seen through the cavity, given the
    // smoothing basis already smoothed this cycle.
    void skewBasis(basis* smoothing);
    // Absorption at x for the current parameters; 0 without tabulated data.
    double f(double x);
    // f, also giving its curve before the amplitude as curveAt does.
    double f(double x, double& curve, bool& scaled) {
        amplitude = params[BASIS_AMPLITUDE];
        shift = params[BASIS_SHIFT];
        stretch = params[BASIS_STRETCH];
        scaled = curveAt(shift, stretch, x, curve);
        return scaled ? amplitude * curve : curve;
    }
    // The value f would give at x with the parameters amplitudeArg,
    // shiftArg and stretchArg, bit for bit, without changing the basis.
    double valueAt(double amplitudeArg, double shiftArg, double stretchArg, double x) const {
        double curve = 0.0;
        return curveAt(shiftArg, stretchArg, x, curve) ? amplitudeArg * curve : curve;
    }
    // The curve at stretchArg x + shiftArg before the amplitude: true when
    // the value is amplitude x curve, false when it is curve alone (0 without
    // tabulated data).
    bool curveAt(double shiftArg, double stretchArg, double x, double& curve) const {
        const std::vector<double>& C = skewed ? smoothedCurve : correctedCurve;
        const std::size_t n = C.size() < grid.size() ? C.size() : grid.size();
        curve = 0.0;
        if (n == 0) return false;
        const double u = stretchArg * x + shiftArg;
        curve = C[0];
        if (n < 2) return true;
        const double step = grid[1] - grid[0];
        std::size_t k = 0;
        // The grid index by the step's reciprocal where the quotient lies
        // clearly inside a grid interval: it is then the index the
        // quotient gives. Near a grid point, off the grid, or with another
        // step than the reciprocal's, the quotient itself.
        const double t = (u - grid[0]) * inverseStep_;
        bool byReciprocal = false;
        if (step == stepOfInverse_ && t >= 0.0 && t < static_cast<double>(n - 2)) {
            k = static_cast<std::size_t>(t);
            // The product and the quotient differ by a few roundings of t.
            const double fraction = t - static_cast<double>(k);
            const double margin = 1e-12 * (t + 1.0);
            byReciprocal = fraction > margin && fraction < 1.0 - margin;
        }
        if (!byReciprocal) {
            const double idx = (u - grid[0]) / step;
            if (!(idx >= 0.0)) return true;  // left of the grid, or no usable step
            if (!(idx <= static_cast<double>(n - 2))) {
                curve = C[n - 1];
                return true;
            }
            k = static_cast<std::size_t>(idx);
        }
        const double dx = grid[k + 1] - grid[k];
        curve = dx > 1e-10 || dx < -1e-10 ? C[k] + (C[k + 1] - C[k]) * (u - grid[k]) / dx : C[k];
        return true;
    }
    // True when a change of this basis's parameters moves other bases.
    bool hasFollowers() const { return !shiftSlaves.empty() || !stretchSlaves.empty(); }

    void setParams(const std::vector<double>& v);
    void setParam(double value, int index);
    double getParam(int index) const;
    double getOrigParam(int index) const;
    std::vector<double> getParams(bool) const { return params; }
    std::vector<bool> getFitFlags(int) const { return fitFlags; }
    void resetParams();
    void resetParamsFeedForward() { resetParams(); }
    void resetFitFlags() { fitFlags = origFitFlags; }
    // An element keeps its flags at a low signal-to-noise ratio.
    void setFitFlagsForLowSNR(double, double, double) {}
    void updateConcDependence() {}
    // label_AMPT/_AMPF, label_SHFT/_SHFF, label_STRT/_STRF; the prefix is
    // not used.
    std::vector<std::string> getParamNames(std::string) const;

    void addShiftSlaveBasis(basis* s);
    void addStretchSlaveBasis(basis* s);
    void setShiftSlave() { isShiftSlave = true; }
    void setStretchSlave() { isStretchSlave = true; }

    void setScale(double s) { scale = s; }
    // Stamps the calibration time with the current time.
    void setCalTime();
    void setCalTime(long seconds) { calTime = static_cast<std::int64_t>(seconds); }
    long getCalTime() const { return static_cast<long>(calTime); }
    // Calibration time as local-time text: form 0 the asctime form without
    // its newline, form 1 the locale's date ("%x"); empty when never
    // calibrated or for another form.
    std::string getLocalCalTimeStr(int form) const;

    // Current position of the feature: it moves opposite to the shift.
    double getCenter() const { return center + origParams[BASIS_SHIFT] - params[BASIS_SHIFT]; }
    double getOrigCenter() const { return center; }
    double getRange() const { return range; }
    bool wantConc() const { return reportConc; }

    std::string title;
    std::string paramLabel;
    std::string name;
    std::string filePath;
    double amplitude, shift, stretch;
    std::vector<double> params;       // [amplitude, shift, stretch]
    std::vector<double> origParams;   // the constructor's values
    std::vector<bool> fitFlags;
    std::vector<bool> origFitFlags;
    double scale;
    double refConc;
    double concFactor;
    bool reportConc;             // a concentration is reported for the basis
    std::int64_t calTime = 0;    // seconds since the epoch; 0 = never
    double center;
    double range;
    std::vector<double> temperatures;  // degrees C, one per curve
    std::vector<double> f2pts;
    double celsius = 0.0;
    double tau = 0.0;
    double tauReference = 0.0;
    std::vector<double> grid;                 // ascending after loading
    std::vector<std::vector<double>> curves;  // one per temperature, one value per grid point
    // The curves as the file holds them (offsets added), before a value below
    // 0 becomes 0: whether a basis absorbs where it is fitted is judged on
    // these (basiswindow.h), since the zeros put in place of a negated
    // spectrum look like a basis that absorbs nothing.
    std::vector<std::vector<double>> fileCurves;
    bool titleRead = false, temperaturesRead = false, offsetsRead = false;
    double stepAtRefTau;
    double stepAtZeroTau;
    int kernelLength = 0;
    bool skewed = false;
    bool weightsReady = false;
    double weightNorm = 0.0;
    std::vector<double> weights;
    std::vector<double> correctedCurve;
    std::vector<double> smoothedCurve;
    std::vector<basis*> shiftSlaves;    // not owned
    std::vector<basis*> stretchSlaves;  // not owned
    bool isShiftSlave = false;
    bool isStretchSlave = false;
    double effectiveStep;

private:
    void temperatureCorrectBasis_();
    void precomputeExps_();
    void setInverseStep_();
    void setSlaveParams_();
    static void split_(const std::string& text, char delimiter, std::vector<std::string>& fields);
    // The exponential kernel sum of v at point i (see skewBaseline).
    double kernelSum_(const std::vector<double>& v, std::size_t i) const;

    std::vector<double> transmitted_;  // work space of skewBasis
    // inverseStep_ = 1 / stepOfInverse_, the grid step (grid[1] - grid[0])
    // when the grid was read or the conditions last set; 0 and NaN while
    // there is no usable step.
    double inverseStep_ = 0.0;
    double stepOfInverse_ = std::numeric_limits<double>::quiet_NaN();
    bool kernelWarned_ = false;        // the bad-kernel message is given once
};
