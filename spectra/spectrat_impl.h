// The members of SpectraT that are the same for every element type. Included
// by the source file that instantiates the template for an element type,
// after the element's own header.
#pragma once

#include <utility>

#include "spectra/spectrat.h"

// Both file paths are built before setPeaks_ runs, since setPeaks_ reads the definition and
// calibration files through definitionPath and calibrationPath.
template <class T>
SpectraT<T>::SpectraT(bool noSlaveTies_, std::string directory_, std::string definitionFile,
                      std::string calibrationFile)
    : noSlaveTies(noSlaveTies_),
      directory(std::move(directory_)) {
    definitionPath = directory + "/" + definitionFile;
    calibrationPath = directory + "/" + calibrationFile;
    twoFitFlag = false;
    // The file's "CELSIUS" sets the temperature of the starting areas.
    setPeaks_(-999.0);
    // paramBlock has four slots because setParams copies at most four values per block into it
    // before handing it to the baseline or an element.
    paramBlock.assign(4, 0.0);
}

template <class T>
SpectraT<T>::~SpectraT() {
    clearElements_();
}

// The elements list holds raw pointers into ownedElements_, so the list is emptied before the
// owners are destroyed and no pointer is left to a freed element.
template <class T>
void SpectraT<T>::clearElements_() {
    elements.clear();
    allBases.clear();
    smoothingBasis = nullptr;
    ownedElements_.clear();
}

template <class T>
std::vector<T*> SpectraT<T>::withRange_() const {
    std::vector<T*> out;
    for (T* e : elements) {
        if (e->getRange() > 1e-6) out.push_back(e);
    }
    return out;
}

// Rebuilds every element from the files. In the peak model, a celsiusArg at or below -273.15 falls
// back to the stored celsius.
template <class T>
void SpectraT<T>::resetEverything(double celsiusArg) {
    twoFitFlag = false;
    setPeaks_(celsiusArg);
    paramBlock.assign(4, 0.0);
}

template <class T>
std::vector<bool> SpectraT<T>::getFitFlags() {
    // The baseline's flags come first, then each element's in list order, which matches the layout
    // getParams produces.
    allFitFlags = baselineModel->getFitFlags(0);
    for (T* e : elements) {
        const std::vector<bool> flags = e->getFitFlags(0);
        allFitFlags.insert(allFitFlags.end(), flags.begin(), flags.end());
    }
    return allFitFlags;
}

// Records each block's length for setParams, so getParams must run before setParams. For example,
// a baseline with 4 coefficients and two 4-value lines gives lengths {4,4,4} and 12 parameters.
template <class T>
std::vector<double> SpectraT<T>::getParams(bool airBroadening) {
    allParams.clear();
    paramBlockLengths.clear();
    const std::vector<double> coefficients = baselineModel->getParams();
    paramBlockLengths.push_back(static_cast<int>(coefficients.size()));
    allParams.insert(allParams.end(), coefficients.begin(), coefficients.end());
    for (T* e : elements) {
        const std::vector<double> block = e->getParams(airBroadening);
        paramBlockLengths.push_back(static_cast<int>(block.size()));
        allParams.insert(allParams.end(), block.begin(), block.end());
    }
    return allParams;
}

template <class T>
std::vector<std::string> SpectraT<T>::getParamNames() {
    allParamNames = baselineModel->getParamNames();
    // Each element's names get the suffix "_j", where j is its index, so the lines' names stay
    // distinct.
    for (std::size_t j = 0; j < elements.size(); ++j) {
        std::string prefix = "_";
        prefix += std::to_string(j);
        const std::vector<std::string> names = elements[j]->getParamNames(prefix);
        allParamNames.insert(allParamNames.end(), names.begin(), names.end());
    }
    return allParamNames;
}

template <class T>
std::vector<bool> SpectraT<T>::getPrintFlag() {
    // Baseline coefficients are always printed; each element's parameters, counted without air
    // broadening, follow its wantConc.
    std::vector<bool> flags(baselineModel->getParams().size(), true);
    for (T* e : elements) {
        const std::size_t n = e->getParams(false).size();
        flags.insert(flags.end(), n, e->wantConc());
    }
    return flags;
}

template <class T>
void SpectraT<T>::setPTTT(double torr_, double celsius_, double waterPpm_, double tau_, double tauReference_) {
    torr = torr_;
    celsius = celsius_;
    waterPpm = waterPpm_;
    tau = tau_;
    tauReference = tauReference_;
    if (smoothingBasis != nullptr) smoothingBasis->setPTTT(torr_, celsius_, waterPpm_, tau_, tauReference_);
    for (T* e : elements) e->setPTTT(torr_, celsius_, waterPpm_, tau_, tauReference_);
}

template <class T>
void SpectraT<T>::resetBaseline() {
    baselineModel->resetParams();
}

template <class T>
void SpectraT<T>::resetSpectra() {
    for (T* e : elements) {
        e->updateConcDependence();
        e->resetParams();
        e->resetFitFlags();
    }
}

template <class T>
void SpectraT<T>::resetSpectraFeedForward() {
    for (T* e : elements) {
        e->updateConcDependence();
        e->resetParamsFeedForward();
        e->resetFitFlags();
    }
}

template <class T>
void SpectraT<T>::resetFitFlagsOnly() {
    for (T* e : elements) e->resetFitFlags();
}

// Baseline divided by one plus the sum of the element values. For example, B=2 with two lines of
// 0.5 each gives 2/2=1; with no elements the result is the baseline itself.
template <class T>
double SpectraT<T>::f(double x, int i) {
    double sum = 1.0;
    for (T* e : elements) sum += e->f(x);
    return baselineModel->f(x, i) / sum;
}

template <class T>
double SpectraT<T>::baseline_f(double x, int i) {
    return baselineModel->f(x, i);
}

template <class T>
double SpectraT<T>::baseline_fest(double x, int i) {
    return baselineModel->fest(x, i);
}

template <class T>
void SpectraT<T>::setParams(const NRVec<double>& a) {
    // The blocks are those of the last getParams. A vector that ends early
    // stops the distribution there, a block never holds more than four
    // values, and no element beyond the list is served.
    const int size = a.size();
    int pos = 0;
    const std::size_t blocks = paramBlockLengths.size();
    // With lengths {4,4,4} and 12 values, the baseline takes a[0..3], element 0 takes a[4..7] and
    // element 1 takes a[8..11]. A block of 5 copies only four values but still advances pos by 5.
    for (std::size_t k = 0; k < blocks; ++k) {
        const int want = paramBlockLengths[k];
        const int n = want < 4 ? want : 4;
        if (pos + n > size) return;
        for (int q = 0; q < n; ++q) paramBlock[q] = a[pos + q];
        pos += want;
        // The baseline also records the same block as its last parameters.
        if (k == 0) {
            baselineModel->setParams(paramBlock);
            baselineModel->setLastParams(paramBlock);
        } else if (k - 1 < elements.size()) {
            elements[k - 1]->setParams(paramBlock);
        }
    }
}

template <class T>
void SpectraT<T>::getFitWindow(int& first, int& count, int window) {
    // Any window other than 0 or 1 leaves first and count unchanged.
    if (window == 0) {
        first = fitWindow0First;
        count = fitWindow0Length;
    } else if (window == 1) {
        first = fitWindow1First;
        count = fitWindow1Length;
    }
}
