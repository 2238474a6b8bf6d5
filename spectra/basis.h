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

#include <cstdint>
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
    // grid and curves (appending). False, after a message on standard
    // error, when the file cannot be opened or holds no usable table (no
    // temperature line or fewer than two data rows).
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
    void setSlaveParams_();
    static void split_(const std::string& text, char delimiter, std::vector<std::string>& fields);
    // The exponential kernel sum of v at point i (see skewBaseline).
    double kernelSum_(const std::vector<double>& v, std::size_t i) const;

    std::vector<double> transmitted_;  // work space of skewBasis
    bool kernelWarned_ = false;        // the bad-kernel message is given once
};
