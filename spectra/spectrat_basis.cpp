// The basis model SpectraT<basis>: assembly of the bases from the basis
// definition and calibration files, and the members whose work depends on
// the bases.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "spectra/spectrat_impl.h"

namespace {

template <class V>
V lookup(const std::map<std::string, V>& table, const std::string& name) {
    const auto it = table.find(name);
    return it != table.end() ? it->second : V{};
}

}  // namespace

template <>
void SpectraT<basis>::setPeaks_(double) {
    clearElements_();
    basisDir_.clear();
    freq2ptsCoefficients.clear();
    baselineCoefficients.clear();
    baselineFitFlags0.clear();
    basisNames.clear();
    basisSecondNames.clear();
    basisTieModes.clear();
    elementReportFlags.clear();
    for (auto* table : {&basisAmplitudes, &basisShifts, &basisStretches, &basisCentres, &basisRanges, &basisT1,
                        &basisT0, &basisConcFactors, &basisCalScales, &basisCalConcs})
        table->clear();
    basisFiles.clear();
    basisFitFlagText.clear();
    basisCalTimes.clear();

    if (!readInitData_()) throw vrel::SpectraLoadError("Can't open " + definitionPath);
    // A model without baseline coefficients has nothing to divide.
    if (baselineCoefficients.empty()) throw vrel::SpectraLoadError(definitionPath + ": no \"BASELINE\" line");
    // Without a calibration file every basis gets scale 0.
    if (!readCalData_()) std::cerr << "Can't open " << calibrationPath << "; every basis scale is 0" << std::endl;
    baselineModel = std::make_unique<baseline>(baselineKind, baselineCoefficients, baselineFitFlags0,
                                               baselineFitFlags0);

    const std::size_t n = basisNames.size();
    // The last basis carries the smoothing of every other one: a model
    // without it cannot be evaluated.
    if (n == 0) throw vrel::SpectraLoadError(definitionPath + ": no \"BASIS\" line; the smoothing basis is missing");

    // A folder that is not absolute (or none) lies in the model's own folder.
    std::string folder = basisDir_;
    if (folder.empty()) {
        folder = directory;
    } else if (folder[0] != '/') {
        folder = directory + "/" + folder;
    }
    const std::string prefix = folder + "/";

    std::vector<std::unique_ptr<basis>> built;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& name = basisNames[i];
        const bool smoothing = i + 1 == n;
        auto b = std::make_unique<basis>(
            prefix + lookup(basisFiles, name), lookup(basisAmplitudes, name), lookup(basisShifts, name),
            lookup(basisStretches, name), lookup(basisCentres, name), lookup(basisRanges, name),
            smoothing ? 0.0 : lookup(basisCalConcs, name), smoothing ? 0.0 : lookup(basisCalScales, name),
            lookup(basisT1, name), lookup(basisT0, name), lookup(basisConcFactors, name), elementReportFlags[i], name,
            basisSecondNames[i], strToFitFlags_(lookup(basisFitFlagText, name)));
        if (!b->loadBasisFunc())
            throw vrel::SpectraLoadError(definitionPath + ": basis \"" + name + "\" has no data (" + b->filePath +
                                         ")");
        if (!smoothing) b->setCalTime(static_cast<long>(lookup(basisCalTimes, name)));
        b->setf2pts(freq2ptsCoefficients);
        built.push_back(std::move(b));
    }
    // The smoothing of an element reads the smoothing basis point by point.
    const std::size_t points = built.back()->grid.size();
    for (const auto& b : built) {
        if (b->grid.size() != points)
            throw vrel::SpectraLoadError(definitionPath + ": basis \"" + b->name + "\" has " +
                                         std::to_string(b->grid.size()) + " grid points, the smoothing basis \"" +
                                         built.back()->name + "\" " + std::to_string(points));
    }

    for (const auto& b : built) allBases.push_back(b.get());
    smoothingBasis = allBases.back();
    // Ties of the bases between the first and the smoothing basis.
    basis* first = allBases.front();
    for (std::size_t k = 1; k + 1 < n; ++k) {
        basis* self = allBases[k];
        switch (basisTieModes[k]) {
            case 1:
                first->addShiftSlaveBasis(self);
                first->addStretchSlaveBasis(self);
                break;
            case 2:
                first->addShiftSlaveBasis(self);
                break;
            case 3:
                first->addStretchSlaveBasis(self);
                break;
            default:
                break;
        }
    }
    for (std::size_t k = 0; k + 1 < n; ++k) elements.push_back(allBases[k]);
    for (auto& b : built) ownedElements_.push_back(std::move(b));
}

template <>
void SpectraT<basis>::funcs(const double x, const int i, const NRVec<double>& a, double& y, NRVec<double>& dyda,
                            const NRVec<bool>& ia) {
    // Forward differences: each flagged parameter is stepped by 1e-12 of its
    // value (at least 1e-12) and the model evaluated again; the model is left
    // at a. A step of a basis parameter gives only that basis its stepped
    // block (which moves its followers as a whole new vector would), so that
    // the steps cost no allocation; a baseline step goes through setParams.
    workParams_ = a;
    setParams(a);
    y = f(x, i);
    const int n = std::min({a.size(), ia.size(), dyda.size()});
    int blockStart = 0;
    std::size_t block = 0;
    for (int k = 0; k < n; ++k) {
        while (block < paramBlockLengths.size() && k >= blockStart + paramBlockLengths[block]) {
            blockStart += paramBlockLengths[block];
            ++block;
        }
        if (!ia[k]) continue;
        double h = 1e-12 * a[k];
        if (std::fabs(h) < 1e-12) h = 1e-12;
        basis* element = nullptr;
        if (block >= 1 && block - 1 < elements.size() && paramBlockLengths[block] == 3 && blockStart + 3 <= a.size())
            element = elements[block - 1];
        workParams_[k] = a[k] + h;
        if (element != nullptr) {
            for (int q = 0; q < 3; ++q) stepBlock_[static_cast<std::size_t>(q)] = workParams_[blockStart + q];
            element->setParams(stepBlock_);
        } else {
            setParams(workParams_);
        }
        const double yk = f(x, i);
        dyda[k] = (yk - y) / h;
        workParams_[k] = a[k];
        if (element != nullptr) {
            stepBlock_[static_cast<std::size_t>(k - blockStart)] = a[k];
            element->setParams(stepBlock_);
        } else {
            setParams(workParams_);
        }
    }
}

template <>
void SpectraT<basis>::skew() {
    if (smoothingBasis == nullptr) return;
    smoothingBasis->skewBaseline();
    for (std::size_t k = 0; k + 1 < allBases.size(); ++k) allBases[k]->skewBasis(smoothingBasis);
}

template <>
void SpectraT<basis>::shiftPeaks(double d) {
    for (basis* b : elements) b->setParam(b->getParam(BASIS_SHIFT) - d, BASIS_SHIFT);
}

template <>
void SpectraT<basis>::updateAllConcDependence(std::map<std::string, double>, double) {}

template class SpectraT<basis>;
