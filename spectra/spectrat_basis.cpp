// The basis model SpectraT<basis>: assembly of the bases from the basis
// definition and calibration files, and the members whose work depends on
// the bases.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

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

    if (!readInitData_()) throw vrel::SpectraLoadError("Can't open " + definitionPath, {definitionPath});
    // A model without baseline coefficients has nothing to divide.
    if (baselineCoefficients.empty())
        throw vrel::SpectraLoadError(definitionPath + ": no \"BASELINE\" line", {definitionPath});
    // Without a calibration file no basis has a scale (see below).
    if (!readCalData_()) std::cerr << "Can't open " << calibrationPath << std::endl;
    baselineModel = std::make_unique<baseline>(baselineKind, baselineCoefficients, baselineFitFlags0,
                                               baselineFitFlags0);

    const std::size_t n = basisNames.size();
    // The last basis carries the smoothing of every other one: a model
    // without it cannot be evaluated.
    if (n == 0)
        throw vrel::SpectraLoadError(definitionPath + ": no \"BASIS\" line; the smoothing basis is missing",
                                     {definitionPath});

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
        // A basis whose concentration is reported needs its calibration
        // scale: without one (an empty or short calibration file, or a scale
        // refused there) it cannot measure, and its concentration is not a
        // number rather than a plausible 0.
        double scale = 0.0;
        if (!smoothing) {
            const auto found = basisCalScales.find(name);
            scale = found != basisCalScales.end() ? found->second : 0.0;
            if (!(scale > 0.0) && elementReportFlags[i]) {
                std::cerr << calibrationPath << " gives basis \"" << name
                          << "\" no scale above 0: its concentration cannot be measured and is reported as not a number."
                          << std::endl;
                scale = std::numeric_limits<double>::quiet_NaN();
            }
        }
        auto b = std::make_unique<basis>(
            prefix + lookup(basisFiles, name), lookup(basisAmplitudes, name), lookup(basisShifts, name),
            lookup(basisStretches, name), lookup(basisCentres, name), lookup(basisRanges, name),
            smoothing ? 0.0 : lookup(basisCalConcs, name), scale,
            lookup(basisT1, name), lookup(basisT0, name), lookup(basisConcFactors, name), elementReportFlags[i], name,
            basisSecondNames[i], strToFitFlags_(lookup(basisFitFlagText, name)));
        if (!b->loadBasisFunc())
            throw vrel::SpectraLoadError(definitionPath + ": basis \"" + name + "\" has no data (" + b->filePath +
                                             ")",
                                         {b->filePath, definitionPath});
        if (!smoothing) b->setCalTime(static_cast<long>(lookup(basisCalTimes, name)));
        b->setf2pts(freq2ptsCoefficients);
        built.push_back(std::move(b));
    }
    // The smoothing of an element reads the smoothing basis point by point.
    const std::size_t points = built.back()->grid.size();
    for (const auto& b : built) {
        if (b->grid.size() != points)
            throw vrel::SpectraLoadError(definitionPath + ": basis \"" + b->name + "\" has " +
                                         std::to_string(b->grid.size()) + " grid points (" + b->filePath +
                                             "), the smoothing basis \"" + built.back()->name + "\" " +
                                             std::to_string(points) + " (" + built.back()->filePath + ")",
                                         {b->filePath, built.back()->filePath});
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
void SpectraT<basis>::funcsBlock(const double* x, const int* index, int count, const NRVec<double>& a, double* y,
                                 NRVec<double>& dyda, double* rows, const NRVec<bool>& ia) {
    SpectraAbstractClass::funcsBlock(x, index, count, a, y, dyda, rows, ia);
}

template <>
void SpectraT<basis>::funcsBlockFitted(const double* x, const int* index, int count, const NRVec<double>& a,
                                       double* y, const int* fitted, int mfit, double* g, int ldg, NRVec<double>& dyda,
                                       double* rows, const NRVec<bool>& ia) {
    SpectraAbstractClass::funcsBlockFitted(x, index, count, a, y, fitted, mfit, g, ldg, dyda, rows, ia);
}

template <>
void SpectraT<basis>::funcs(const double x, const int i, const NRVec<double>& a, double& y, NRVec<double>& dyda,
                            const NRVec<bool>& ia) {
    // Forward differences: each flagged parameter is stepped by 1e-12 of its
    // value (at least 1e-12) and the model evaluated again; the model is left
    // at a. At so small a step the difference carries the roundings of the
    // model value magnified by 1e12, so every stepped value is computed with
    // exactly the operations of f on the whole stepped vector, in the same
    // order; only what the step cannot change is taken from the unstepped
    // evaluation:
    //  - a baseline coefficient changes the baseline alone: the sum of the
    //    elements is kept;
    //  - a basis parameter changes that basis and its followers alone: the
    //    baseline value and the values of the other bases are kept, and the
    //    sum is formed again in list order; an amplitude scales the basis's
    //    unstepped curve.
    // A block of another length than the baseline's four or a basis's three
    // values goes through setParams with a whole stepped vector. The
    // divisions of the stepped values and differences come last, apart from
    // the evaluations, so that they overlap.
    setParams(a);
    const std::size_t m = elements.size();
    const int n = std::min({a.size(), ia.size(), dyda.size()});
    // The work space grows with the model and stays.
    if (elementValues_.size() < m) {
        elementValues_.resize(m);
        elementCurves_.resize(m);
        elementScaled_.resize(m);
    }
    if (steps_.size() < static_cast<std::size_t>(n)) {
        stepNumerators_.resize(static_cast<std::size_t>(n));
        stepDenominators_.resize(static_cast<std::size_t>(n));
        steps_.resize(static_cast<std::size_t>(n));
    }
    const double B = baselineModel->f(x, i);
    double sum = 1.0;
    for (std::size_t j = 0; j < m; ++j) {
        bool scaled = false;
        elementValues_[j] = elements[j]->f(x, elementCurves_[j], scaled);
        elementScaled_[j] = scaled ? 1 : 0;
        sum += elementValues_[j];
    }
    y = B / sum;

    bool wholeVector = false;  // workParams_ holds a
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
        const std::size_t sk = static_cast<std::size_t>(k);
        steps_[sk] = h;
        const int length = block < paramBlockLengths.size() ? paramBlockLengths[block] : 0;
        const int q = k - blockStart;
        if (block == 0 && length == 4 && blockStart + 4 <= a.size()) {
            for (int p = 0; p < 4; ++p) stepBlock_[static_cast<std::size_t>(p)] = a[blockStart + p];
            stepBlock_[static_cast<std::size_t>(q)] = a[k] + h;
            baselineModel->setParams(stepBlock_);
            stepNumerators_[sk] = baselineModel->f(x, i);
            stepDenominators_[sk] = sum;
            stepBlock_[static_cast<std::size_t>(q)] = a[k];
            baselineModel->setParams(stepBlock_);
        } else if (block >= 1 && block - 1 < m && length == 3 && blockStart + 3 <= a.size() &&
                   !elements[block - 1]->hasFollowers()) {
            // A basis without followers: its value at the stepped parameters
            // (a tied parameter of its own does not move: setParams would
            // not take it), the basis itself untouched.
            const std::size_t e = block - 1;
            const basis* element = elements[e];
            double value = 0.0;
            if (q == BASIS_AMPLITUDE) {
                value = elementScaled_[e] != 0 ? (a[k] + h) * elementCurves_[e] : elementCurves_[e];
            } else {
                double p[3] = {element->params[BASIS_AMPLITUDE], element->params[BASIS_SHIFT],
                               element->params[BASIS_STRETCH]};
                if ((q == BASIS_SHIFT && !element->isShiftSlave) || (q == BASIS_STRETCH && !element->isStretchSlave))
                    p[q] = a[k] + h;
                value = element->valueAt(p[0], p[1], p[2], x);
            }
            double stepped = 1.0;
            for (std::size_t j = 0; j < m; ++j) stepped += j == e ? value : elementValues_[j];
            stepNumerators_[sk] = B;
            stepDenominators_[sk] = stepped;
        } else if (block >= 1 && block - 1 < m && length == 3 && blockStart + 3 <= a.size()) {
            // A basis that moves its followers: stepped through its
            // setParams, it and its followers evaluated again.
            basis* element = elements[block - 1];
            for (int p = 0; p < 3; ++p) stepBlock_[static_cast<std::size_t>(p)] = a[blockStart + p];
            stepBlock_[static_cast<std::size_t>(q)] = a[k] + h;
            element->setParams(stepBlock_);
            double stepped = 1.0;
            for (std::size_t j = 0; j < m; ++j) {
                const basis* e = elements[j];
                const bool moved = e == element ||
                                   std::find(element->shiftSlaves.begin(), element->shiftSlaves.end(), e) !=
                                       element->shiftSlaves.end() ||
                                   std::find(element->stretchSlaves.begin(), element->stretchSlaves.end(), e) !=
                                       element->stretchSlaves.end();
                stepped += moved ? elements[j]->f(x) : elementValues_[j];
            }
            stepNumerators_[sk] = B;
            stepDenominators_[sk] = stepped;
            stepBlock_[static_cast<std::size_t>(q)] = a[k];
            element->setParams(stepBlock_);
        } else {
            if (!wholeVector) {
                workParams_ = a;
                wholeVector = true;
            }
            workParams_[k] = a[k] + h;
            setParams(workParams_);
            stepNumerators_[sk] = f(x, i);  // divided by 1: unchanged
            stepDenominators_[sk] = 1.0;
            workParams_[k] = a[k];
            setParams(workParams_);
        }
    }
    for (int k = 0; k < n; ++k) {
        if (!ia[k]) continue;
        const std::size_t sk = static_cast<std::size_t>(k);
        dyda[k] = (stepNumerators_[sk] / stepDenominators_[sk] - y) / steps_[sk];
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
