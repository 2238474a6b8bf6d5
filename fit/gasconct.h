// The concentration calculator: turns a fitted spectrum model into mole
// fractions (ppm), the areas of the model's absorption lines or the
// amplitudes of its basis spectra, with the ring-down time corrected for the
// gas's own absorption. One per fitter, over the same element type.
//
// The element-type dependent calculation is an explicit specialisation per
// element type (the line calculator's in gasconct_peak.cpp, the basis
// calculator's in gasconct_basis.cpp).
#pragma once

#include <map>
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

    // One line's mole fraction (ppm): area (GHz), temperature (K), molecule,
    // lower-state energy (cm-1), pressure (Torr), corrected ring-down time
    // (microseconds), line strength at the reference temperature and the
    // line-strength correction factor. Above 1e6 ppm the result is 1000001;
    // a negative or undefined result is -1e-6: both mark a value that is
    // not a measurement.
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
    int laser_;
};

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

extern template class gasConcT<peak>;
extern template class gasConcT<basis>;
