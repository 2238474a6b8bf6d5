// Cost of the fit numerics on a 500-point spectrum: one Levenberg-Marquardt
// step and a whole fit (set-up call, 10 steps, final call) with 3 and 10
// Lorentzian lines on a straight baseline, through the model-function form and
// through the spectrum-model form; the whole fit once more with 3 and 10
// absorption lines (peak, HUMDEV) under a straight baseline; and Gauss-Jordan
// elimination at the sizes such fits use.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "lines/nr.h"
#include "bench/peak_spectrum.h"
#include "lines/peak.h"
#include "tests/lines/test_nr_model.h"

namespace {

constexpr int kPoints = 500;
constexpr int kFitSteps = 10;

struct Problem {
    NRVec<double> x, y, sig, start;
    NRVec<bool> ia;
    Problem() : x(kPoints), y(kPoints), sig(0.01, kPoints) {}
};

// Lines spread over [-10, 10]; the start values are a few per cent off.
Problem functionProblem(int lines) {
    Problem p;
    const auto truthLines = nrtest::spreadLines(lines, -10.0, 10.0);
    const NRVec<double> truth = nrtest::lorentzParams(1.0, 0.01, truthLines);
    NRVec<double> dyda(truth.size());
    std::mt19937 gen(1);
    std::normal_distribution<double> noise(0.0, 1e-3);
    for (int i = 0; i < kPoints; ++i) {
        p.x[i] = -10.0 + 20.0 * i / (kPoints - 1);
        nrtest::lorentzSum(p.x[i], truth, p.y[i], dyda);
        p.y[i] += noise(gen);
    }
    p.start = truth;
    for (int k = 0; k < truth.size(); ++k) p.start[k] *= 1.0 + 0.03 * ((k % 3) - 1);
    p.ia = NRVec<bool>(true, truth.size());
    return p;
}

Problem modelProblem(int lines, nrtest::LorentzSpectrum& model) {
    Problem p;
    const auto truthLines = nrtest::spreadLines(lines, -3.0, 3.0);
    const NRVec<double> truth = nrtest::lorentzParams(2.0, -1e-4, truthLines);
    model.setParams(truth);
    std::mt19937 gen(2);
    std::normal_distribution<double> noise(0.0, 1e-4);
    for (int i = 0; i < kPoints; ++i) {
        p.x[i] = -3.0 + 6.0 * i / (kPoints - 1);
        p.y[i] = model.f(p.x[i], i) + noise(gen);
    }
    p.start = truth;
    for (int k = 0; k < truth.size(); ++k) p.start[k] *= 1.0 + 0.03 * ((k % 3) - 1);
    p.ia = NRVec<bool>(true, truth.size());
    return p;
}

// Keeps a long run of steps stepping: a lambda driven to 0 would turn the
// next call into a final one.
void keepStepping(double& alamda) {
    if (alamda < 1e-12 || alamda > 1e12) alamda = 1e-3;
}

void BM_LMStepFunctionForm(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    Problem p = functionProblem(lines);
    const int ma = p.start.size();
    NRVec<double> a = p.start;
    NRMat<double> covar(ma, ma), alpha(ma, ma);
    LevenbergMarquardt lm;
    double chisq = 0.0, alamda = -1.0;
    lm.mrqmin(p.x, p.y, p.sig, a, p.ia, covar, alpha, chisq, nrtest::lorentzSum, alamda);
    for (auto _ : state) {
        keepStepping(alamda);
        lm.mrqmin(p.x, p.y, p.sig, a, p.ia, covar, alpha, chisq, nrtest::lorentzSum, alamda);
        benchmark::DoNotOptimize(chisq);
    }
    alamda = 0.0;
    lm.mrqmin(p.x, p.y, p.sig, a, p.ia, covar, alpha, chisq, nrtest::lorentzSum, alamda);
}

void BM_WholeFitFunctionForm(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    Problem p = functionProblem(lines);
    const int ma = p.start.size();
    NRMat<double> covar(ma, ma), alpha(ma, ma);
    LevenbergMarquardt lm;
    for (auto _ : state) {
        NRVec<double> a = p.start;
        double chisq = 0.0, alamda = -1.0;
        lm.mrqmin(p.x, p.y, p.sig, a, p.ia, covar, alpha, chisq, nrtest::lorentzSum, alamda);
        for (int it = 0; it < kFitSteps; ++it)
            lm.mrqmin(p.x, p.y, p.sig, a, p.ia, covar, alpha, chisq, nrtest::lorentzSum, alamda);
        alamda = 0.0;
        lm.mrqmin(p.x, p.y, p.sig, a, p.ia, covar, alpha, chisq, nrtest::lorentzSum, alamda);
        benchmark::DoNotOptimize(a.data());
    }
}

void BM_LMStepModelForm(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    nrtest::LorentzSpectrum model(lines);
    Problem p = modelProblem(lines, model);
    const int ma = p.start.size();
    NRVec<double> a = p.start;
    NRMat<double> covar(ma, ma), alpha(ma, ma);
    LevenbergMarquardt lm;
    double chisq = 0.0, alamda = -1.0;
    lm.mrqmin(p.x, p.y, a, p.ia, covar, alpha, chisq, alamda, 1, 0, model);
    for (auto _ : state) {
        keepStepping(alamda);
        lm.mrqmin(p.x, p.y, a, p.ia, covar, alpha, chisq, alamda, 1, 0, model);
        benchmark::DoNotOptimize(chisq);
    }
    alamda = 0.0;
    lm.mrqmin(p.x, p.y, a, p.ia, covar, alpha, chisq, alamda, 1, 0, model);
}

void BM_WholeFitModelForm(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    nrtest::LorentzSpectrum model(lines);
    Problem p = modelProblem(lines, model);
    const int ma = p.start.size();
    NRMat<double> covar(ma, ma), alpha(ma, ma);
    LevenbergMarquardt lm;
    for (auto _ : state) {
        NRVec<double> a = p.start;
        double chisq = 0.0, alamda = -1.0;
        lm.mrqmin(p.x, p.y, a, p.ia, covar, alpha, chisq, alamda, 1, 0, model);
        for (int it = 0; it < kFitSteps; ++it) lm.mrqmin(p.x, p.y, a, p.ia, covar, alpha, chisq, alamda, 1, 0, model);
        alamda = 0.0;
        lm.mrqmin(p.x, p.y, a, p.ia, covar, alpha, chisq, alamda, 1, 0, model);
        benchmark::DoNotOptimize(a.data());
    }
}

// Centre and area of every line fitted, as the spectrum fit does, from
// centres a little off and areas 10 per cent off.
void BM_WholeFitPeakModel(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    benchpeak::PeakSpectrum model(lines);
    const benchpeak::Problem p(model, lines, kPoints);
    const NRVec<double>& x = p.x;
    const NRVec<double>& y = p.y;
    const NRVec<double>& start = p.start;
    const NRVec<bool>& ia = p.ia;
    const int ma = start.size();
    NRMat<double> covar(ma, ma), alpha(ma, ma);
    LevenbergMarquardt lm;
    for (auto _ : state) {
        NRVec<double> a = start;
        double chisq = 0.0, alamda = -1.0;
        lm.mrqmin(x, y, a, ia, covar, alpha, chisq, alamda, 1, 0, model);
        for (int it = 0; it < kFitSteps; ++it) lm.mrqmin(x, y, a, ia, covar, alpha, chisq, alamda, 1, 0, model);
        alamda = 0.0;
        lm.mrqmin(x, y, a, ia, covar, alpha, chisq, alamda, 1, 0, model);
        benchmark::DoNotOptimize(a.data());
    }
}

// Inversion with one right-hand column, as in a fit step; the copy of the
// matrix into the work matrices is part of each timed pass.
void BM_Gaussj(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    NRMat<double> source(n, n);
    NRMat<double> rhs(n, 1);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) source[i][j] = uni(gen) + (i == j ? n : 0.0);
        rhs[i][0] = uni(gen);
    }
    NRMat<double> a(n, n), b(n, 1);
    for (auto _ : state) {
        a = source;
        b = rhs;
        gaussj(a, b);
        benchmark::DoNotOptimize(b[0]);
    }
}

}  // namespace

BENCHMARK(BM_LMStepFunctionForm)->Arg(3)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeFitFunctionForm)->Arg(3)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LMStepModelForm)->Arg(3)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeFitModelForm)->Arg(3)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeFitPeakModel)->Arg(3)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Gaussj)->Arg(6)->Arg(10)->Arg(16)->Arg(24)->Arg(32)->Arg(40)->Unit(benchmark::kMicrosecond);
