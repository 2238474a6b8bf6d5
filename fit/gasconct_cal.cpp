// Calibration of the concentration calculator against a reference gas: the
// line-strength factors of a line model and the scales of a basis model.
//
// Every value that would be divided by, or stored in an element and so
// written to the calibration file, is checked first: a concentration that is
// zero, negative or not a number is refused with a message and changes
// nothing, so the calibration file never receives a value that is not a
// number.
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "fit/gasconct.h"
#include "lines/peak.h"
#include "lines/spectraabstractclass.h"
#include "spectra/basis.h"

namespace {

bool positive(double v) { return std::isfinite(v) && v > 0.0; }

// The 12C and 13C concentrations of a carbon gas of total concentration
// total (ppm) and delta (per mil against the carbon standard); false when
// they are not numbers or negative.
bool splitCarbon(double total, double delta, double& c12, double& c13) {
    const double ratio = 0.001 * physicalConsts::PDB_CARBON * (delta + 1000.0);
    c12 = total / (ratio + 1.0);
    c13 = total - c12;
    return positive(total) && std::isfinite(delta) && std::isfinite(c12) && std::isfinite(c13) && c12 >= 0.0 &&
           c13 >= 0.0;
}

}  // namespace

template <class T>
void gasConcT<T>::setCalGasConc(SpectraAbstractClass* model, std::map<moleculeName, double> concs) {
    std::vector<peak*> lines;
    model->getAllPeaks(lines);
    for (const auto& [molecule, ppm] : concs) {
        if (!positive(ppm)) {
            std::cout << physicalConsts::getMoleculeName(molecule) << " calibration gas concentration " << ppm
                      << " refused: not a positive number." << std::endl;
            continue;
        }
        for (peak* line : lines) {
            if (line->getName() != molecule) continue;
            line->setCalConc(ppm);
            std::cout << "Set Cal Gas Conc: " << static_cast<int>(molecule) << " = " << ppm << std::endl;
            std::cout << "Get Cal Gas Conc: " << line->getCalConc() << std::endl;
        }
    }
}

template <class T>
std::map<moleculeName, double> gasConcT<T>::setCalCoefficients(SpectraAbstractClass* model,
                                                               std::map<moleculeName, double> measured) {
    std::vector<peak*> lines;
    model->getAllPeaks(lines);
    std::map<moleculeName, double> result;
    for (const auto& [molecule, ppm] : measured) {
        const std::string name = physicalConsts::getMoleculeName(molecule);
        for (peak* line : lines) {
            if (line->getName() != molecule || !line->wantConc()) continue;
            if (!positive(ppm)) {
                std::cout << name << " cal refused: measured concentration " << ppm << " is not a positive number."
                          << std::endl;
                break;
            }
            const double calConc = line->getCalConc();
            const double factor = line->getLSFudge();
            // No division by a reference concentration that is not positive:
            // such a calibration fails like one out of range.
            const double value = positive(calConc) ? ppm / calConc * factor : std::numeric_limits<double>::quiet_NaN();
            result[molecule] = value;
            std::cout << "In gasConc: CalConc= " << calConc << std::endl;
            std::cout << "In gasConc: LSFudge= " << factor << std::endl;
            std::cout << "In gasConc: m[name] = " << value << std::endl;
            if (!(value >= 0.01 && value <= 100.0)) {
                line->setLSFudge(1.0);
                std::cout << name << " cal failed. LSF reset." << std::endl;
            } else {
                line->setLSFudge(value);
            }
            line->setCalTime();
        }
    }
    model->writeCalData();
    return result;
}

template <class T>
void gasConcT<T>::setCalGasConc(SpectraAbstractClass* model, std::map<std::string, double> concs) {
    std::vector<basis*> bases;
    model->getAllPeaks(bases);
    for (const auto& [name, ppm] : concs) {
        if (!positive(ppm)) {
            std::cout << name << " calibration gas concentration " << ppm << " refused: not a positive number."
                      << std::endl;
            continue;
        }
        for (basis* b : bases) {
            if (b->name != name) continue;
            b->refConc = ppm;
            std::cout << "Set Cal Gas Conc: " << name << " = " << ppm << std::endl;
            std::cout << "Get Cal Gas Conc: " << b->refConc << std::endl;
        }
    }
}

template <class T>
std::map<std::string, double> gasConcT<T>::setCalCoefficients(SpectraAbstractClass* model,
                                                              std::map<std::string, double> measured) {
    std::vector<basis*> bases;
    model->getAllPeaks(bases);
    std::map<std::string, double> result;
    for (const auto& [name, ppm] : measured) {
        for (basis* b : bases) {
            if (b->name != name || !b->wantConc()) continue;
            if (!positive(ppm)) {
                std::cout << name << " cal refused: measured concentration " << ppm << " is not a positive number."
                          << std::endl;
                break;
            }
            const double value = b->refConc / ppm * b->scale;
            result[name] = value;
            std::cout << "In gasConc: CalConc= " << b->refConc << std::endl;
            std::cout << "In gasConc: LSFudge= " << b->scale << std::endl;
            std::cout << "In gasConc: m[name] = " << value << std::endl;
            if (!(value >= 0.01 && value <= 1000.0)) {
                b->setScale(1.0);
                std::cout << name << " cal failed. LSF reset." << std::endl;
            } else {
                b->setScale(value);
            }
            b->setCalTime();
        }
    }
    model->writeCalData();
    return result;
}

template <class T>
void gasConcT<T>::setCarbonConcFromPPMAndDelta(SpectraAbstractClass* model, double totalPpm, double delta) {
    double c12 = 0.0, c13 = 0.0;
    if (!splitCarbon(totalPpm, delta, c12, c13)) {
        std::cout << "Carbon calibration gas refused: total " << totalPpm << " ppm, delta " << delta
                  << " per mil give no concentrations." << std::endl;
        return;
    }
    std::vector<basis*> bases;
    model->getAllPeaks(bases);
    for (basis* b : bases) {
        if (b->name == "C12") b->refConc = c12;
        if (b->name == "C13") b->refConc = c13;
    }
}

template <class T>
void gasConcT<T>::setCarbonIsotopeCalCoefficients(SpectraAbstractClass* model, double totalPpm, double delta) {
    double c12 = 0.0, c13 = 0.0;
    const bool split = splitCarbon(totalPpm, delta, c12, c13);
    std::vector<basis*> bases;
    model->getAllPeaks(bases);
    for (basis* b : bases) {
        double measured = 0.0;
        if (b->name == "C12")
            measured = c12;
        else if (b->name == "C13")
            measured = c13;
        else
            continue;
        // No division by a measured isotopologue concentration that is not
        // positive, and no scale that is not a number.
        const bool usable = split && positive(measured);
        const double value = usable ? b->refConc / measured * b->scale : std::numeric_limits<double>::quiet_NaN();
        if (!std::isfinite(value)) {
            std::cout << b->name << " cal refused: measured concentration " << measured << " (total " << totalPpm
                      << " ppm, delta " << delta << " per mil) is not a positive number." << std::endl;
            continue;
        }
        b->setScale(value);
        b->setCalTime();
    }
    model->writeCalData();
}

// Each calculator has the calibration of its element type.
template void gasConcT<peak>::setCalGasConc(SpectraAbstractClass*, std::map<moleculeName, double>);
template std::map<moleculeName, double> gasConcT<peak>::setCalCoefficients(SpectraAbstractClass*,
                                                                          std::map<moleculeName, double>);
template void gasConcT<basis>::setCalGasConc(SpectraAbstractClass*, std::map<std::string, double>);
template std::map<std::string, double> gasConcT<basis>::setCalCoefficients(SpectraAbstractClass*,
                                                                         std::map<std::string, double>);
template void gasConcT<basis>::setCarbonConcFromPPMAndDelta(SpectraAbstractClass*, double, double);
template void gasConcT<basis>::setCarbonIsotopeCalCoefficients(SpectraAbstractClass*, double, double);
