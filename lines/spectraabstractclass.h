// The interface of a spectrum model: a polynomial baseline divided by one
// plus the sum of absorbing elements (absorption lines or measured basis
// spectra). Fitters, the concentration calculator, the fit driver, the
// simulator, the displays and the main window hold a model only through this
// interface; SpectraT<peak> and SpectraT<basis> implement it.
//
// Parameter order everywhere: the baseline's four coefficients, then one
// block per element (a line: centre, area, Doppler width, pressure width; a
// basis: amplitude, shift, stretch).
//
// The operations are declared in a fixed order; keep it when adding to a model.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "lines/nrtypes.h"

class peak;
class basis;
class baseline;

class SpectraAbstractClass {
public:
    // Models are owned through their concrete type or through this interface;
    // the virtual destructor makes either way release the whole model.
    virtual ~SpectraAbstractClass() = default;

    // One fit flag per parameter, in parameter order.
    virtual std::vector<bool> getFitFlags() = 0;

    // The element lists. Each model fills the pair member that matches its
    // element type; the other one leaves the caller's vector as it was.
    virtual void getAllPeaks(std::vector<peak*>&) {}
    virtual void getAllPeaks(std::vector<basis*>&) {}
    virtual void getPeaksWithRange(std::vector<peak*>&) {}
    virtual void getPeaksWithRange(std::vector<basis*>&) {}

    // Every parameter in fit order; the flag selects the output form.
    virtual std::vector<double> getParams(bool) = 0;
    virtual std::vector<std::string> getParamNames() = 0;
    virtual std::vector<bool> getPrintFlag() = 0;

    // Pressure (Torr), temperature (degrees C), water (ppm), ring-down time
    // and the time scale of the cavity smoothing, passed to every element.
    virtual void setPTTT(double, double, double, double, double) = 0;

    virtual void resetBaseline() = 0;
    virtual void resetSpectra() = 0;
    virtual void resetSpectraFeedForward() = 0;

    // Model value at frequency-axis value x and point index i.
    virtual double f(double, int) = 0;

    virtual void resetFitFlagsOnly() = 0;
    virtual double baseline_f(double, int) = 0;
    virtual double baseline_fest(double, int) = 0;
    virtual baseline* getBaseline() = 0;

    // Moves every element by a frequency offset.
    virtual void shiftPeaks(double) = 0;

    // The model object of the Levenberg-Marquardt fit: setParams distributes a
    // parameter vector; funcs returns value y and derivatives dyda (one per
    // parameter) at (x, i) for the parameters last given to setParams.
    virtual void setParams(const NRVec<double>&) = 0;
    virtual void funcs(const double, const int, const NRVec<double>&, double&, NRVec<double>&, const NRVec<bool>&) = 0;
    // funcs at count points in turn, point r at (x[r], index[r]): its value
    // into y[r] and its derivatives into row r of rows (dyda.size() entries
    // per row). dyda is the vector funcs would be given at every point: it
    // enters as it was before the first point and leaves as funcs leaves it
    // after the last, and each row holds what it held after that point. A
    // model may evaluate its elements over all the points at once.
    virtual void funcsBlock(const double* x, const int* index, int count, const NRVec<double>& a, double* y,
                            NRVec<double>& dyda, double* rows, const NRVec<bool>& ia) {
        const int ma = dyda.size();
        for (int r = 0; r < count; ++r) {
            funcs(x[r], index[r], a, y[r], dyda, ia);
            const double* d = dyda.data();
            std::copy(d, d + ma, rows + static_cast<long>(r) * ma);
        }
    }
    // funcsBlock with only the derivatives a fit uses: row r of g (at g + r *
    // ldg) holds in column j the derivative by parameter fitted[j] (mfit
    // columns, a fit's in increasing order), the number funcsBlock would put
    // in row r at fitted[j]. dyda
    // and rows (count rows of dyda.size() entries) are work space; dyda
    // enters as for funcsBlock. A model may skip the derivatives no column
    // asks for.
    virtual void funcsBlockFitted(const double* x, const int* index, int count, const NRVec<double>& a, double* y,
                                  const int* fitted, int mfit, double* g, int ldg, NRVec<double>& dyda, double* rows,
                                  const NRVec<bool>& ia) {
        funcsBlock(x, index, count, a, y, dyda, rows, ia);
        const int ma = dyda.size();
        for (int r = 0; r < count; ++r) {
            const double* d = rows + static_cast<long>(r) * ma;
            double* out = g + static_cast<long>(r) * ldg;
            for (int j = 0; j < mfit; ++j) out[j] = d[fitted[j]];
        }
    }

    // Cavity smoothing of basis spectra; nothing for a model of lines.
    virtual void skew() = 0;

    // Calibration file.
    virtual void writeCalData() = 0;
    virtual std::map<std::string, std::string> getCalTime(int) = 0;
    virtual std::map<std::string, double> getCalConc() = 0;

    // Stored simulation conditions: temperature (degrees C), pressure (Torr),
    // ring-down time.
    virtual double getSimCelsius() = 0;
    virtual double getSimTorr() = 0;
    virtual double getSimTau() = 0;

    // Reloads the definition and calibration files at a temperature (degrees C).
    virtual void resetEverything(double) = 0;
    virtual void updateAllConcDependence(std::map<std::string, double>, double) = 0;

    // Fit windows: whether two are used, and first point and number of points
    // of window 0 or 1.
    virtual bool twoFit() = 0;
    virtual void getFitWindow(int&, int&, int) = 0;

    virtual void set_xx_slave_(int) = 0;

    // The basis names; empty for a model of lines.
    virtual std::vector<std::string> gettype() = 0;
};
