// The spectrum of absorption lines the fit benchmarks share: a straight
// baseline in the point index over one plus the sum of HUMDEV lines,
// parameters (b0, b1, then centre, area, Doppler width and pressure width per
// line), and the data of one fit on it.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "lines/nr.h"
#include "lines/peak.h"
#include "tests/lines/test_nr_model.h"

namespace benchpeak {

// The test model supplies the operations the fit does not use.
class PeakSpectrum : public nrtest::LorentzSpectrum {
public:
    explicit PeakSpectrum(int lines) : nrtest::LorentzSpectrum(0) {
        const std::vector<bool> flags{true, true, false, false};
        for (int k = 0; k < lines; ++k) {
            const double centre = -2.7 + 5.4 * (k + 0.5) / lines;
            lines_.emplace_back(centre, 2e-3 * (1 + k % 3), 0.0162, 1.0, 0.3, MOL_12CH4, "CH4", LINESHAPE_HUMDEV,
                                104.8, 1.4e-21, 1.0, true, 0.0023 * (0.8 + 0.05 * k), 0.0030, 0.0027, 0.75, "CH4",
                                1.9, 1e4, flags, flags, std::vector<double>{});
            lines_.back().setPTTT(140.0, 45.0, 1e4, 0.0, 0.0);
        }
    }
    int paramCount() const { return 2 + 4 * static_cast<int>(lines_.size()); }
    NRVec<double> params() {
        NRVec<double> a(paramCount());
        a[0] = b0_;
        a[1] = b1_;
        for (std::size_t k = 0; k < lines_.size(); ++k)
            for (int j = 0; j < 4; ++j) a[2 + 4 * static_cast<int>(k) + j] = lines_[k].getParam(j);
        return a;
    }
    void setParams(const NRVec<double>& a) override {
        b0_ = a[0];
        b1_ = a[1];
        for (std::size_t k = 0; k < lines_.size(); ++k) {
            const int p = 2 + 4 * static_cast<int>(k);
            lines_[k].setParams({a[p], a[p + 1], a[p + 2], a[p + 3]});
        }
    }
    double baseline_f(double, int i) override { return b0_ + b1_ * static_cast<double>(i); }
    double f(double x, int i) override {
        double s = 1.0;
        for (peak& line : lines_) s += line.f(x);
        return baseline_f(x, i) / s;
    }
    void funcs(const double x, const int i, const NRVec<double>&, double& y, NRVec<double>& dyda,
               const NRVec<bool>&) override {
        double s = 1.0;
        for (peak& line : lines_) s += line.df(x);
        const double b = baseline_f(x, i);
        y = b / s;
        dyda[0] = 1.0 / s;
        dyda[1] = static_cast<double>(i) / s;
        const double fac = -b / (s * s);
        for (std::size_t k = 0; k < lines_.size(); ++k) {
            peak& line = lines_[k];
            const int p = 2 + 4 * static_cast<int>(k);
            dyda[p] = line.getdVdx() * fac;
            dyda[p + 1] = line.getdVda() * fac;
            dyda[p + 2] = line.getdVddw() * fac;
            dyda[p + 3] = line.getdVdpw() * fac;
            line.derivsValid = false;
        }
    }

    // The numbers of funcs, each line evaluated over all the points at once
    // and only the flagged derivatives written (as the line model does);
    // fitted in increasing order.
    void funcsBlockFitted(const double* x, const int* index, int count, const NRVec<double>&, double* y,
                          const int* fitted, int mfit, double* g, int ldg, NRVec<double>&, double*,
                          const NRVec<bool>&) override {
        const std::size_t n = static_cast<std::size_t>(count);
        sums_.assign(n, 1.0);
        if (points_.size() < n) points_.resize(n);
        // Flagged parameters in parameter order: the line columns come last.
        column_.assign(static_cast<std::size_t>(paramCount()), -1);
        int firstLineColumn = mfit;
        for (int j = mfit - 1; j >= 0; --j) {
            column_[static_cast<std::size_t>(fitted[j])] = j;
            if (fitted[j] >= 2) firstLineColumn = j;
        }
        for (std::size_t k = 0; k < lines_.size(); ++k)
            lines_[k].dfBlockColumns(x, count, sums_.data(), g, ldg, column_.data() + 2 + 4 * k, points_.data());
        for (int r = 0; r < count; ++r) {
            const double s = sums_[static_cast<std::size_t>(r)];
            const double b = baseline_f(x[r], index[r]);
            y[r] = b / s;
            double* row = g + static_cast<long>(r) * ldg;
            if (column_[0] >= 0) row[column_[0]] = 1.0 / s;
            if (column_[1] >= 0) row[column_[1]] = static_cast<double>(index[r]) / s;
            const double fac = -b / (s * s);
            for (int j = firstLineColumn; j < mfit; ++j) row[j] *= fac;
        }
    }

private:
    std::vector<peak> lines_;
    double b0_ = 2.0, b1_ = -1e-4;
    std::vector<double> sums_;
    std::vector<vrel::voigt::LinePoint> points_;
    std::vector<int> column_;
};

// Points over [-3, 3] made by the model at its own parameters with noise of
// 1e-4; the start a few hundredths of a GHz off in centre and 10 per cent off
// in area; baseline, centres and areas fitted.
struct Problem {
    NRVec<double> x, y, truth, start;
    NRVec<bool> ia;
    Problem(PeakSpectrum& model, int lines, int points) : x(points), y(points) {
        truth = model.params();
        const int ma = truth.size();
        std::mt19937 gen(4);
        std::normal_distribution<double> noise(0.0, 1e-4);
        for (int i = 0; i < points; ++i) {
            x[i] = -3.0 + 6.0 * i / (points - 1);
            y[i] = model.f(x[i], i) + noise(gen);
        }
        start = truth;
        ia = NRVec<bool>(false, ma);
        ia[0] = ia[1] = true;
        for (int k = 0; k < lines; ++k) {
            start[2 + 4 * k] += 0.01 * ((k % 3) - 1);
            start[3 + 4 * k] *= 1.1;
            ia[2 + 4 * k] = ia[3 + 4 * k] = true;
        }
    }
};

}  // namespace benchpeak
