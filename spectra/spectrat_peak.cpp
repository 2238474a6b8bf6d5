// The line model SpectraT<peak>: assembly of the line list from the peak
// definition and calibration files, and the members whose work depends on
// the lines.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "spectra/spectrafile.h"
#include "spectra/spectrat_impl.h"

namespace {

// Refuses a line of the definition file that could only be judged once the
// whole file was read.
void refuseLater(const std::string& path, int number, const std::string& text, const std::string& why) {
    vrel::KeywordLine line;
    line.number = number;
    line.text = text;
    vrel::spectrafile::refuse(path, line, why);
}

}  // namespace

template <>
void SpectraT<peak>::setPeaks_(double celsiusArg) {
    clearElements_();
    baselineCoefficients.clear();
    baselineFitFlags0.clear();
    baselineFitFlags1.clear();
    configuredConcs.clear();
    lineMolecules.clear();
    lineDescriptions.clear();
    linePositions.clear();
    lineStrengths.clear();
    lineLowerStateEnergies.clear();
    lineRanges.clear();
    lineAirBroadening.clear();
    lineSelfBroadening.clear();
    lineWaterBroadening.clear();
    lineTemperatureExponents.clear();
    lineGasConcKeys.clear();
    lineGasPpm.clear();
    lineWaterPpm.clear();
    elementReportFlags.clear();
    lineFitFlagText0.clear();
    lineFitFlagText1.clear();
    for (auto* ties : {&xSlaveTies, &areaSlaveTies, &dwSlaveTies, &pwSlaveTies}) ties->clear();
    for (auto* src : {&xSlaveSources_, &areaSlaveSources_, &dwSlaveSources_, &pwSlaveSources_}) src->clear();
    lineCalLSF.clear();
    lineCalAC.clear();
    lineCalConcs.clear();
    lineCalTimes.clear();
    zeroPeakSource_ = SourceLine{};
    refusedFactors_.clear();

    if (!readInitData_()) throw vrel::SpectraLoadError("Can't open " + definitionPath, {definitionPath});
    // A model without baseline coefficients has nothing to divide: refuse it
    // here rather than fit a spectrum of zeros.
    if (baselineCoefficients.empty())
        throw vrel::SpectraLoadError(definitionPath + ": no \"BASELINE\" line", {definitionPath});
    baselineModel = std::make_unique<baseline>(baselineKind, baselineCoefficients, baselineFitFlags0,
                                               baselineFitFlags1);

    const bool calOpened = readCalData_();
    const std::size_t n = lineMolecules.size();
    if (n != lineCalLSF.size()) {
        if (!calOpened) std::cerr << "Can't open " << calibrationPath << std::endl;
        else
            std::cerr << definitionPath << " defines " << n << " lines, " << calibrationPath << " calibrates "
                      << lineCalLSF.size() << "." << std::endl;
        throw vrel::SpectraLoadError("Peak and Cal ini files have different number of peaks! ABORTING",
                                     {definitionPath, calibrationPath});
    }
    if (n == 0) return;
    // A refused strength factor: a line that reports no concentration keeps
    // 1 (nothing reported changes); one that reports its concentration
    // cannot be measured, as any factor in its place would change it.
    for (const auto& [index, number] : refusedFactors_) {
        if (index < n && elementReportFlags[index])
            throw vrel::SpectraLoadError(calibrationPath + " line " + std::to_string(number) + ": line " +
                                         std::to_string(index) + " (" + lineDescriptions[index] +
                                         ") reports its concentration, which cannot be measured without its "
                                         "line-strength factor",
                                         {calibrationPath});
    }

    if (zeroPeak < 0 || static_cast<std::size_t>(zeroPeak) >= n) {
        refuseLater(definitionPath, zeroPeakSource_.number, zeroPeakSource_.text,
                    "\"ZERO_PEAK\" " + std::to_string(zeroPeak) + " names no line; line 0 is the reference");
        zeroPeak = 0;
    }

    // Centres on the relative frequency axis: the reference line at "SHIFT".
    const double nuZero = physicalConsts::micronsToGHz(linePositions[zeroPeak]);
    std::vector<double> centres(n);
    for (std::size_t i = 0; i < n; ++i) centres[i] = physicalConsts::micronsToGHz(linePositions[i]) - nuZero + shiftGHz;

    for (std::size_t i = 0; i < n; ++i) {
        lineAirBroadening[i] = physicalConsts::cmPerAtmToGHzPerTorr(lineAirBroadening[i]);
        lineSelfBroadening[i] = physicalConsts::cmPerAtmToGHzPerTorr(lineSelfBroadening[i]);
        lineWaterBroadening[i] = physicalConsts::cmPerAtmToGHzPerTorr(lineWaterBroadening[i]);
    }

    // Starting areas: number density times effective path (c tau) times the
    // strength at T, in GHz.
    const double T = (celsiusArg > -273.15 ? celsiusArg : celsius) + 273.15;
    const double P = torr;
    const double K = 1e-4 * physicalConsts::speedOfLight;  // cm per microsecond
    for (std::size_t i = 0; i < n; ++i) {
        const moleculeName m = lineMolecules[i];
        const double S = lineStrengths[i];
        const double E = lineLowerStateEnergies[i];
        double ST = S;
        if (E > 0.0) {
            ST = S * (physicalConsts::QT(m, physicalConsts::Tref) / physicalConsts::QT(m, T)) *
                 (physicalConsts::Z_Et(T, E) / physicalConsts::Z_Et(physicalConsts::Tref, E));
        }
        const double c = configuredConcs[m];  // a molecule without "CONC" gets 0 ppm
        const double N = physicalConsts::ppm2numDen(c, P, T);
        double area = N * K * tau * ST / physicalConsts::cmGHz;
        if (!std::isfinite(area)) area = 0.0;  // conditions outside the partition sums
        const double dopplerPrefactor =
            physicalConsts::dopplerWidthPrefactor(m, physicalConsts::micronsToGHz(linePositions[i]));
        auto line = std::make_unique<peak>(
            centres[i], area, dopplerPrefactor, 1.0, lineRanges[i], m, lineDescriptions[i], LINESHAPE_HUMDEV,
            lineLowerStateEnergies[i], lineStrengths[i], lineCalLSF[i], elementReportFlags[i], lineAirBroadening[i],
            lineSelfBroadening[i], lineWaterBroadening[i], lineTemperatureExponents[i], lineGasConcKeys[i],
            lineGasPpm[i], lineWaterPpm[i], strToFitFlags_(lineFitFlagText0[i]), strToFitFlags_(lineFitFlagText1[i]),
            lineCalAC[i]);
        line->setCalConc(lineCalConcs[i]);
        line->setCalTime(static_cast<long>(lineCalTimes[i]));
        elements.push_back(line.get());
        ownedElements_.push_back(std::move(line));
    }

    // Ties: a follower must name a line and not the leader itself; a tie that
    // does not is refused and dropped from its list.
    auto checkTies = [&](std::vector<std::vector<int>>& ties, std::vector<std::vector<SourceLine>>& sources) {
        for (std::size_t m = 0; m < ties.size(); ++m) {
            std::vector<int> kept;
            for (std::size_t k = 0; k < ties[m].size(); ++k) {
                const int s = ties[m][k];
                const SourceLine& src = sources[m][k];
                if (s < 0 || static_cast<std::size_t>(s) >= n) {
                    refuseLater(definitionPath, src.number, src.text, "line " + std::to_string(s) + " is not defined");
                } else if (static_cast<std::size_t>(s) == m) {
                    refuseLater(definitionPath, src.number, src.text, "a line cannot follow itself");
                } else {
                    kept.push_back(s);
                }
            }
            ties[m] = kept;
        }
    };
    checkTies(xSlaveTies, xSlaveSources_);
    checkTies(areaSlaveTies, areaSlaveSources_);
    checkTies(dwSlaveTies, dwSlaveSources_);
    checkTies(pwSlaveTies, pwSlaveSources_);
    if (noSlaveTies) return;
    for (std::size_t m = 0; m < n; ++m)
        for (int s : xSlaveTies[m]) elements[m]->addXSlavePeak(elements[s]);
    for (std::size_t m = 0; m < n; ++m)
        for (int s : areaSlaveTies[m]) elements[m]->addAreaSlavePeak(elements[s]);
    for (std::size_t m = 0; m < n; ++m)
        for (int s : dwSlaveTies[m]) elements[m]->addDWSlavePeak(elements[s]);
    for (std::size_t m = 0; m < n; ++m)
        for (int s : pwSlaveTies[m]) elements[m]->addPWSlavePeak(elements[s]);
}

template <>
void SpectraT<peak>::funcs(const double x, const int i, const NRVec<double>&, double& y, NRVec<double>& dyda,
                           const NRVec<bool>&) {
    // y = B / S with S = 1 + sum of the lines: the baseline coefficients enter
    // through dB/dc / S, every line parameter through -B / S^2 times the
    // derivative of that line's value. Every position is written.
    double S = 1.0;
    for (peak* p : elements) S += p->df(x);
    const double B = baselineModel->f(x, i);
    y = B / S;
    double D[4];
    const int nD = baselineModel->dfda(x, i, D);
    const int room = dyda.size();
    for (int k = 0; k < nD && k < room; ++k) dyda[k] = D[k] / S;
    const double F = -B / (S * S);
    int pos = 4;
    for (peak* p : elements) {
        if (pos + 3 < room) {
            dyda[pos] = p->getdVdx() * F;
            dyda[pos + 1] = p->getdVda() * F;
            dyda[pos + 2] = p->getdVddw() * F;
            dyda[pos + 3] = p->getdVdpw() * F;
        }
        pos += 4;
        p->derivsValid = false;
    }
}

template <>
void SpectraT<peak>::funcsBlock(const double* x, const int* index, int count, const NRVec<double>&, double* y,
                                NRVec<double>& dyda, double* rows, const NRVec<bool>&) {
    // funcs point by point gives the same numbers: each line sees its points
    // in the same order (its recorded pass serves them in a run), every sum
    // S adds the lines in the same order, and every product is the same.
    const int ma = dyda.size();
    if (count <= 0) return;
    if (blockSums_.size() < static_cast<std::size_t>(count)) blockSums_.resize(static_cast<std::size_t>(count));
    double* S = blockSums_.data();
    for (int r = 0; r < count; ++r) {
        std::copy(dyda.data(), dyda.data() + ma, rows + static_cast<long>(r) * ma);
        S[r] = 1.0;
    }
    int pos = 4;
    for (peak* p : elements) {
        p->dfRun(x, count, S, pos + 3 < ma ? rows + pos : nullptr, ma);
        pos += 4;
    }
    const int lineEnd = std::min(pos, ma);
    for (int r = 0; r < count; ++r) {
        double* d = rows + static_cast<long>(r) * ma;
        const double B = baselineModel->f(x[r], index[r]);
        y[r] = B / S[r];
        double D[4];
        const int nD = baselineModel->dfda(x[r], index[r], D);
        for (int k = 0; k < nD && k < ma; ++k) d[k] = D[k] / S[r];
        const double F = -B / (S[r] * S[r]);
        for (int k = 4; k + 3 < lineEnd; k += 4) {
            d[k] *= F;
            d[k + 1] *= F;
            d[k + 2] *= F;
            d[k + 3] *= F;
        }
    }
    std::copy(rows + static_cast<long>(count - 1) * ma, rows + static_cast<long>(count) * ma, dyda.data());
}

template <>
void SpectraT<peak>::funcsBlockFitted(const double* x, const int* index, int count, const NRVec<double>& a, double* y,
                                      const int* fitted, int mfit, double* g, int ldg, NRVec<double>& dyda,
                                      double* rows, const NRVec<bool>& ia) {
    // The numbers of funcsBlock: the same sums S in the same order, the
    // same products, written straight into the flagged columns.
    const int ma = dyda.size();
    const std::size_t lines = elements.size();
    if (count <= 0) return;
    bool increasing = true;
    for (int j = 1; j < mfit; ++j) increasing = increasing && fitted[j - 1] < fitted[j];
    if (static_cast<std::size_t>(ma) != 4 + 4 * lines || !increasing) {
        // A parameter vector of another layout, or columns in another
        // order: whatever funcsBlock gives.
        SpectraAbstractClass::funcsBlockFitted(x, index, count, a, y, fitted, mfit, g, ldg, dyda, rows, ia);
        return;
    }
    const std::size_t n = static_cast<std::size_t>(count);
    if (blockSums_.size() < n) blockSums_.resize(n);
    if (blockPoints_.size() < n) blockPoints_.resize(n);
    // The flagged parameters come in parameter order: the line columns are
    // the last ones, from the first that is not a baseline coefficient.
    columnOf_.assign(static_cast<std::size_t>(ma), -1);
    int firstLineColumn = mfit;
    for (int j = mfit - 1; j >= 0; --j) {
        columnOf_[static_cast<std::size_t>(fitted[j])] = j;
        if (fitted[j] >= 4) firstLineColumn = j;
    }
    double* S = blockSums_.data();
    vrel::voigt::LinePoint* pts = blockPoints_.data();
    for (int r = 0; r < count; ++r) S[r] = 1.0;
    // Each line adds its values to S and writes its flagged columns (dx,
    // da, ddw, dpw in parameter order).
    for (std::size_t k = 0; k < lines; ++k)
        elements[k]->dfBlockColumns(x, count, S, g, ldg, columnOf_.data() + 4 + 4 * k, pts);
    const int* baseCol = columnOf_.data();
    for (int r = 0; r < count; ++r) {
        double* row = g + static_cast<long>(r) * ldg;
        const double B = baselineModel->f(x[r], index[r]);
        y[r] = B / S[r];
        double D[4];
        const int nD = baselineModel->dfda(x[r], index[r], D);
        // A coefficient the baseline does not give keeps what dyda held.
        for (int k = 0; k < 4; ++k)
            if (baseCol[k] >= 0) row[baseCol[k]] = k < nD ? D[k] / S[r] : dyda[k];
        const double F = -B / (S[r] * S[r]);
        for (int j = firstLineColumn; j < mfit; ++j) row[j] *= F;
    }
}

template <>
void SpectraT<peak>::skew() {}

template <>
void SpectraT<peak>::shiftPeaks(double d) {
    for (peak* p : elements) p->setParam(p->getParam(0) + d, 0);
}

template <>
void SpectraT<peak>::updateAllConcDependence(std::map<std::string, double> concs, double waterConc) {
    for (peak* p : elements) {
        const auto it = concs.find(p->getgConcKey());
        p->setgConc(it != concs.end() ? it->second : 0.0);
        p->setgwConc(waterConc);
        p->updateConcDependence();
    }
}

template class SpectraT<peak>;
