// The basis concentration calculator: fitted basis amplitudes to mole
// fractions.
#include <cmath>
#include <limits>
#include <vector>

#include "core/vreltypes.h"

#include "fit/gasconct.h"
#include "lines/spectraabstractclass.h"
#include "spectra/basis.h"

template <>
std::map<std::string, double> gasConcT<basis>::gasConcentrations(SpectraAbstractClass& model, VRELDAQType* daq,
                                                                 VRELDataType*, double celsius, double torr,
                                                                 double tauCorrected, double tauUncorrected) {
    const double kelvin = celsius + 273.15;
    std::vector<basis*> bases;
    model.getAllPeaks(bases);
    std::map<std::string, double> result;
    // A ring-down time that is negative or not a number divides by 1.
    if (!(tauUncorrected >= 0.0)) tauUncorrected = 1.0;
    // 30/319 to 16 digits: turns the amplitude's number density at the
    // basis's reference conditions into ppm at T and P.
    const double q = 0.09404388714733543 * kelvin / torr;
    // The cavity multiplies the gas's absorption by its empty-cavity
    // ring-down time (the corrected time). A basis holds the absorption at
    // the reference ring-down time (the hardware's ring-down control value,
    // which also sizes the basis's cavity smoothing), so the amplitude is
    // scaled by reference over corrected time: a change of the mirrors does
    // not read as a change of the gas. Without a usable reference the ratio
    // of corrected to measured time stands in.
    const double reference = daq != nullptr ? std::abs(daq->ringDownControl) : 0.0;
    const double tauFactor = reference > 0.1 && tauCorrected > 0.1 && std::isfinite(tauCorrected)
                                 ? reference / tauCorrected
                                 : tauCorrected / tauUncorrected;
    notMeasured_.clear();
    for (basis* b : bases) {
        if (!b->wantConc()) continue;
        // A basis without a calibration scale cannot measure (its model said
        // so when it was built): its concentration is not a number rather
        // than the floor below, which would read as a measured trace.
        if (std::isnan(b->scale)) {
            result[b->name] = std::numeric_limits<double>::quiet_NaN();
            mark_(b->name, false);
            continue;
        }
        const double unmarked = b->params[BASIS_AMPLITUDE] * b->concFactor * b->scale * q * tauFactor;
        // Held to [1e-6, 1e6]; an undefined value reads as the floor. The
        // floor reached from 0 or below is a measured zero; the floor of an
        // undefined value and the ceiling are no measurement (notMeasured).
        double c = unmarked;
        if (!(c >= 1e-6)) c = 1e-6;
        if (c > 1e6) c = 1e6;
        // A later basis of the same name overwrites.
        result[b->name] = c;
        mark_(b->name, isMeasurement_(unmarked, kelvin, torr, tauCorrected));
    }
    return result;
}

template <>
std::set<std::string> gasConcT<basis>::reportedNames(SpectraAbstractClass& model) {
    std::vector<basis*> bases;
    model.getAllPeaks(bases);
    std::set<std::string> names;
    for (basis* b : bases)
        if (b->wantConc()) names.insert(b->name);
    return names;
}

template class gasConcT<basis>;
