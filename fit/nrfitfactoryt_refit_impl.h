// The fitter's frequency-axis refit, lock line, etalon stretch and
// calibration operations. Until they are built they change nothing: the
// refit keeps the axis, the lock line reports no offset, no line counts as
// run away, and the calibration calls leave every factor as it is.
#pragma once

#include "fit/nrfitfactoryt.h"

template <class T>
void nrFitFactoryT<T>::nrEtalonLoop(int) {}

template <class T>
void nrFitFactoryT<T>::AvgStdev(std::deque<double>, double&, double&) {}

template <class T>
double nrFitFactoryT<T>::getSpectraOffset() {
    return 0.0;
}

template <class T>
double nrFitFactoryT<T>::getLockPeakPos() {
    return 0.0;
}

template <class T>
double nrFitFactoryT<T>::etalonDeviation() {
    return 1.0;
}

template <class T>
void nrFitFactoryT<T>::adjustEtalon(double) {}

template <class T>
bool nrFitFactoryT<T>::XRunAway(int) {
    return false;
}

template <class T>
void nrFitFactoryT<T>::setCalCoefficients(double, double) {}

template <class T>
std::map<moleculeName, double> nrFitFactoryT<T>::setCalCoefficients(std::map<moleculeName, double>) {
    return {};
}

template <class T>
std::map<std::string, double> nrFitFactoryT<T>::setCalCoefficients(std::map<std::string, double>) {
    return {};
}

template <class T>
void nrFitFactoryT<T>::setCalGasConcentrations(std::map<std::string, double>) {}

template <class T>
void nrFitFactoryT<T>::setCalGasConcentrations1(std::map<std::string, double>) {}

template <class T>
void nrFitFactoryT<T>::setCalGasConcentrations(std::map<moleculeName, double>) {}
