// The spectrum fitter of one laser: takes the laser's co-added spectrum out of
// the shared data record, builds its frequency axis, estimates baseline,
// noise, line positions and amplitudes, runs the Levenberg-Marquardt stages
// against the laser's spectrum model and turns the fitted model into
// concentrations with the ring-down time corrected for the gas's absorption.
//
// One template over the element type of the model: nrFitFactoryT<peak> fits
// absorption lines, nrFitFactoryT<basis> measured reference spectra. The
// element-independent code is in nrfitfactoryt_impl.h; how an element's
// centre, range and amplitude are read and written is FitElement<T> below;
// each element type's source file instantiates the template
// (nrfitfactoryt_peak.cpp, nrfitfactoryt_basis.cpp).
//
// Bad input never stops the cycle: a spectrum with undefined points, a fit
// window or region outside the spectrum, conditions that are not numbers or a
// solver result that is not finite is reported once per kind, the model is
// left with defined parameters, and getConcentrations marks every reported
// element NaN for that spectrum (fitValid() is false). The next spectrum is
// taken as it comes. getConcentrations also reports NaN for each element
// whose concentration the calculator could not compute or found above its
// range; a measured zero keeps the calculator's value.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/statenotice.h"
#include "core/vreltypes.h"
#include "fit/fitfactoryabstractclass.h"
#include "fit/gasconct.h"
#include "fit/refitelement.h"
#include "lines/nr.h"
#include "lines/baseline.h"
#include "lines/nrtypes.h"
#include "lines/peak.h"
#include "lines/physicalconsts.h"
#include "lines/spectraabstractclass.h"
#include "spectra/basis.h"

// How the fitter reads and writes one element of the model; specialised per
// element type.
template <class T>
struct FitElement;

template <>
struct FitElement<peak> {
    static double centre(const peak& p) { return p.getCenter(); }
    static double range(const peak& p) { return p.getRange(); }
    static double amplitude(const peak& p) { return p.getArea(); }
    static void setAmplitude(peak& p, double a) { p.setArea(a); }
    static void setLowSNR(peak& p, double snr, double low, double high) { p.setFitFlagsForLowSNR(snr, low, high); }
    // Whether the element reports a concentration, and under which name of
    // the calculator's result.
    static bool reported(const peak& p) { return p.wantConc(); }
    static std::string resultName(const peak& p) { return physicalConsts::getMoleculeName(p.getName()); }
    // The element as a message names it.
    static std::string describe(const peak& p) { return "the " + resultName(p) + " line"; }
};

// A basis is placed by its current centre (reference centre moved against
// its shift) and scaled through its amplitude, parameter 0, written alone
// (its followers' shift and stretch are not touched).
template <>
struct FitElement<basis> {
    static double centre(const basis& b) { return b.getCenter(); }
    static double range(const basis& b) { return b.range; }
    static double amplitude(const basis& b) { return b.params[BASIS_AMPLITUDE]; }
    static void setAmplitude(basis& b, double a) { b.params[BASIS_AMPLITUDE] = a; }
    static void setLowSNR(basis& b, double snr, double low, double high) { b.setFitFlagsForLowSNR(snr, low, high); }
    static bool reported(const basis& b) { return b.wantConc(); }
    static std::string resultName(const basis& b) { return b.name; }
    static std::string describe(const basis& b) { return "the basis " + b.name; }
};

template <class T>
class nrFitFactoryT : public fitFactoryAbstractClass {
public:
    // Keeps the two records (not owned), the model (not owned) and the laser
    // index, creates its concentration calculator and takes in what the data
    // record holds for the laser, so that axis, regions and conditions are
    // set up before the first cycle.
    nrFitFactoryT(VRELDAQType* daq, VRELDataType* data, SpectraAbstractClass* model, int laser);
    ~nrFitFactoryT() override;
    nrFitFactoryT(const nrFitFactoryT&) = delete;
    nrFitFactoryT& operator=(const nrFitFactoryT&) = delete;

    // The interface, in its order.
    std::vector<double> getSTLParams(bool airBroadening) override;
    void pts2GHz() override;
    double pts2GHz0(int i) override;
    double GHz2pts(double frequency) override;
    int getVRELStructData() override;
    void setShiftFitWindow(bool on) override { shiftFitWindow_ = on; }
    void fitSpectra(std::vector<double>& curve1, std::vector<double>& curve2, std::vector<double>& curve3,
                    bool show1, bool show2, bool show3, int estimateIterations, int iterations, int stride,
                    bool feedForward) override;
    void nrEtalonLoop(int iterations) override;
    std::map<std::string, double> getConcentrations() override;
    void setCalCoefficients(double totalPpm, double delta) override;
    std::map<moleculeName, double> setCalCoefficients(std::map<moleculeName, double> measured) override;
    std::map<std::string, double> setCalCoefficients(std::map<std::string, double> measured) override;
    void setCalGasConcentrations(std::map<std::string, double> concs) override;
    void setCalGasConcentrations1(std::map<std::string, double> concs) override;
    void setCalGasConcentrations(std::map<moleculeName, double> concs) override;
    int getSpectraStart() override { return spectraStart_; }
    int getSpectraLength() override { return spectraLength_; }
    double getSpectraOffset() override;
    void CorrectTauForGA() override;
    double etalonDeviation() override;
    void adjustEtalon(double deviation) override;
    void resetEtalon() override { etalonStretch_ = 1.0; }
    double getEtalonStretch() override { return etalonStretch_; }
    void AvgStdev(const std::deque<double>& history, double& mean, double& deviation) override;
    void setConcMap(std::map<std::string, double> concs) override { concMap_ = std::move(concs); }
    void setWaterConc(double ppm) override { waterConc_ = ppm; }
    void updateAllConcDependence() override;
    double getLockPeakPos() override;
    bool XRunAway(int line) override;

    // Parameter pass-through between the model and the solver's vectors.
    NRVec<double> getParams(bool airBroadening);
    void setParams(NRVec<double> a);

    // Regions (first point, number of points).
    void setBaselineRegions(int start1, int length1, int start2, int length2);
    std::vector<int> getBaselineRegionStart() const { return {baselineRegionStart_[0], baselineRegionStart_[1]}; }
    std::vector<int> getBaselineRegionLength() const { return {baselineRegionLength_[0], baselineRegionLength_[1]}; }
    void setSpectraRegion(int start, int count);

    // The Levenberg-Marquardt stages over the model's fit window or windows.
    void nrLoop(int iterations0, int iterations1, int stride);
    // The model's current fit flags (the pass number is not used).
    void setFitFlags(NRVec<bool>& flags, int pass);

    // What the last fit left: false when the spectrum or its conditions could
    // not be fitted (see above); the covariance (unit weights) and chi-square
    // of the last stage and the number of points it used.
    bool fitValid() const { return fitValid_; }
    const NRMat<double>& getCovariance() const { return covar_; }
    double getChiSquare() const { return chisq_; }
    int getStagePoints() const { return stagePoints_; }
    // The noise of the fractional absorption from the last estimates.
    double getNoise() const { return noise_; }
    // True while the next spectrum still needs a baseline estimate.
    bool isBaselineEstimateDue() const { return baselineEstimateDue_; }
    const std::vector<double>& getSpectrum() const { return spectrum_; }
    const std::vector<double>& getAxis() const { return axis_; }
    double getTauCorrection() const { return tauCorrection_; }
    // Number of Levenberg-Marquardt calls since construction.
    std::int64_t getSolverCalls() const { return solverCalls_; }

    // Where the line lock's ramp targets (point indices) come from: the
    // spectrum display page's list, wired by the main window; without a
    // source there are no targets.
    void setRampTargetSource(std::function<std::vector<int>()> source) { refit_.rampTargets = std::move(source); }

    // The estimates; each reads the spectrum taken in.
    std::vector<double> baselineEst_(bool pointIndex);
    void estNoise_();
    void estPeakPosition_();
    void estPeakAmplitudes_(int iterations);
    // The model's value at every point of the axis.
    std::vector<double> getSnapshotOfFit_();

private:
    // Problems reported once per fitter, one bit each.
    enum Problem : unsigned {
        kBadPoints = 1u << 0,
        kBadWindow = 1u << 1,
        kEmptyRegion = 1u << 2,
        kBadConditions = 1u << 3,
        kSolverDiverged = 1u << 4,
        kBadLaser = 1u << 5,
        kShortSpectrum = 1u << 6,
        kShortEndNoise = 1u << 7,
        kBadTau = 1u << 8,
        kNoElements = 1u << 9,
        kNoZeroLevel = 1u << 10,
        kNotEstimated = 1u << 11,
    };
    void report_(Problem kind, const std::string& message);

    // Fractional absorption of point p against the baseline value b.
    long double absorption_(double b, int p) const;
    // The model's value at every point, written into the caller's curve.
    void snapshotInto_(std::vector<double>& curve);
    // True when the window (first point, number of points) lies inside the
    // spectrum and holds a point.
    bool windowInside_(int first, int count) const;
    // One stage over the prepared window with N further steps.
    void stage_(const NRVec<double>& x, const NRVec<double>& y, int first, int iterations, int stride, int pass);
    // Puts a window's points into x and y (resized only when the size changes).
    void loadWindow_(int first, int count, NRVec<double>& x, NRVec<double>& y) const;
    void runawayLines_(int iterations, int stride);
    // Index of the axis interval that holds a frequency (the window-bound
    // rule of the position estimate); -1 when none.
    int locate_(double frequency) const;
    // Whether the spectrum taken in carries light enough to measure (see
    // fitSpectra); says when the light goes, and when it has held again for
    // a quiet time.
    bool lightOnDetector_();
    // The light the configuration expects over the fit region: the mean of
    // the definition file's baseline there (counts above the zero level);
    // 0 when it expects none.
    double configuredLight_() const;
    // The light the laser usually gives over the fit region (counts above
    // the zero level), against which a spectrum's light is judged, and where
    // it comes from: the median of the latest measured spectra, when that is
    // the highest it has been; the highest it has been, when the latest give
    // less; the configuration, or the converter's limit in its place.
    enum class UsualLight { Held, HeldBefore, Configured, ConverterLimit };
    double usualLight_(UsualLight& source) const;
    // Keeps the light of a measured spectrum among the laser's latest, and
    // the median they give.
    void keepLight_(double light);
    // The lowest and highest frequency of the axis over the fit region
    // (false when the region holds no point of the axis).
    bool fitRegionFrequencies_(double& low, double& high) const;

public:
    // Data members (read by the display page, the fit driver and the refit).
    VRELDAQType* daq_;
    VRELDataType* data_;
    std::map<std::string, double> concMap_;
    double waterConc_ = 0.0;
    SpectraAbstractClass* model_;
    gasConcT<T>* gasConc_ = nullptr;
    double axisCoeff_[5]{};
    int baselineRegionStart_[2]{};
    int baselineRegionLength_[2]{};
    int spectraStart_ = 0;
    int spectraLength_ = 0;
    bool shiftFitWindow_ = false;
    double etalonStretch_ = 1.0;
    std::vector<double> spectrum_;
    std::vector<double> axis_;
    double gasCelsius_ = 0.0;
    double gasTorr_ = 0.0;
    double zeroLevel_ = 0.0;
    double tau_ = 0.0;
    double tauCorrection_ = 1.0;
    double noise_ = 0.0;
    int laser_;

private:
    std::unique_ptr<gasConcT<T>> ownedGasConc_;
    // True while the next spectrum still needs a baseline estimate; kept per
    // fitter so that the lasers' fits do not steer each other.
    bool baselineEstimateDue_ = true;
    // The spectrum taken in and its conditions can be fitted.
    bool intakeValid_ = true;
    bool fitValid_ = true;
    // The laser without light: said once when it starts, and its end once
    // the light has held for the notice's quiet time.
    StateNotice noLight_;
    // The light of the laser's latest measured spectra (lit and within the
    // converter's range), a ring whose oldest entry is replaced first, and
    // the work copy in which their median is found; the median they give
    // (once there are enough of them) and the highest it has been. With the
    // definition file's baseline at its configured coefficients, the laser's
    // usual light.
    static constexpr int kHeldLightSpectra = 32;
    std::array<double, kHeldLightSpectra> heldLight_{};
    std::array<double, kHeldLightSpectra> heldLightWork_{};
    int heldLightCount_ = 0;
    int heldLightNext_ = 0;
    double heldLightMedian_ = 0.0;
    double highestHeldLight_ = 0.0;
    std::unique_ptr<baseline> configuredBaseline_;
    // The spectrum taken in went beyond the converter's range.
    bool overRange_ = false;
    // Movable elements whose search window left the axis, said once each.
    std::vector<char> outOfBoundsSaid_;
    // What the amplitude estimate made of each element of the model (in the
    // model's order) for the spectrum taken in: whether it set the amplitude
    // from the measured absorption, or why not. With the spectral fit off
    // the estimates are the result, and an element the estimate did not
    // measure has no measurement of its own: its amplitude is its start
    // value, or that value scaled down for a fit to start from.
    enum class Estimate : unsigned char { NotRun, Measured, Outside, NoBaseline, NoNoise, NoRange, Weak, NoModel };
    std::vector<Estimate> estimates_;
    static const char* estimateReason_(Estimate e);
    unsigned reported_ = 0;
    std::int64_t solverCalls_ = 0;

    // Work space of the stages, sized once per shape: no allocation while a
    // stage iterates.
    LevenbergMarquardt lm_;
    NRVec<double> x0_, y0_, x1_, y1_;
    NRVec<double> a_, aStart_;
    NRVec<bool> flags_;
    NRMat<double> covar_, alpha_;
    double chisq_ = 0.0;
    int stagePoints_ = 0;
    // Work lists of the estimates, reused from spectrum to spectrum.
    std::vector<T*> movable_, all_;
    std::vector<double> shifts_;
    std::vector<peak*> lines_;
    // The frequency-axis refit's solver and work space, and the lock line's
    // ramp-target source.
    EtalonRefitWork<T> refit_;
};

extern template class nrFitFactoryT<peak>;
extern template class nrFitFactoryT<basis>;
