// Levenberg-Marquardt step state per solver object: fits on different
// solvers run interleaved exactly as they run alone, and the steps after the
// set-up call allocate nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "lines/nr.h"
#include "tests/lines/test_nr_model.h"

// Counts every allocation of the program (this test program only).
namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A fit's inputs, and what a whole fit leaves: parameters, chi-square,
// lambda, covariance and curvature after the final call.
struct FitResult {
    std::vector<double> a, covar, alpha;
    double chisq = 0.0, alamda = 0.0;
    bool operator==(const FitResult&) const = default;
};

FitResult resultOf(const NRVec<double>& a, const NRMat<double>& covar, const NRMat<double>& alpha, double chisq,
                   double alamda) {
    FitResult r;
    r.a.assign(a.data(), a.data() + a.size());
    for (int i = 0; i < covar.nrows(); ++i)
        for (int j = 0; j < covar.ncols(); ++j) {
            r.covar.push_back(covar[i][j]);
            r.alpha.push_back(alpha[i][j]);
        }
    r.chisq = chisq;
    r.alamda = alamda;
    return r;
}

// One spectrum-model fit, stepped one call at a time from outside.
struct ModelFit {
    nrtest::LorentzSpectrum model;
    NRVec<double> x, y, a;
    NRVec<bool> ia;
    NRMat<double> covar, alpha;
    double chisq = 0.0, alamda = -1.0;
    int stride, offset;
    LevenbergMarquardt lm;

    ModelFit(const std::vector<nrtest::Line>& truth, const std::vector<nrtest::Line>& start, int n, int stride_,
             int offset_)
        : model(static_cast<int>(truth.size())), x(n), y(n), stride(stride_), offset(offset_) {
        const NRVec<double> aTrue = nrtest::lorentzParams(2.0, -1e-3, truth);
        model.setParams(aTrue);
        for (int j = 0; j < n; ++j) {
            x[j] = -3.0 + 6.0 * j / (n - 1);
            y[j] = model.f(x[j], j + offset) * (1.0 + 1e-3 * ((j * 7919) % 13 - 6) / 6.0);
        }
        a = nrtest::lorentzParams(1.9, -1e-3, start);
        ia = NRVec<bool>(true, a.size());
        ia[1] = false;  // the slope is held at its true value
        covar = NRMat<double>(0.0, a.size(), a.size());
        alpha = NRMat<double>(0.0, a.size(), a.size());
    }
    void call() { lm.mrqmin(x, y, a, ia, covar, alpha, chisq, alamda, stride, offset, model); }
    void finish() {
        alamda = 0.0;
        call();
    }
    FitResult result() const { return resultOf(a, covar, alpha, chisq, alamda); }
};

// One function-form fit.
struct FunctionFit {
    NRVec<double> x, y, sig, a;
    NRVec<bool> ia;
    NRMat<double> covar, alpha;
    double chisq = 0.0, alamda = -1.0;
    LevenbergMarquardt lm;

    explicit FunctionFit(int n) : x(n), y(n), sig(n) {
        const NRVec<double> aTrue = nrtest::lorentzParams(1.0, 0.01, {{-4.0, 1.0, 0.5}, {2.0, 0.7, 0.9}});
        NRVec<double> dyda(aTrue.size());
        for (int i = 0; i < n; ++i) {
            x[i] = -10.0 + 20.0 * i / (n - 1);
            nrtest::lorentzSum(x[i], aTrue, y[i], dyda);
            sig[i] = 0.01 + 0.002 * (i % 5);
            y[i] += sig[i] * (((i * 104729) % 17) - 8) / 8.0;
        }
        a = nrtest::lorentzParams(0.9, 0.0, {{-3.8, 1.2, 0.6}, {2.1, 0.6, 0.8}});
        ia = NRVec<bool>(true, a.size());
        covar = NRMat<double>(0.0, a.size(), a.size());
        alpha = NRMat<double>(0.0, a.size(), a.size());
    }
    void call() { lm.mrqmin(x, y, sig, a, ia, covar, alpha, chisq, nrtest::lorentzSum, alamda); }
    void finish() {
        alamda = 0.0;
        call();
    }
    FitResult result() const { return resultOf(a, covar, alpha, chisq, alamda); }
};

const std::vector<nrtest::Line> kTruth3 = {{-1.5, 0.08, 0.2}, {0.1, 0.15, 0.3}, {1.4, 0.05, 0.15}};
const std::vector<nrtest::Line> kStart3 = {{-1.45, 0.1, 0.25}, {0.15, 0.12, 0.25}, {1.35, 0.06, 0.2}};
const std::vector<nrtest::Line> kTruth2 = {{-0.5, 0.2, 0.4}, {1.0, 0.1, 0.2}};
const std::vector<nrtest::Line> kStart2 = {{-0.6, 0.25, 0.3}, {1.1, 0.12, 0.25}};

constexpr int kSteps = 12;

}  // namespace

TEST(LevenbergMarquardtSolver, InterleavedFitsMatchTheSameFitsRunAlone) {
    // Alone: each fit from set-up to final call before the next one starts.
    ModelFit aloneA(kTruth3, kStart3, 400, 2, 100);
    ModelFit aloneB(kTruth2, kStart2, 300, 1, 0);
    FunctionFit aloneC(200);
    for (int s = 0; s < kSteps; ++s) aloneA.call();
    aloneA.finish();
    for (int s = 0; s < kSteps; ++s) aloneB.call();
    aloneB.finish();
    for (int s = 0; s < kSteps; ++s) aloneC.call();
    aloneC.finish();

    // Interleaved: the three fits take turns call by call, in both forms.
    ModelFit mixedA(kTruth3, kStart3, 400, 2, 100);
    ModelFit mixedB(kTruth2, kStart2, 300, 1, 0);
    FunctionFit mixedC(200);
    for (int s = 0; s < kSteps; ++s) {
        mixedA.call();
        mixedC.call();
        mixedB.call();
    }
    mixedB.finish();
    mixedA.finish();
    mixedC.finish();

    EXPECT_TRUE(aloneA.result() == mixedA.result());
    EXPECT_TRUE(aloneB.result() == mixedB.result());
    EXPECT_TRUE(aloneC.result() == mixedC.result());
    // The fits did move: chi-square fell well below its start.
    EXPECT_LT(aloneA.result().chisq, 1e-3);
    EXPECT_LT(aloneC.result().chisq, 2.0 * 200);
}

TEST(LevenbergMarquardtSolver, SolverServesOneFitAfterAnotherOfOtherShapes) {
    // One solver object, two fits of different sizes in turn: each gives what
    // it gives on a fresh solver.
    ModelFit fresh3(kTruth3, kStart3, 400, 2, 100);
    ModelFit fresh2(kTruth2, kStart2, 300, 1, 0);
    for (int s = 0; s < kSteps; ++s) fresh3.call();
    fresh3.finish();
    for (int s = 0; s < kSteps; ++s) fresh2.call();
    fresh2.finish();

    ModelFit reused3(kTruth3, kStart3, 400, 2, 100);
    ModelFit reused2(kTruth2, kStart2, 300, 1, 0);
    LevenbergMarquardt shared;
    auto run = [&shared](ModelFit& f) {
        for (int s = 0; s <= kSteps; ++s) {
            if (s == kSteps) f.alamda = 0.0;
            shared.mrqmin(f.x, f.y, f.a, f.ia, f.covar, f.alpha, f.chisq, f.alamda, f.stride, f.offset, f.model);
        }
    };
    run(reused3);
    EXPECT_FALSE(shared.fitActive());
    run(reused2);
    EXPECT_TRUE(fresh3.result() == reused3.result());
    EXPECT_TRUE(fresh2.result() == reused2.result());
}

TEST(LevenbergMarquardtSolver, StepsAfterSetUpAllocateNothing) {
    FunctionFit fit(200);
    fit.call();  // set-up: sizes the work arrays
    const long before = allocations.load();
    for (int s = 0; s < kSteps; ++s) fit.call();
    fit.finish();
    EXPECT_EQ(allocations.load() - before, 0);

    // A second fit of the same shape on the same solver allocates nothing at
    // all, its set-up included.
    fit.a = nrtest::lorentzParams(0.9, 0.0, {{-3.8, 1.2, 0.6}, {2.1, 0.6, 0.8}});
    fit.alamda = -1.0;
    const long again = allocations.load();
    for (int s = 0; s <= kSteps; ++s) fit.call();
    fit.finish();
    EXPECT_EQ(allocations.load() - again, 0);
}
