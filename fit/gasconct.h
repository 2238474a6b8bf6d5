// The concentration calculator: turns a fitted spectrum model into mole
// fractions (ppm), the areas of the model's absorption lines or the
// amplitudes of its basis spectra, with the ring-down time corrected for the
// gas's own absorption. One per fitter, over the same element type.
//
// The element-type dependent calculation is an explicit specialisation per
// element type (the line calculator's in gasconct_peak.cpp, the basis
// calculator's in gasconct_basis.cpp).
#pragma once

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "core/vreltypes.h"
#include "lines/physicalconsts.h"

class SpectraAbstractClass;
class peak;
class basis;

template <class T>
class gasConcT {
public:
    explicit gasConcT(int laser) : laser_(laser) {}

    // Concentrations (ppm) of every reported element of the model, by gas
    // name: temperature (degrees C), pressure (Torr), the corrected and the
    // uncorrected ring-down time (microseconds). The line calculation reads
    // neither record; the basis calculation reads the reference ring-down
    // time (the ring-down control value) of the acquisition record.
    std::map<std::string, double> gasConcentrations(SpectraAbstractClass& model, VRELDAQType* daq, VRELDataType* data,
                                                    double celsius, double torr, double tauCorrected,
                                                    double tauUncorrected);

    // The names under which gasConcentrations reports, one per reported
    // element of the model: a line's molecule, a basis's name. They depend
    // on the model's definition only, so they are known before any fit.
    static std::set<std::string> reportedNames(SpectraAbstractClass& model);

    // The names of the latest result whose value is no measurement: the
    // concentration could not be computed (it is not a number, a 0/0, or
    // the temperature, pressure or ring-down time it needs is not above 0)
    // or it lies above 1e6 ppm. Their values in the result are the
    // calculation's marks (the line's 1000001 or -1e-6, the basis's 1e6 or
    // 1e-6). A result of 0 or below computed from defined conditions is a
    // measured zero (an absent gas): it keeps its mark and is not listed.
    const std::set<std::string>& notMeasured() const { return notMeasured_; }

    // The result as measurements: the entries that the latest
    // gasConcentrations listed as no measurement become not a number, so
    // that no reader takes a mark for a reading.
    std::map<std::string, double> measurements(std::map<std::string, double> result) const;

    // One line's mole fraction (ppm): area (GHz), temperature (K), molecule,
    // lower-state energy (cm-1), pressure (Torr), corrected ring-down time
    // (microseconds), line strength at the reference temperature and the
    // line-strength correction factor. Above 1e6 ppm the result is 1000001;
    // a negative or undefined result is -1e-6 (see notMeasured for which of
    // them are measurements).
    static double gasConcentration_(double area, double kelvin, moleculeName molecule, double lowerStateEnergy,
                                    double torr, double tauCorrected, double lineStrength, double lsFudge);

    // Calibration against a reference gas (gasconct_cal.cpp). Lines are
    // calibrated by molecule (the line calculator), bases by name and the
    // carbon isotopologues "C12" and "C13" from a total and a delta (the
    // basis calculator). Entering the gas only sets the reference
    // concentrations; a calibration rescales each calibrated element,
    // stamps its time and has the model rewrite its calibration file. A
    // value that is not a positive number is refused with a message and
    // changes nothing.
    void setCalGasConc(SpectraAbstractClass* model, std::map<moleculeName, double> concs);
    std::map<moleculeName, double> setCalCoefficients(SpectraAbstractClass* model,
                                                      std::map<moleculeName, double> measured);
    void setCalGasConc(SpectraAbstractClass* model, std::map<std::string, double> concs);
    std::map<std::string, double> setCalCoefficients(SpectraAbstractClass* model,
                                                     std::map<std::string, double> measured);
    void setCarbonConcFromPPMAndDelta(SpectraAbstractClass* model, double totalPpm, double delta);
    void setCarbonIsotopeCalCoefficients(SpectraAbstractClass* model, double totalPpm, double delta);

    int laser() const { return laser_; }

private:
    // One line's concentration before the marks: not a number where it
    // cannot be computed, any sign, any size.
    static double lineConcentration_(double area, double kelvin, moleculeName molecule, double lowerStateEnergy,
                                     double torr, double tauCorrected, double lineStrength, double lsFudge);
    // The line's marks: 1000001 above 1e6 ppm, -1e-6 for a negative or
    // undefined value.
    static double lineMark_(double ppm);
    // Whether a concentration computed from these conditions, unmarked,
    // is a measurement (see notMeasured).
    static bool isMeasurement_(double unmarked, double kelvin, double torr, double tauCorrected);
    // Records whether the entry `name` of the result is a measurement; a
    // later element of the same name replaces the record, as it replaces
    // the value.
    void mark_(const std::string& name, bool measured);

    int laser_;
    std::set<std::string> notMeasured_;
};

template <class T>
std::map<std::string, double> gasConcT<T>::measurements(std::map<std::string, double> result) const {
    for (const std::string& name : notMeasured_) {
        const auto entry = result.find(name);
        if (entry != result.end()) entry->second = std::numeric_limits<double>::quiet_NaN();
    }
    return result;
}

template <class T>
bool gasConcT<T>::isMeasurement_(double unmarked, double kelvin, double torr, double tauCorrected) {
    // The number density turns into a mole fraction through T / P, and the
    // absorption into a number density through the ring-down time: without
    // them above 0 there is nothing to compute (a failed sensor or
    // ring-down fit).
    const bool conditions = kelvin > 0.0 && torr > 1e-10 && tauCorrected > 0.0 && std::isfinite(kelvin) &&
                            std::isfinite(torr) && std::isfinite(tauCorrected);
    return conditions && std::isfinite(unmarked) && unmarked <= 1e6;
}

template <class T>
void gasConcT<T>::mark_(const std::string& name, bool measured) {
    if (measured) {
        notMeasured_.erase(name);
    } else {
        notMeasured_.insert(name);
    }
}

template <>
std::map<std::string, double> gasConcT<peak>::gasConcentrations(SpectraAbstractClass& model, VRELDAQType* daq,
                                                                VRELDataType* data, double celsius, double torr,
                                                                double tauCorrected, double tauUncorrected);

// Basis concentrations: amplitude x concentration factor x scale x
// (30/319) T / P x reference / corrected ring-down time (corrected /
// uncorrected time without a reference), held to [1e-6, 1e6] ppm.
template <>
std::map<std::string, double> gasConcT<basis>::gasConcentrations(SpectraAbstractClass& model, VRELDAQType* daq,
                                                                 VRELDataType* data, double celsius, double torr,
                                                                 double tauCorrected, double tauUncorrected);

template <>
std::set<std::string> gasConcT<peak>::reportedNames(SpectraAbstractClass& model);
template <>
std::set<std::string> gasConcT<basis>::reportedNames(SpectraAbstractClass& model);

extern template class gasConcT<peak>;
extern template class gasConcT<basis>;
