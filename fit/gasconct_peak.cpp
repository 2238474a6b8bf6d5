#include "fit/gasconct.h"

#include "lines/peak.h"
#include "lines/spectraabstractclass.h"

template <class T>
double gasConcT<T>::lineConcentration_(double area, double kelvin, moleculeName molecule, double lowerStateEnergy,
                                       double torr, double tauCorrected, double lineStrength, double lsFudge) {
    // Line strength at the gas temperature (no stimulated-emission factor).
    // A lower-state energy of 0 or less switches the temperature scaling
    // off, as it does for the line's starting area: the strength is then the
    // one at the reference temperature, so areas and concentrations convert
    // into each other the same way in both directions.
    const double tRef = physicalConsts::Tref;
    double strength = lineStrength;
    if (lowerStateEnergy > 0.0) {
        strength *= physicalConsts::QT(molecule, tRef) / physicalConsts::QT(molecule, kelvin) *
                    physicalConsts::Z_Et(kelvin, lowerStateEnergy) / physicalConsts::Z_Et(tRef, lowerStateEnergy);
    }
    // 1e-4 x the speed of light in m/s is the speed of light in cm per
    // microsecond: 1e-4 c tau is the effective absorption path in cm.
    const double numberDensity =
        area * physicalConsts::cmGHz / (1e-4 * physicalConsts::speedOfLight * tauCorrected * strength * lsFudge);
    return physicalConsts::numDen2ppm(numberDensity, torr, kelvin);
}

template <class T>
double gasConcT<T>::lineMark_(double ppm) {
    if (ppm > 1e6) return 1000001.0;
    if (!(ppm >= 0.0)) return -1e-6;
    return ppm;
}

template <class T>
double gasConcT<T>::gasConcentration_(double area, double kelvin, moleculeName molecule, double lowerStateEnergy,
                                      double torr, double tauCorrected, double lineStrength, double lsFudge) {
    return lineMark_(
        lineConcentration_(area, kelvin, molecule, lowerStateEnergy, torr, tauCorrected, lineStrength, lsFudge));
}

template <>
std::map<std::string, double> gasConcT<peak>::gasConcentrations(SpectraAbstractClass& model, VRELDAQType*,
                                                                VRELDataType*, double celsius, double torr,
                                                                double tauCorrected, double) {
    std::vector<peak*> lines;
    model.getAllPeaks(lines);
    std::map<std::string, double> result;
    notMeasured_.clear();
    const double kelvin = celsius + 273.15;
    for (peak* line : lines) {
        if (!line->wantConc()) continue;
        const double unmarked = lineConcentration_(line->getParam(1, false), kelvin, line->getName(),
                                                   line->getGroundState(), torr, tauCorrected,
                                                   line->getLineStrength(), line->getLSFudge());
        // The line keeps the marked value; whether it is a measurement (a
        // -1e-6 of a negative area is a measured zero, one of an undefined
        // value is none) goes to notMeasured.
        const double c = lineMark_(unmarked);
        line->setFittedConc(c);
        // Several reported lines of one molecule: the last in model order wins.
        const std::string name = physicalConsts::getMoleculeName(line->getName());
        result[name] = c;
        mark_(name, isMeasurement_(unmarked, kelvin, torr, tauCorrected));
    }
    return result;
}

template <>
std::set<std::string> gasConcT<peak>::reportedNames(SpectraAbstractClass& model) {
    std::vector<peak*> lines;
    model.getAllPeaks(lines);
    std::set<std::string> names;
    for (peak* line : lines)
        if (line->wantConc()) names.insert(physicalConsts::getMoleculeName(line->getName()));
    return names;
}

template class gasConcT<peak>;
