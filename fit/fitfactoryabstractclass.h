// The interface of a spectrum fitter, one per laser. The fit driver, the main
// window's start-up and calibration code and the spectrum display page hold a
// fitter only through this interface; nrFitFactoryT<peak> (line-by-line
// fitting) and nrFitFactoryT<basis> (fitting of measured reference spectra)
// implement it.
//
// The operations are declared in a fixed order; keep it when adding to a fitter.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "lines/physicalconsts.h"

class fitFactoryAbstractClass {
public:
    // Fitters are owned through their concrete type or through this
    // interface; the virtual destructor makes either way release the fitter.
    virtual ~fitFactoryAbstractClass() = default;

    // The model's current fit parameters; the flag selects the output form.
    virtual std::vector<double> getSTLParams(bool) = 0;
    // Rebuilds the frequency axis of every point.
    virtual void pts2GHz() = 0;
    // Axis value (GHz) of one point without the etalon stretch.
    virtual double pts2GHz0(int) = 0;
    // Fractional point position of a frequency (GHz); 0 outside the axis.
    virtual double GHz2pts(double) = 0;
    // Takes in this laser's spectrum and the conditions measured with it;
    // 1 when the detector signal went over range, else 0.
    virtual int getVRELStructData() = 0;
    virtual void setShiftFitWindow(bool) = 0;
    // Fits the spectrum taken in: the baseline-estimate, estimate and fit
    // curves (each written only when its switch is set), the estimate count,
    // the iteration count, the point stride and the feed-forward request.
    virtual void fitSpectra(std::vector<double>&, std::vector<double>&, std::vector<double>&, bool, bool, bool, int,
                            int, int, bool) = 0;
    // Refits the frequency-axis coefficients from the fitted line centres.
    virtual void nrEtalonLoop(int) = 0;
    // Stores the corrected ring-down time and returns the concentrations
    // (ppm); one that is no measurement (undefined, above the range, or of
    // a spectrum that could not be fitted) is not a number.
    virtual std::map<std::string, double> getConcentrations() = 0;
    // Calibration against a reference gas.
    virtual void setCalCoefficients(double, double) = 0;
    virtual std::map<moleculeName, double> setCalCoefficients(std::map<moleculeName, double>) = 0;
    virtual std::map<std::string, double> setCalCoefficients(std::map<std::string, double>) = 0;
    virtual void setCalGasConcentrations(std::map<std::string, double>) = 0;
    virtual void setCalGasConcentrations1(std::map<std::string, double>) = 0;
    virtual void setCalGasConcentrations(std::map<moleculeName, double>) = 0;
    // First point and number of points of the fit region.
    virtual int getSpectraStart() = 0;
    virtual int getSpectraLength() = 0;
    // Offset (GHz) of the fitted lock line from its target.
    virtual double getSpectraOffset() = 0;
    // Ring-down correction for the light the gas absorbs at the end of the
    // fit region.
    virtual void CorrectTauForGA() = 0;
    // Etalon stretch of the frequency axis.
    virtual double etalonDeviation() = 0;
    virtual void adjustEtalon(double) = 0;
    virtual void resetEtalon() = 0;
    virtual double getEtalonStretch() = 0;
    // Mean and standard deviation of an axis-coefficient history (read in
    // place, not copied).
    virtual void AvgStdev(const std::deque<double>&, double&, double&) = 0;
    // Concentration feedback into the line shapes.
    virtual void setConcMap(std::map<std::string, double>) = 0;
    virtual void setWaterConc(double) = 0;
    virtual void updateAllConcDependence() = 0;
    // Point position of the first element's centre.
    virtual double getLockPeakPos() = 0;
    // True when a fitted line centre has left its allowed range.
    virtual bool XRunAway(int) = 0;
};
